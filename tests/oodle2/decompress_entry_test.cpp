// OodleLZ_Decompress: argument checks, stream walking, special quanta, decoder
// memory and the exact failure texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>

#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle_test_support.hpp"
#include "testkit/oodle/stream_writer.hpp"

namespace {

using namespace testkit::oodle;
using oodle_test::bytes;
using oodle_test::decompress;
using oodle_test::LogCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// After this prefix each case's text gives the count decoded so far, " != ", and the requested
// length; for example 16384 != 16394 when one full quantum decoded before the cut.
const std::string kFailed = "OODLE ERROR : LZ corruption : OodleLZ_Decompress failed (";

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}

Bytes filled(std::size_t n, std::uint8_t value) { return Bytes(n, value); }

// Bytes 0, 1, 2 and so on, wrapping after 255 because the element type is uint8_t.
Bytes counting(std::size_t n) {
  Bytes out(n);
  std::iota(out.begin(), out.end(), std::uint8_t{0});
  return out;
}

// texts are the exact log lines expected, in order; raw_len may be zero or negative.
struct FailureCase {
  const char* name;
  Bytes comp;
  std::int64_t raw_len;
  std::vector<std::string> texts;
};

// Test names print the case's name, never its bytes' addresses.
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class DecompressFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DecompressFailure, ReturnsZeroWithExactTexts) {
  const FailureCase& c = GetParam();
  LogCapture log;
  // At least 1 byte plus 16 spare, so zero and negative raw lengths still get a valid buffer.
  Bytes out(static_cast<std::size_t>(std::max<std::int64_t>(c.raw_len, 1)) + 16);
  // Every failure case must return 0 as the decoded length.
  EXPECT_EQ(decompress(c.comp, out.data(), c.raw_len), 0);
  EXPECT_THAT(log.lines(), ElementsAreArray(c.texts));
}

// The third argument is true here; the "without reset" cases below pass false there.
const Bytes kLzb = block_header(DecodeType::Lzb16, false, true);
const Bytes kKraken = block_header(DecodeType::Kraken, false, true);

