// Image conversion against peers on the same data: BC1 decoding through the
// GPU pass (on whatever Vulkan device the machine has; lavapipe in CI)
// against libsquish on the CPU, and the in-place RGBA to BGRA swizzle
// against pixman's format conversion. Debian's libsquish spreads its work
// with OpenMP; it is held to one thread here (OpenMP's thread count set to 1
// before it first runs), since its barriers stall when other work shares
// the cores and the GPU pass is one submission.
#include <dlfcn.h>
#include <pixman.h>
#include <squish.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench_main.hpp"
#include "ravlin/texture/image_convert.hpp"

namespace {

using ravlin::texture::Image;
using ravlin::texture::ImageConvertOptions;
using ravlin::texture::ImageFormat;

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

constexpr std::uint32_t kBcSide = 512;
constexpr std::uint32_t kSwizzleSide = 1024;

const std::vector<std::uint8_t>& bc1_data() {
  static const auto data = random_bytes(std::size_t(kBcSide / 4) * (kBcSide / 4) * 8);  // every BC1 block is valid
  return data;
}

const std::vector<std::uint8_t>& rgba_data() {
  static const auto data = random_bytes(std::size_t(kSwizzleSide) * kSwizzleSide * 4);
  return data;
}

void bc1_ours(benchmark::State& state) {
  Image source = Image::create(ImageFormat::BC1_UNORM, kBcSide, kBcSide, 1).value();
  source.frames.push_back(bc1_data());
  {
    Image warm = source;  // builds the GPU context and the pipeline once
    if (!warm.convert(ImageFormat::R8G8B8A8_UNORM, ImageConvertOptions::none())) {
      state.SkipWithError("no usable GPU");
      return;
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    Image image = source;
    state.ResumeTiming();
    auto r = image.convert(ImageFormat::R8G8B8A8_UNORM, ImageConvertOptions::none());
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(image.frames[0].data());
  }
}

// OMP_NUM_THREADS is read when the OpenMP runtime loads, before main, so the
// runtime's own call sets the count of the thread that runs libsquish. The
// runtime comes in with libsquish; without it libsquish is single-threaded.
void squish_on_one_thread() {
  using SetThreads = void (*)(int);
  if (auto set = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(1);
}

void bc1_squish(benchmark::State& state) {
  squish_on_one_thread();
  std::vector<std::uint8_t> rgba(std::size_t(kBcSide) * kBcSide * 4);
  for (auto _ : state) {
    squish::DecompressImage(rgba.data(), kBcSide, kBcSide, bc1_data().data(), squish::kDxt1);
    benchmark::DoNotOptimize(rgba.data());
  }
}

void swizzle_ours(benchmark::State& state) {
  Image image = Image::create(ImageFormat::R8G8B8A8_UNORM, kSwizzleSide, kSwizzleSide, 1).value();
  image.frames.push_back(rgba_data());
  for (auto _ : state) {
    // Alternating directions: each one is a full swizzle of the same pixels.
    ImageFormat target = image.format == ImageFormat::R8G8B8A8_UNORM ? ImageFormat::B8G8R8A8_UNORM
                                                                        : ImageFormat::R8G8B8A8_UNORM;
    auto r = image.convert(target, ImageConvertOptions::none());
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(image.frames[0].data());
  }
}

void swizzle_pixman(benchmark::State& state) {
  std::vector<std::uint8_t> source = rgba_data();
  std::vector<std::uint8_t> target(source.size());
  const int stride = static_cast<int>(kSwizzleSide * 4);
  // In memory R, G, B, A is a8b8g8r8 and B, G, R, A is a8r8g8b8 on little-endian machines.
  pixman_image_t* from = pixman_image_create_bits(PIXMAN_a8b8g8r8, kSwizzleSide, kSwizzleSide,
                                                  reinterpret_cast<std::uint32_t*>(source.data()), stride);
  pixman_image_t* to = pixman_image_create_bits(PIXMAN_a8r8g8b8, kSwizzleSide, kSwizzleSide,
                                                reinterpret_cast<std::uint32_t*>(target.data()), stride);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, kSwizzleSide, kSwizzleSide);
    benchmark::DoNotOptimize(target.data());
  }
  pixman_image_unref(from);
  pixman_image_unref(to);
}

}  // namespace

BENCHMARK(bc1_ours)->Name("bc1_decode_512/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bc1_squish)->Name("bc1_decode_512/peer=libsquish")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(swizzle_ours)->Name("rgba_to_bgra_1024/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(swizzle_pixman)->Name("rgba_to_bgra_1024/peer=pixman")->Unit(benchmark::kMillisecond)->UseRealTime();
