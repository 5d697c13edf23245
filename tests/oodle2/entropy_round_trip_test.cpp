// Entropy arrays from the test encoders, decoded back: every array type and
// code description over sizes 1 to 262144; structural properties of the
// decoder's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/internal/newlz_tans.h"
#include "oodle_test_support.hpp"
#include "testkit/oodle/array_writer.hpp"

namespace {

using namespace testkit::oodle;
using oodle_test::LogCapture;

// The four input shapes each stress the coders differently: a skewed spread of values, a few
// frequent symbols, long runs, and bytes with no pattern.
enum class Source { Skewed, FewSymbols, Runs, Random };

// The output is fixed by the seed, so any failure can be replayed. Skewed draws geometric values
// with p 0.08 (mean 11.5) capped at 255. FewSymbols picks from "aaaabbc", giving weights 4/7, 2/7
// and 1/7, and in about one draw in 50 adds one, so a becomes b and c becomes d. Runs fills every
// third 37-byte block with random bytes; other bytes hold (i / 500) % 4, which changes every 500
// bytes.
Bytes make(Source source, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  std::geometric_distribution<int> geo(0.08);
  for (std::size_t i = 0; i < n; ++i) {
    switch (source) {
      case Source::Skewed: out[i] = std::uint8_t(std::min(geo(rng), 255)); break;
      case Source::FewSymbols: out[i] = std::uint8_t("aaaabbc"[rng() % 7] + (rng() % 50 == 0)); break;
      case Source::Random: out[i] = std::uint8_t(rng()); break;
      case Source::Runs: out[i] = (i / 37) % 3 == 0 ? std::uint8_t(rng()) : std::uint8_t((i / 500) % 4); break;
    }
  }
  return out;
}

struct Scratch {
  // One fixed-size work area, handed to the decoders as a begin/end range.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0xD020 + 3 * 0x40000);
  std::uint8_t* begin() { return bytes.data(); }
  std::uint8_t* end() { return bytes.data() + bytes.size(); }
};

// Whole array through newLZ_get_array; the decoded bytes or nothing.
std::optional<Bytes> decode_array(const Bytes& array, std::size_t raw_len) {
  // The static buffer is allocated once and reused by every call.
  static Scratch scratch;
  // The extra trailing byte holds the sentinel 0xEE, so any write past raw_len shows up in the
  // check below.
  Bytes out(raw_len + 1, 0xEE);
  // slot is passed by address, so the decoder may point it somewhere else. The result is copied
  // from wherever it points afterwards.
  std::uint8_t* slot = out.data();
  // Starting at -1 makes a length the decoder never set fail the check.
  std::int64_t len = -1;
  const std::int64_t used = oodle2::newLZ_get_array(&slot, array.data(), array.data() + array.size(), &len,
                                                    std::int64_t(raw_len), false, scratch.begin(), scratch.end());
  // Success needs three things: the whole array consumed, exactly raw_len bytes produced, and the
  // sentinel untouched.
  if (used != std::int64_t(array.size()) || len != std::int64_t(raw_len) || out.back() != 0xEE) return std::nullopt;
  return Bytes(slot, slot + len);
}

// The sizes cover tiny inputs, both sides of 4096, and 262144 (0x40000) at the top.
const std::size_t kSizes[] = {1, 2, 3, 5, 6, 7, 16, 100, 1000, 4095, 4096, 65536, 262144};

TEST(EntropyRoundTrip, RawAndRle) {
  std::uint32_t seed = 0;
  for (Source source : {Source::Runs, Source::Random, Source::FewSymbols}) {
    for (std::size_t n : kSizes) {
      // Only the largest size is skipped here; it is tested separately after the loop.
      if (n >= 0x40000) continue;  // raw arrays hold at most 262143 bytes
      const Bytes data = make(source, n, ++seed);
      EXPECT_EQ(decode_array(raw_array(data), n), data) << n;
      // RLE bodies at the body level (any size), arrays where they compress.
      static Scratch scratch;
      const Bytes body = rle_body(data);
      Bytes out(n);
      // The decoder returns the number of body bytes it consumed, which must be the whole body.
      EXPECT_EQ(oodle2::newLZ_decode_rle_array(body.data(), std::int64_t(body.size()), out.data(), std::int64_t(n),
                                               scratch.begin(), scratch.end()),
                std::int64_t(body.size()))
          << n;
      EXPECT_EQ(out, data) << n;
      // rle_array gives nothing when RLE would not shrink the data, so only arrays that compress
      // are decoded.
      if (const auto array = rle_array(data)) {
        EXPECT_EQ(decode_array(*array, n), data) << n;
      }
    }
  }
  // Runs input at the 262144 size that the raw loop skipped; it must compress under RLE.
  const Bytes runs = make(Source::Runs, 262144, 99);
  ASSERT_TRUE(rle_array(runs).has_value());
  EXPECT_EQ(decode_array(*rle_array(runs), runs.size()), runs);
}

TEST(EntropyRoundTrip, HuffmanAllDescriptionsAndStreamCounts) {
  LogCapture log;
  std::uint32_t seed = 100;
  int arrays = 0;
  for (Source source : {Source::Skewed, Source::FewSymbols, Source::Random}) {
    for (std::size_t n : kSizes) {
      const Bytes data = make(source, n, ++seed);
      // Code lengths are built under two caps, 11 and 8 bits, so the same data is decoded with
      // different tables.
      for (int max_len : {11, 8}) {
        const auto lengths = huff_code_lengths(data, max_len);
        for (HuffDescription d : {HuffDescription::Sparse, HuffDescription::Gamma, HuffDescription::Rice}) {
          for (bool six : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "size " << n << " source " << int(source) << " description "
                                              << int(d) << " six " << six << " max " << max_len);
            const auto body = huff_body(data, lengths, d, six);
            if (!body) continue;  // too few symbols per stream, or 256 symbols listed sparsely
            Bytes out(n);
            ASSERT_EQ(oodle2::newLZ_decode_huff_array(body->data(), std::int64_t(body->size()), out.data(),
                                                      std::int64_t(n), six),
                      std::int64_t(body->size()));
            ASSERT_EQ(out, data);
            // Not every body can be wrapped as an array. Only the wrapped ones are decoded whole
            // and counted.
            if (const auto array = compressed_array(six ? 4 : 2, *body, n)) {
              ASSERT_EQ(decode_array(*array, n), data);
              ++arrays;
            }
          }
        }
      }
    }
  }
  // More than 40 of the combinations must also get through the whole-array path.
  EXPECT_GT(arrays, 40);
  // Successful decoding must log nothing.
  EXPECT_TRUE(log.lines().empty());
}

