// Kraken: offset and excess streams, chunk framing, the parse loop, and
// round trips of streams from the test encoder, from stored chunks up to
// several blocks with sub literals, every offset mode and long lengths.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

#include "oodle2/internal/newlz.h"
#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/internal/quantum_decoders.h"
#include "oodle_test_support.hpp"
#include "platform/thread_end.hpp"
#include "testkit/oodle/array_writer.hpp"
#include "testkit/oodle/kraken_writer.hpp"

namespace {

using namespace testkit::oodle;
using oodle_test::bytes;
using oodle_test::decompress;
using oodle_test::LogCapture;

struct OffsetCase {
  int mode;
  Bytes codes;
  Bytes low;
  Bytes bits;  // forward bytes, then the backward stream (its first bit the count code)
  std::int32_t expected;
};

TEST(OffsetStreams, WorkedCodes) {
  // Without an excess header the backward stream starts with the count code:
  // count 0 is the single bit 1 (0x80 as the last byte).
  const std::vector<OffsetCase> cases = {
      {0, {0x00}, {}, {0x00, 0x80}, -8},    {0, {0x0F}, {}, {0x00, 0x80}, -23},
      {0, {0x00}, {}, {0xF0, 0x80}, -248},  {0, {0x10}, {}, {0x00, 0x80}, -264},
      {1, {0x00}, {}, {0x80}, 0},           {1, {0x01}, {}, {0x80}, -1},
      {1, {0x08}, {}, {0x80, 0x80}, -9},    {3, {0x01}, {0x02}, {0x80}, -5},
  };
  for (const OffsetCase& c : cases) {
    std::int32_t offset = 99;
    std::uint32_t length = 0;
    const std::uint8_t excess = 0;
    EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(c.bits.data(), c.bits.data() + c.bits.size(), c.codes.data(),
                                                 c.low.data(), 1, c.mode, &excess, 0, &offset, &length, 0, false, 0),
              1)
        << int(c.codes[0]);
    EXPECT_EQ(offset, c.expected) << int(c.codes[0]);
  }
}

TEST(OffsetStreams, LengthsAndStreamEnds) {
  LogCapture log;
  std::int32_t offset = 0;
  std::uint32_t lengths[2] = {};
  const Bytes excess = bytes({255, 7});
  // Excess header with an empty excess stream: 255 gives 258.
  const Bytes empty;
  const std::uint8_t one = 0;
  EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(&one, &one, nullptr, nullptr, 0, 0, excess.data(), 2, &offset,
                                               lengths, 0, true, 0),
            1);
  EXPECT_EQ(lengths[0], 258u);
  EXPECT_EQ(lengths[1], 10u);
  // A byte between the streams that neither reads.
  const Bytes gap = bytes({0x00, 0x00, 0x80});
  const std::uint8_t code = 0x00;
  EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(gap.data(), gap.data() + 3, &code, nullptr, 1, 0, excess.data(), 0,
                                               &offset, lengths, 0, false, 0),
            -1);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("OODLE ERROR : corruption : ptr_delta == 0\n"));
}

