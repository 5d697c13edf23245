// Block and quantum headers, the whole-match number, the overlapping copy and
// the processor feature rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/internal/rrlzh_lzhlw_shared.h"
#include "oodle_test_support.hpp"
#include "testkit/oodle/stream_writer.hpp"

namespace {

using oodle2::LZBlockHeader;
using oodle2::LZQuantumHeader;
using oodle_test::bytes;
using oodle_test::LogCapture;

// One row of the block-header table; for rows with valid false the later fields are never
// compared, so they hold zeros.
struct BlockCase {
  std::vector<std::uint8_t> in;
  bool valid;
  int length, version, decode_type, sub_type, memcpy, reset, checksum;
};

// Each row feeds its bytes to lz_block_header_read and, when they are accepted, checks how many
// were consumed and every decoded field; the length column shows both a two-byte and a one-byte
// form.
TEST(BlockHeader, CurrentAndLegacyForms) {
  const std::vector<BlockCase> cases = {
      // in         valid len ver type sub memcpy reset crc
      {{0x0C, 0x06}, true, 2, 4, 6, 0, 0, 0, 0},
      {{0x8C, 0x06}, true, 2, 4, 6, 0, 0, 1, 0},
      {{0x4C, 0x06}, true, 2, 4, 6, 0, 1, 0, 0},
      {{0x8C, 0x86}, true, 2, 4, 6, 0, 0, 1, 1},
      {{0x8C, 0x0A}, true, 2, 4, 10, 0, 0, 1, 0},
      {{0x8C, 0x0C}, true, 2, 4, 12, 0, 0, 1, 0},
      {{0x8C, 0x02}, true, 2, 4, 2, 0, 0, 1, 0},
      {{0x0C, 0x08}, true, 2, 4, 7, 1, 0, 0, 0},
      {{0x1C, 0x06}, false, 0, 0, 0, 0, 0, 0, 0},
      {{0x0C, 0x0D}, false, 0, 0, 0, 0, 0, 0, 0},
      {{0x62, 0x00}, true, 1, 2, 7, 3, 0, 0, 0},
      {{0x1A, 0x00}, true, 1, 2, 2, 0, 1, 1, 0},
      {{0x0B, 0x00}, true, 1, 3, 2, 0, 1, 0, 0},
      {{0x96, 0x00}, true, 1, 2, 2, 0, 0, 1, 0},
      {{0x67, 0x00}, true, 1, 3, 2, 0, 0, 1, 0},
      {{0x92, 0x00}, true, 1, 2, 2, 0, 0, 0, 0},
      {{0x63, 0x00}, true, 1, 3, 2, 0, 0, 0, 0},
      {{0x9E, 0x00}, true, 1, 2, 2, 0, 0, 1, 1},
      {{0x6F, 0x00}, true, 1, 3, 2, 0, 0, 1, 1},
  };
  for (const BlockCase& c : cases) {
    // Prints the input bytes with any failure so the failing row can be found.
    SCOPED_TRACE(::testing::PrintToString(c.in));
    LZBlockHeader h;
    const std::uint8_t* after = oodle2::lz_block_header_read(&h, c.in.data());
    // A null return means rejection; ASSERT ends the whole test at the first row whose acceptance
    // differs, since its fields would mean nothing.
    ASSERT_EQ(after != nullptr, c.valid);
    if (!c.valid) continue;
    // The distance from the start to the returned pointer is the header length.
    EXPECT_EQ(after - c.in.data(), c.length);
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.decodeType, c.decode_type);
    EXPECT_EQ(h.subType, c.sub_type);
    EXPECT_EQ(h.memcpy, c.memcpy);
    EXPECT_EQ(h.reset, c.reset);
    EXPECT_EQ(h.checksum, c.checksum);
  }
}

