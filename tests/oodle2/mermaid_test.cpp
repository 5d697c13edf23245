// Mermaid/Selkie: phase-1 edges on hand-built chunk bodies, parse edges on
// packets forced through the test encoder, and round trips of whole streams.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "oodle2/internal/newlzf.h"
#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle2/internal/quantum_decoders.h"
#include "oodle_test_support.hpp"
#include "testkit/oodle/mermaid_writer.hpp"

namespace {

using namespace testkit::oodle;
using oodle2::newLZF_chunk_arrays;
using oodle_test::bytes;
using oodle_test::cat;
using oodle_test::decompress;
using oodle_test::LogCapture;
using ::testing::Contains;
using ::testing::IsEmpty;

constexpr std::size_t kHalf = 0x10000;
constexpr std::size_t kChunk = 0x20000;

// Text-like data: words from a small vocabulary with numbers, so that it has
// near repeats, far repeats and literals.
Bytes words(std::size_t n, unsigned seed) {
  static const char* const kWords[] = {"the ",   "asset ", "model ", "mesh ",  "bone ",   "texture ", "wolf ",
                                       "index ", "chunk ", "half ",  "offset ", "packet ", "\n",      "= "};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < n) {
    const std::string w = kWords[rng() % 14];
    out.insert(out.end(), w.begin(), w.end());
    if (rng() % 5 == 0) out.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
  }
  out.resize(n);
  return out;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// A block of random bytes repeated: every repeat lies `period` bytes back.
Bytes periodic(std::size_t n, std::size_t period, unsigned seed) {
  const Bytes unit = random_bytes(period, seed);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = unit[i % period];
  return out;
}

Bytes with_header(int type, const Bytes& body) {
  const std::uint32_t v = 0x800000u | (std::uint32_t(type) << 19) | std::uint32_t(body.size());
  return cat({{std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}, body});
}

struct QuantumResult {
  std::int64_t used;
  Bytes out;  // the quantum's bytes
};

// Decodes one quantum data[start, end) whose window starts at window_start,
// with the window's earlier bytes in place and exactly the scratch it needs.
QuantumResult run_quantum(const Bytes& data, std::size_t window_start, std::size_t start, std::size_t end,
                          const Bytes& comp) {
  Bytes buf(data.begin() + std::ptrdiff_t(window_start), data.begin() + std::ptrdiff_t(end));
  std::fill(buf.begin() + std::ptrdiff_t(start - window_start), buf.end(), 0xEE);
  std::vector<std::uint8_t> scratch(
      std::size_t(oodle2::newLZ_scratch_size(OodleLZ_Compressor_Mermaid, std::int64_t(std::min(end - start, kChunk)))));
  const Bytes comp_copy = comp;
  std::uint8_t* out = buf.data() + (start - window_start);
  const std::int64_t used = oodle2::newLZF_decode_quantum(
      out, out + (end - start), comp_copy.data(), std::int64_t(comp_copy.size()), comp_copy.data() + comp_copy.size(),
      std::int64_t(start - window_start), scratch.data(), std::int64_t(scratch.size()), 3);
  return {used, Bytes(out, out + (end - start))};
}

// A one-chunk quantum built from the given streams.
Bytes chunk_from_streams(const Bytes& data, std::size_t window_start, std::size_t start, std::size_t end,
                         const MermaidChunkStreams& s, const MermaidOptions& options = {}) {
  const auto first8 = start == window_start ? std::span<const std::uint8_t>(data).subspan(start, 8)
                                            : std::span<const std::uint8_t>{};
  return with_header(options.sub_literals ? 0 : 1,
                     mermaid_chunk_body(s, first8, end - start, start - window_start, options));
}

// Phase 1 on a hand-built body at the given position; returns the result.
struct Phase1Result {
  int result;
  newLZF_chunk_arrays arrays;
  std::vector<std::uint8_t> scratch;
  Bytes out;
};
Phase1Result phase1(int type, const Bytes& body, std::int64_t n, std::int64_t pos) {
  Phase1Result r{};
  r.scratch.resize(std::size_t(oodle2::newLZ_scratch_size(OodleLZ_Compressor_Mermaid, n)));
  r.out.assign(std::size_t(n), 0);
  r.result = oodle2::newLZF_decode_chunk_phase1(type, body.data(), body.data() + body.size(), r.out.data(), n, pos,
                                                r.scratch.data() + oodle2::kNewLZFChunkRecordSize,
                                                r.scratch.data() + r.scratch.size(), &r.arrays);
  return r;
}

std::string err(const char* condition) { return std::string("OODLE ERROR : corruption : ") + condition + "\n"; }

// --- Phase 1 -------------------------------------------------------------

TEST(MermaidPhase1, BodySizeOffsetFormsAndFarCounts) {
  LogCapture log;
  const Bytes empty = bytes({0x80, 0x00});
  const Bytes no_far = bytes({0x00, 0x00, 0x00});
  // 9 bytes: literals and packets empty, no 16-bit offsets, no far offsets.
  EXPECT_EQ(phase1(1, cat({empty, empty, bytes({0, 0}), no_far}), 200, kChunk).result, -1);
  EXPECT_THAT(log.lines(), Contains(err("10 <= rrPtrDiff(comp_end - comp_ptr)")));
  log.clear();
  // 10 bytes (one literal) pass: the excess stream is empty.
  auto ten = phase1(1, cat({bytes({0x80, 0x01, 0x41}), empty, bytes({0, 0}), no_far}), 200, kChunk);
  EXPECT_EQ(ten.result, 1);
  EXPECT_EQ(ten.arrays.literals_end - ten.arrays.literals_ptr, 1);
  EXPECT_EQ(ten.arrays.num_off24s_first + ten.arrays.num_off24s_second, 0);
  EXPECT_EQ(ten.arrays.excesses_end, ten.arrays.excesses_ptr);
  EXPECT_THAT(log.lines(), IsEmpty());

  // 0xFFFE is a plain count of 65534 offsets (131068 bytes that are not there).
  EXPECT_EQ(phase1(1, cat({empty, empty, bytes({0xFE, 0xFF, 1, 2, 3, 4}), no_far}), 200, kChunk).result, -1);
  EXPECT_THAT(log.lines(), Contains(err("2*(SINTa)num_off16s <= rrPtrDiff( comp_end - comp_ptr )")));
  // 0xFFFF: high bytes 00 01, low bytes 34 12 merge into 0x0034 and 0x0112.
  auto split = phase1(1, cat({empty, empty, bytes({0xFF, 0xFF, 0x80, 0x02, 0x00, 0x01, 0x80, 0x02, 0x34, 0x12}), no_far}),
                      200, kChunk);
  ASSERT_EQ(split.result, 1);
  EXPECT_EQ(Bytes(split.arrays.off16_ptr, split.arrays.off16_end), bytes({0x34, 0x00, 0x12, 0x01}));
  log.clear();
  EXPECT_EQ(phase1(1, cat({empty, empty, bytes({0xFF, 0xFF, 0x80, 0x02, 0x00, 0x01, 0x80, 0x01, 0x34}), no_far}), 200,
                   kChunk)
                .result,
            -1);
  EXPECT_THAT(log.lines(), Contains(err("off16s_hi_count == off16s_lo_count")));

  // FF FF FF: both counts from the u16 values that follow (1 and 2).
  auto wide = phase1(1, cat({empty, empty, bytes({0, 0, 0xFF, 0xFF, 0xFF, 1, 0, 2, 0, 5, 0, 0, 6, 0, 0, 7, 0, 0})}),
                     200, kChunk);
  ASSERT_EQ(wide.result, 1);
  ASSERT_EQ(wide.arrays.num_off24s_first, 1);
  ASSERT_EQ(wide.arrays.num_off24s_second, 2);
  EXPECT_EQ(wide.arrays.off24s_first[0], 5u);
  EXPECT_EQ(wide.arrays.off24s_second[0], 6u);
  EXPECT_EQ(wide.arrays.off24s_second[1], 7u);
  EXPECT_EQ(wide.arrays.off24s_second[2], 0u);  // zero padding
  EXPECT_EQ(wide.arrays.excesses_end, wide.arrays.excesses_ptr);
}

TEST(MermaidPhase1, ChunkTypesHalvesAndPositions) {
  LogCapture log;
  const Bytes body = cat({bytes({0x80, 0x01, 0x41, 0x80, 0x00, 0, 0, 0, 0, 0})});
  for (int type = 2; type < 16; ++type) EXPECT_EQ(phase1(type, body, 200, kChunk).result, -1) << type;
  EXPECT_THAT(log.lines(), IsEmpty());
  // n = 65536 has no first-half packet count; 65537 reads one (here 1 of 0 packets: fails).
  EXPECT_EQ(phase1(1, body, 65536, kChunk).result, 1);
  EXPECT_EQ(phase1(1, cat({bytes({0x80, 0x01, 0x41, 0x80, 0x00, 1, 0, 0, 0, 0, 0, 0})}), 65537, kChunk).result, -1);
  auto counted = phase1(1, cat({bytes({0x80, 0x01, 0x41, 0x80, 0x01, 0x9A, 1, 0, 0, 0, 0, 0, 0})}), 65537, kChunk);
  ASSERT_EQ(counted.result, 1);
  EXPECT_EQ(counted.arrays.num_packets_first64k, 1);
  // Position 0 takes the first 8 output bytes from the body.
  EXPECT_EQ(phase1(1, cat({bytes({1, 2, 3, 4, 5, 6, 7, 8}), body}), 200, 0).result, 1);
  // A chunk less than 64 KiB into its window is refused: its 16-bit offsets could reach before it.
  EXPECT_EQ(phase1(1, body, 200, 65535).result, -1);
  EXPECT_EQ(phase1(1, body, 200, 65536).result, 1);
}

TEST(MermaidFarOffsets, FormsLimitsAndTexts) {
  LogCapture log;
  std::uint32_t out[4] = {};
  auto read = [&](const Bytes& b, std::int64_t count, std::int64_t max_offset, bool sse41) {
    return oodle2::newLZF_read_off24s(b.data(), b.data() + b.size(), out, count, max_offset, sse41);
  };
  for (const bool sse41 : {false, true}) {
    SCOPED_TRACE(sse41);
    log.clear();
    EXPECT_EQ(read({}, 0, 0, sse41), 0);
    // Equal to max_offset passes; 3 bytes each below 0xC00000.
    EXPECT_EQ(read(bytes({0x56, 0x34, 0x12, 0x00, 0x00, 0x00}), 2, 0x123456, sse41), 6);
    EXPECT_EQ(out[0], 0x123456u);
    // The 4-byte form: 0xC00000 + (1 << 22).
    EXPECT_EQ(read(bytes({0x00, 0x00, 0xC0, 0x01}), 1, 0x1000000, sse41), 4);
    EXPECT_EQ(out[0], 0x1000000u);
    // max_offset 0xBFFFFF allows the 4-byte form (here its fourth byte is missing).
    // Three, four and three bytes: the last value starts three bytes
    // before the end.
    EXPECT_EQ(read(bytes({0x01, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x02, 0x03, 0x00, 0x00}), 3, 0x1400000, sse41), 10);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 0x1400000u);
    EXPECT_EQ(out[2], 3u);
    EXPECT_EQ(read(bytes({0xFF, 0xFF, 0xFF}), 1, 0xBFFFFF, sse41), -1);
    EXPECT_THAT(log.lines(), Contains(err("comp_ptr < comp_end")));
    EXPECT_EQ(read(bytes({0x57, 0x34, 0x12}), 1, 0x123456, sse41), -1);
    EXPECT_EQ(read(bytes({0x56, 0x34}), 1, 0x123456, sse41), -1);
  }
  // One below 0xBFFFFF: FF FF FF is a 3-byte offset above max_offset (baseline texts).
  log.clear();
  EXPECT_EQ(read(bytes({0xFF, 0xFF, 0xFF}), 1, 0xBFFFFE, false), -1);
  EXPECT_EQ(read(bytes({0x56, 0x34}), 1, 0x123456, false), -1);
  EXPECT_THAT(log.lines(), Contains(err("(SINTa)off24 <= max_offset")));
  EXPECT_THAT(log.lines(), Contains(err("(comp_ptr+3 <= comp_end)")));
  log.clear();
  EXPECT_EQ(read(bytes({0xFF, 0xFF, 0xFF, 0x00}), 1, 0xBFFFFE, true), -1);
  EXPECT_EQ(read(bytes({0x56, 0x34}), 1, 0x123456, true), -1);
  EXPECT_THAT(log.lines(), Contains(err("((SINTa)off24 <= max_offset)")));
  EXPECT_THAT(log.lines(), Contains(err("comp_ptr+3 <= comp_end")));
}