TEST(OffsetStreams, BitAreaRoundTrips) {
  std::mt19937 rng(5);
  for (int mode : {0, 1, 2, 3, 77, 128}) {
    for (bool header : {false, true}) {
      for (std::size_t count : {std::size_t{1}, std::size_t{2}, std::size_t{9}, std::size_t{300}}) {
        std::vector<std::uint32_t> distances(count), values(count / 3 + (header ? 0 : 1));
        for (auto& d : distances) d = 8 + rng() % (mode == 0 ? 8000000 : 0x7FFFFFF);
        for (auto& v : values) v = rng() % (1u << (rng() % 19));  // codes reach 2^19 - 65
        const KrakenBitArea area = kraken_bit_area(distances, mode, values, header);
        Bytes region = area.bits;
        append(region, area.excess_stream);
        Bytes excess_bytes(values.size() + 5, 9);
        for (std::size_t i = 0; i < values.size(); ++i) excess_bytes[i] = 255;
        std::vector<std::int32_t> offsets(count);
        std::vector<std::uint32_t> lengths(excess_bytes.size());
        ASSERT_EQ(oodle2::newLZ_get_offsets_excesses(
                      region.data(), region.data() + region.size(), area.offset_codes.data(), area.low_bytes.data(),
                      std::int64_t(count), mode, excess_bytes.data(), std::int64_t(excess_bytes.size()), offsets.data(),
                      lengths.data(), 0, header, std::int64_t(area.excess_stream.size())),
                  1)
            << "mode " << mode << " header " << header << " count " << count;
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(offsets[i], -std::int32_t(distances[i]));
        std::size_t next = 0;
        for (std::size_t i = 0; i < excess_bytes.size(); ++i)
          ASSERT_EQ(lengths[i], excess_bytes[i] == 255 ? 258 + values[next++] : excess_bytes[i] + 3u);
      }
    }
  }
}

TEST(OffsetStreams, NibbleCodesAroundLongDistances) {
  // 200 nibble-coded distances below 2^22 (codes up to 0xEF, among them
  // pairs whose OR reaches 0xF0), with distances of 8388352 or more (codes
  // 0xF0 to 0xFD) put at the given places: every distance comes back.
  const std::vector<std::vector<std::size_t>> places = {{}, {0}, {1}, {3}, {4}, {101}, {198}, {199}, {5, 6, 150}};
  std::mt19937 rng(23);
  for (const auto& at : places) {
    std::vector<std::uint32_t> distances(200);
    for (auto& d : distances) d = 8 + rng() % (1u << (4 + rng() % 19));
    for (std::size_t k : at) distances[k] = 8322816 + 65536 + rng() % (1u << 28);
    const KrakenBitArea area = kraken_bit_area(distances, 0, {}, true);
    std::vector<std::int32_t> offsets(distances.size());
    std::uint32_t length = 0;
    const std::uint8_t excess = 0;
    ASSERT_EQ(oodle2::newLZ_get_offsets_excesses(area.bits.data(), area.bits.data() + area.bits.size(),
                                                 area.offset_codes.data(), nullptr, 200, 0, &excess, 0,
                                                 offsets.data(), &length, 0, true, 0),
              1)
        << "long distances at " << ::testing::PrintToString(at);
    for (std::size_t i = 0; i < distances.size(); ++i)
      ASSERT_EQ(offsets[i], -std::int32_t(distances[i])) << "offset " << i;
  }
}

Bytes chunk_header(std::uint32_t v) { return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }

// Decodes one quantum of chunks straight through the Kraken quantum decoder
// (a stream's quantum must be smaller than its raw bytes; chunks need not be).
std::int64_t decode_chunks(const Bytes& chunks, Bytes& out) {
  std::vector<std::uint8_t> scratch(std::size_t(oodle2::newLZ_scratch_size(8, std::int64_t(out.size()))));
  return oodle2::newLZ_decode_quantum(out.data(), out.data() + out.size(), chunks.data(), std::int64_t(chunks.size()),
                                      chunks.data() + chunks.size(), 0, scratch.data(), std::int64_t(scratch.size()), 3);
}

// A Kraken stream of one block whose quantum is the given chunk bytes.
Bytes one_block(const Bytes& chunks) {
  Bytes out = block_header(DecodeType::Kraken, false, true);
  append(out, quantum_header(QuantumForm::Large, std::uint32_t(chunks.size())));
  append(out, chunks);
  return out;
}

Bytes pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(i * 13 + (i >> 7));
  return out;
}

TEST(KrakenFraming, StoredChunksAndTheirSplit) {
  // 200000 raw bytes: chunks of 131072 and 68928, both stored.
  const Bytes data = pattern(200000);
  Bytes chunks;
  append(chunks, chunk_header(0x800000 | 131072));
  append(chunks, std::span<const std::uint8_t>(data).subspan(0, 131072));
  append(chunks, chunk_header(0x800000 | 68928));
  append(chunks, std::span<const std::uint8_t>(data).subspan(131072));
  Bytes out(data.size());
  EXPECT_EQ(decode_chunks(chunks, out), std::int64_t(chunks.size()));
  EXPECT_EQ(out, data);
}