// Besides returning null, the reader must log exactly one line, matched in full including its
// trailing newline.
TEST(BlockHeader, VersionThreeCodeSixIsReported) {
  LogCapture log;
  LZBlockHeader h;
  const auto in = bytes({0x1B, 0x00});
  EXPECT_EQ(oodle2::lz_block_header_read(&h, in.data()), nullptr);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("OODLE ERROR : invalid V3 decodetype\n"));
}

// One row for either quantum-header reader; the field checks are skipped for rows expecting -1.
struct QuantumCase {
  std::vector<std::uint8_t> in;
  bool large;
  bool checksum;
  int result;  // header length or -1
  int comp_len;
  std::uint32_t check_or_fill;
  int whole_match;
  std::int64_t offset;
  int flag_a, flag_b;
};

// Each row runs the large or small reader with the given checksum flag and 777 as the last
// argument; rows expecting a compLen of 777 show that argument becoming the length. With the
// checksum flag the same 0x0B 0xFF 0xFF start grows from 3 to 6 bytes, and with only two of the
// three checksum bytes present the read fails. The whole-match bytes 0x80 0x05, which the Varint
// test reads as 5, give an offset of 6.
TEST(QuantumHeader, BothForms) {
  const std::vector<QuantumCase> cases = {
      // in                              large  crc   res len  chk   wm off flags
      {{0x00, 0x00, 0x00}, true, false, 3, 1, 0, 0, 0, 0, 0},
      {{0xF0, 0x00, 0x00}, true, false, 3, 1, 0, 0, 0, 0, 0},
      {{0x04, 0x00, 0x00}, true, false, 3, 1, 0, 0, 0, 1, 0},
      {{0x08, 0x00, 0x00}, true, false, 3, 1, 0, 0, 0, 0, 1},
      {{0x03, 0xFF, 0xFE, 1, 2, 3}, true, true, 6, 0x40000 - 1, 0x010203, 0, 0, 0, 0},
      {{0x03, 0xFF, 0xFF, 0x80, 0x05}, true, true, 5, 0, 0, 1, 6, 0, 0},
      {{0x07, 0xFF, 0xFF, 0x20}, true, true, 4, 0, 0x20, 0, 0, 0, 0},
      {{0x0B, 0xFF, 0xFF}, true, false, 3, 777, 0, 0, 0, 0, 0},
      {{0x0B, 0xFF, 0xFF, 9, 8, 7}, true, true, 6, 777, 0x090807, 0, 0, 0, 0},
      {{0x0B, 0xFF, 0xFF, 9, 8}, true, true, -1, 0, 0, 0, 0, 0, 0},
      {{0x03, 0xFF, 0xFF, 0x80, 0x00}, true, false, -1, 0, 0, 0, 0, 0, 0},  // offset 1
      {{0x00, 0x10}, false, false, 2, 17, 0, 0, 0, 0, 0},
      {{0x40, 0x00}, false, false, 2, 1, 0, 0, 0, 1, 0},
      {{0x3F, 0xFF, 0x00, 0x05, 0x81}, false, false, 5, 0, 0, 1, 0x10006, 0, 0},
      {{0x7F, 0xFF, 0x41}, false, true, 3, 0, 0x41, 0, 0, 0, 0},
      {{0xBF, 0xFF, 1, 2, 3}, false, true, 5, 777, 0x010203, 0, 0, 0, 0},
      {{0x7F}, false, false, -1, 0, 0, 0, 0, 0, 0},
  };
  for (const QuantumCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    LZQuantumHeader h;
    const std::uint8_t* p = c.in.data();
    // Both readers take the start, the end, the output, the checksum flag and 777 in that order,
    // so only the byte form differs between them.
    const int r = c.large ? oodle2::lz_quantum_header_read(p, p + c.in.size(), &h, c.checksum, 777)
                          : oodle2::lz_small_quantum_header_read(p, p + c.in.size(), &h, c.checksum, 777);
    // The result is the header length in bytes, or -1 on refusal.
    ASSERT_EQ(r, c.result);
    if (r < 0) continue;
    EXPECT_EQ(h.compLen, c.comp_len);
    EXPECT_EQ(h.checksum, c.check_or_fill);
    EXPECT_EQ(h.wholeMatch, c.whole_match);
    EXPECT_EQ(h.wholeMatchOffset, c.offset);
    EXPECT_EQ(h.flagA, c.flag_a);
    EXPECT_EQ(h.flagB, c.flag_b);
  }
}

