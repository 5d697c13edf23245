// The fast forms of the decoder against the portable ones: each decodes the
// same streams to the same bytes (the data the streams were written from),
// whichever the processor flags select.
#include <algorithm>
#include <gtest/gtest.h>

#include <random>

#include "oodle2/internal/oodlemalloc.h"
#include "oodle_test_support.hpp"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/stream_writer.hpp"

namespace {

using namespace testkit::oodle;
using oodle_test::decompress;

// Decodes under the portable forms (only the "detected" flag set) and under
// the flags of this processor; both outputs must be `expected`.
void expect_both_forms(const Bytes& stream, const Bytes& expected, const char* what) {
  oodle2::detect_cpu_features();
  const std::uint32_t detected = oodle2::cpu_feature_flags();
  for (const std::uint32_t flags : {std::uint32_t{oodle2::kCpuDetected}, detected}) {
    oodle2::CpuFeatureFlags.store(flags, std::memory_order_relaxed);
    Bytes out(expected.size(), 0x5A);
    EXPECT_EQ(decompress(stream, out.data(), std::int64_t(out.size())), std::int64_t(out.size()))
        << what << " flags " << flags;
    EXPECT_EQ(out, expected) << what << " flags " << flags;
  }
  oodle2::CpuFeatureFlags.store(detected, std::memory_order_relaxed);
}

TEST(FastForms, KrakenMatchCopiesEveryDistanceClass) {
  // One chunk: random bytes, one match of `length` at `distance` (a new
  // offset, shift codes so every distance has one), random bytes after it.
  constexpr std::size_t kHead = 200, kTail = 150;
  const std::size_t distances[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47, 64, 100, 200};
  const std::uint32_t lengths[] = {2, 3, 8, 9, 15, 16, 17, 18, 24, 25, 31, 32, 33, 40, 63, 100, 257};
  std::mt19937 rng(37);
  for (std::size_t distance : distances) {
    for (std::uint32_t length : lengths) {
      Bytes data(kHead);
      for (auto& b : data) b = std::uint8_t(rng());
      for (std::uint32_t i = 0; i < length; ++i) data.push_back(data[data.size() - distance]);
      for (std::size_t i = 0; i < kTail; ++i) data.push_back(std::uint8_t(rng()));
      KrakenOptions options;
      options.offset_mode = 1;
      options.allow_stored = false;
      const std::vector<KrakenPacket> packets = {{std::uint32_t(kHead - 8), length, 3, std::uint32_t(distance)}};
      const Bytes stream =
          kraken_family_stream(data, DecodeType::Kraken, true, [&](std::size_t, std::size_t b, std::size_t e) {
            return kraken_chunk_from_packets(data, 0, b, e, packets, options);
          });
      const std::string what = "distance " + std::to_string(distance) + " length " + std::to_string(length);
      expect_both_forms(stream, data, what.c_str());
    }
  }
}

TEST(FastForms, KrakenStreamsOfEveryCodingMode) {
  // Repetitive data with runs at short distances, coded with each mode.
  std::mt19937 rng(11);
  Bytes data;
  while (data.size() < 300000) {
    const auto r = rng() % 8;
    if (r < 3 || data.size() < 64) {
      for (int i = 0; i < 6; ++i) data.push_back(std::uint8_t('a' + rng() % 6));
    } else {
      // A repeat never reaches back before the first byte.
      const std::size_t d = 1 + rng() % std::min<std::size_t>(data.size(), r < 6 ? 40 : 5000);
      for (std::size_t i = 0, n = 2 + rng() % 200; i < n; ++i) data.push_back(data[data.size() - d]);
    }
  }
  KrakenOptions full;
  full.huffman_packets = full.huffman_lengths = full.tans_arrays = true;
  KrakenOptions sub = full;
  sub.sub_literals = true;
  KrakenOptions plain;
  plain.huffman_literals = false;
  plain.excess_header = true;
  for (const KrakenOptions& options : {full, sub, plain})
    expect_both_forms(kraken_stream(data, options), data, "stream");
}

}  // namespace