TEST(KrakenFraming, ChunkHeaderEdges) {
  LogCapture log;
  const Bytes data = pattern(64);
  Bytes out(64);
  Bytes ok = chunk_header(0x800040);
  append(ok, data);
  EXPECT_EQ(decode_chunks(ok, out), 67);
  EXPECT_EQ(out, data);
  Bytes typed = chunk_header(0x880040);
  append(typed, data);
  EXPECT_EQ(decode_chunks(typed, out), -1);
  // A phase-decoded chunk of 100 raw bytes.
  Bytes small = chunk_header(0x880020);
  small.resize(3 + 0x20, 0);
  Bytes out100(100);
  log.clear();
  EXPECT_EQ(decompress(one_block(small), out100.data(), 100), 0);
  EXPECT_EQ(log.lines().front(), "OODLE ERROR : corruption : chunk_len >= 128\n");
  // Excess header with both top bits set; a 12-byte chunk body.
  Bytes reserved = chunk_header(0x880000 | 20);
  append(reserved, pattern(8));
  reserved.push_back(0xC5);
  reserved.resize(3 + 20, 0);
  Bytes out200(200);
  log.clear();
  EXPECT_EQ(decompress(one_block(reserved), out200.data(), 200), 0);
  EXPECT_EQ(log.lines().front(), "OODLE ERROR : corruption : excess reserved flag bit nonzero\n");
  Bytes twelve = chunk_header(0x880000 | 12);
  twelve.resize(3 + 12, 0);
  log.clear();
  EXPECT_EQ(decompress(one_block(twelve), out200.data(), 200), 0);
  EXPECT_EQ(log.lines().front(), "OODLE ERROR : LZ corruption : DecodeOneQuantum fail!\n");
}

TEST(KrakenFraming, SingleArrayChunk) {
  Bytes data(3000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t("kraken"[i % 6] + (i % 97 == 0));
  const auto body = huff_body(data, huff_code_lengths(data), HuffDescription::Rice, false);
  ASSERT_TRUE(body.has_value());
  const std::uint64_t v = (std::uint64_t{2} << 36) | (std::uint64_t(data.size() - 1) << 18) | body->size();
  Bytes chunk = {std::uint8_t(v >> 32), std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
                 std::uint8_t(v)};
  append(chunk, *body);
  Bytes out(data.size());
  EXPECT_EQ(decompress(one_block(chunk), out.data(), std::int64_t(data.size())), std::int64_t(data.size()));
  EXPECT_EQ(out, data);
}

// Packets forced by hand: each decodes as its code says.
TEST(KrakenParse, ForcedPackets) {
  Bytes data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i % 8 == 0 ? 0x55 : i * 3);
  // From position 8: match of 2 at distance 8 (packet 0x00); then 4 literals,
  // a new offset with a match of 3 (packet 0xC7); then a match of 17 at the
  // recent offset (packet 0x3C with length value 3).
  for (std::size_t i = 8; i < 10; ++i) data[i] = data[i - 8];
  for (std::size_t i = 14; i < 17; ++i) data[i] = data[i - 12];
  for (std::size_t i = 17; i < 34; ++i) data[i] = data[i - 12];
  const std::vector<KrakenPacket> packets = {{0, 2, 0, 0}, {4, 3, 3, 12}, {0, 17, 0, 0}};
  for (bool sub : {false, true}) {
    KrakenOptions options;
    options.sub_literals = sub;
    options.allow_stored = false;
    const Bytes chunk = kraken_chunk_from_packets(data, 0, 0, data.size(), packets, options);
    Bytes out(data.size());
    EXPECT_EQ(decode_chunks(chunk, out), std::int64_t(chunk.size()));
    EXPECT_EQ(out, data);
  }
}

