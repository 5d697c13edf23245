// The export pipeline: 512 RGBA images of 256 x 256 to PNG through
// export_assets (the work list, its permits, the jobs) on P workers against
// the same export on one worker (tbb::global_control limits the pool), for
// P = 1, 2, 4 ... up to the pool's size or the processors this process may
// use; one figure per P with the speed-up divided by P (goal 0.75). Each
// round exports into a folder without an earlier export. One more figure, for
// information, exports at the largest P over the files the previous round
// wrote a moment before: each rename over an old file makes the file system
// push the new data towards the disk and the old file's pages may still be
// under writeback, so the jobs wait on the disk rather than on the pool.
// Both sides must write the same bytes (checked after the timing). And one
// 4 x 4 image through export_assets against Image::save alone
// ("job_overhead_4x4"; above 1/3 means the job costs at most 3x the save).
#include <tbb/global_control.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "bench_main.hpp"
#include "figures.hpp"
#include "kestrune/export.hpp"
#include "kestrune/image_asset.hpp"
#include "kestrune/texdb_cache.hpp"
#include "kestrune/wolf.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/texdb/texdb_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune;

// A catalogue of `count` index-style R8G8B8A8 images of size x size.
struct Catalogue {
  testkit::TempDir dir{"kestrune-bench-export"};
  GameAssetManager manager;
  std::vector<ravlin::app::AssetKey> export_keys;  // what an export of every row is handed

  Catalogue(std::size_t count, std::uint32_t size) {
    testkit::catalog::DataFileBuilder data;
    auto container = std::make_shared<const fs::path>(dir / "chunk0.index");
    auto assets = manager.asset_map()->write();
    auto keys = manager.asset_keys()->write();
    for (std::size_t i = 0; i < count; ++i) {
      testkit::catalog::ByteVec pixels(std::size_t{size} * size * 4);
      for (std::size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<std::uint8_t>((p * 7 + i * 13) >> 3);
      const auto bytes = testkit::texdb::index_image(3, size, size, pixels);
      ResourceEntry e;
      e.name = "bench/image_" + std::to_string(i) + ".tga";
      e.container = container;
      e.offset = data.add(bytes);
      e.stored_size = e.uncompressed_size = bytes.size();
      assets->emplace(i + 1, Asset(std::move(e), AssetStatus::Loaded, ImageInfo{size, size}));
      keys->push_back(i + 1);
      export_keys.push_back({i + 1});
    }
    data.write(dir / "chunk0.resources");
  }

  ravlin::utils::Settings settings(const char* folder) const {
    ravlin::utils::Settings s;
    s.output_directory = dir / folder;
    s.image_file_type = ravlin::utils::ImageFileType::Png;
    return s;
  }

  // Whether both folders hold the same files with the same bytes.
  bool same_files(const char* a, const char* b) const {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / a)) {
      if (!e.is_regular_file()) continue;
      const fs::path other = dir / b / fs::relative(e.path(), dir / a);
      if (bytes_of(e.path()) != bytes_of(other)) return false;
      ++n;
    }
    return n == exported(b);
  }

  static std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::size_t exported(const char* folder) const {
    std::size_t n = 0;
    if (!fs::exists(dir / folder)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / folder)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

Catalogue& many() {
  static Catalogue catalogue(512, 256);
  return catalogue;
}

Catalogue& tiny() {
  static Catalogue catalogue(1, 4);
  return catalogue;
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "output check failed: %s\n", what);
    std::exit(1);
  }
}

void scaling_figures(benchmark::State& state) {
  ravlin::threads::init_worker_pool();
  Catalogue& c = many();
  const unsigned most = std::min(ravlin::threads::worker_pool_size(), bench_figures::usable_processors());
  // The export with the pool limited to `workers` threads (the smallest
  // limit in force wins), into a folder that holds no earlier export (the
  // last round's is removed untimed) or, `replacing`, into one that holds
  // the files of an earlier export.
  const auto export_on = [&](unsigned workers, const std::string& folder, bool replacing) {
    if (!replacing) fs::remove_all(c.dir / folder);
    if (replacing && c.exported(folder.c_str()) == 0) c.manager.export_assets(c.settings(folder.c_str()), std::nullopt, c.export_keys);
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, workers);
    return bench_figures::seconds_of(
        [&] { c.manager.export_assets(c.settings(folder.c_str()), std::nullopt, c.export_keys); });
  };
  const auto figure_for = [&](unsigned p, bool replacing) {
    const std::string tail = replacing ? "_again" : "";
    const auto figure = bench_figures::alternate([&] { return export_on(p, "ours" + tail, replacing); },
                                                 [&] { return export_on(1, "peer" + tail, replacing); });
    check(c.exported(("ours" + tail).c_str()) == c.export_keys.size(), "the export on P workers wrote every image");
    check(c.exported(("peer" + tail).c_str()) == c.export_keys.size(), "the export on one worker wrote every image");
    check(c.same_files(("ours" + tail).c_str(), ("peer" + tail).c_str()), "both exports wrote the same bytes");
    char goal[96];
    std::snprintf(goal, sizeof goal, "%s>= %.2f (0.75 x P); ratio / P = %.3f", replacing ? "none; " : "", 0.75 * p,
                  figure.ratio() / p);
    bench_figures::print(std::string(replacing ? "export_512_png_replacing_files_P=" : "export_512_png_P=") +
                             std::to_string(p),
                         figure, "the same export on one worker", replacing ? 0.0 : 0.75 * p, goal);
    return figure.ours;
  };
  double total = 0;
  for (auto _ : state) {
    for (unsigned p : bench_figures::thread_counts(most)) total += figure_for(p, false);
    // Replacing files costs the file system more (the new data is pushed
    // towards the disk at each rename over an old file), not the pool.
    total += figure_for(most, true);
  }
  state.SetIterationTime(total);
}

void overhead_ours(benchmark::State& state) {
  ravlin::threads::init_worker_pool();
  Catalogue& c = tiny();
  for (auto _ : state) c.manager.export_assets(c.settings("ours"), std::nullopt, c.export_keys);
  check(c.exported("ours") == 1, "export_assets wrote the image");
}

void overhead_peer(benchmark::State& state) {
  ravlin::threads::init_worker_pool();
  Catalogue& c = tiny();
  const AssetContext context = asset_context(c.manager, nullptr);
  auto image = load_image_asset(c.manager.asset_map()->read()->at(1), context);
  check(static_cast<bool>(image), "the image loads");
  fs::create_directories(c.dir / "peer");
  for (auto _ : state) {
    if (!image->save(c.dir / "peer" / "image.png", ravlin::utils::ImageFileType::Png)) state.SkipWithError("save");
  }
  check(c.exported("peer") == 1, "save wrote the image");
}

}  // namespace

BENCHMARK(scaling_figures)
    ->Name("export_scaling_figures")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(overhead_ours)->Name("job_overhead_4x4/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(overhead_peer)->Name("job_overhead_4x4/peer=Image::save")->Unit(benchmark::kMicrosecond)->UseRealTime();