TEST(EntropyRoundTrip, HuffmanCodesMustBeComplete) {
  // Kraft equality: the encoder's lengths fill the code space exactly; one
  // length longer leaves the table short, one shorter over-fills it.
  LogCapture log;
  const Bytes data = make(Source::Skewed, 5000, 7);
  auto lengths = huff_code_lengths(data, 11);
  // Every length is at most 11, so each term is a multiple of 2^-11 and the double sum is exact.
  // That makes the equality test with 1.0 sound.
  double kraft = 0;
  for (int l : lengths)
    if (l) kraft += std::ldexp(1.0, -l);
  EXPECT_EQ(kraft, 1.0);
  // longest is the index of a symbol with the maximum length, not the length itself.
  const int longest = int(std::max_element(lengths.begin(), lengths.end()) - lengths.begin());
  Bytes out(data.size());
  // For a length-11 symbol, +1 turns 2^-11 into 2^-12, leaving the sum at 1 - 2^-12. -1 turns it
  // into 2^-10, giving 1 + 2^-11. Either way the decoder must reject the body with -1, although
  // the body itself still builds.
  for (int delta : {+1, -1}) {
    auto changed = lengths;
    changed[std::size_t(longest)] += delta;
    const auto body = huff_body(data, changed, HuffDescription::Sparse, false);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(oodle2::newLZ_decode_huff_array(body->data(), std::int64_t(body->size()), out.data(),
                                              std::int64_t(out.size()), false),
              -1);
  }
}

TEST(EntropyRoundTrip, TansBothCountFormsAndTableSizes) {
  LogCapture log;
  static Scratch scratch;
  std::uint32_t seed = 200;
  int decoded = 0;
  for (Source source : {Source::FewSymbols, Source::Skewed, Source::Random}) {
    for (std::size_t n : kSizes) {
      const Bytes data = make(source, n, ++seed);
      // Tables of 2^8 to 2^11 states, each tried with both count forms.
      for (int l_bits = 8; l_bits <= 11; ++l_bits) {
        for (bool explicit_counts : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "size " << n << " source " << int(source) << " L_bits " << l_bits
                                            << " explicit " << explicit_counts);
          const auto body = tans_body(data, l_bits, explicit_counts);
          if (!body) continue;  // fewer than 5 bytes or 2 symbols, or too many explicit symbols
          Bytes out(n);
          ASSERT_EQ(oodle2::newLZ_decode_tans_array(body->data(), std::int64_t(body->size()), out.data(),
                                                    std::int64_t(n), scratch.begin(), scratch.end()),
                    std::int64_t(body->size()));
          ASSERT_EQ(out, data);
          if (const auto array = compressed_array(1, *body, n)) {
            ASSERT_EQ(decode_array(*array, n), data);
          }
          // This counts decoded bodies, whether or not they also fit in an array.
          ++decoded;
        }
      }
    }
  }
  EXPECT_GT(decoded, 100);
  EXPECT_TRUE(log.lines().empty());
}