TEST(KrakenParse, WindowBoundary) {
  Bytes data(400);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t("abcdefgh"[(i * 7 + i / 9) % 8]);
  for (std::size_t i = 8; i < 12; ++i) data[i] = data[i - 8];
  Bytes out(400);
  KrakenOptions options;
  options.allow_stored = false;
  // At position 8 the window holds 8 bytes: distance 8 is accepted, 9 is not.
  Bytes good = kraken_chunk_from_packets(data, 0, 0, 400, {{0, 4, 3, 8}}, options);
  EXPECT_EQ(decode_chunks(good, out), std::int64_t(good.size()));
  EXPECT_EQ(out, data);
  Bytes bad = kraken_chunk_from_packets(data, 0, 0, 400, {{0, 4, 3, 9}}, options);
  EXPECT_EQ(decode_chunks(bad, out), -1);
}

enum class Kind { Text, Binary, Floats, Noise, Runs };

Bytes corpus(Kind kind, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n);
  static const char* const words[] = {"model ", "texture ", "wolf ", "the ", "archive ", "entity ", "\n", "mesh "};
  while (out.size() < n) {
    switch (kind) {
      case Kind::Text:
        for (const char* w = words[rng() % 8]; *w; ++w) out.push_back(std::uint8_t(*w));
        break;
      case Kind::Binary: {
        const std::uint32_t v = rng() % 64 < 60 ? rng() % 300 : rng();
        for (int b = 0; b < 4; ++b) out.push_back(std::uint8_t(v >> (8 * b)));
        break;
      }
      case Kind::Floats: {
        const float f = float(out.size() % 4096) * 0.25f + float(rng() % 4) * 0.001f;
        std::uint8_t b[4];
        std::memcpy(b, &f, 4);
        out.insert(out.end(), b, b + 4);
        break;
      }
      case Kind::Noise: out.push_back(std::uint8_t(rng())); break;
      case Kind::Runs: out.insert(out.end(), 1 + rng() % 600, std::uint8_t(rng() % 3)); break;
    }
  }
  out.resize(n);
  return out;
}

void expect_round_trip(const Bytes& data, const KrakenOptions& options, const char* what) {
  SCOPED_TRACE(what);
  const Bytes comp = kraken_stream(data, options);
  Bytes out(data.size() + 1, 0xA5);
  ASSERT_EQ(decompress(comp, out.data(), std::int64_t(data.size())), std::int64_t(data.size()));
  EXPECT_EQ(out.back(), 0xA5);
  out.pop_back();
  ASSERT_EQ(out, data);
}

TEST(KrakenRoundTrip, EncoderLadder) {
  LogCapture log;
  const Bytes text = corpus(Kind::Text, 100000, 1);
  const Bytes floats = corpus(Kind::Floats, 100000, 2);
  KrakenOptions o;
  o.matches = false;
  o.huffman_literals = false;
  expect_round_trip(text, o, "stored chunks");
  o.huffman_literals = true;
  expect_round_trip(text, o, "literal-only, Huffman literals");
  o.matches = true;
  expect_round_trip(corpus(Kind::Runs, 5000, 3), o, "matches at the initial distance and long lengths");
  for (int mode : {0, 1, 3, 128}) {
    o.offset_mode = mode;
    expect_round_trip(text, o, "offset modes");
  }
  o.offset_mode = 0;
  o.excess_header = true;
  expect_round_trip(corpus(Kind::Runs, 300000, 4), o, "excess header");
  o.excess_header = false;
  o.sub_literals = true;
  expect_round_trip(floats, o, "sub literals");
  o.huffman_packets = true;
  expect_round_trip(floats, o, "Huffman packets");
  o.sub_literals = false;
  o.reset_every_block = false;
  expect_round_trip(corpus(Kind::Binary, 700000, 5), o, "blocks without reset");
  o.reset_every_block = true;
  expect_round_trip(corpus(Kind::Noise, 300000, 6), o, "noise");
  for (std::size_t n : {1, 7, 8, 9, 127, 128, 129, 200, 4096}) expect_round_trip(corpus(Kind::Text, n, 7), o, "sizes");
  EXPECT_TRUE(log.lines().empty());
}

