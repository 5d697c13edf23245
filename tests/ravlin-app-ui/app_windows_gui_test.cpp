// The whole start-up as the program entry runs it (app_run with
// run_windows, in a process of its own: app_run installs the crash hook):
// closing the main window ends the loop within a second, also while a load
// job is blocked, and no crash report is written.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "gui_support.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/asset_manager.hpp"
#include "ravlin/app/runtime/app_runtime.hpp"
#include "ravlin/utils/folders.hpp"

namespace app = ravlin::app;
using namespace std::chrono_literals;

namespace {

// A game whose file loading blocks until the process ends.
class BlockingManager final : public app::AssetManager {
 public:
  mutable std::atomic<bool> returned{false};
  mutable std::promise<void> started;

  bool supports_file_loading() const override { return true; }
  bool supports_game_loading() const override { return false; }
  std::vector<app::AssetRowCell> asset_row(app::RowIndex) const override { return {}; }
  std::uint64_t visible_count() const override { return 0; }
  std::uint64_t loaded_count() const override { return 0; }
  bool is_empty() const override { return true; }
  void search_assets(const std::optional<app::SearchQuery>&) const override {}
  app::ColumnSortStates sort_by_column(std::optional<std::size_t>, app::ColumnSortStates) const override { return {}; }
  std::optional<std::string> load_files(ravlin::utils::Settings, std::vector<std::filesystem::path>) const override {
    started.set_value();
    std::promise<void> never;
    never.get_future().wait();
    returned = true;
    return std::nullopt;
  }
  std::optional<std::string> load_game(ravlin::utils::Settings) const override { return std::nullopt; }
  std::optional<app::LogoImage> logo_image() const override { return std::nullopt; }
  std::vector<app::AssetKey> export_keys(std::vector<app::RowIndex>) const override { return {}; }
  void export_assets(ravlin::utils::Settings, std::optional<app::ResultSender>,
                     std::vector<app::AssetKey>) const override {}
  void cancel_export() const override {}
  void load_preview(ravlin::utils::Settings, app::ResultSender, app::RowIndex, bool, std::uint64_t) const override {}
};

// SDL's window ids in start-up order: the GL context's window, the main
// window, the splash window.
constexpr Uint32 kMainWindow = 2;
constexpr Uint32 kSplashWindow = 3;

}  // namespace

using AppWindows = gui_test::GuiTest;

TEST_F(AppWindows, SteppedInProcessTheBootOpensBothWindowsAndClosingTheMainOneExits) {
  gui_test::ManualClock clock;
  ravlin::app::ui::RuntimeOptions options;
  options.clock = clock.fn();
  ravlin::app::ui::Runtime runtime(options);
  app::AppState state;
  state.app_name = "kestrune";
  state.version = "0.1.0";
  state.asset_manager = std::make_shared<BlockingManager>();
  app::ui::AppProgram program(std::move(state));
  runtime.step(program);
  ASSERT_EQ(runtime.windows().size(), 2u);
  const app::App& a = program.app();
  ravlin::app::ui::WindowId main_window = a.main_window.id.value, splash = a.splash.id.value;
  EXPECT_EQ(runtime.windows(), (std::vector<ravlin::app::ui::WindowId>{main_window, splash}));
  EXPECT_EQ(runtime.window_size(main_window), (ravlin::app::ui::Size{980, 625}));
  EXPECT_EQ(runtime.window_size(splash), (ravlin::app::ui::Size{865, 570}));
  EXPECT_EQ(program.title(main_window), "Kestrune v0.1.0");
  EXPECT_EQ(program.title(splash), "Kestrune v0.1.0");
  EXPECT_GE(runtime.frames_drawn(splash), 1u);
  // Each window draws its root container.
  EXPECT_NE(gui_test::find(runtime.records(splash), "container"), nullptr);

  gui_test::push_close(runtime.sdl_window_id(main_window));
  for (int i = 0; i < 5 && !runtime.exiting(); ++i) runtime.step(program);
  EXPECT_TRUE(runtime.exiting());
}