TEST(EntropyRoundTrip, TansIntervalsPartitionTheStates) {
  for (int l_bits = 8; l_bits <= 11; ++l_bits) {
    for (Source source : {Source::FewSymbols, Source::Skewed, Source::Random}) {
      // Using l_bits as the seed gives each table size its own data.
      const Bytes data = make(source, 3000, std::uint32_t(l_bits));
      const auto counts = tans_normalized_counts(data, l_bits);
      oodle2::TansCounts lists;
      for (int s = 0; s < 256; ++s) {
        // Symbols with count 1 go in singles. Larger counts are packed as symbol << 16 | count, so
        // symbol 0x41 with count 5 is stored as 0x00410005. Zero-count symbols are left out.
        if (counts[std::size_t(s)] == 1) lists.singles[lists.num_singles++] = std::uint8_t(s);
        if (counts[std::size_t(s)] > 1) lists.counted[lists.num_counted++] = (std::uint32_t(s) << 16) | counts[std::size_t(s)];
      }
      const std::size_t L = std::size_t{1} << l_bits;
      std::vector<oodle2::TansEntry> table(L);
      oodle2::newLZ_tans_spread(lists, l_bits, table.data());
      // For every symbol, [base, base + 2^nbits) over its entries covers
      // each next state exactly once, and each symbol has `count` entries.
      std::vector<std::vector<int>> cover(256, std::vector<int>(L, 0));
      std::vector<std::uint32_t> entries(256, 0);
      for (const auto& e : table) {
        ++entries[e.symbol];
        // The mask must be the low nbits bits; for example, nbits 3 gives mask 7, covering 8 next
        // states.
        ASSERT_EQ(e.mask, (1u << e.nbits) - 1);
        for (std::uint32_t v = 0; v <= e.mask; ++v) ++cover[e.symbol][e.base + v];
      }
      for (int s = 0; s < 256; ++s) {
        // Each symbol owns as many table entries as its normalized count. Absent symbols need no
        // coverage.
        ASSERT_EQ(entries[std::size_t(s)], counts[std::size_t(s)]);
        if (counts[std::size_t(s)] == 0) continue;
        // Every state hit exactly once means a symbol's intervals split [0, L) with no gap or
        // overlap.
        for (std::size_t x = 0; x < L; ++x) ASSERT_EQ(cover[std::size_t(s)][x], 1) << "symbol " << s << " state " << x;
      }
    }
  }
}

TEST(EntropyRoundTrip, MultiArrays) {
  LogCapture log;
  static Scratch scratch;
  const Bytes data = make(Source::Skewed, 5000, 5);
  std::mt19937 rng(3);
  std::vector<std::size_t> lengths;
  // Random chunk lengths from 1 to 700 are drawn until they sum to exactly 5000; min clips the
  // last one.
  for (std::size_t left = data.size(); left > 0;) {
    const std::size_t len = std::min<std::size_t>(left, 1 + rng() % 700);
    lengths.push_back(len);
    left -= len;
  }
  // Both body layouts must decode to the same bytes.
  for (bool packed : {false, true}) {
    const Bytes body = multi_interval_body(data, lengths, packed);
    Bytes out(data.size());
    EXPECT_EQ(oodle2::newLZ_decode_multiarray_body(body.data(), std::int64_t(body.size()), out.data(),
                                                   std::int64_t(out.size()), scratch.begin(), scratch.end()),
              std::int64_t(body.size()));
    EXPECT_EQ(out, data);
  }
  // Concatenation of a Huffman, a raw and an RLE array.
  const Bytes a(data.begin(), data.begin() + 2000), b(data.begin() + 2000, data.begin() + 2100);
  // The parts are 2000 Huffman bytes, 100 raw bytes and 300 RLE bytes, giving the 2400 total
  // below.
  const Bytes c(300, 'x');
  const Bytes body = multi_concat_body({*huff_array(a, HuffDescription::Rice, false), raw_array(b), *rle_array(c)});
  const auto array = compressed_array(5, body, 2400);
  ASSERT_TRUE(array.has_value());
  Bytes expected(data.begin(), data.begin() + 2100);
  // The expected output is the first 2100 data bytes followed by 300 'x' bytes.
  expected.resize(2400, 'x');
  EXPECT_EQ(decode_array(*array, 2400), expected);
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
