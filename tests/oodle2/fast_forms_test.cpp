// The fast forms of the decoder against the portable ones: each decodes the
// same streams to the same bytes (the data the streams were written from),
// whichever the processor flags select.
#include <algorithm>
#include <gtest/gtest.h>

#include <random>

#include "oodle2/internal/newlz.h"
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

TEST(FastForms, KrakenRecentOffsetsInEveryOrder) {
  // Packets that take each recent-offset index after each other one; the
  // bytes come from a move-to-front list of the three distances kept here.
  const std::uint32_t fresh[] = {20, 5, 33, 9, 47, 100, 16};
  const int order[] = {3, 3, 3, 1, 2, 0, 2, 1, 1, 0, 3, 2, 2, 0, 1, 3, 0, 1, 2, 3, 1, 0, 0, 2, 3, 2, 1};
  std::mt19937 rng(5);
  Bytes data(120);
  for (auto& b : data) b = std::uint8_t(rng());
  std::uint32_t recent[3] = {8, 8, 8};
  std::vector<KrakenPacket> packets;
  std::size_t next_fresh = 0;
  for (std::size_t i = 0; i < std::size(order); ++i) {
    const std::uint32_t literals = std::uint32_t(i % 4), length = 2 + std::uint32_t(i * 7 % 19);
    for (std::uint32_t k = 0; k < literals; ++k) data.push_back(std::uint8_t(rng()));
    const int index = order[i];
    std::uint32_t distance;
    if (index == 3) {
      distance = fresh[next_fresh++ % std::size(fresh)];
      recent[2] = recent[1], recent[1] = recent[0];
    } else {
      distance = recent[index];
      for (int k = index; k > 0; --k) recent[k] = recent[k - 1];
    }
    recent[0] = distance;
    for (std::uint32_t k = 0; k < length; ++k) data.push_back(data[data.size() - distance]);
    packets.push_back({i == 0 ? std::uint32_t(120 - 8) + literals : literals, length, index, index == 3 ? distance : 0});
  }
  for (int k = 0; k < 40; ++k) data.push_back(std::uint8_t(rng()));
  KrakenOptions options;
  options.offset_mode = 1;
  options.allow_stored = false;
  const Bytes stream =
      kraken_family_stream(data, DecodeType::Kraken, true, [&](std::size_t, std::size_t b, std::size_t e) {
        return kraken_chunk_from_packets(data, 0, b, e, packets, options);
      });
  expect_both_forms(stream, data, "recent offsets");
}

TEST(FastForms, KrakenLengthFormsOnEachSideOfTheSwitch) {
  // One chunk of 1008 bytes (1000 parsed after the 8 raw ones): at up to
  // one packet per 10 bytes the SSE4.1 form takes the match lengths by
  // masks, above that by a branch on the length code; the portable form
  // has neither. Packets of short, long (a length value) and near matches,
  // new and recent offsets; the rest of the chunk is literals.
  struct Case {
    std::size_t packets;
    bool masked;
  };
  const Case cases[] = {{50, true}, {99, true}, {100, true}, {101, false}, {110, false}};
  const std::uint32_t lengths[] = {3, 5, 17, 4, 2, 9, 30, 6, 2, 2, 3, 3};
  constexpr std::size_t kParsed = 1000;
  for (const Case& c : cases) {
    EXPECT_EQ(oodle2::newLZ_masked_lengths(std::int64_t(c.packets), kParsed), c.masked) << c.packets;
    std::mt19937 rng(std::uint32_t(c.packets));
    Bytes data(8);
    for (auto& b : data) b = std::uint8_t(rng());
    std::vector<KrakenPacket> packets;
    std::uint32_t last = 8;
    for (std::size_t i = 0; i < c.packets; ++i) {
      const std::uint32_t literals = i == 0 ? 16 : std::uint32_t(i % 3);
      for (std::uint32_t k = 0; k < literals; ++k) data.push_back(std::uint8_t(rng()));
      const std::uint32_t length = lengths[i % std::size(lengths)];
      const bool recent = i % 4 == 3;
      const std::uint32_t distance = recent ? last : 1 + std::uint32_t(rng() % std::min<std::size_t>(data.size(), 64));
      for (std::uint32_t k = 0; k < length; ++k) data.push_back(data[data.size() - distance]);
      packets.push_back({literals, length, recent ? 0 : 3, recent ? 0 : distance});
      last = distance;
    }
    ASSERT_LE(data.size() + 16, kParsed + 8) << c.packets;
    while (data.size() < kParsed + 8) data.push_back(std::uint8_t(rng()));
    for (const bool sub : {false, true}) {
      KrakenOptions options;
      options.offset_mode = 1;
      options.allow_stored = false;
      options.sub_literals = sub;
      const Bytes stream =
          kraken_family_stream(data, DecodeType::Kraken, true, [&](std::size_t, std::size_t b, std::size_t e) {
            return kraken_chunk_from_packets(data, 0, b, e, packets, options);
          });
      const std::string what = std::to_string(c.packets) + (sub ? " packets, sub literals" : " packets");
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

TEST(FastForms, HuffmanArraysOfEveryLongestCodeLength) {
  // Symbol i of k + 1 appears 2^(k - i) times (the last two alike): the
  // literal code's longest length is k, so the decode table of the fast
  // forms takes each size from 2 to 2048 entries.
  std::mt19937 rng(5);
  for (int k = 1; k <= 11; ++k) {
    Bytes data;
    for (int i = 0; i <= k; ++i)
      data.insert(data.end(), std::size_t{1} << (k - std::min(i, k - 1)), std::uint8_t(0x41 + 3 * i));
    while (data.size() < 3000) data.insert(data.end(), data.begin(), data.begin() + std::ptrdiff_t(data.size()));
    std::shuffle(data.begin(), data.end(), rng);
    for (const ArrayCoding coding : {ArrayCoding::HuffRice, ArrayCoding::HuffSixStreams}) {
      KrakenOptions options;
      options.matches = false;
      options.array_codings = {coding};
      const Bytes stream = kraken_stream(data, options);
      ASSERT_LT(stream.size(), data.size()) << "longest code " << k;
      expect_both_forms(stream, data, coding == ArrayCoding::HuffRice ? "three streams" : "six streams");
    }
  }
}

}  // namespace