// --- Parse loop ----------------------------------------------------------

using Op = MermaidOp;
using K = MermaidOpKind;

// One chunk at `pos` (0: at the window start) of data, decoded from the given
// parse; expects it to reproduce the data.
void expect_chunk_round_trip(const Bytes& data, std::size_t pos, std::size_t n, const std::vector<Op>& first,
                             const std::vector<Op>& second, const Bytes& expected_packets, bool sub) {
  MermaidOptions options;
  options.sub_literals = sub;
  const auto s = mermaid_streams(data, 0, pos, pos + n, first, second, sub);
  if (!expected_packets.empty()) {
    EXPECT_EQ(s.packets, expected_packets);
  }
  const Bytes comp = chunk_from_streams(data, 0, pos, pos + n, s, options);
  const auto r = run_quantum(data, 0, pos, pos + n, comp);
  EXPECT_EQ(r.used, std::int64_t(comp.size()));
  EXPECT_TRUE(r.out == Bytes(data.begin() + std::ptrdiff_t(pos), data.begin() + std::ptrdiff_t(pos + n)));
}

TEST(MermaidParse, NormalPacketsAndEscapes) {
  // Random bytes with planted repeats; the parse names every packet kind.
  Bytes data = random_bytes(kChunk + 2000, 7);
  const std::size_t pos = kChunk;  // a chunk with far offsets up to 131072
  auto plant = [&](std::size_t at, std::size_t distance, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) data[at + i] = data[at + i - distance];
  };
  std::size_t p = pos;
  std::vector<Op> ops;
  // 0x9A: 2 literals, 3 bytes at the last offset (8 at the chunk start).
  plant(p + 2, 8, 3);
  ops.push_back({K::Normal, 2, 3});
  p += 5;
  // 0x1A: 2 literals, 3 bytes at a new offset 300.
  plant(p + 2, 300, 3);
  ops.push_back({K::Normal, 2, 3, true, 300});
  p += 5;
  // 0xFF: 7 literals, 15 bytes at the last offset (300).
  plant(p + 7, 300, 15);
  ops.push_back({K::Normal, 7, 15});
  p += 22;
  // 0x80..0x87: literals only; the last offset stays 300.
  for (std::uint32_t l = 0; l < 8; ++l) ops.push_back({K::Normal, l, 0}), p += l;
  plant(p, 300, 4);
  ops.push_back({K::Normal, 0, 4});
  p += 4;
  // 24..31: a 3-byte match at a new 16-bit offset after 0 to 7 literals.
  plant(p + 5, 40000, 3);
  ops.push_back({K::Normal, 5, 3, true, 40000});
  p += 8;
  // Excess values 251, 252 and 259 on long literal runs and a long match.
  ops.push_back({K::LongLiterals, 64 + 251});
  p += 64 + 251;
  plant(p, 1000, 91 + 252);
  ops.push_back({K::LongMatch, 0, 91 + 252, false, 1000});
  p += 91 + 252;
  ops.push_back({K::LongLiterals, 64 + 259});
  p += 64 + 259;
  // Far matches: b = 23 (28 bytes), b = 19 (24 bytes), a long one (29 + 40),
  // distances from the half start (far offsets) of up to the chunk position.
  plant(p, p - (pos - 5000), 28);
  ops.push_back({K::FarMatch, 0, 28, false, 5000});
  p += 28;
  plant(p, p - (pos - kChunk), 24);
  ops.push_back({K::FarMatch, 0, 24, false, std::uint32_t(kChunk)});
  p += 24;
  plant(p, p - pos, 69);
  ops.push_back({K::FarMatch, 0, 69, false, 0});
  p += 69;
  // The last offset now points at the far source: 0x80 | 10 << 3 reuses it.
  plant(p, p - 69 - pos, 10);
  ops.push_back({K::Normal, 0, 10});
  const Bytes packets = bytes({0x9A, 0x1A, 0xFF, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0xA0, 0x1D, 0, 1, 0,
                               23, 19, 2, 0xD0});
  for (const bool sub : {false, true}) {
    SCOPED_TRACE(sub);
    expect_chunk_round_trip(data, pos, 2000, ops, {}, packets, sub);
  }
  const auto s = mermaid_streams(data, 0, pos, pos + 2000, ops, {}, false);
  EXPECT_EQ(s.excesses, cat({bytes({251, 252, 0, 0, 255, 1, 0}), bytes({40})}));
}

