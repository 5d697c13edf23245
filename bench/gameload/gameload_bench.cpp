// The main road at the size of a whole game: loading synthetic games of both
// styles, sorting, one keystroke's search and drawing rows.
//
// The game size is KESTRUNE_BENCH_ENTRIES (default 500,000 resources-style
// entries; the index-style game has two fifths of that).
//
// Pairs: the sort with precomputed keys against a stable sort that builds
// both display names in every comparison; the search over the names cached
// at publication against one that builds and lower-cases every name per
// search; asset_row under its locks while an export-like reader holds the
// asset map, against building the same row without any lock.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench_main.hpp"
#include "kestrune/asset_list.hpp"
#include "kestrune/asset_names.hpp"
#include "kestrune/catalog_order.hpp"
#include "kestrune/game_loading.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/unicode_case.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
using namespace kestrune;

std::size_t entry_count() {
  if (const char* text = std::getenv("KESTRUNE_BENCH_ENTRIES")) return std::strtoull(text, nullptr, 10);
  return 500'000;
}

constexpr std::size_t kContainers = 5;

std::string area(std::size_t i) { return "area_" + std::to_string(i % 97) + "/"; }

// A line of /proc/self/status in bytes (Linux), 0 elsewhere: "VmHWM:" is the
// peak resident memory, "VmRSS:" the current one.
double status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + field.size(), nullptr) * 1024.0;
  }
  return 0.0;
}

// Starts a new peak: the setup's own memory does not count.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct SyntheticGame {
  testkit::TempDir dir{"kestrune-bench"};
  std::vector<fs::path> opened;
};

// A resources-style game: images, materials, static models, animations,
// map entity files and skeletons, spread over five containers.
const SyntheticGame& resources_game() {
  static SyntheticGame g;
  static const bool built = [] {
    tk::GameFolder folder(g.dir / "game", tk::GameFolder::Style::Resources);
    const tk::ByteVec image = tk::resources_image_header(0x0D, 1024, 512);
    const tk::ByteVec model = tk::resources_static_model_header(44, 0, 2, 6);
    const tk::ByteVec anim = tk::resources_animation_header("s.md6skl", "x", 60, 30);
    const std::size_t n = entry_count();
    for (std::size_t c = 0; c < kContainers; ++c) {
      tk::ResourcesContainer container;
      for (std::size_t i = c; i < n; i += kContainers) {
        const std::string stem = area(i) + "object_" + std::to_string(i);
        switch (i % 20) {
          case 0: case 1: case 2: case 3: case 4: case 5: case 6:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("image", "textures/" + stem + "_d.tga", image));
            break;
          case 7: case 8: case 9: case 10: case 11:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("material", "generated/decls/material/" + stem + ".decl", {1}));
            break;
          case 12: case 13: case 14: {
            auto entry_description = tk::ResourcesEntryDescription::plain("model", "models/" + stem + ".lwo", model);
            entry_description.version = 44;
            container.entries.push_back(std::move(entry_description));
            break;
          }
          case 15: case 16:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("anim", "anim/" + stem + ".md6anim", anim));
            break;
          case 17: case 18:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("compfile", "maps/" + stem + ".entities", {1}));
            break;
          default:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("skeleton", "skel/" + stem + ".md6skl", {1}));
        }
      }
      const fs::path path = folder.base() / ("gameresources_" + std::to_string(c) + ".resources");
      container.write(path);
      g.opened.push_back(path);
    }
    return true;
  }();
  (void)built;
  return g;
}

// An index-style game: images, DCT images, materials, static models, sounds
// with their bank, animations, map entity files and skeletons.
const SyntheticGame& index_game() {
  static SyntheticGame g;
  static const bool built = [] {
    tk::GameFolder folder(g.dir / "game", tk::GameFolder::Style::Index);
    fs::create_directories(g.dir / "game/virtualtextures");
    tk::write_file(folder.base() / "english.streamed", tk::ByteVec(16, 0));
    const tk::ByteVec image = tk::index_image_header(512, 512);
    const tk::ByteVec dct = tk::dct_header(256, 128);
    const tk::ByteVec model = tk::index_static_model_header(3);
    const tk::ByteVec sound = tk::sound_header(1, 4000, 2, 48000);
    const tk::ByteVec anim = tk::index_animation_header(true, "s.md6skl", "x", 40, 30);
    const std::size_t n = entry_count() * 2 / 5;
    for (std::size_t c = 0; c < kContainers; ++c) {
      tk::IndexContainer container;
      for (std::size_t i = c; i < n; i += kContainers) {
        const std::string stem = area(i) + "object_" + std::to_string(i);
        switch (i % 10) {
          case 0: case 1: case 2:
            container.entries.push_back(tk::IndexEntryDescription::plain("image", "textures/" + stem + ".tga", image));
            break;
          case 3:
            container.entries.push_back(tk::IndexEntryDescription::plain("file", "textures/" + stem + ".dct", dct));
            break;
          case 4: case 5:
            container.entries.push_back(tk::IndexEntryDescription::plain("material", "materials/" + stem, {1}));
            break;
          case 6:
            container.entries.push_back(tk::IndexEntryDescription::plain("model", "models/" + stem + ".lwo", model));
            break;
          case 7: {
            auto entry_description = tk::IndexEntryDescription::plain("sample", "vo/" + stem + ".wem", sound);
            entry_description.stream_records = {tk::stream_record("english")};
            container.entries.push_back(std::move(entry_description));
            break;
          }
          case 8:
            container.entries.push_back(tk::IndexEntryDescription::plain("anim", "anim/" + stem + ".md6anim", anim));
            break;
          default:
            container.entries.push_back(tk::IndexEntryDescription::plain("file", "maps/" + stem + ".entities", {1}));
        }
      }
      const fs::path path = folder.base() / ("chunk" + std::to_string(c + 1) + ".index");
      container.write(path);
      g.opened.push_back(path);
    }
    return true;
  }();
  (void)built;
  return g;
}