// Each array coding on its own, all of them with the per-chunk choice of
// offset mode and literal kind, and the offset codes coded as well.
TEST(KrakenRoundTrip, EveryArrayCodingAndPerChunkChoice) {
  using testkit::oodle::ArrayCoding;
  LogCapture log;
  const Bytes data[] = {corpus(Kind::Text, 200000, 11), corpus(Kind::Runs, 200000, 12),
                        corpus(Kind::Binary, 200000, 13)};
  const std::vector<ArrayCoding> all = {ArrayCoding::HuffRice,       ArrayCoding::HuffGamma, ArrayCoding::HuffSparse,
                                        ArrayCoding::HuffSixStreams, ArrayCoding::Tans,      ArrayCoding::Rle,
                                        ArrayCoding::MultiHalves};
  for (const Bytes& d : data) {
    for (ArrayCoding c : all) {
      KrakenOptions o;
      o.array_codings = {c};
      o.allow_stored = false;
      expect_round_trip(d, o, "one coding");
    }
    KrakenOptions o;
    o.array_codings = all;
    o.best_offset_mode = o.best_literals = true;
    expect_round_trip(d, o, "all codings, per-chunk choice");
    // Every chunk takes the smallest candidate: never larger than the plain Huffman stream.
    EXPECT_LE(kraken_stream(d, o).size(), kraken_stream(d).size());
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(KrakenRoundTrip, CompressesText) {
  const Bytes text = corpus(Kind::Text, 300000, 9);
  EXPECT_LT(kraken_stream(text).size(), text.size() / 3);
}

}  // namespace

namespace {

// The parse loop on hand-made arrays (the record phase 1 would fill).
struct ParseFixture {
  Bytes out = Bytes(64, 0);
  Bytes packets, literals;
  std::vector<std::int32_t> offsets;
  std::vector<std::uint32_t> excesses = std::vector<std::uint32_t>(16 + 16, 0);  // room for the guard values
  std::size_t excess_count = 0;

  bool run(std::size_t parse_from = 8) {
    oodle2::newLZ_chunk_arrays a{};
    a.chunk_ptr = out.data();
    std::vector<std::int32_t> padded = offsets;
    padded.push_back(oodle2::kNewLZGuardSlot);  // the loop may read the slot after the last offset
    a.offsets = padded.data();
    a.offsets_count = std::int64_t(offsets.size());
    // Past the lengths the loop finds what phase 1 leaves there.
    std::vector<std::uint32_t> guarded = excesses;
    std::fill(guarded.begin() + std::ptrdiff_t(excess_count), guarded.end(),
              static_cast<std::uint32_t>(oodle2::kNewLZGuardSlot));
    a.excesses = guarded.data();
    a.excesses_count = std::int64_t(excess_count);
    a.packets = packets.data();
    a.packets_count = std::int64_t(packets.size());
    a.literals = literals.data();
    a.literals_count = std::int64_t(literals.size());
    return oodle2::newLZ_parse_loop(&a, out.data() + parse_from, out.data(), out.data() + out.size(), out.data(),
                                    false);
  }
};

TEST(KrakenParse, PacketCodesAndLeftovers) {
  // 0x00: no literals, match of 2 at distance 8; then 54 final literals.
  ParseFixture f;
  for (int i = 0; i < 8; ++i) f.out[std::size_t(i)] = std::uint8_t(0x10 + i);
  f.packets = {0x00};
  f.literals = Bytes(54, 0x77);
  ASSERT_TRUE(f.run());
  EXPECT_EQ(f.out[8], 0x10);
  EXPECT_EQ(f.out[9], 0x11);
  EXPECT_EQ(f.out[10], 0x77);
  // 0xC7: literal run from a length value (3), match code 1 (length 3), new offset.
  ParseFixture g;
  g.packets = {0xC7};
  g.literals = Bytes(3 + 50, 0x41);
  g.offsets = {-8};
  g.excesses[0] = 3;
  g.excess_count = 1;
  ASSERT_TRUE(g.run());
  // 0x3C: match code 15 at recent offset 0, length value 3 + 14 = 17.
  ParseFixture h;
  h.packets = {0x3C};
  h.literals = Bytes(64 - 8 - 17, 0x42);
  h.excesses[0] = 3;
  h.excess_count = 1;
  ASSERT_TRUE(h.run());
  // One offset or one length value left over fails.
  ParseFixture extra_offset = f;
  extra_offset.offsets = {-8};
  EXPECT_FALSE(extra_offset.run());
  ParseFixture extra_length = f;
  extra_length.excess_count = 1;
  EXPECT_FALSE(extra_length.run());
  // A packet that needs one more length value or one more offset fails.
  ParseFixture missing_length = h;
  missing_length.excess_count = 0;
  EXPECT_FALSE(missing_length.run());
  ParseFixture missing_run = g;
  missing_run.excess_count = 0;
  EXPECT_FALSE(missing_run.run());
  ParseFixture missing_offset = g;
  missing_offset.offsets.clear();
  EXPECT_FALSE(missing_offset.run());
  // After 3 literals the match starts 11 bytes into the window: distance 11
  // reaches its first byte, 12 one byte before it.
  ParseFixture edge = g;
  edge.offsets = {-11};
  EXPECT_TRUE(edge.run());
  ParseFixture far = g;
  far.offsets = {-12};
  EXPECT_FALSE(far.run());
  // Literals one short of the chunk end.
  ParseFixture short_lits = f;
  short_lits.literals.pop_back();
  EXPECT_FALSE(short_lits.run());
}

TEST(OffsetStreams, HostileValuesFailCleanly) {
  std::int32_t offset = 0;
  std::uint32_t length = 0;
  const std::uint8_t excess = 0;
  // Mode 128, code 0xD7 (26 extra bits, all ones): d x 128 is far above 2^31.
  const Bytes ones = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x80});
  const std::uint8_t big_code = 0xD7, low = 0xFF;
  EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(ones.data(), ones.data() + ones.size(), &big_code, &low, 1, 128,
                                               &excess, 0, &offset, &length, 0, false, 0),
            -1);
  // An excess count code with 19 leading zeros.
  const Bytes zeros = bytes({0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(zeros.data(), zeros.data() + zeros.size(), nullptr, nullptr, 0, 0,
                                               &excess, 0, &offset, &length, 0, false, 0),
            -1);
  // Codes 0xFE and 0xD8 are invalid in their modes.
  const Bytes two = bytes({0x00, 0x80});
  const std::uint8_t fe = 0xFE, d8 = 0xD8;
  EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(two.data(), two.data() + 2, &fe, nullptr, 1, 0, &excess, 0, &offset,
                                               &length, 0, false, 0),
            -1);
  EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(two.data(), two.data() + 2, &d8, nullptr, 1, 1, &excess, 0, &offset,
                                               &length, 0, false, 0),
            -1);
  // Six codes 1 (no extra bits: (8 + 1) - 8, distance 1 each) behind a bit
  // area of one byte (no excess values) decode; with 0xD8 put anywhere among
  // them they fail.
  const Bytes one = bytes({0x80});
  for (std::size_t at = 0; at <= 6; ++at) {
    std::uint8_t codes[6] = {1, 1, 1, 1, 1, 1};
    if (at < 6) codes[at] = 0xD8;
    std::int32_t offsets[7] = {};
    EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(one.data(), one.data() + 1, codes, nullptr, 6, 1, &excess, 0, offsets,
                                                 &length, 0, false, 0),
              at < 6 ? -1 : 1)
        << "at " << at;
    if (at == 6) {
      EXPECT_EQ(offsets[0], -1);
      EXPECT_EQ(offsets[5], -1);
    }
  }
  // The same among 200 codes of a long bit area, in either stream, near the
  // start, the middle and the end, codes 0xD8 and 0xFF: each replaces a code
  // of no extra bits (distance 5, or 5 x 24 + 3), so that only the code's
  // own test can fail the area; with the valid code it decodes.
  std::mt19937 rng(11);
  for (int mode : {1, 24}) {
    for (std::size_t at : {0, 1, 2, 3, 101, 198, 199}) {
      std::vector<std::uint32_t> distances(200);
      for (auto& d : distances) d = 8 + rng() % 0x7FFFF;
      distances[at] = mode == 1 ? 5 : 5 * 24 + 3;
      const KrakenBitArea area = kraken_bit_area(distances, mode, {}, true);
      ASSERT_EQ(area.offset_codes[at], 5);
      for (int bad : {-1, 0xD8, 0xFF}) {
        Bytes codes = area.offset_codes;
        if (bad >= 0) codes[at] = std::uint8_t(bad);
        std::vector<std::int32_t> offsets(distances.size());
        EXPECT_EQ(oodle2::newLZ_get_offsets_excesses(area.bits.data(), area.bits.data() + area.bits.size(),
                                                     codes.data(), area.low_bytes.data(), 200, mode, &excess, 0,
                                                     offsets.data(), &length, 0, true, 0),
                  bad >= 0 ? -1 : 1)
            << "mode " << mode << " at " << at << " code " << bad;
        if (bad < 0) {
          EXPECT_EQ(offsets[at], -std::int32_t(distances[at]));
        }
      }
    }
  }
}

}  // namespace

