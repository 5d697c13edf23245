#pragma once
// An export driven through the program's main window on the real runtime,
// and how well the window kept up with it: a catalogue of raw files (each a
// few bytes of one data file) is exported with a click on "Export All",
// optionally cancelled with a click on "Cancel"; after every drawn frame the
// percent the frame shows is noted with the time, and at the end the files'
// modification times on disk give the times the export really reached each
// count. Shared by the window test and the benchmark.

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/wolf.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/runtime/app_runtime.hpp"
#include "testkit/catalog/data_file.hpp"

namespace kestrune::testing {

struct ExportFigures {
  std::size_t assets = 0;
  std::size_t files = 0;   // written by the end
  std::size_t frames = 0;  // main-window frames from the click to idle
  double seconds = 0;      // from the click to the first idle frame
  // The longest time a drawn frame's percent trailed the files on disk: how
  // long before the frame the written files had passed the percent it shows.
  double max_lag = 0;
  // The longest time from one frame to the next while exporting: a frame
  // shows the state it was built from and stays until the next, so the lag
  // cannot be below about two of these on a machine that draws slowly.
  double longest_frame = 0;
  double idle_after_last_file = 0;  // from the last file to the first idle frame
  bool cancelled = false;           // the Cancel click came before the last file
  double cancel_stop = 0;           // from the Cancel click to the last file
};

class ExportWindowRun {
 public:
  using Clock = std::chrono::system_clock;  // the clock of the files' times

  // A main window of `size` (the default window when absent) over `assets`
  // raw files; the export goes to root/out.
  ExportWindowRun(const std::filesystem::path& root, std::size_t assets, std::optional<ravlin::app::ui::Size> size)
      : root_(root), assets_(assets) {
    namespace fs = std::filesystem;
    fs::create_directories(root_);
    auto manager = std::make_shared<GameAssetManager>();
    testkit::catalog::DataFileBuilder data;
    const auto container = std::make_shared<const fs::path>(root_ / "chunk0.index");
    {
      // In the catalogue's lock order (kestrune/wolf.hpp): key list, then map.
      auto keys = manager->asset_keys()->write();
      auto map = manager->asset_map()->write();
      for (std::size_t i = 0; i < assets; ++i) {
        const std::string text = "entry " + std::to_string(i) + "\n";
        ResourceEntry entry;
        entry.name = "data/set_" + std::to_string(i % 50) + "/file_" + std::to_string(i) + ".txt";
        entry.container = container;
        entry.offset = data.add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        entry.stored_size = entry.uncompressed_size = text.size();
        map->emplace(i + 1, Asset(std::move(entry), AssetStatus::Loaded, RawFileInfo{}));
        keys->push_back(i + 1);
      }
    }
    data.write(root_ / "chunk0.resources");
    manager_ = manager;

    ravlin::app::AppState state;
    state.columns = {{"Name", std::nullopt, 350.0f, ravlin::app::kNotSortable},
                     {"Type", std::nullopt, 115.0f, ravlin::app::kNotSortable},
                     {"Status", std::nullopt, 150.0f, ravlin::app::kNotSortable},
                     {"Info", ravlin::app::Rgba{0.75f, 0.75f, 0.75f, 1.0f}, 250.0f, ravlin::app::kNotSortable}};
    state.app_name = "kestrune";
    state.version = "0.1.0";
    state.description = "export window run";
    state.asset_manager = manager_;
    state.settings.output_directory = out();
    runtime_ = std::make_unique<ravlin::app::ui::Runtime>();
    program_ = std::make_unique<ravlin::app::ui::AppProgram>(std::move(state));
    runtime_->step(*program_);
    std::vector<ravlin::app::ui::AnyMessage> finished;
    finished.emplace_back(ravlin::app::Message{
        ravlin::app::Message::Splash{ravlin::app::SplashMessage{ravlin::app::SplashMessage::Finished{}}}});
    program_->update(*runtime_, {}, std::move(finished));
    runtime_->step(*program_);
    main_ = program_->app().main_window.id.value;
    if (size) {
      SDL_Window* window = SDL_GetWindowFromID(runtime_->sdl_window_id(main_));
      SDL_SetWindowSize(window, int(size->width), int(size->height));
    }
    // Settle: the list is shown and the window has its size.
    for (int i = 0; i < 20; ++i) runtime_->step(*program_, std::chrono::milliseconds(10));
  }

  std::filesystem::path out() const { return root_ / "out"; }
  ravlin::app::ui::Size window_size() const { return runtime_->window_size(main_); }
  const ravlin::app::ui::Runtime& runtime() const { return *runtime_; }
  const ravlin::app::App& app() const { return program_->app(); }

