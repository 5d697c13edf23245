// Writing a 4096 x 4096 RGBA8 PNG, against Pillow's PNG encoder at zlib's
// fastest level on the same pixels. Both sides are timed around the save
// alone (file writing included); Pillow runs in its own process and reports
// its time. Pillow deflates on one thread; ours is measured on the whole
// worker pool and limited to one thread, and both ratios are printed.
#include <tbb/global_control.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "bench_main.hpp"
#include "ravlin/texture/image_file.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using ravlin::texture::Image;
using ravlin::texture::ImageFormat;

constexpr std::uint32_t kSide = 4096;

// A texture-like picture: smooth gradients with a little noise, opaque.
const Image& picture() {
  static const Image image = [] {
    Image result = *Image::create(ImageFormat::R8G8B8A8_UNORM, kSide, kSide, 1);
    auto pixels = *result.create_frame();
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < kSide; ++y) {
      for (std::uint32_t x = 0; x < kSide; ++x) {
        state = state * 1664525u + 1013904223u;
        const std::uint32_t noise = state >> 29;  // 0..7
        std::uint8_t* p = pixels.data() + (std::size_t{y} * kSide + x) * 4;
        p[0] = static_cast<std::uint8_t>(x / 16 + noise);
        p[1] = static_cast<std::uint8_t>(y / 16 + noise);
        p[2] = static_cast<std::uint8_t>((x + y) / 32);
        p[3] = 255;
      }
    }
    return result;
  }();
  return image;
}

testkit::TempDir& scratch() {
  static testkit::TempDir dir("kestrune-png-bench");
  return dir;
}

void png_ours(benchmark::State& state, bool one_thread) {
  const Image& image = picture();
  // The smallest limit in force wins: this one leaves the pool no workers.
  std::optional<tbb::global_control> limit;
  if (one_thread) limit.emplace(tbb::global_control::max_allowed_parallelism, 1);
  const auto path = scratch() / "ours.png";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto saved = image.save(path, ravlin::utils::ImageFileType::Png);
    const auto stop = std::chrono::steady_clock::now();
    if (!saved) {
      state.SkipWithError(describe(saved.error()).c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

void png_pillow(benchmark::State& state) {
  const Image& image = picture();
  const auto raw = scratch() / "pixels.rgba";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.frames[0].data()), static_cast<std::streamsize>(image.frames[0].size()));
  }
  const auto path = scratch() / "pillow.png";
  for (auto _ : state) {
    const auto run = testkit::run_tool("/usr/bin/python3", {PILLOW_PNG_SCRIPT, raw.string(), std::to_string(kSide),
                                                            std::to_string(kSide), path.string()});
    double seconds = 0;
    try {
      seconds = std::stod(run.output);
    } catch (...) {
      seconds = 0;
    }
    if (run.exit_code != 0 || seconds <= 0) {
      state.SkipWithError(("Pillow failed: " + run.output).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
}

}  // namespace

BENCHMARK_CAPTURE(png_ours, pool, false)->Name("png_vs_pillow_pool/ours")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(png_pillow)->Name("png_vs_pillow_pool/peer=Pillow")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(png_ours, one_thread, true)
    ->Name("png_vs_pillow_one_thread/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(png_pillow)->Name("png_vs_pillow_one_thread/peer=Pillow")->Unit(benchmark::kMillisecond)->UseManualTime();