TEST(MermaidParse, ExcessStreamEdges) {
  // Text so that the Huffman-coded literals keep the chunk smaller than its output.
  const Bytes data = words(kChunk + 400, 3);
  const std::vector<Op> ops = {{K::LongLiterals, 64}, {K::LongLiterals, 64}};
  auto s = mermaid_streams(data, 0, kChunk, kChunk + 400, ops, {}, false);
  ASSERT_EQ(s.excesses, bytes({0, 0}));
  auto decodes = [&] {
    const auto r = run_quantum(data, 0, kChunk, kChunk + 400, chunk_from_streams(data, 0, kChunk, kChunk + 400, s));
    return r.used > 0 && r.out == Bytes(data.begin() + kChunk, data.end());
  };
  EXPECT_TRUE(decodes());
  // An exhausted excess stream gives 0 for every further escape.
  s.excesses.clear();
  EXPECT_TRUE(decodes());
  // 252 with fewer than 2 bytes after it is used up as 0.
  s.excesses = bytes({252});
  EXPECT_TRUE(decodes());
  // So is a 252 followed by one byte; that byte is the next escape's value.
  s.excesses = bytes({252, 0});
  EXPECT_TRUE(decodes());
}

TEST(MermaidParse, WindowStartAndHalves) {
  LogCapture log;
  // 1000 random bytes repeated: a long match fills the first half exactly;
  // the second half starts with a packet reusing the first half's offset.
  const Bytes data = periodic(kChunk, 1024, 11);
  const std::vector<Op> first = {{K::LongLiterals, 1016}, {K::LongMatch, 0, std::uint32_t(kHalf - 1024), false, 1024}};
  const std::vector<Op> second = {{K::Normal, 0, 15}};
  for (const bool sub : {false, true}) expect_chunk_round_trip(data, 0, kChunk, first, second, {}, sub);
  EXPECT_THAT(log.lines(), IsEmpty());

  // A far match in the first half of a chunk at the window start fails without a report.
  const std::vector<Op> far_first = {{K::LongLiterals, 1016}, {K::FarMatch, 0, 16, false, 0}};
  auto s = mermaid_streams(data, 0, 0, kChunk, far_first, {}, false);
  EXPECT_EQ(run_quantum(data, 0, 0, kChunk, chunk_from_streams(data, 0, 0, kChunk, s)).used, -1);
  EXPECT_THAT(log.lines(), IsEmpty());
  // In the second half a far offset of up to 65536 is allowed.
  const std::vector<Op> far_second = {{K::FarMatch, 0, 40, false, kHalf}};
  expect_chunk_round_trip(data, 0, kChunk, first, far_second, {}, false);
}