namespace {

TEST(KrakenRoundTrip, PhasesInSeparateCalls) {
  // Phase 1 over one block (two chunks), then phase 2, in caller memory that
  // keeps every chunk's arrays between the calls.
  const Bytes data = corpus(Kind::Text, 250000, 11);
  const Bytes comp = kraken_stream(data);
  std::vector<std::uint8_t> memory(900000);
  Bytes out(data.size());
  for (std::int32_t phase : {1, 2}) {
    ASSERT_EQ(OodleLZ_Decompress(comp.data(), std::int64_t(comp.size()), out.data(), std::int64_t(out.size()), 0, 0, 0,
                                 nullptr, 0, nullptr, nullptr, memory.data(), std::int64_t(memory.size()), phase),
              std::int64_t(data.size()))
        << phase;
  }
  EXPECT_EQ(out, data);
}

}  // namespace

namespace {

TEST(KrakenQuantum, SeparatePhasesKeepOneScratchRegionPerChunk) {
  // A full quantum of two phase-decoded chunks, the second matching into the
  // first. Phase 1 of both chunks runs before phase 2 of either, so each
  // chunk's record and arrays need their own region of scratch.
  LogCapture log;
  const Bytes data = corpus(Kind::Text, 2 * 0x20000, 21);
  KrakenOptions coded;
  coded.allow_stored = false;
  Bytes quantum = kraken_chunk(data, 0, 0, 0x20000, coded);
  append(quantum, kraken_chunk(data, 0, 0x20000, data.size(), coded));
  const std::int64_t need = oodle2::newLZ_scratch_size(OodleLZ_Compressor_Kraken, 0x20000);
  const std::int64_t region = (need + 15) & ~std::int64_t{15};
  std::vector<std::uint8_t> scratch(std::size_t(region + need), 0);
  auto run = [&](Bytes& out, std::int64_t scratch_size, std::int32_t phase) {
    return oodle2::newLZ_decode_quantum(out.data(), out.data() + out.size(), quantum.data(),
                                        std::int64_t(quantum.size()), quantum.data() + quantum.size(), 0,
                                        scratch.data(), scratch_size, phase);
  };

  // Both phases in one call reuse one region.
  Bytes whole(data.size());
  EXPECT_EQ(run(whole, need, 3), std::int64_t(quantum.size()));
  EXPECT_EQ(whole, data);

  // Phase 2 alone finds no record for the first chunk.
  std::fill(scratch.begin(), scratch.end(), 0);
  Bytes out(data.size());
  EXPECT_EQ(run(out, std::int64_t(scratch.size()), 2), -1);

  // Phase 1 alone: the second chunk needs a second region.
  log.clear();
  EXPECT_EQ(run(out, region + need - 1, 1), -1);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("OODLE ERROR : decoder scratch too small\n"));

