// The main road at the size of a whole game: loading synthetic games of both
// styles, sorting, one keystroke's search and drawing rows.
//
// The game size is KESTRUNE_BENCH_ENTRIES (default 500,000 resources-style
// entries; the index-style game has two fifths of that). Entries are coded
// as the games code them: index-style data raw deflate, resources-style
// images and animations Kraken, models Leviathan; each probed entry carries
// a few KiB of body after its header. A load is paired with the physical
// floor: reading the same container files once into memory. The two do not
// use the same threads: the load classifies on the whole worker pool, while
// the floor reads the files one after the other on one thread, so their
// ratio is not a per-thread comparison (the peer's name says "one_thread").
// Each load also reports entries per second and the heap bytes its
// catalogue holds per entry, and fails unless it lists every entry it should.
//
// Pairs: the sort with precomputed keys against a stable sort that builds
// both display names in every comparison; the search over the names cached
// at publication against one that builds and lower-cases every name per
// search; asset_row under its locks while an export-like reader holds the
// asset map, against building the same row without any lock.
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "bench_main.hpp"
#include "kestrune/asset_list.hpp"
#include "kestrune/asset_names.hpp"
#include "kestrune/catalog_order.hpp"
#include "kestrune/game_loading.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "platform/file.hpp"
#include "ravlin/utils/unicode_case.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/leviathan_writer.hpp"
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

// CPU seconds of every thread of the process so far.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Heap bytes in use (glibc's count of allocated bytes).
double heap_bytes() { return static_cast<double>(mallinfo2().uordblks); }

struct SyntheticGame {
  testkit::TempDir dir{"kestrune-bench"};
  std::vector<fs::path> opened;
  std::vector<fs::path> read;  // every file a load reads entries from
  std::size_t listed = 0;      // the assets a load with default settings lists
};

// A header followed by `body` bytes of texel-like data (runs and ramps, so
// the coders find matches and skewed literals).
tk::ByteVec with_body(tk::ByteVec header, std::size_t body) {
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < body; ++i) {
    state = state * 1664525u + 1013904223u;
    header.push_back(static_cast<std::uint8_t>((i / 16) * 3 + ((state >> 28) & 3)));
  }
  return header;
}

// A resources entry whose data is one Oodle stream (code 2).
tk::ResourcesEntryDescription oodle_coded(std::string type, std::string name, const tk::ByteVec& data,
                                          const tk::ByteVec& stream) {
  tk::ResourcesEntryDescription entry_description = tk::ResourcesEntryDescription::plain(type, name, {});
  entry_description.stored = stream;
  entry_description.uncompressed_size = data.size();
  entry_description.compression = 2;
  return entry_description;
}

// A resources-style game: images, materials, static models, animations,
// map entity files and skeletons, spread over five containers.
const SyntheticGame& resources_game() {
  static SyntheticGame g;
  static const bool built = [] {
    tk::GameFolder folder(g.dir / "game", tk::GameFolder::Style::Resources);
    const tk::ByteVec image = with_body(tk::resources_image_header(0x0D, 1024, 512), 1024);
    const tk::ByteVec model = with_body(tk::resources_static_model_header(44, 0, 2, 6), 512);
    const tk::ByteVec anim = with_body(tk::resources_animation_header("s.md6skl", "x", 60, 30), 512);
    const tk::ByteVec image_kraken = testkit::oodle::kraken_stream(image);
    const tk::ByteVec model_leviathan = testkit::oodle::leviathan_stream(model);
    const tk::ByteVec anim_kraken = testkit::oodle::kraken_stream(anim);
    const std::size_t n = entry_count();
    for (std::size_t c = 0; c < kContainers; ++c) {
      tk::ResourcesContainer container;
      for (std::size_t i = c; i < n; i += kContainers) {
        const std::string stem = area(i) + "object_" + std::to_string(i);
        switch (i % 20) {
          case 0: case 1: case 2: case 3: case 4: case 5: case 6:
            container.entries.push_back(oodle_coded("image", "textures/" + stem + "_d.tga", image, image_kraken));
            break;
          case 7: case 8: case 9: case 10: case 11:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("material", "generated/decls/material/" + stem + ".decl", {1}));
            break;
          case 12: case 13: case 14: {
            auto entry_description = oodle_coded("model", "models/" + stem + ".lwo", model, model_leviathan);
            entry_description.version = 44;
            container.entries.push_back(std::move(entry_description));
            break;
          }
          case 15: case 16:
            container.entries.push_back(oodle_coded("anim", "anim/" + stem + ".md6anim", anim, anim_kraken));
            break;
          case 17: case 18:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("compfile", "maps/" + stem + ".entities", {1}));
            break;
          default:
            container.entries.push_back(
                tk::ResourcesEntryDescription::plain("skeleton", "skel/" + stem + ".md6skl", {1}));
        }
        if (i % 20 != 19) ++g.listed;  // every entry but the skeletons
      }
      const fs::path path = folder.base() / ("gameresources_" + std::to_string(c) + ".resources");
      container.write(path);
      g.opened.push_back(path);
      g.read.push_back(path);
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
    // Coded once per kind; the entries copy the coded bytes.
    const auto coded = [](std::string type, tk::ByteVec data) {
      return tk::IndexEntryDescription::deflated(std::move(type), "", data);
    };
    const auto named = [](tk::IndexEntryDescription entry_description, std::string name) {
      entry_description.first_name = name;
      entry_description.second_name = std::move(name);
      return entry_description;
    };
    const auto image = coded("image", with_body(tk::index_image_header(512, 512), 1024));
    const auto dct = coded("file", with_body(tk::dct_header(256, 128), 512));
    const auto model = coded("model", with_body(tk::index_static_model_header(3), 512));
    const auto sound = coded("sample", tk::sound_header(1, 4000, 2, 48000));
    const auto anim = coded("anim", with_body(tk::index_animation_header(true, "s.md6skl", "x", 40, 30), 512));
    const auto material = coded("material", with_body({}, 128));
    const auto entities = coded("file", with_body({}, 128));
    const std::size_t n = entry_count() * 2 / 5;
    for (std::size_t c = 0; c < kContainers; ++c) {
      tk::IndexContainer container;
      for (std::size_t i = c; i < n; i += kContainers) {
        const std::string stem = area(i) + "object_" + std::to_string(i);
        switch (i % 10) {
          case 0: case 1: case 2:
            container.entries.push_back(named(image, "textures/" + stem + ".tga"));
            break;
          case 3:
            container.entries.push_back(named(dct, "textures/" + stem + ".dct"));
            break;
          case 4: case 5:
            container.entries.push_back(named(material, "materials/" + stem));
            break;
          case 6:
            container.entries.push_back(named(model, "models/" + stem + ".lwo"));
            break;
          case 7: {
            auto entry_description = named(sound, "vo/" + stem + ".wem");
            entry_description.stream_records = {tk::stream_record("english")};
            container.entries.push_back(std::move(entry_description));
            break;
          }
          case 8:
            container.entries.push_back(named(anim, "anim/" + stem + ".md6anim"));
            break;
          default:
            container.entries.push_back(named(entities, "maps/" + stem + ".entities"));
        }
        ++g.listed;  // every entry
      }
      const fs::path path = folder.base() / ("chunk" + std::to_string(c + 1) + ".index");
      container.write(path);
      g.opened.push_back(path);
      g.read.push_back(path);
      g.read.push_back(fs::path(path).replace_extension("resources"));
    }
    return true;
  }();
  (void)built;
  return g;
}