// A cut after a whole quantum still counts the decoded 16384 bytes in the final text, while a cut
// inside the first quantum or header counts 0; several cases log a specific line before the
// general failure line.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecompressFailure,
    ::testing::Values(
        FailureCase{"raw_length_zero", stored_stream(filled(4, 1)), 0,
                    {"OODLE ERROR : OodleLZ_Decompress: asked for len 0\n"}},
        FailureCase{"negative_raw_length", stored_stream(filled(4, 1)), -5, {kFailed + "0 != -5)\n"}},
        FailureCase{"one_compressed_byte", bytes({0x8C}), 10,
                    {"OODLE ERROR : Invalid chunk compressor in OodleLZ_GetAllChunksCompressor\n"}},
        FailureCase{"first_byte_zero", bytes({0x00, 0x00, 0x00}), 10,
                    {"OODLE ERROR : OodleLZ_Decompress: first byte is zero; this is likely not valid compressed "
                     "data!\n"}},
        FailureCase{"legacy_one_byte_header", bytes({0x62, 0x00, 0x00}), 10,
                    {"OODLE ERROR : OodleLZ_Decompress: data is either corrupted, not a valid Oodle stream, or was "
                     "compressed with an unsupported legacy compressor!\n"}},
        FailureCase{"legacy_current_header", bytes({0x8C, 0x07, 0x00}), 10,
                    {"OODLE ERROR : OodleLZ_Decompress: asked to decode legacy compressor; not supported!\n"}},
        FailureCase{"invalid_version_bits", bytes({0x1C, 0x06, 0x00}), 10,
                    {"OODLE ERROR : LZ corruption : invalid header..\n",
                     "OODLE ERROR : Invalid chunk compressor in OodleLZ_GetAllChunksCompressor\n"}},
        FailureCase{"cut_between_quanta",
                    concat({kLzb, stored_quantum_header(QuantumForm::Small), filled(16384, 7)}), 16394,
                    {"OODLE ERROR : LZ corruption : OodleLZ_Decompress not enough comp buf\n",
                     kFailed + "16384 != 16394)\n"}},
        FailureCase{"cut_inside_quantum", concat({kLzb, stored_quantum_header(QuantumForm::Small), filled(100, 7)}),
                    200,
                    {"OODLE ERROR : LZ corruption : OodleLZ_Decompress : DecodeSome wanted more comp data\n",
                     kFailed + "0 != 200)\n"}},
        FailureCase{"cut_inside_header", concat({kLzb, bytes({0xBF})}), 200,
                    {"OODLE ERROR : LZ corruption : OodleLZ_Decompress : DecodeSome wanted more comp data\n",
                     kFailed + "0 != 200)\n"}},
        FailureCase{"whole_match_at_stream_start", concat({kLzb, whole_match_quantum_header(QuantumForm::Small, 2)}),
                    6, {"OODLE ERROR : LZ corruption : wholematch offset too large!\n", kFailed + "0 != 6)\n"}},
        FailureCase{"quantum_longer_than_raw", concat({kLzb, quantum_header(QuantumForm::Small, 50), filled(50, 0)}),
                    10, {"OODLE ERROR : LZ corruption : qh.compLen > qh_rawLen!\n", kFailed + "0 != 10)\n"}},
        FailureCase{"unused_special_value_corrupt", concat({kKraken, bytes({0x0F, 0xFF, 0xFF}), filled(16, 0)}), 100,
                    {"OODLE ERROR : invalid QH ; unused special value\n", kFailed + "0 != 100)\n"}},
        FailureCase{"unused_special_value_cut", concat({kKraken, bytes({0x0F, 0xFF, 0xFF})}), 100,
                    {"OODLE ERROR : invalid QH ; unused special value\n",
                     "OODLE ERROR : LZ corruption : OodleLZ_Decompress : DecodeSome wanted more comp data\n",
                     kFailed + "0 != 100)\n"}},
        FailureCase{"kraken_pow2_without_reset",
                    concat({block_header(DecodeType::Kraken, false, false), fill_quantum_header(QuantumForm::Large, 1)}),
                    128, {"OODLE ERROR : only legacy compressors do sliding window!\n", kFailed + "0 != 128)\n"}},
        FailureCase{"lzb16_ring_too_small",
                    concat({block_header(DecodeType::Lzb16, false, false), fill_quantum_header(QuantumForm::Small, 1)}),
                    1024, {"OODLE ERROR : you didn't give me enough window!\n", kFailed + "0 != 1024)\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decompress, NullPointersAreRejected) {
  LogCapture log;
  std::uint8_t out[4];
  const Bytes comp = stored_stream(filled(4, 1));
  // Null output, then null input: each call returns 0 and logs one bad-parameter line, in call
  // order.
  EXPECT_EQ(OodleLZ_Decompress(comp.data(), 6, nullptr, 4, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3), 0);
  EXPECT_EQ(OodleLZ_Decompress(nullptr, 6, out, 4, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3), 0);
  EXPECT_THAT(log.lines(), ElementsAre("OODLE ERROR : bad parameter : decodeTo != 0\n",
                                       "OODLE ERROR : bad parameter : compBuf != 0\n"));
}

TEST(Decompress, WholeMatchRepeatsTheLastTwoBytes) {
  // 16382 spaces then 'a' and 'b' fill one 16384-byte quantum that ends in "ab".
  Bytes first = filled(16382, 0x20);
  first.push_back(0x61);
  first.push_back(0x62);
  // A stored quantum, then a whole-match quantum with offset 2; raw length 16390 leaves 6 bytes
  // for the match.
  const Bytes comp = concat({kLzb, stored_quantum_header(QuantumForm::Small), first,
                             whole_match_quantum_header(QuantumForm::Small, 2)});
  Bytes out(16390);
  EXPECT_EQ(decompress(comp, out.data(), 16390), 16390);
  // With offset 2 the match copies the last pair again and again, so the final 8 bytes alternate
  // between 'a' and 'b'.
  EXPECT_THAT(std::vector<std::uint8_t>(out.end() - 8, out.end()),
              ElementsAre(0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62));
}

TEST(Decompress, WholeMatchBeyondTheLastResetFails) {
  // Block 1 is stored; block 2 starts a new window and opens with a whole match.
  const Bytes comp = concat({stored_stream(counting(kBlockLen)), kLzb,
                             whole_match_quantum_header(QuantumForm::Small, 1000)});
  // Offset 1000 reaches back past the block boundary at kBlockLen, so the match fails even though
  // 262144 bytes of earlier output exist; that count appears in the text.
  LogCapture log;
  Bytes out(kBlockLen + 100);
  EXPECT_EQ(decompress(comp, out.data(), std::int64_t(out.size())), 0);
  EXPECT_THAT(log.lines(), ElementsAre("OODLE ERROR : LZ corruption : wholematch offset too large!\n",
                                       kFailed + "262144 != 262244)\n"));
}

TEST(Decompress, FillStoredAndChecksumQuanta) {
  // LZB16 block with checksums: a stored quantum (checksum bytes skipped),
  // then a fill quantum (never carries checksum bytes).
  const Bytes data = counting(16384);
  const Bytes comp = concat({block_header(DecodeType::Lzb16, false, true, true),
                             stored_quantum_header(QuantumForm::Small, 0x123456), data,
                             fill_quantum_header(QuantumForm::Small, 0x20)});
  // The fill quantum supplies the 300 bytes left after the stored 16384.
  Bytes out(16384 + 300);
  ASSERT_EQ(decompress(comp, out.data(), std::int64_t(out.size())), std::int64_t(out.size()));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 16384, out.end(), [](std::uint8_t b) { return b == 0x20; }));
}

