// One frame of the asset table: body_view, layout and the Dear ImGui draw
// list (nothing submitted to a GPU) in a window without a display, over
// the real catalogue of a synthetic resources-style game, with the window
// of built rows at 80 % of the list (row 400,000 of 500,000), while another
// thread keeps taking the catalogue's read locks as an export does.
//
// Pairs: the frame over the large game against the same frame over a
// 50-asset game (the cost must not grow with the list), and the frame
// against the 16 ms a frame may take at 60 Hz.
//
// The search figure: one keystroke's search through search_assets (the
// worker pool, the catalogue's locks, the stored result) against one thread
// scanning the same prepared lower-case names of the search index name by
// name; both find the same rows in the same order (checked outside the
// timing). The goal is 1.0 on 2 processors and 2.0 on 8.
//
// The game size is KESTRUNE_BENCH_ENTRIES (default 500,000).
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_main.hpp"
#include "figures.hpp"
#include "kestrune/asset_list.hpp"
#include "kestrune/game_loading.hpp"
#include "kestrune/wolf.hpp"
#include "ravlin/app/components/preview.hpp"
#include "ravlin/app/views/asset_list.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/ui/headless_window.hpp"

namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
namespace app = ravlin::app;
namespace ui = ravlin::app::ui;

std::size_t entry_count() {
  if (const char* text = std::getenv("KESTRUNE_BENCH_ENTRIES")) return std::strtoull(text, nullptr, 10);
  return 500'000;
}

constexpr ui::Size kWindow{980, 625};

// A game of `entries` images in four containers, loaded into the real
// manager once per size and kept for the whole run.
std::shared_ptr<const kestrune::GameAssetManager> loaded_game(std::size_t entries) {
  static testkit::TempDir dir{"kestrune-bench-table"};
  const fs::path root = dir / ("game_" + std::to_string(entries));
  tk::GameFolder folder(root, tk::GameFolder::Style::Resources);
  const tk::ByteVec image = tk::resources_image_header(0x0D, 256, 256);
  std::vector<fs::path> paths;
  for (std::size_t c = 0; c < 4; ++c) {
    tk::ResourcesContainer container;
    for (std::size_t i = c; i < entries; i += 4) {
      const std::string name = "textures/set_" + std::to_string(i % 61) + "/image_" + std::to_string(i) + "_d.tga";
      container.entries.push_back(tk::ResourcesEntryDescription::plain("image", name, image));
    }
    paths.push_back(folder.base() / ("gameresources_" + std::to_string(c) + ".resources"));
    container.write(paths.back());
  }
  ravlin::threads::init_worker_pool();
  auto manager = std::make_shared<const kestrune::GameAssetManager>();
  if (kestrune::load_files(*manager, ravlin::utils::Settings{}, paths)) std::abort();
  return manager;
}

app::AppState table_state(std::shared_ptr<const kestrune::GameAssetManager> manager) {
  app::AppState state;
  state.columns = {{"Name", std::nullopt, 350.0f, app::kNotSortable},
                   {"Type", std::nullopt, 115.0f, app::kNotSortable},
                   {"Status", std::nullopt, 150.0f, app::kNotSortable},
                   {"Info", app::Rgba{0.75f, 0.75f, 0.75f, 1.0f}, 250.0f, app::kNotSortable}};
  state.asset_manager = std::move(manager);
  return state;
}

// Whether the shown table holds a text with the name of `row`.
bool shows_name_of(testkit::ui::HeadlessWindow& window, const kestrune::GameAssetManager& manager,
                   std::uint64_t row) {
  const std::vector<app::AssetRowCell> cells = manager.asset_row(app::RowIndex{row});
  if (cells.empty()) return false;
  const auto records = window.records();
  return std::any_of(records.begin(), records.end(), [&](const ui::ElementRecord& r) {
    return r.kind == "text" && r.label == cells.front().text;
  });
}

