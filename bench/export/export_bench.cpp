// The export pipeline: 512 RGBA images of 256 x 256 to PNG through
// export_assets (the work list, P jobs at once) against the same per-asset
// work in a one-thread loop, once on the whole pool ("export_scaling_pool";
// the ratio is the speed-up) and once limited to one thread
// ("export_scaling_one_thread"; the ratio is the work list's own cost), and
// one 4 x 4 image through export_assets against Image::save alone
// ("job_overhead_4x4"; above 1/3 means the job costs at most 3x the save).
#include <tbb/global_control.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "bench_main.hpp"
#include "kestrune/export.hpp"
#include "kestrune/image_asset.hpp"
#include "kestrune/texdb_cache.hpp"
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
  std::vector<std::uint64_t> export_keys;  // what an export of every row is handed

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
      export_keys.push_back(i + 1);
    }
    data.write(dir / "chunk0.resources");
  }

  ravlin::utils::Settings settings(const char* folder) const {
    ravlin::utils::Settings s;
    s.output_directory = dir / folder;
    s.image_file_type = ravlin::utils::ImageFileType::Png;
    return s;
  }

  std::size_t exported(const char* folder) const {
    std::size_t n = 0;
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

void scaling_ours(benchmark::State& state, bool one_thread) {
  ravlin::threads::init_worker_pool();
  // The smallest limit in force wins: this one leaves the pool no workers.
  std::optional<tbb::global_control> limit;
  if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  Catalogue& c = many();
  for (auto _ : state) c.manager.export_assets(c.settings("ours"), std::nullopt, c.export_keys);
  check(c.exported("ours") == c.export_keys.size(), "export_assets wrote every image");
}

void scaling_peer(benchmark::State& state) {
  ravlin::threads::init_worker_pool();
  Catalogue& c = many();
  const AssetContext context =
      AssetContext::for_manager(c.manager, std::make_shared<DependencySet>(), c.settings("peer"));
  for (auto _ : state) {
    // The same per-asset work, one asset after the other on the pool.
    ravlin::threads::run_in_pool([&] {
      const auto assets = context.asset_map->read();
      for (const auto& [key, asset] : *assets) {
        if (!export_image_asset(asset, context, std::nullopt)) state.SkipWithError("export failed");
      }
    });
  }
  check(c.exported("peer") == c.export_keys.size(), "the loop wrote every image");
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
  const AssetContext context = AssetContext::for_manager(c.manager, nullptr);
  auto image = load_image_asset(c.manager.asset_map()->read()->at(1), context);
  check(static_cast<bool>(image), "the image loads");
  fs::create_directories(c.dir / "peer");
  for (auto _ : state) {
    if (!image->save(c.dir / "peer" / "image.png", ravlin::utils::ImageFileType::Png)) state.SkipWithError("save");
  }
  check(c.exported("peer") == 1, "save wrote the image");
}

}  // namespace

BENCHMARK_CAPTURE(scaling_ours, pool, false)
    ->Name("export_scaling_pool/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(scaling_peer)->Name("export_scaling_pool/peer=one-thread loop")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(scaling_ours, one_thread, true)
    ->Name("export_scaling_one_thread/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(scaling_peer)
    ->Name("export_scaling_one_thread/peer=one-thread loop")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(overhead_ours)->Name("job_overhead_4x4/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(overhead_peer)->Name("job_overhead_4x4/peer=Image::save")->Unit(benchmark::kMicrosecond)->UseRealTime();