TEST(MermaidParse, FourByteFarOffsets) {
  // A chunk 13 MiB into its window: far offsets of 0xC00000 and more take
  // four bytes. A long far match copies 900 bytes from 0xC12345 back.
  const std::size_t pos = 13u << 20;
  Bytes data = random_bytes(pos + 1000, 13);
  const std::uint32_t far = 0xC12345;
  std::copy_n(data.begin() + std::ptrdiff_t(pos - far), 900, data.begin() + std::ptrdiff_t(pos + 50));
  const std::vector<Op> literal_run = {{K::Normal, 7, 0}, {K::Normal, 7, 0}, {K::Normal, 7, 0}, {K::Normal, 7, 0},
                                       {K::Normal, 7, 0}, {K::Normal, 7, 0}, {K::Normal, 7, 0}, {K::Normal, 1, 0}};
  std::vector<Op> parse = literal_run;
  parse.push_back({K::FarMatch, 0, 900, false, far});
  const auto s = mermaid_streams(data, 0, pos, pos + 1000, parse, {}, false);
  ASSERT_EQ(s.far_first, std::vector<std::uint32_t>{far});
  const Bytes comp = chunk_from_streams(data, 0, pos, pos + 1000, s);
  // Far counts 001 000, then C12345 as 45 23 C1 and a high byte of 0: 4 bytes.
  const Bytes far_bytes = bytes({0x00, 0x10, 0x00, 0x45, 0x23, 0xC1, 0x00});
  EXPECT_NE(std::search(comp.begin(), comp.end(), far_bytes.begin(), far_bytes.end()), comp.end());
  const auto r = run_quantum(data, 0, pos, pos + 1000, comp);
  EXPECT_EQ(r.used, std::int64_t(comp.size()));
  EXPECT_TRUE(r.out == Bytes(data.begin() + std::ptrdiff_t(pos), data.end()));
}