// Draws frames of the table scrolled to `fraction` of the list.
void table_frame(benchmark::State& bench, std::size_t entries, double fraction) {
  static std::map<std::size_t, std::shared_ptr<const kestrune::GameAssetManager>> games;
  auto& manager = games[entries];
  if (!manager) manager = loaded_game(entries);
  const std::uint64_t rows = manager->visible_count();
  if (rows != entries) {
    bench.SkipWithError("the game lists another number of assets");
    return;
  }

  app::AppState state = table_state(manager);
  app::PreviewComponent component;
  component.list = app::ListState{};
  testkit::ui::HeadlessWindow window(kWindow);
  window.show(app::body_view(component, state));
  // The rows area's own scroll report sets the window, as in the program.
  const double offset = std::floor(double(rows) * fraction) * app::kRowHeight;
  auto scroll = ui::scroll_to_operation(ui::WidgetId{component.list->rows_scroll_id.value}, {0, offset});
  window.operate(*scroll);
  for (const ui::AnyMessage& m : window.event(ui::event::RedrawRequested{ui::Clock::now()})) {
    if (const auto* message = std::any_cast<app::Message>(&m)) {
      app::Message copy = *message;
      auto& main = std::get<app::Message::MainWindow>(copy.value);
      auto& list = std::get<app::MainWindowMessage::Component>(main.message.value);
      app::preview_update(component, state, std::move(list.message));
    }
  }
  if (state.end_row - state.first_row < 20 || double(state.first_row) < double(rows) * fraction - 50) {
    bench.SkipWithError("the window did not follow the scroll report");
    return;
  }

  std::atomic<bool> stop{false};
  std::thread exporter([&] {  // takes the catalogue's read locks as an export job does
    while (!stop.load(std::memory_order_relaxed)) {
      const auto view = manager->read_catalog();
      benchmark::DoNotOptimize(view.assets->size());
    }
  });
  std::size_t vertices = 0;
  for (auto _ : bench) {
    window.show(app::body_view(component, state));
    vertices = std::size_t(window.draw().VtxBuffer.Size);
    benchmark::DoNotOptimize(vertices);
  }
  stop = true;
  exporter.join();
  // The timed frames drew the window's rows: the first one's name is there.
  if (vertices == 0 || !shows_name_of(window, *manager, state.first_row)) {
    bench.SkipWithError("the frame does not show the window's first row");
    return;
  }
  bench.counters["first_row"] = double(state.first_row);
  bench.counters["vertices"] = double(vertices);
}

void large(benchmark::State& bench) { table_frame(bench, entry_count(), 0.8); }
void small(benchmark::State& bench) { table_frame(bench, 50, 0.0); }

// The 16 ms a frame may take at 60 Hz, as the peer of the frame.
void budget(benchmark::State& bench) {
  for (auto _ : bench) bench.SetIterationTime(0.016);
}

void search_figure(benchmark::State& bench) {
  static std::shared_ptr<const kestrune::GameAssetManager> manager;
  if (!manager) manager = loaded_game(entry_count());
  const auto query = ravlin::app::parse_search_query("image_12");
  std::vector<std::size_t> scanned;
  const auto ours = [&] {
    return bench_figures::seconds_of([&] { kestrune::search_assets(*manager, query); });
  };
  const auto peer = [&] {
    const auto index = manager->search_index()->read();
    return bench_figures::seconds_of([&] {
      scanned.clear();
      for (std::size_t p = 0; p < index->size(); ++p) {
        if (query->matches(index->name(p), index->numbers(p))) scanned.push_back(p);
      }
    });
  };
  for (auto _ : bench) {
    const bench_figures::Figure figure = bench_figures::alternate(ours, peer);
    bench.SetIterationTime(figure.ours);
    const auto shown = *manager->search_result()->read();
    if (!shown || *shown != scanned || scanned.empty()) {
      bench.SkipWithError("the search and the scan found different rows");
      return;
    }
    const bool eight = bench_figures::usable_processors() >= 8;
    bench_figures::print("search_keystroke_" + std::to_string(manager->loaded_count()) + "_on_" +
                             std::to_string(bench_figures::usable_processors()) + "_processors",
                         figure, "one thread scanning the prepared names", eight ? 2.0 : 1.0,
                         eight ? ">= 2.0 (8 processors)" : ">= 1.0 (2 processors)");
    bench.counters["shown"] = double(scanned.size());
  }
  kestrune::search_assets(*manager, std::nullopt);
}

}  // namespace

BENCHMARK(search_figure)->Name("search_keystroke_figure")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(large)->Name("table_frame/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(small)->Name("table_frame/peer=50_assets")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(large)->Name("table_frame_budget/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(budget)->Name("table_frame_budget/peer=16ms")->Unit(benchmark::kMicrosecond)->UseManualTime();
