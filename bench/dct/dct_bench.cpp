// 2048 x 2048 pictures (smooth and detailed, quality 90) encoded once by
// libjpeg-turbo: ours decodes the DCT file made from the JPEG, the peer
// decodes the JPEG itself to RGBA with fast upsampling. Both allocate their
// output picture inside the timing. The outputs are compared once, outside
// the timing.
#include <turbojpeg.h>

#include <cstdlib>
#include <cstdio>
#include <vector>

#include "bench_main.hpp"
#include "kestrune/dct_asset.hpp"
#include "testkit/dct/dct_files.hpp"

namespace {

using testkit::dct::ByteVec;

constexpr std::uint32_t kSide = 2048;

struct Files {
  ByteVec jpeg;
  ByteVec dct;
};

Files make_files(bool detailed) {
  const auto picture = detailed ? testkit::dct::detailed_picture(kSide, kSide, 9) : testkit::dct::smooth_picture(kSide, kSide);
  Files files;
  files.jpeg = testkit::dct::encode_jpeg(picture, 90);
  files.dct = testkit::dct::jpeg_to_dct(files.jpeg);
  // Same work on both sides: the pictures must agree (checked once, untimed).
  const ByteVec reference = testkit::dct::decode_jpeg_rgba(files.jpeg, true);
  const auto ours = kestrune::decode_dct_file(files.dct);
  if (!ours || ours->frames.at(0).size() != reference.size()) std::abort();
  double total = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) total += std::abs(int(reference[i]) - int(ours->frames[0][i]));
  if (total / double(reference.size()) > 1.0) std::abort();
  return files;
}

const Files& files(bool detailed) {
  static const Files smooth = make_files(false);
  static const Files detail = make_files(true);
  return detailed ? detail : smooth;
}

void ours(benchmark::State& state, bool detailed) {
  const Files& f = files(detailed);
  for (auto _ : state) {
    auto image = kestrune::decode_dct_file(f.dct);
    benchmark::DoNotOptimize(image);
  }
}

void peer(benchmark::State& state, bool detailed) {
  const Files& f = files(detailed);
  tjhandle handle = tjInitDecompress();
  for (auto _ : state) {
    std::vector<std::uint8_t> rgba(std::size_t{kSide} * kSide * 4);
    if (tjDecompress2(handle, f.jpeg.data(), f.jpeg.size(), rgba.data(), kSide, 0, kSide, TJPF_RGBA,
                      TJFLAG_FASTUPSAMPLE) != 0) {
      state.SkipWithError("tjDecompress2 failed");
      break;
    }
    benchmark::DoNotOptimize(rgba.data());
  }
  tjDestroy(handle);
}

BENCHMARK_CAPTURE(ours, smooth, false)->Name("dct_smooth_2048/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(peer, smooth, false)
    ->Name("dct_smooth_2048/peer=libjpeg-turbo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ours, detailed, true)->Name("dct_detailed_2048/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(peer, detailed, true)
    ->Name("dct_detailed_2048/peer=libjpeg-turbo")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