// The splash on the runtime's clock: its cube turns, at 3.071 s it is still
// there, at 3.072 s it closes and the hidden main window is shown and drawn.
TEST_F(AppWindows, SplashHandsOverToTheMainWindowAt3072Milliseconds) {
  gui_test::ManualClock clock;
  ravlin::app::ui::RuntimeOptions options;
  options.clock = clock.fn();
  ravlin::app::ui::Runtime runtime(options);
  runtime.set_capture(true);
  app::AppState state;
  state.app_name = "kestrune";
  state.version = "0.1.0";
  state.asset_manager = std::make_shared<BlockingManager>();
  app::ui::AppProgram program(std::move(state));
  const ravlin::app::ui::Instant start = clock.now;
  runtime.step(program);  // the splash's first frame: its clock starts
  const ravlin::app::ui::WindowId main_window = program.app().main_window.id.value;
  const ravlin::app::ui::WindowId splash = program.app().splash.id.value;
  SDL_Window* sdl_main = SDL_GetWindowFromID(runtime.sdl_window_id(main_window));
  ASSERT_NE(sdl_main, nullptr);

  // The cube's centre in the splash (x = 577, y = 286) shows a face; half a
  // second later (30 degrees on) the picture has changed.
  auto splash_frame = [&] {
    const ravlin::app::ui::CapturedFrame* frame = runtime.last_frame(splash);
    return frame ? *frame : ravlin::app::ui::CapturedFrame{};
  };
  const ravlin::app::ui::CapturedFrame at_start = splash_frame();
  ASSERT_EQ(at_start.width, 865);
  const auto is_face = [](ravlin::app::ui::Color c) { return c.r < 0.3f && c.b > 0.6f; };
  EXPECT_TRUE(is_face(at_start.pixel(577, 286)));
  clock.now = start + 500ms;
  runtime.step(program);
  const ravlin::app::ui::CapturedFrame turned = splash_frame();
  EXPECT_TRUE(is_face(turned.pixel(577, 286)));
  EXPECT_NE(turned.rgba, at_start.rgba);

  clock.now = start + 3071ms;
  for (int i = 0; i < 3; ++i) runtime.step(program);
  EXPECT_TRUE(runtime.has_window(splash));
  EXPECT_TRUE(SDL_GetWindowFlags(sdl_main) & SDL_WINDOW_HIDDEN);

  clock.now = start + 3072ms;
  const std::uint64_t main_frames = runtime.frames_drawn(main_window);
  for (int i = 0; i < 3; ++i) {
    runtime.request_redraw(splash);
    runtime.step(program);
  }
  EXPECT_FALSE(runtime.has_window(splash));
  EXPECT_FALSE(SDL_GetWindowFlags(sdl_main) & SDL_WINDOW_HIDDEN);
  EXPECT_GT(runtime.frames_drawn(main_window), main_frames);
  EXPECT_FALSE(runtime.exiting());
}

// The program's entry with a blocking game, in a child process: ends with 0
// as the entry does, or with the first check that failed.
[[noreturn]] void run_entry_and_close_main_window() {
  enum Code { kOk = 0, kWindows = 2, kNoLoad = 3, kSlow = 4, kUnblocked = 5 };
  auto manager = std::make_shared<BlockingManager>();
  auto load_started = manager->started.get_future();
  app::AppState state;
  state.file_filters = {{"Wolfenstein (WNO/WOB) Resource Files (*.index)", {"index"}}};
  state.columns = {{"Name", std::nullopt, 350.0f, app::kNotSortable}};
  state.app_name = "kestrune";
  state.version = "0.1.0";
  state.description = "gui test";
  state.asset_manager = manager;

  std::atomic<int> failure{kOk};
  std::chrono::steady_clock::time_point close_at;
  std::thread driver([&] {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_GetWindowFromID(kSplashWindow)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
    // The windows as start-up opens them.
    SDL_Window* main_window = SDL_GetWindowFromID(kMainWindow);
    SDL_Window* splash = SDL_GetWindowFromID(kSplashWindow);
    bool ok = main_window && splash;
    if (ok) {
      Uint32 m = SDL_GetWindowFlags(main_window), s = SDL_GetWindowFlags(splash);
      int w = 0, h = 0;
      SDL_GetWindowMinimumSize(main_window, &w, &h);
      ok = (m & SDL_WINDOW_HIDDEN) && (m & SDL_WINDOW_RESIZABLE) && !(m & SDL_WINDOW_BORDERLESS) &&
           !(s & SDL_WINDOW_HIDDEN) && !(s & SDL_WINDOW_RESIZABLE) && (s & SDL_WINDOW_BORDERLESS) &&
           (s & SDL_WINDOW_SKIP_TASKBAR) && w == 980 && h == 625 &&
           std::string(SDL_GetWindowTitle(main_window)) == "Kestrune v0.1.0" &&
           std::string(SDL_GetWindowTitle(splash)) == "Kestrune v0.1.0";
    }
    if (!ok) failure = kWindows;
    // A file dropped on the main window starts a load that never finishes,
    // also when it comes before the controller is ready (no wait here).
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.windowID = kMainWindow;
    drop.drop.file = SDL_strdup("/nowhere/game/base/gameresources.index");
    SDL_PushEvent(&drop);
    if (load_started.wait_for(10s) != std::future_status::ready && failure == kOk) failure = kNoLoad;
    close_at = std::chrono::steady_clock::now();
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.windowID = kMainWindow;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
  });
  app::app_run(std::move(state), &app::ui::run_windows);
  auto ended = std::chrono::steady_clock::now();
  driver.join();
  if (failure == kOk && ended - close_at >= 1s) failure = kSlow;
  if (failure == kOk && manager->returned) failure = kUnblocked;
  std::fflush(nullptr);
  std::_Exit(failure);
}

TEST_F(AppWindows, ClosingTheMainWindowExitsWithZeroWithinASecondWhileAJobIsBlocked) {
  std::filesystem::path home = std::filesystem::path(::testing::TempDir()) / "kestrune-app-windows";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", home.c_str(), 1);
  // Exit codes: 2 windows wrong, 3 the load never started, 4 more than a
  // second to end, 5 the job was not blocked.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_entry_and_close_main_window(), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(ravlin::utils::crash_file_path("kestrune")));
  EXPECT_TRUE(std::filesystem::exists(ravlin::utils::config_dir())) << "app_run made the configuration folder";
}