TEST(MermaidParse, EndOfHalfAndLeftovers) {
  LogCapture log;
  const Bytes data = words(kChunk + kChunk, 5);
  const std::size_t pos = kChunk;
  MermaidOptions near_only;
  near_only.far_matches = false;
  const auto halves = mermaid_parse(data, 0, pos, pos + kChunk, pos + kChunk, near_only);
  const auto good = mermaid_streams(data, 0, pos, pos + kChunk, halves[0], halves[1], false);
  ASSERT_GT(good.packets.size() - good.first_half_packets, 40u);
  auto decode = [&](const MermaidChunkStreams& s) {
    log.clear();
    return run_quantum(data, 0, pos, pos + kChunk, chunk_from_streams(data, 0, pos, pos + kChunk, s)).used;
  };
  ASSERT_GT(decode(good), 0);
  EXPECT_THAT(log.lines(), IsEmpty());

  // Each case changes the good streams in one way; the chunk then fails,
  // with the text where the decoder reports one.
  struct Corruption {
    const char* name;
    std::function<void(MermaidChunkStreams&)> change;
    const char* text;  // none: the failure is not reported
  };
  const std::vector<Corruption> cases = {
      // Second-half packets counted into the first half run it past its end:
      // reported when the fast loop ran past it, silent in the careful loop.
      {"first_half_40_packets_too_many", [](MermaidChunkStreams& s) { s.first_half_packets += 40; },
       "(to_ptr <= parse_chunk_end)"},
      {"first_half_one_packet_too_many", [](MermaidChunkStreams& s) { s.first_half_packets += 1; }, nullptr},
      // One literal short: the final run of the second half cannot be read.
      {"one_literal_short", [](MermaidChunkStreams& s) { s.literals.pop_back(); },
       "(literals_ptr+lrl <= literals_end)"},
      // Left over at the end of the chunk.
      {"offset_left_over", [](MermaidChunkStreams& s) { s.off16.push_back(9); },
       "arrays->off16_ptr == arrays->off16_end"},
      {"literal_left_over", [](MermaidChunkStreams& s) { s.literals.push_back(9); },
       "arrays->literals_ptr == arrays->literals_end"},
      {"excess_left_over", [](MermaidChunkStreams& s) { s.excesses.push_back(9); },
       "arrays->excesses_ptr == arrays->excesses_end"},
      // A far match with no far offset left.
      {"far_match_without_offset",
       [](MermaidChunkStreams& s) {
         s.packets.push_back(10);
         s.far_second.clear();
       },
       nullptr},
  };
  for (const Corruption& c : cases) {
    SCOPED_TRACE(c.name);
    MermaidChunkStreams changed = good;
    c.change(changed);
    EXPECT_EQ(decode(changed), -1);
    if (c.text != nullptr) {
      EXPECT_THAT(log.lines(), Contains(err(c.text)));
    }
  }
}