// Each reader refuses its form and logs once, so the capture holds two identical lines in call
// order.
TEST(QuantumHeader, UnusedSpecialKindsAreReported) {
  LogCapture log;
  LZQuantumHeader h;
  const auto large = bytes({0x0F, 0xFF, 0xFF, 0, 0, 0});
  const auto small = bytes({0xFF, 0xFF, 0, 0});
  EXPECT_EQ(oodle2::lz_quantum_header_read(large.data(), large.data() + large.size(), &h, false, 10), -1);
  EXPECT_EQ(oodle2::lz_small_quantum_header_read(small.data(), small.data() + small.size(), &h, false, 10), -1);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("OODLE ERROR : invalid QH ; unused special value\n",
                                                  "OODLE ERROR : invalid QH ; unused special value\n"));
}

TEST(QuantumHeader, NeverReadsPastSixteenBytes) {
  // A whole-match number whose terminating byte is the 17th byte of the header.
  std::vector<std::uint8_t> in = {0x03, 0xFF, 0xFF, 0x00, 0x00};
  // Zero padding keeps the number from ending before the byte appended next.
  in.resize(16, 0x00);
  in.push_back(0x80);
  LZQuantumHeader h;
  // The reader is given all 17 bytes, so the refusal comes from its 16-byte limit, not from
  // running out of input.
  EXPECT_EQ(oodle2::lz_quantum_header_read(in.data(), in.data() + in.size(), &h, false, 10), -1);
  // One byte shorter fits: the number saturates and the offset is refused later.
  in.erase(in.begin() + 5);
  // With one padding byte dropped the terminator is byte 16, and the reader consumes all 16.
  ASSERT_EQ(oodle2::lz_quantum_header_read(in.data(), in.data() + in.size(), &h, false, 10), 16);
  EXPECT_EQ(h.wholeMatchOffset, INT64_MAX);
}

// Each case must be read to its exact end with the given value, and the writer must produce those
// same bytes for that value; the second loop round-trips larger values, and the last check shows
// that input ending before the number does yields nullptr.
TEST(Varint, ExamplesAndWriterAgree) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::uint64_t value;
  };
  const std::vector<Case> cases = {{{0x80, 0x05}, 5},
                                   {{0x80, 0x00}, 0},
                                   {{0x00, 0x00, 0x80}, 0x8000},
                                   {{0x00, 0x05, 0x81}, 0x10005},
                                   {{0x00, 0x00, 0x00, 0x80}, 0x408000}};
  for (const Case& c : cases) {
    std::uint64_t v = 0;
    const std::uint8_t* after = oodle2::read_be_varint(c.in.data(), c.in.data() + c.in.size(), &v, 15, 7);
    // Checks that the reader stopped exactly at the last byte, neither early nor past the end.
    ASSERT_EQ(after, c.in.data() + c.in.size());
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(testkit::oodle::be_varint(c.value), c.in);
  }
  for (std::uint64_t value : {std::uint64_t{0x7FFF}, std::uint64_t{123456789}, std::uint64_t{1} << 40}) {
    const auto enc = testkit::oodle::be_varint(value);
    std::uint64_t v = 0;
    ASSERT_NE(oodle2::read_be_varint(enc.data(), enc.data() + enc.size(), &v, 15, 7), nullptr);
    EXPECT_EQ(v, value);
  }
  std::uint64_t v = 0;
  const auto cut = bytes({0x00, 0x00, 0x00});
  EXPECT_EQ(oodle2::read_be_varint(cut.data(), cut.data() + cut.size(), &v, 15, 7), nullptr);
}