TEST(Decompress, KrakenBlockFillWithoutResetOnNonPowerOfTwo) {
  // A Kraken block without reset at raw length 100 decodes, while kraken_pow2_without_reset at 128
  // fails.
  const Bytes comp = concat({block_header(DecodeType::Kraken, false, false), fill_quantum_header(QuantumForm::Large, 0x41)});
  Bytes out(100);
  EXPECT_EQ(decompress(comp, out.data(), 100), 100);
  EXPECT_EQ(out, filled(100, 0x41));
}

TEST(Decompress, TrailingBytesAndEarlyRawEndAreIgnored) {
  Bytes data = counting(40000);
  Bytes comp = lzb16_stream(data);
  // 50 junk bytes after a valid stream must neither be rejected nor change the output.
  append(comp, filled(50, 0xEE));
  Bytes out(40000);
  EXPECT_EQ(decompress(comp, out.data(), 40000), 40000);
  EXPECT_EQ(out, data);
  // Stop on the quantum boundary at 16384: the rest of the stream is not read.
  Bytes head(16384);
  EXPECT_EQ(decompress(comp, head.data(), 16384), 16384);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));
}

TEST(Decompress, StoredStreamFixtureRoundTrips) {
  // Lengths around the block size: one byte, part of a block, exactly one block, one over, and
  // three blocks plus 77.
  for (std::size_t n : {std::size_t{1}, std::size_t{1000}, kBlockLen, kBlockLen + 1, 3 * kBlockLen + 77}) {
    const Bytes data = counting(n);
    Bytes out(n);
    EXPECT_EQ(decompress(stored_stream(data), out.data(), std::int64_t(n)), std::int64_t(n)) << n;
    EXPECT_EQ(out, data) << n;
  }
}

// Allocation hooks that record every request and forward to the defaults.
std::vector<std::int64_t>& allocations() {
  // A function-local static, so the plain-function hooks can reach it without captures.
  static std::vector<std::int64_t> sizes;
  return sizes;
}
void* recording_malloc(std::int64_t bytes, std::int32_t alignment) {
  allocations().push_back(bytes);
  // Every decoder request must ask for 16-byte alignment.
  EXPECT_EQ(alignment, 16);
  return OodleCore_Plugin_MallocAligned_Default(bytes, alignment);
}

struct RecordAllocations {
  RecordAllocations() {
    allocations().clear();
    // The hooks stay installed for the object's life; the destructor sets both to null when the
    // test ends, even after a failed assertion.
    OodleCore_Plugins_SetAllocators(&recording_malloc, &OodleCore_Plugin_Free_Default);
  }
  ~RecordAllocations() { OodleCore_Plugins_SetAllocators(nullptr, nullptr); }
};