void load_game_files(benchmark::State& state, const SyntheticGame& game) {
  ravlin::threads::init_worker_pool();
  GameAssetManager manager;
  reset_peak_rss();
  const double before = status_bytes("VmRSS:");
  for (auto _ : state) {
    if (load_files(manager, ravlin::utils::Settings{}, game.opened)) state.SkipWithError("load failed");
  }
  state.counters["peak_rss_MB"] = status_bytes("VmHWM:") / 1e6;
  state.counters["catalog_MB"] = (status_bytes("VmRSS:") - before) / 1e6;
  const double entries = static_cast<double>(manager.asset_map()->read()->size());
  state.counters["entries"] = entries;
  state.counters["entries_per_s"] = benchmark::Counter(entries, benchmark::Counter::kIsIterationInvariantRate);
}

// The resources-style game loaded once, shared by the list benchmarks.
const GameAssetManager& loaded_manager() {
  // Kept for the whole run (the manager is neither copied nor moved).
  static const GameAssetManager* const manager = [] {
    auto* m = new GameAssetManager();
    if (load_files(*m, ravlin::utils::Settings{}, resources_game().opened)) std::abort();
    return m;
  }();
  return *manager;
}

void sort_ours(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const AssetKeyList listed = *manager.asset_keys()->read();
  const auto assets = manager.asset_map()->read();
  for (auto _ : state) {
    state.PauseTiming();
    AssetKeyList keys = listed;
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(1));
    state.ResumeTiming();
    sort_asset_keys(*assets, keys);
    benchmark::DoNotOptimize(keys.data());
  }
}

void sort_peer(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const AssetKeyList listed = *manager.asset_keys()->read();
  const auto assets = manager.asset_map()->read();
  for (auto _ : state) {
    state.PauseTiming();
    AssetKeyList keys = listed;
    std::shuffle(keys.begin(), keys.end(), std::mt19937_64(1));
    state.ResumeTiming();
    ravlin::threads::parallel_stable_sort(keys.begin(), keys.end(), [&](std::uint64_t a, std::uint64_t b) {
      return compare_assets(*assets, a, b);
    });
    benchmark::DoNotOptimize(keys.data());
  }
}

const char* const kKeystroke = "object_12";

void filter_ours(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const auto query = ravlin::app::parse_search_query(kKeystroke);
  for (auto _ : state) search_assets(manager, query);
  state.counters["shown"] = static_cast<double>(visible_count(manager));
  search_assets(manager, std::nullopt);
}

void filter_peer(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const auto query = ravlin::app::parse_search_query(kKeystroke);
  const auto keys = manager.asset_keys()->read();
  const auto assets = manager.asset_map()->read();
  const ravlin::app::SearchNumbers none{};
  for (auto _ : state) {
    auto shown = ravlin::app::filter_positions(keys->size(), [&](std::size_t p) {
      const Asset& asset = assets->at((*keys)[p]);
      return query->matches(ravlin::utils::to_lowercase(asset_display_name(asset)), none);
    });
    benchmark::DoNotOptimize(shown.data());
  }
}

void row_ours(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const std::uint64_t rows = visible_count(manager);
  std::atomic<bool> stop{false};
  std::thread exporter([&] {  // reads the asset map as an export does
    while (!stop.load()) {
      const auto assets = manager.asset_map()->read();
      benchmark::DoNotOptimize(assets->size());
    }
  });
  std::uint64_t row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(asset_row(manager, row));
    row = (row + 7919) % rows;
  }
  stop = true;
  exporter.join();
}

void row_peer(benchmark::State& state) {
  const GameAssetManager& manager = loaded_manager();
  const auto view = manager.read_catalog();
  const std::uint64_t rows = view.keys->size();
  std::uint64_t row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(build_asset_row(view.assets->at((*view.keys)[row])));
    row = (row + 7919) % rows;
  }
}

}  // namespace

BENCHMARK_CAPTURE(load_game_files, resources, resources_game())
    ->Name("load_resources_game")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(load_game_files, index, index_game())
    ->Name("load_index_game")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sort_ours)->Name("sort_listed/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sort_peer)->Name("sort_listed/peer=names_per_comparison")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(filter_ours)->Name("search_keystroke/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(filter_peer)->Name("search_keystroke/peer=names_per_search")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(row_ours)->Name("asset_row/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(row_peer)->Name("asset_row/peer=unlocked_build")->Unit(benchmark::kMicrosecond);