  out.assign(data.size(), 0);
  EXPECT_EQ(run(out, std::int64_t(scratch.size()), 1), std::int64_t(quantum.size()));
  EXPECT_EQ(run(out, std::int64_t(scratch.size()), 2), std::int64_t(quantum.size()));
  EXPECT_EQ(out, data);
}

// The memory a thread keeps is given back when it ends; a decoding that
// runs after that on the ending thread (from a call registered before the
// thread's first decoding, so run after the give-back) takes memory of its
// own and no longer finds the block given back.
TEST(KrakenRoundTrip, DecodingAtThreadEndAfterItsMemoryWasGivenBack) {
  struct Late {
    Bytes data, comp, out;
    std::int64_t result = -1;
    bool kept_offered = true;
  };
  Late late;
  late.data = corpus(Kind::Text, 2000, 6);
  late.comp = kraken_stream(late.data, KrakenOptions{});
  std::thread([&late] {
    platform::at_thread_end(
        [](void* user) {
          auto* at_end = static_cast<Late*>(user);
          at_end->kept_offered = oodle2::acquire_thread_decoder_memory(1000) != nullptr;
          at_end->out.assign(at_end->data.size(), 0);
          at_end->result = decompress(at_end->comp, at_end->out.data(), std::int64_t(at_end->data.size()));
        },
        &late);
    Bytes out(late.data.size());
    EXPECT_EQ(decompress(late.comp, out.data(), std::int64_t(out.size())), std::int64_t(late.data.size()));
  }).join();
  EXPECT_FALSE(late.kept_offered);
  EXPECT_EQ(late.result, std::int64_t(late.data.size()));
  EXPECT_EQ(late.out, late.data);
}