TEST(Decompress, DecoderMemoryComesFromTheHeapOnlyForTheKrakenFamily) {
  RecordAllocations record;
  struct Case {
    Bytes comp;
    std::int64_t raw_len;
    std::vector<std::int64_t> expected;
  };
  const Bytes mermaid_then_kraken = concat({block_header(DecodeType::Mermaid, true, true), counting(kBlockLen),
                                           block_header(DecodeType::Kraken, true, true), counting(100)});
  Bytes lzb_then_kraken = kLzb;
  // Sixteen stored 16384-byte quanta, 16 * 16384 = 262144 = kBlockLen, fill the LZB16 block before
  // the Kraken block.
  for (int q = 0; q < 16; ++q) append(lzb_then_kraken, concat({stored_quantum_header(QuantumForm::Small), counting(16384)}));
  append(lzb_then_kraken, concat({block_header(DecodeType::Kraken, true, true), counting(100)}));
  // Kraken's request grows with the raw length, 53748 at 100 and 446664 at 200000. LZB16 alone
  // asks for nothing, and a Kraken block that follows another block asks for the same 446664.
  const std::vector<Case> cases = {
      {concat({kKraken, fill_quantum_header(QuantumForm::Large, 3)}), 100, {53748}},
      {concat({kKraken, fill_quantum_header(QuantumForm::Large, 3)}), 200000, {446664}},
      {concat({block_header(DecodeType::Mermaid, false, true), fill_quantum_header(QuantumForm::Large, 3)}), 200000,
       {315592}},
      {concat({kLzb, fill_quantum_header(QuantumForm::Small, 3)}), 1000, {}},
      {mermaid_then_kraken, std::int64_t(kBlockLen + 100), {446664}},
      {lzb_then_kraken, std::int64_t(kBlockLen + 100), {446664}},
  };
  for (const Case& c : cases) {
    // Cleared per case, so each expectation lists only that decode's requests.
    allocations().clear();
    Bytes out(static_cast<std::size_t>(c.raw_len));
    EXPECT_EQ(decompress(c.comp, out.data(), c.raw_len), c.raw_len);
    EXPECT_EQ(allocations(), c.expected);
  }
  // The two mixed streams are classified differently, Hydra and Mixed, though both decode with one
  // 446664-byte request.
  EXPECT_EQ(oodle2::OodleLZ_GetAllChunksCompressor(mermaid_then_kraken.data(), std::int64_t(mermaid_then_kraken.size()),
                                                   std::int64_t(kBlockLen + 100)),
            OodleLZ_Compressor_Hydra);
  EXPECT_EQ(oodle2::OodleLZ_GetAllChunksCompressor(lzb_then_kraken.data(), std::int64_t(lzb_then_kraken.size()),
                                                   std::int64_t(kBlockLen + 100)),
            OodleLZ_Compressor_Mixed);
}

TEST(Decompress, MemorySizesFollowTheCompressor) {
  std::int32_t fixed = 0;
  // At 100 raw bytes Kraken needs 53748, and the out parameter gets 168, which is also LZB16's
  // whole size below.
  EXPECT_EQ(oodle2::lz_decoder_memory_size(OodleLZ_Compressor_Kraken, 100, &fixed), 53748);
  EXPECT_EQ(fixed, 168);
  EXPECT_EQ(oodle2::lz_decoder_memory_size(OodleLZ_Compressor_Leviathan, 1 << 20, nullptr), 446664);
  EXPECT_EQ(oodle2::lz_decoder_memory_size(OodleLZ_Compressor_Mixed, 1 << 20, nullptr), 446664);
  EXPECT_EQ(oodle2::lz_decoder_memory_size(OodleLZ_Compressor_Selkie, 0, nullptr), 315592);
  EXPECT_EQ(oodle2::lz_decoder_memory_size(OodleLZ_Compressor_LZB16, 1 << 20, nullptr), 168);
  // 0xD020 + 256 = 53536 bytes of scratch for Mermaid at 128.
  EXPECT_EQ(oodle2::newLZ_scratch_size(OodleLZ_Compressor_Mermaid, 128), 0xD020 + 256);
}

}  // namespace
