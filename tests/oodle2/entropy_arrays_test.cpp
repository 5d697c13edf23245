// Entropy arrays: the byte vectors of the format description and arrays
// worked out by hand, decoded exactly; failure edges with their texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "oodle2/internal/newlz_arrays.h"
#include "oodle_test_support.hpp"

namespace {

using oodle_test::bytes;
using oodle_test::LogCapture;
using Bytes = std::vector<std::uint8_t>;

Bytes repeat(const Bytes& unit, std::size_t times) {
  Bytes out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// used -1 means failure; in_place is true when the returned slot no longer points at dest's start,
// for example into the input.
struct ArrayResult {
  std::int64_t used = -1;
  Bytes out;
  bool in_place = false;
};

// Reads one array as a chunk decoder does: capacity 1 MiB, scratch 256 KiB.
ArrayResult read_array(const Bytes& in, bool copy = false) {
  // Static buffers shared by every call, so each result is copied into out before the next call
  // reuses them.
  static std::vector<std::uint8_t> scratch(1 << 18);
  static std::vector<std::uint8_t> dest(1 << 20);
  // slot starts at dest; newLZ_get_array may repoint it, and the bytes are read from wherever it
  // ends up.
  std::uint8_t* slot = dest.data();
  std::int64_t len = -1;
  ArrayResult r;
  // The capacity is dest's full 1 MiB; copy decides whether the bytes must land in dest.
  r.used = oodle2::newLZ_get_array(&slot, in.data(), in.data() + in.size(), &len, std::int64_t(dest.size()), copy,
                                   scratch.data(), scratch.data() + scratch.size());
  // A failed call, or a null slot as for an empty array, leaves out empty.
  if (r.used >= 0 && slot != nullptr) r.out.assign(slot, slot + len);
  r.in_place = slot != dest.data();
  return r;
}

// used is -1 for an expected failure, and out is then not compared.
struct VectorCase {
  const char* name;
  Bytes in;
  std::int64_t used;
  Bytes out;
};

// Test names print the case's name, never its bytes' addresses.
void PrintTo(const VectorCase& c, std::ostream* out) { *out << c.name; }

// "AB" eight times, 16 bytes, the output of several Huffman cases.
const Bytes kAB16 = repeat(bytes({0x41, 0x42}), 8);

class ArrayVectors : public ::testing::TestWithParam<VectorCase> {};

TEST_P(ArrayVectors, DecodeExactly) {
  const VectorCase& c = GetParam();
  LogCapture log;
  const ArrayResult r = read_array(c.in);
  EXPECT_EQ(r.used, c.used);
  // Only expected successes must leave the log empty; failing vectors may log anything.
  if (c.used >= 0) {
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(log.lines(), ::testing::IsEmpty());
  }
}

// For each success the expected used count equals the input's full length, so every successful
// decode consumes its whole input.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ArrayVectors,
    ::testing::Values(
        VectorCase{"short_raw", bytes({0x80, 0x03, 0x41, 0x42, 0x43}), 5, bytes({0x41, 0x42, 0x43})},
        VectorCase{"long_raw", bytes({0x00, 0x00, 0x03, 0x41, 0x42, 0x43}), 6, bytes({0x41, 0x42, 0x43})},
        VectorCase{"rle_run_after_literals", bytes({0xB0, 0x00, 0x04, 0x00, 0x41, 0x42, 0x3D}), 7,
                   bytes({0x41, 0x42, 0x00, 0x00, 0x00})},
        VectorCase{"rle_run_only", bytes({0xB0, 0x00, 0x02, 0x00, 0x3F}), 5, bytes({0, 0, 0})},
        VectorCase{"rle_one_body_byte", bytes({0xB0, 0x20, 0x01, 0x41}), 4, Bytes(10, 0x41)},
        VectorCase{"huff_single_symbol", bytes({0xA1, 0x80, 0x03, 0x00, 0x50, 0x40}), 6, Bytes(100, 0x41)},
        VectorCase{"huff_sparse", bytes({0xA0, 0x18, 0x09, 0x00, 0x82, 0x0A, 0x10, 0x01, 0x00, 0x2A, 0x0A, 0x15}), 12,
                   kAB16},
        VectorCase{"huff_gamma_runs",
                   bytes({0xA0, 0x08, 0x0D, 0x40, 0x21, 0x60, 0x00, 0x80, 0x20, 0x5F, 0x00, 0x01, 0x00, 0x2A, 0x0A,
                          0x15}),
                   16, kAB16},
        VectorCase{"huff_rice",
                   bytes({0xA0, 0x0C, 0x0C, 0x80, 0x14, 0x00, 0x10, 0x04, 0x10, 0x80, 0x01, 0x00, 0x2A, 0x0A, 0x15}),
                   15, kAB16},
        VectorCase{"huff_six_streams",
                   bytes({0xC0, 0x38, 0x11, 0x00, 0x82, 0x0A, 0x10, 0x05, 0x00, 0x00, 0x01, 0x00, 0x2A, 0x0A, 0x15,
                          0x01, 0x00, 0x2A, 0x0A, 0x15}),
                   20, repeat(bytes({0x41, 0x42}), 16)},
        VectorCase{"tans_explicit_counts",
                   bytes({0x90, 0x1C, 0x0D, 0x01, 0x08, 0x30, 0x08, 0x40, 0x10, 0x2A, 0xC3, 0x99, 0x02, 0x3A, 0x70,
                          0x55}),
                   16,
                   bytes({0x41, 0x41, 0x42, 0x42, 0x41, 0x42, 0x42, 0x41, 0x42, 0x41, 0x41, 0x41, 0x42, 0x41, 0x41,
                          0x41, 0x09, 0x6A, 0x11, 0x46, 0xDF})},
        // Hand-worked: codes a = 0, b = 10, c = 11 (sparse list, width 1), "abc" x 10:
        // stream 1 = 00 00, stream 3 = FF FF 0F, stream 2 = 55 55 05 read from the end.
        VectorCase{"hand_huff_mixed_lengths",
                   bytes({0xA0, 0x38, 0x0F, 0x00, 0xCB, 0x09, 0x8A, 0xC7, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x0F,
                          0x05, 0x55, 0x55}),
                   18, repeat(bytes({0x61, 0x62, 0x63}), 10)},
        // The same array with descriptions that make no decode table: a, b and c
        // of length 2 (a quarter of the codes unused), a and b of length 1 and c
        // of length 2 (over-full), and a of length 12 (width 4), b of length 1.
        VectorCase{"huff_code_not_filled",
                   bytes({0xA0, 0x38, 0x0F, 0x00, 0xCB, 0x0D, 0x8A, 0xC7, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x0F,
                          0x05, 0x55, 0x55}),
                   -1, {}},
        VectorCase{"huff_code_over_full",
                   bytes({0xA0, 0x38, 0x0F, 0x00, 0xCB, 0x09, 0x88, 0xC7, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x0F,
                          0x05, 0x55, 0x55}),
                   -1, {}},
        VectorCase{"huff_code_length_12",
                   bytes({0xA0, 0x38, 0x0F, 0x00, 0xA3, 0x0D, 0xB1, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x0F,
                          0x05, 0x55, 0x55}),
                   -1, {}},
        VectorCase{"invalid_long_raw_bits", bytes({0x04, 0x00, 0x01, 0x00}), -1, {}},
        VectorCase{"invalid_type_6", bytes({0xE0, 0x00, 0x01, 0x00, 0x00}), -1, {}},
        VectorCase{"invalid_type_7_long", bytes({0x70, 0x00, 0x00, 0x00, 0x01, 0x00}), -1, {}},
        VectorCase{"rle_one_short", bytes({0xB0, 0x04, 0x02, 0x00, 0x3F}), -1, {}},
        VectorCase{"huff_extra_body_byte", bytes({0xA1, 0x80, 0x04, 0x00, 0x50, 0x40, 0x00}), -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntropyArrays, HandWorkedRleWithSeveralCommands) {
  // Literals "ABZC" + 64 bytes, then the commands, met from the end backward:
  // 3D (2 literals, run of 3 zeros), 01 (next literal 'Z' is the run byte),
  // 29 01 (1 literal, run of 100), 02 00 (64 literals), 09 00 (run of 128).
  Bytes lit64(64);
  // 64 distinct literals from 0x80 to 0xBF, so a misplaced literal would show.
  for (int i = 0; i < 64; ++i) lit64[std::size_t(i)] = std::uint8_t(0x80 + i);
  Bytes body = {0x00, 'A', 'B', 'Z', 'C'};
  body.insert(body.end(), lit64.begin(), lit64.end());
  // Each command byte is appended in stored order; the last one pushed, 3D, is the first the
  // decoder meets.
  for (int b : {0x00, 0x09, 0x00, 0x02, 0x01, 0x29, 0x01, 0x3D}) body.push_back(std::uint8_t(b));
  // 77 = 1 leading zero + 4 letters + 64 literals + 8 command bytes.
  ASSERT_EQ(body.size(), 77u);
  Bytes in = {0xB3, 0x70, 0x4D};  // RLE, 77 body bytes, raw 77 + 1 + 220 = 298
  in.insert(in.end(), body.begin(), body.end());
  // Expected length 2 + 3 + 1 + 100 + 64 + 128 = 298, the raw size given in the header.
  Bytes expected = {'A', 'B', 0, 0, 0, 'C'};
  expected.insert(expected.end(), 100, 'Z');
  expected.insert(expected.end(), lit64.begin(), lit64.end());
  expected.insert(expected.end(), 128, 'Z');
  const ArrayResult r = read_array(in);
  // 80 = 3 header bytes + 77 body bytes.
  EXPECT_EQ(r.used, 80);
  EXPECT_EQ(r.out, expected);
}

TEST(EntropyArrays, HandWorkedTansCodedCounts) {
  // L = 256, coded counts: 'a' 200 (7 unary zeros, 7 bits 72), 'b' 56 (5 zeros,
  // 5 bits 24), symbols from the initial gap 63 + 34 = 97. Quarters of 64: 'a'
  // takes entries 0-49 (x 200-249), 'b' entries 50-63 (x 56-69) and so on.
  // S0 = 10: 'a', x 210, 1 bit, base 164; S1 = 60: 'b', x 66, 2 bits, base 8.
  const Bytes body = bytes({0x10, 0x02, 0x80, 0x82, 0x0C, 0x52, 0x30,    // count description
                            0x0A, 0x11, 0x22, 0x07, 0x33, 0x3C});       // S0 S2 S4, bits 1 + 11; S3 S1
  std::vector<std::uint8_t> scratch(20000);
  Bytes out(7);
  LogCapture log;
  // The whole 13-byte body is consumed while 7 bytes are produced.
  EXPECT_EQ(oodle2::newLZ_decode_tans_array(body.data(), std::int64_t(body.size()), out.data(), 7, scratch.data(),
                                            scratch.data() + scratch.size()),
            13);
  EXPECT_EQ(out, bytes({0x61, 0x62, 0xA5, 0x0B, 0x11, 0x33, 0x22}));
  EXPECT_THAT(log.lines(), ::testing::IsEmpty());
}

TEST(EntropyArrays, RawArraysInPlaceOrCopied) {
  const Bytes in = bytes({0x80, 0x03, 0x41, 0x42, 0x43});
  EXPECT_TRUE(read_array(in, false).in_place);
  EXPECT_FALSE(read_array(in, true).in_place);
  // Three zero bytes: empty; at the very end the slot becomes null.
  std::uint8_t* slot = reinterpret_cast<std::uint8_t*>(&slot);
  std::int64_t len = -1;
  const Bytes empty = bytes({0, 0, 0});
  // The scratch pointers are null, since an empty array needs no scratch.
  EXPECT_EQ(oodle2::newLZ_get_array(&slot, empty.data(), empty.data() + 3, &len, 10, false, nullptr, nullptr), 3);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(len, 0);
  const Bytes more = bytes({0, 0, 0, 7});
  // With a byte after the empty header, slot points at that byte instead of null; 3 bytes are
  // still used.
  EXPECT_EQ(oodle2::newLZ_get_array(&slot, more.data(), more.data() + 4, &len, 10, false, nullptr, nullptr), 3);
  EXPECT_EQ(slot, more.data() + 3);
}

struct TextCase {
  const char* name;
  Bytes in;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class ArrayTexts : public ::testing::TestWithParam<TextCase> {};

// Each failure logs exactly one line.
TEST_P(ArrayTexts, FailWithText) {
  LogCapture log;
  EXPECT_EQ(read_array(GetParam().in).used, -1);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre(GetParam().text));
}

// The first three cases show the minimum byte counts that the header checks want before the input
// ends: 2, 4 and 5.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ArrayTexts,
    ::testing::Values(
        TextCase{"one_byte", bytes({0x80}), "OODLE ERROR : corruption : 2 <= rrPtrDiff( from_end - from_ptr )\n"},
        TextCase{"short_compressed_at_end", bytes({0xA0, 0x00, 0x00}),
                 "OODLE ERROR : corruption : 4 <= rrPtrDiff( from_end - from_ptr )\n"},
        TextCase{"long_compressed_at_end", bytes({0x20, 0x00, 0x00, 0x00}),
                 "OODLE ERROR : corruption : 5 <= rrPtrDiff( from_end - from_ptr )\n"},
        TextCase{"three_nonzero_bytes", bytes({0x00, 0x00, 0x05}), "OODLE ERROR : corruption : header == 0\n"},
        TextCase{"huff_set_one_short",
                 bytes({0xA0, 0x1C, 0x08, 0x00, 0x82, 0x0A, 0x10, 0x01, 0x00, 0x2A, 0x0A}),
                 "OODLE ERROR : corruption : (comp_end-comp_start) >= comp_len1 + 2\n"},
        TextCase{"tans_body_seven_bytes", bytes({0x90, 0x3C, 0x07, 0, 0, 0, 0, 0, 0, 0}),
                 "OODLE ERROR : corruption : comp_len >= 8\n"},
        TextCase{"tans_flag_set", bytes({0x90, 0x3C, 0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}),
                 "OODLE ERROR : corruption : flag == 0\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EntropyArrays, RleMustEndExactly) {
  // "ABCDEF" then a run of 3 (command 0x39): exactly 9 bytes; one byte less
  // of output room fails, and so does one byte more.
  const Bytes body = bytes({0x00, 'A', 'B', 'C', 'D', 'E', 'F', 0x39});
  std::vector<std::uint8_t> scratch(1024);
  // Output room of 8, 9 and 10 bytes: only 9 succeeds, returning 8, the body length.
  for (std::int64_t to_len : {8, 9, 10}) {
    Bytes out(std::size_t(to_len), 0xEE);
    EXPECT_EQ(oodle2::newLZ_decode_rle_array(body.data(), std::int64_t(body.size()), out.data(), to_len,
                                             scratch.data(), scratch.data() + scratch.size()),
              to_len == 9 ? 8 : -1)
        << to_len;
  }
}

TEST(EntropyArrays, TansCodedCountsMustAddUpToL) {
  // The hand-worked description with 'b' coded as 55 or 57: totals 255 and 257.
  std::vector<std::uint8_t> scratch(20000);
  Bytes out(7);
  // 0x2E and 0x32 take the place of 0x30 in the description; both make the counts miss L and log
  // the same line.
  for (std::uint8_t last : {0x2E, 0x32}) {
    LogCapture log;
    const Bytes body = bytes({0x10, 0x02, 0x80, 0x82, 0x0C, 0x52, last, 0x0A, 0x11, 0x22, 0x07, 0x33, 0x3C});
    EXPECT_EQ(oodle2::newLZ_decode_tans_array(body.data(), std::int64_t(body.size()), out.data(), 7, scratch.data(),
                                              scratch.data() + scratch.size()),
              -1);
    EXPECT_THAT(log.lines(), ::testing::ElementsAre("OODLE ERROR : corruption : count_sum == L\n"));
  }
}

TEST(EntropyArrays, TansShortOutputAndMeetFailures) {
  LogCapture log;
  std::vector<std::uint8_t> scratch(20000);
  Bytes out(8);
  const Bytes body = bytes({0x10, 0x02, 0x80, 0x82, 0x0C, 0x52, 0x30, 0x0A, 0x11, 0x22, 0x07, 0x33, 0x3C});
  auto run = [&](const Bytes& b, std::int64_t to_len) {
    return oodle2::newLZ_decode_tans_array(b.data(), std::int64_t(b.size()), out.data(), to_len, scratch.data(),
                                           scratch.data() + scratch.size());
  };
  // to_len 4 is refused, and the log shows the rule to_len >= 5.
  EXPECT_EQ(run(body, 4), -1);
  // One more region byte that neither reader uses.
  Bytes longer = body;
  // The byte goes in at index 11, before the last two bytes, so the region ends with one byte that
  // neither reader uses and fails the final size check.
  longer.insert(longer.begin() + 11, 0x00);
  EXPECT_EQ(run(longer, 7), -1);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("OODLE ERROR : corruption : to_len >= 5\n",
                                                  "OODLE ERROR : corruption : rrPtrDiff(in1 - in0) == (SINTa)final_nbytes\n"));
}

TEST(MultiArray, IdentityAndIntervalModes) {
  LogCapture log;
  std::vector<std::uint8_t> scratch(1 << 17), dest(64);
  std::uint8_t* starts[2] = {};
  std::int64_t lens[2] = {}, total = 0;
  const Bytes identity = bytes({0x80, 0x80, 0x02, 0x41, 0x42, 0x80, 0x01, 0x43});
  // Identity mode: two raw arrays go to starts[0] and starts[1], and all 8 input bytes are
  // consumed.
  EXPECT_EQ(oodle2::newLZ_decode_multiarray(identity.data(), identity.data() + identity.size(), dest.data(),
                                            dest.data() + dest.size(), starts, lens, 2, &total, true, scratch.data(),
                                            scratch.data() + scratch.size()),
            8);
  EXPECT_EQ(Bytes(starts[0], starts[0] + lens[0]), bytes({0x41, 0x42}));
  EXPECT_EQ(Bytes(starts[1], starts[1] + lens[1]), bytes({0x43}));
  const Bytes interval =
      bytes({0x81, 0x80, 0x03, 0x41, 0x42, 0x43, 0x01, 0x00, 0x80, 0x02, 0x01, 0x00, 0x80, 0x01, 0x01, 0x80});
  // Interval mode builds one 3-byte array from 16 input bytes.
  EXPECT_EQ(oodle2::newLZ_decode_multiarray(interval.data(), interval.data() + interval.size(), dest.data(),
                                            dest.data() + dest.size(), starts, lens, 1, &total, true, scratch.data(),
                                            scratch.data() + scratch.size()),
            16);
  EXPECT_EQ(Bytes(starts[0], starts[0] + lens[0]), bytes({0x41, 0x42, 0x43}));
  // The same interval set with one length bit less: 2 bytes of 3, one left over.
  Bytes leftover = interval;
  // The last byte becomes 0x00 instead of 0x80.
  leftover.back() = 0x00;
  EXPECT_EQ(oodle2::newLZ_decode_multiarray(leftover.data(), leftover.data() + leftover.size(), dest.data(),
                                            dest.data() + dest.size(), starts, lens, 1, &total, true, scratch.data(),
                                            scratch.data() + scratch.size()),
            -1);
  // Exponent 17 in the unpacked form.
  Bytes big = interval;
  // Byte 14 becomes 17, past the limit of 16 that the logged rule names.
  big[14] = 17;
  EXPECT_EQ(oodle2::newLZ_decode_multiarray(big.data(), big.data() + big.size(), dest.data(),
                                            dest.data() + dest.size(), starts, lens, 1, &total, true, scratch.data(),
                                            scratch.data() + scratch.size()),
            -1);
  // Only the two failures log, one line each, in call order.
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("OODLE ERROR : corruption : entropy_array_lens[i] == 0\n",
                                                  "OODLE ERROR : corruption : interval_lenlog2 > 16\n"));
}

TEST(MultiArray, TypeFiveBodies) {
  std::vector<std::uint8_t> scratch(1 << 17), dest(16);
  auto body = [&](const Bytes& b, std::int64_t to_len) {
    return oodle2::newLZ_decode_multiarray_body(b.data(), std::int64_t(b.size()), dest.data(), to_len, scratch.data(),
                                                scratch.data() + scratch.size());
  };
  // Concatenation of two raw arrays: 41 42 and 43.
  const Bytes concat = bytes({0x02, 0x80, 0x02, 0x41, 0x42, 0x80, 0x01, 0x43});
  // For to_len 3 the whole 8-byte body is consumed; 4 and 2 both fail, so the arrays must add up
  // to the requested length exactly.
  EXPECT_EQ(body(concat, 3), 8);
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 3), bytes({0x41, 0x42, 0x43}));
  EXPECT_EQ(body(concat, 4), -1);
  EXPECT_EQ(body(concat, 2), -1);
  EXPECT_EQ(body(bytes({0x02, 0x80, 0x01, 0x41, 0x00}), 1), -1);  // 5 bytes
  Bytes one = concat;
  // The same arrays with the first byte changed to 0x01 or 0x81 instead of 0x02 are refused.
  one[0] = 0x01;
  EXPECT_EQ(body(one, 3), -1);
  one[0] = 0x81;
  EXPECT_EQ(body(one, 3), -1);
}

}  // namespace