// Decoder memory that a thread keeps between calls is not shared with a
// decoding started from a progress callback of another on the same thread:
// the outer decoding's state and scratch stay intact.
TEST(KrakenRoundTrip, DecodingFromAnotherDecodingsProgressCallback) {
  struct Nested {
    Bytes data, comp, out;
    std::int64_t result = -1;
    int calls = 0;
  };
  Nested inner;
  inner.data = corpus(Kind::Text, 2000, 4);
  inner.comp = kraken_stream(inner.data, KrakenOptions{});
  const Bytes data = corpus(Kind::Text, 3000, 3);
  const Bytes comp = kraken_stream(data, KrakenOptions{});
  OodleDecompressCallback* callback = [](void* user, const std::uint8_t*, std::int64_t, const std::uint8_t*,
                                         std::int64_t, std::int64_t, std::int64_t) {
    auto* nested = static_cast<Nested*>(user);
    ++nested->calls;
    nested->out.assign(nested->data.size(), 0);
    nested->result = decompress(nested->comp, nested->out.data(), std::int64_t(nested->data.size()));
    return 0;
  };
  for (int round = 0; round < 2; ++round) {
    Bytes out(data.size());
    EXPECT_EQ(OodleLZ_Decompress(comp.data(), std::int64_t(comp.size()), out.data(), std::int64_t(out.size()), 0, 0, 0,
                                 nullptr, 0, callback, &inner, nullptr, 0, 3),
              std::int64_t(data.size()));
    EXPECT_EQ(out, data);
    EXPECT_EQ(inner.result, std::int64_t(inner.data.size()));
    EXPECT_EQ(inner.out, inner.data);
  }
  EXPECT_EQ(inner.calls, 2);
}

}  // namespace