  // Clicks "Export All", then "Cancel" after `cancel_after` when given, and
  // turns the loop as the program's own loop does until the window is idle
  // again (at most `limit`). False when a button was not found or the
  // export did not end in time.
  bool run(std::optional<std::chrono::milliseconds> cancel_after, ExportFigures& figures,
           std::chrono::seconds limit = std::chrono::seconds(240)) {
    figures = {};
    figures.assets = assets_;
    if (!click("Export All")) return false;
    const Clock::time_point clicked = Clock::now();
    std::optional<Clock::time_point> cancel_clicked;
    std::optional<Clock::time_point> idle_at;
    shown_.clear();
    std::uint64_t frames = runtime_->frames_drawn(main_);
    bool started = false;
    while (Clock::now() - clicked < limit) {
      if (cancel_after && !cancel_clicked && Clock::now() - clicked >= *cancel_after) {
        if (!click("Cancel")) return false;
        cancel_clicked = Clock::now();
      }
      runtime_->step(*program_, std::chrono::milliseconds(5));
      const std::uint64_t drawn = runtime_->frames_drawn(main_);
      if (drawn == frames) continue;
      const Clock::time_point at = Clock::now();
      figures.frames += drawn - frames;
      frames = drawn;
      const bool exporting = program_->app().state.exporting;
      started = started || exporting;
      if (started && !exporting) {
        idle_at = at;
        break;
      }
      shown_.push_back({at, shown_percent()});
    }
    if (!idle_at) return false;

    const std::vector<Clock::time_point> written = file_times();
    figures.files = written.size();
    figures.seconds = seconds(*idle_at - clicked);
    figures.max_lag = max_lag(written, *idle_at);
    for (std::size_t i = 1; i < shown_.size(); ++i)
      figures.longest_frame = std::max(figures.longest_frame, seconds(shown_[i].at - shown_[i - 1].at));
    if (!shown_.empty()) figures.longest_frame = std::max(figures.longest_frame, seconds(*idle_at - shown_.back().at));
    if (!written.empty()) figures.idle_after_last_file = seconds(*idle_at - written.back());
    if (cancel_clicked) {
      figures.cancelled = figures.files < assets_;
      if (!written.empty() && written.back() > *cancel_clicked)
        figures.cancel_stop = seconds(written.back() - *cancel_clicked);
    }
    return true;
  }

 private:
  struct Shown {
    Clock::time_point at;
    std::uint32_t percent;
  };

  static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

  bool click(std::string_view label) {
    for (const auto& r : runtime_->records(main_)) {
      if (r.kind == "button" && r.label == label) {
        const Uint32 window = runtime_->sdl_window_id(main_);
        const int x = int(r.bounds.x + r.bounds.width / 2), y = int(r.bounds.y + r.bounds.height / 2);
        for (const bool down : {true, false}) {
          SDL_Event e{};
          e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
          e.button.windowID = window;
          e.button.button = SDL_BUTTON_LEFT;
          e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
          e.button.clicks = 1;
          e.button.x = x;
          e.button.y = y;
          if (SDL_PushEvent(&e) != 1) return false;
        }
        return true;
      }
    }
    return false;
  }

  // The "N%" text the last frame drew (0 when it drew none).
  std::uint32_t shown_percent() const {
    for (const auto& r : runtime_->records(main_)) {
      const std::string& t = r.label;
      if (r.kind != "text" || t.size() < 2 || t.back() != '%') continue;
      std::uint32_t value = 0;
      const auto [end, error] = std::from_chars(t.data(), t.data() + t.size() - 1, value);
      if (error == std::errc() && end == t.data() + t.size() - 1) return value;
    }
    return 0;
  }

  // When each written file got its last byte, ascending.
  std::vector<Clock::time_point> file_times() const {
    std::vector<Clock::time_point> times;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(out(), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      struct stat info {};
      if (!it->is_regular_file() || ::stat(it->path().c_str(), &info) != 0) continue;
      times.push_back(Clock::time_point(std::chrono::duration_cast<Clock::duration>(
          std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec))));
    }
    std::sort(times.begin(), times.end());
    return times;
  }

  // A frame showing p percent stays on screen until the next one (the last
  // until the idle frame). Once the files on disk passed p (the first count
  // whose whole percent is above p), it trails them by the time since that
  // count was reached; the worst is at its end.
  double max_lag(const std::vector<Clock::time_point>& written, Clock::time_point idle) const {
    double worst = 0;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
      const Shown& s = shown_[i];
      const Clock::time_point until = i + 1 < shown_.size() ? shown_[i + 1].at : idle;
      if (s.percent >= 100) continue;
      // The smallest count c with c * 100 / assets >= p + 1.
      const std::size_t c = ((std::size_t(s.percent) + 1) * assets_ + 99) / 100;
      if (c == 0 || c > written.size()) continue;
      const Clock::time_point passed = written[c - 1];
      if (passed < until) worst = std::max(worst, seconds(until - passed));
    }
    return worst;
  }

  std::filesystem::path root_;
  std::size_t assets_;
  std::shared_ptr<const GameAssetManager> manager_;
  std::unique_ptr<ravlin::app::ui::Runtime> runtime_;
  std::unique_ptr<ravlin::app::ui::AppProgram> program_;
  ravlin::app::ui::WindowId main_ = 0;
  std::vector<Shown> shown_;
};

}  // namespace kestrune::testing