void load_game_files(benchmark::State& state, const SyntheticGame& game) {
  ravlin::threads::init_worker_pool();
  std::optional<GameAssetManager> manager;
  double heap_held = 0;
  double rss_grown = 0;
  double cpu = 0;
  reset_peak_rss();
  for (auto _ : state) {
    state.PauseTiming();
    manager.reset();  // the previous catalogue is gone before the next one is counted
    const double before = heap_bytes();
    const double rss_before = status_bytes("VmRSS:");
    manager.emplace();
    const double cpu_before = cpu_seconds();
    state.ResumeTiming();
    if (load_files(*manager, ravlin::utils::Settings{}, game.opened)) state.SkipWithError("load failed");
    state.PauseTiming();
    cpu += cpu_seconds() - cpu_before;
    heap_held = heap_bytes() - before;
    rss_grown = status_bytes("VmRSS:") - rss_before;
    state.ResumeTiming();
  }
  state.counters["peak_rss_MB"] = status_bytes("VmHWM:") / 1e6;
  // Per listed entry: the rows the asset list shows.
  const std::size_t listed_count = manager->asset_keys()->read()->size();
  if (listed_count != game.listed) state.SkipWithError("the load listed a different number of assets");
  const double listed = static_cast<double>(listed_count);
  state.counters["listed"] = listed;
  // CPU time of all threads per load (the wall time on a shared machine
  // depends on what else runs).
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["bytes_per_listed"] = heap_held / listed;
  // What the process grew by (the catalogue and what the allocator keeps of
  // the load's transient buffers); meaningful on the first iteration.
  state.counters["rss_per_listed"] = rss_grown / listed;
  state.counters["listed_per_s"] = benchmark::Counter(listed, benchmark::Counter::kIsIterationInvariantRate);
}

// The physical floor: every file the load reads entries from, read once
// into memory (one buffer, made before the timing, so that only the reads
// are timed).
void read_game_files(benchmark::State& state, const SyntheticGame& game) {
  std::uint64_t largest = 0;
  for (const fs::path& path : game.read) largest = std::max<std::uint64_t>(largest, fs::file_size(path));
  std::vector<std::byte> bytes(largest);
  std::uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const fs::path& path : game.read) {
      std::error_code error;
      platform::File file = platform::File::open_read(path, error);
      std::size_t done = 0;
      while (!error && done < bytes.size()) {
        const std::size_t got = file.read(std::span(bytes).subspan(done), error);
        if (got == 0) break;
        done += got;
      }
      if (error) state.SkipWithError("read failed");
      total += done;
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.counters["MB"] = static_cast<double>(total) / 1e6;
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
    ->Name("load_resources_game/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(read_game_files, resources, resources_game())
    ->Name("load_resources_game/peer=read_files_once_one_thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(load_game_files, index, index_game())
    ->Name("load_index_game/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(read_game_files, index, index_game())
    ->Name("load_index_game/peer=read_files_once_one_thread")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sort_ours)->Name("sort_listed/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sort_peer)->Name("sort_listed/peer=names_per_comparison")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(filter_ours)->Name("search_keystroke/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(filter_peer)->Name("search_keystroke/peer=names_per_search")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(row_ours)->Name("asset_row/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(row_peer)->Name("asset_row/peer=unlocked_build")->Unit(benchmark::kMicrosecond);