// For offsets 1 to 20 and lengths 0 to 48 the result must match a forward byte-by-byte copy, which
// repeats the last offset bytes whenever the length exceeds the offset; offset 1, for example,
// fills the span with the byte just before position 24.
TEST(OverlappingCopy, EqualsTheByteLoop) {
  for (int offset = 1; offset <= 20; ++offset) {
    for (int length = 0; length <= 48; ++length) {
      std::vector<std::uint8_t> expected(80), got;
      // Distinct neighbouring values (3, 10, 17, ...) make a copy from the wrong source visible.
      for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i * 7 + 3);
      got = expected;
      // Starting at 24 keeps the source index 24 - offset at 4 or more, and 24 + 48 = 72 stays
      // inside the 80 bytes, so the reference loop never leaves the buffer.
      for (int i = 0; i < length; ++i) expected[24 + i] = expected[24 + i - offset];
      oodle2::copy_overlapping(got.data() + 24, offset, length);
      // Offset and length go into the message because the loops run 20 x 49 = 980 combinations.
      ASSERT_EQ(got, expected) << "offset " << offset << " length " << length;
    }
  }
}

// The flag function is checked against fixed register values first, then the real detection on the
// running machine.
TEST(CpuFeatures, FlagRules) {
  using namespace oodle2;
  const std::uint32_t sse = (1u << 9) | (1u << 19) | (1u << 20);  // SSSE3, SSE4.1, SSE4.2
  const std::uint32_t avx_popcnt = (1u << 28) | (1u << 23);
  const std::uint32_t edx_sse2 = 1u << 26;
  const std::uint32_t l7_avx2 = (1u << 3) | (1u << 5) | (1u << 8);
  const std::uint32_t zen_eax = (0xFu << 8) | (8u << 20);
  // Leaf 7 is read only with AVX and POPCNT.
  EXPECT_EQ(cpu_flags_from_cpuid(7, false, 0, sse, edx_sse2, l7_avx2, 0), 0x1u | 0x2 | 0x4 | 0x8 | 0x10);
  // Adding AVX and POPCNT brings in 0x20 and lets the leaf-7 value contribute 0x40, 0x80 and
  // 0x100.
  EXPECT_EQ(cpu_flags_from_cpuid(7, false, 0, sse | avx_popcnt, edx_sse2, l7_avx2, 0),
            0x1u | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100);
  // A first argument of 6 instead of 7 drops the leaf-7 flags while 0x20 stays.
  EXPECT_EQ(cpu_flags_from_cpuid(6, false, 0, sse | avx_popcnt, edx_sse2, l7_avx2, 0), 0x1u | 0x2 | 0x4 | 0x8 | 0x10 | 0x20);
  // The AMD bit needs every bit of 0x5FE (F16C included).
  const std::uint32_t all_ecx = sse | avx_popcnt | (1u << 29);
  // All three checks of 0x200 use the same zen_eax; the bit appears only with bit 29 added to ECX
  // and true as the second argument.
  EXPECT_EQ(cpu_flags_from_cpuid(7, true, zen_eax, all_ecx, edx_sse2, l7_avx2, 0) & 0x200u, 0x200u);
  EXPECT_EQ(cpu_flags_from_cpuid(7, true, zen_eax, sse | avx_popcnt, edx_sse2, l7_avx2, 0) & 0x200u, 0u);
  // With false as the second argument the bit stays clear even with every ECX bit set.
  EXPECT_EQ(cpu_flags_from_cpuid(7, false, zen_eax, all_ecx, edx_sse2, l7_avx2, 0) & 0x200u, 0u);
  detect_cpu_features();
  // Detection on the running machine must at least mark itself done through kCpuDetected, whatever
  // features it finds.
  EXPECT_NE(cpu_feature_flags() & kCpuDetected, 0u);
}

}  // namespace