TEST(MermaidParse, NearOffsetsInFullGroups) {
  // Groups of 16 normal packets whose matches overlap themselves (distance
  // 8 to 15, 15 bytes) between far ones, new and reused offsets mixed; the
  // repeats are planted byte by byte.
  Bytes data = random_bytes(kChunk + 3000, 21);
  const std::size_t pos = kChunk;
  const std::size_t distances[] = {8, 9, 12, 15, 16, 40, 3000, 11};
  std::size_t p = pos;
  std::vector<Op> ops;
  std::size_t last = 8;
  for (int i = 0; i < 80; ++i) {
    const std::uint32_t lrl = std::uint32_t(i % 3), ml = 15;
    const std::size_t d = distances[(i / 2) % 8];
    p += lrl;
    for (std::size_t j = 0; j < ml; ++j) data[p + j] = data[p + j - d];
    p += ml;
    ops.push_back({K::Normal, lrl, ml, d != last, std::uint32_t(d)});
    last = d;
  }
  ASSERT_LT(p, pos + 3000 - 400);
  for (const bool sub : {false, true}) {
    SCOPED_TRACE(sub);
    expect_chunk_round_trip(data, pos, 3000, ops, {}, {}, sub);
  }
}

TEST(MermaidParse, ShortFarMatchesInFullGroups) {
  // Short far matches (8 to 28 bytes) between normal packets, with packets
  // after them reusing their offset: one from 10 bytes back (far offset 0
  // near the half start, overlapping itself) and the others from far back.
  Bytes data = random_bytes(kChunk + 3000, 23);
  const std::size_t pos = kChunk;
  std::size_t p = pos;
  std::vector<Op> ops;
  auto plant = [&](std::size_t distance, std::size_t len) {
    for (std::size_t j = 0; j < len; ++j) data[p + j] = data[p + j - distance];
  };
  ops.push_back({K::Normal, 7, 0});
  ops.push_back({K::Normal, 3, 0});
  p += 10;
  plant(10, 12);
  ops.push_back({K::FarMatch, 0, 12, false, 0});
  p += 12;
  const std::size_t near_distances[] = {9, 40, 3000};
  const std::uint32_t far_offsets[] = {5000, std::uint32_t(kChunk), 9};
  std::size_t far_distance = 0;
  for (int i = 0; p < pos + 2400; ++i) {
    switch (i % 4) {
      case 0: {
        const std::uint32_t lrl = std::uint32_t(i % 3);
        const std::size_t d = near_distances[(i / 4) % 3];
        p += lrl;
        plant(d, 15);
        p += 15;
        ops.push_back({K::Normal, lrl, 15, true, std::uint32_t(d)});
        break;
      }
      case 1: {
        const std::uint32_t ml = 8 + std::uint32_t(i * 5) % 21;
        const std::uint32_t f = far_offsets[(i / 4) % 3];
        far_distance = p - (pos - f);
        plant(far_distance, ml);
        p += ml;
        ops.push_back({K::FarMatch, 0, ml, false, f});
        break;
      }
      case 2:
        p += 1;
        plant(far_distance, 10);
        p += 10;
        ops.push_back({K::Normal, 1, 10});
        break;
      default:
        p += 2;
        ops.push_back({K::Normal, 2, 0});
    }
  }
  for (const bool sub : {false, true}) {
    SCOPED_TRACE(sub);
    expect_chunk_round_trip(data, pos, 3000, ops, {}, {}, sub);
  }
}

TEST(MermaidParse, LongMatchesThatOverlapThemselves) {
  // Long matches 8 to 17 bytes back and a few further, each length ending
  // at every place of the last 32-byte step (91 to 122 bytes), and a long
  // far match 11 bytes back from the half start; the repeats are planted
  // byte by byte.
  Bytes data = random_bytes(kChunk + 56000, 24);
  const std::size_t pos = kChunk;
  std::size_t p = pos;
  std::vector<Op> ops;
  auto plant = [&](std::size_t distance, std::size_t len) {
    for (std::size_t j = 0; j < len; ++j) data[p + j] = data[p + j - distance];
    p += len;
  };
  ops.push_back({K::Normal, 7, 0});
  ops.push_back({K::Normal, 4, 0});
  p += 11;
  plant(11, 29 + 70);
  ops.push_back({K::FarMatch, 0, 29 + 70, false, 0});
  for (const std::uint32_t d : {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 32, 33, 1000}) {
    for (std::uint32_t ml = 91; ml <= 122; ++ml) {
      ops.push_back({K::Normal, 3, 0});
      p += 3;
      plant(d, ml);
      ops.push_back({K::LongMatch, 0, ml, false, d});
    }
  }
  ASSERT_LT(p, pos + 56000 - 100);
  for (const bool sub : {false, true}) {
    SCOPED_TRACE(sub);
    expect_chunk_round_trip(data, pos, 56000, ops, {}, {}, sub);
  }
}

TEST(MermaidParse, WindowStartMatchSource) {
  // The first half of a chunk at the window start: a match may start at the
  // window's first byte but not before it, in a full group of the fast loop
  // (packet 15) and in the careful loop (packet 17).
  LogCapture log;
  const std::size_t n = 1000;
  const Bytes data = random_bytes(n, 22);
  struct Case {
    std::size_t at;    // the packet with the new offset
    std::size_t past;  // how far its source lies before the window start
    bool ok;
  };
  for (const Case c : {Case{15, 0, true}, Case{15, 1, false}, Case{17, 0, true}, Case{17, 1, false}}) {
    SCOPED_TRACE(testing::Message() << c.at << " " << c.past);
    // The other packets are 1 literal and 15 bytes at the last offset
    // (0xF9); the packet at `at` is 3 bytes (24) from a new offset reaching
    // back to the window start (plus `past`).
    MermaidChunkStreams s;
    for (std::size_t i = 0; i < 20; ++i) s.packets.push_back(i == c.at ? 24 : 0xF9);
    s.first_half_packets = s.packets.size();
    const std::size_t to = 8 + 16 * c.at;
    s.off16 = {std::uint16_t(to + c.past)};
    const std::size_t literals = n - 8 - 19 * 15 - 3;
    s.literals = Bytes(data.begin(), data.begin() + std::ptrdiff_t(literals));
    log.clear();
    const Bytes comp = chunk_from_streams(data, 0, 0, n, s);
    const auto r = run_quantum(data, 0, 0, n, comp);
    if (c.ok) {
      EXPECT_EQ(r.used, std::int64_t(comp.size()));
      // The 3 bytes repeat the window's first 3.
      EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + 3, r.out.begin() + std::ptrdiff_t(to)));
      EXPECT_THAT(log.lines(), IsEmpty());
    } else {
      EXPECT_EQ(r.used, -1);
      EXPECT_THAT(log.lines(), Contains(err("mp >= window_base")));
    }
  }
}

// --- Whole streams -------------------------------------------------------

struct StreamCase {
  const char* name;
  Bytes data;
  MermaidOptions options;
};

TEST(MermaidStream, RoundTrips) {
  MermaidOptions raw;
  raw.huffman_literals = false;
  MermaidOptions sub_split;
  sub_split.sub_literals = true;
  sub_split.split_off16 = true;
  sub_split.huffman_packets = true;
  MermaidOptions far_window;
  far_window.reset_every_block = false;
  far_window.wide_far_counts = true;
  Bytes repeated = random_bytes(300000, 9);
  std::copy(repeated.begin(), repeated.begin() + 150000, repeated.begin() + 150000);
  const std::vector<StreamCase> cases = {
      {"words_200000", words(200000, 1), {}},
      {"words_raw_literals", words(300000, 2), raw},
      {"sub_split_offsets", words(262144 + 65537, 3), sub_split},
      {"periodic", periodic(200000, 8, 4), {}},
      {"far_across_blocks", repeated, far_window},
      {"incompressible", random_bytes(140000, 5), {}},
      {"short_65537", words(65537, 6), {}},
      {"tiny_200", words(200, 7), {}},
  };
  LogCapture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes comp = mermaid_stream(c.data, c.options);
    Bytes out(c.data.size() + 1, 0xEE);
    EXPECT_EQ(decompress(comp, out.data(), std::int64_t(c.data.size())), std::int64_t(c.data.size()));
    EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), out.begin()));
    EXPECT_EQ(out.back(), 0xEE);
  }
  EXPECT_THAT(log.lines(), IsEmpty());
}

TEST(MermaidStream, EncoderUsesEveryEscape) {
  Bytes data = random_bytes(kChunk * 2, 12);
  std::copy(data.begin(), data.begin() + 100000, data.begin() + kChunk + 1000);
  std::copy(data.begin() + 500, data.begin() + 700, data.begin() + 900);
  int kinds[4] = {};
  for (const std::size_t start : {std::size_t{0}, kChunk})
    for (const auto& half : mermaid_parse(data, 0, start, start + kChunk, 2 * kChunk, {}))
      for (const auto& op : half) ++kinds[int(op.kind)];
  EXPECT_GT(kinds[int(K::FarMatch)], 0);
  EXPECT_GT(kinds[int(K::LongMatch)], 0);
  EXPECT_GT(kinds[int(K::LongLiterals)], 0);
}

TEST(MermaidStream, InPlaceChunks) {
  // The compressed quantum lies at the end of its own output: phase 1 copies
  // every stream it would read in place into scratch before phase 2 writes.
  for (const bool sub : {false, true}) {
    SCOPED_TRACE(sub);
    MermaidOptions options;
    options.sub_literals = sub;
    options.huffman_literals = false;  // raw arrays are the ones read in place
    const Bytes data = words(2 * kChunk, 21);
    Bytes comp;
    for (std::size_t c = 0; c < 2 * kChunk; c += kChunk)
      append(comp, mermaid_chunk(data, 0, c, c + kChunk, 2 * kChunk, options));
    ASSERT_LT(comp.size(), kChunk);
    Bytes buf(2 * kChunk, 0);
    std::uint8_t* cp = buf.data() + buf.size() - comp.size();
    std::memcpy(cp, comp.data(), comp.size());
    std::vector<std::uint8_t> scratch(std::size_t(oodle2::newLZ_scratch_size(OodleLZ_Compressor_Mermaid, kChunk)));
    EXPECT_EQ(oodle2::newLZF_decode_quantum(buf.data(), buf.data() + buf.size(), cp, std::int64_t(comp.size()),
                                            cp + comp.size(), 0, scratch.data(), std::int64_t(scratch.size()), 3),
              std::int64_t(comp.size()));
    EXPECT_TRUE(buf == data);
  }
}

TEST(MermaidQuantum, PhasesInSeparateCalls) {
  // Phase 1 of both chunks first, each keeping its own scratch, then phase 2.
  const Bytes data = words(2 * kChunk, 22);
  Bytes comp;
  for (std::size_t c = 0; c < 2 * kChunk; c += kChunk) append(comp, mermaid_chunk(data, 0, c, c + kChunk, 2 * kChunk, {}));
  const std::int64_t per_chunk = (oodle2::newLZ_scratch_size(OodleLZ_Compressor_Mermaid, kChunk) + 15) & ~15;
  std::vector<std::uint8_t> scratch(std::size_t(2 * per_chunk));
  Bytes out(2 * kChunk, 0);
  for (const int phase : {1, 2}) {
    EXPECT_EQ(oodle2::newLZF_decode_quantum(out.data(), out.data() + out.size(), comp.data(), std::int64_t(comp.size()),
                                            comp.data() + comp.size(), 0, scratch.data(),
                                            std::int64_t(scratch.size()), phase),
              std::int64_t(comp.size()));
  }
  EXPECT_TRUE(out == data);
  // With room for one chunk only, the second chunk's phase 1 has no scratch.
  LogCapture log;
  EXPECT_EQ(oodle2::newLZF_decode_quantum(out.data(), out.data() + out.size(), comp.data(), std::int64_t(comp.size()),
                                          comp.data() + comp.size(), 0, scratch.data(), per_chunk, 1),
            -1);
  EXPECT_THAT(log.lines(), Contains(std::string("OODLE ERROR : decoder scratch too small\n")));
}

TEST(MermaidQuantum, FramingFailures) {
  LogCapture log;
  const Bytes data = words(kChunk, 8);
  // A compressed chunk of 100 bytes.
  EXPECT_EQ(run_quantum(data, 0, kChunk - 100, kChunk, with_header(1, Bytes(20, 0))).used, -1);
  EXPECT_THAT(log.lines(), Contains(std::string("OODLE ERROR : corruption : chunk_len >= 128\n")));
  // Too little scratch for the chunk.
  log.clear();
  const Bytes comp = mermaid_chunk(periodic(200, 8, 1), 0, 0, 200, 200, {});
  ASSERT_LT(comp.size(), 200u);
  Bytes out(200);
  std::vector<std::uint8_t> scratch(std::size_t(oodle2::newLZ_scratch_size(OodleLZ_Compressor_Mermaid, 200) - 1));
  EXPECT_EQ(oodle2::newLZF_decode_quantum(out.data(), out.data() + 200, comp.data(), std::int64_t(comp.size()),
                                          comp.data() + comp.size(), 0, scratch.data(), std::int64_t(scratch.size()),
                                          3),
            -1);
  EXPECT_THAT(log.lines(), Contains(std::string("OODLE ERROR : decoder scratch too small\n")));
}

}  // namespace
