// Leviathan: phase-1 limits of a chunk's streams, the parse loop's checks on
// hand-built records, and round trips of streams from the test encoder for
// every chunk type and packet layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>

#include "oodle2/internal/newlzhc.h"
#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle2/internal/quantum_decoders.h"
#include "oodle_test_support.hpp"
#include "testkit/oodle/array_writer.hpp"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/leviathan_writer.hpp"
#include "testkit/oodle/mixed_writer.hpp"

namespace {

using namespace testkit::oodle;
using oodle_test::bytes;
using oodle_test::decompress;
using oodle_test::LogCapture;
using ::testing::ElementsAre;

constexpr auto kAllTypes = {LeviathanType::Sub,     LeviathanType::Raw, LeviathanType::LamSub,
                            LeviathanType::SubAnd3, LeviathanType::O1,  LeviathanType::SubAndF};

// Text-like bytes with repeats near and far, and (unless words_only)
// stretches of noise.
Bytes sample(std::size_t n, std::uint32_t seed, bool words_only = false) {
  std::mt19937 rng(seed);
  static const char* words[] = {"model ", "texture ", "anim ", "sound ", "world ", "decl ", "md6 ", "0x1F2E "};
  Bytes out;
  while (out.size() < n) {
    const auto r = rng() % 16;
    if (r < 10 || words_only) {
      const char* w = words[rng() % 8];
      out.insert(out.end(), w, w + std::strlen(w));
    } else if (r < 13 && out.size() > 300) {
      const std::size_t d = 8 + rng() % 290, len = 4 + rng() % 40;
      for (std::size_t i = 0; i < len; ++i) out.push_back(out[out.size() - d]);
    } else {
      for (int i = 0; i < 5; ++i) out.push_back(std::uint8_t(rng()));
    }
  }
  out.resize(n);
  return out;
}

// A stream of one Leviathan block holding the given chunk bytes.
Bytes leviathan_block(const Bytes& quantum) {
  Bytes out = block_header(DecodeType::Leviathan, false, true);
  append(out, quantum_header(QuantumForm::Large, std::uint32_t(quantum.size())));
  append(out, quantum);
  return out;
}

Bytes chunk(int type, const Bytes& body) {
  const std::uint32_t v = 0x800000u | (std::uint32_t(type) << 19) | std::uint32_t(body.size());
  Bytes out = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  append(out, body);
  return out;
}

// Decodes a stream of raw_len bytes; the bytes on success.
std::optional<Bytes> decode(const Bytes& stream, std::size_t raw_len) {
  Bytes out(raw_len);
  if (decompress(stream, out.data(), std::int64_t(raw_len)) != std::int64_t(raw_len)) return std::nullopt;
  return out;
}

// Expects the chunk that `packets` code over `data` to decode to `data`, in
// each literal type given and each packet layout (four or eight arrays).
void expect_packets_decode(const Bytes& data, const std::vector<LeviathanPacket>& packets,
                           std::initializer_list<LeviathanType> types, std::initializer_list<bool> layouts) {
  for (const LeviathanType type : types) {
    for (const bool eight : layouts) {
      const LeviathanOptions opt{.type = type, .eight_packet_arrays = eight, .allow_stored = false};
      EXPECT_EQ(decode(leviathan_block(leviathan_chunk_from_packets(data, 0, 0, data.size(), packets, opt)), data.size()),
                data)
          << int(type) << eight;
    }
  }
}

// Phase 1 on a chunk body, with the scratch the quantum decoder gives it.
struct Phase1 {
  std::vector<std::uint8_t> scratch;
  oodle2::newLZHC_chunk_arrays arrays{};
  Bytes out;

  int run(int type, const Bytes& body, std::size_t n, std::int64_t pos = 0x20000) {
    scratch.assign(std::size_t(oodle2::newLZ_scratch_size(13, std::int64_t(n))), 0);
    out.assign(n, 0);
    arrays = {};
    return oodle2::newLZHC_decode_chunk_phase1(type, body.data(), body.data() + body.size(), out.data(),
                                               std::int64_t(n), pos, scratch.data() + oodle2::kLeviathanRecordSize,
                                               scratch.data() + scratch.size(), &arrays);
  }
};

// The streams of a chunk without matches: empty offset and excess arrays,
// 128 literals 'X' (RLE), the given packet part and the bit area 80.
Bytes literal_body(const Bytes& literals = bytes({0xB1, 0xF8, 0x01, 'X'}), const Bytes& packets = bytes({0, 0, 0})) {
  Bytes body = bytes({0x00, 0x00, 0x00, 0x80, 0x00});
  append(body, literals);
  append(body, packets);
  body.push_back(0x80);
  return body;
}

TEST(LeviathanPhase1, BodyLengthAndChunkTypes) {
  LogCapture log;
  Phase1 p;
  const Bytes body = literal_body();
  ASSERT_EQ(body.size(), 13u);
  EXPECT_EQ(p.run(1, body, 128), 1);
  EXPECT_EQ(p.arrays.packets_count, 0);
  EXPECT_EQ(p.run(1, Bytes(body.begin(), body.end() - 1), 128), -1);
  for (int type = 6; type < 16; ++type) {
    EXPECT_EQ(p.run(type, body, 128), -1) << type;
    EXPECT_EQ(oodle2::newLZHC_decode_chunk_phase2(type, p.out.data(), 128, 0x20000, &p.arrays), -1) << type;
  }
  EXPECT_TRUE(log.lines().empty());

  // Through the whole decoder: at the window start the body adds 8 raw bytes.
  Bytes with_start = bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
  append(with_start, literal_body());
  Bytes expected(128, 'X');
  std::memcpy(expected.data(), "abcdefgh", 8);
  EXPECT_EQ(decode(leviathan_block(chunk(1, with_start)), 128), expected);
  EXPECT_EQ(decode(leviathan_block(chunk(1, Bytes(with_start.begin(), with_start.begin() + 20))), 128), std::nullopt);
  EXPECT_EQ(decode(leviathan_block(chunk(6, with_start)), 128), std::nullopt);
}

TEST(LeviathanPhase1, PacketArrayCount) {
  LogCapture log;
  Phase1 p;
  Bytes eight = bytes({0x83, 0x80});
  for (int i = 0; i < 8; ++i) append(eight, bytes({0x80, 0x00}));
  EXPECT_EQ(p.run(1, literal_body(bytes({0xB1, 0xF8, 0x01, 'X'}), eight), 128), 1);
  EXPECT_EQ(p.arrays.packets, nullptr);
  EXPECT_TRUE(log.lines().empty());
  for (int marker : {0x80, 0x82, 0x84, 0xFF}) {
    log.clear();
    Bytes bad = eight;
    bad[0] = std::uint8_t(marker);
    EXPECT_EQ(p.run(1, literal_body(bytes({0xB1, 0xF8, 0x01, 'X'}), bad), 128), -1) << marker;
    EXPECT_THAT(log.lines(), ElementsAre("OODLE ERROR : corruption : num_packets_arrays == (1<<3)\n")) << marker;
  }
  log.clear();
  Bytes no_packets = bytes({0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80});
  no_packets.insert(no_packets.end(), 128, 'X');  // the body ends after the literals
  EXPECT_EQ(p.run(1, no_packets, 128), -1);
  EXPECT_THAT(log.lines(), ElementsAre("OODLE ERROR : corruption : comp_ptr < chunk_comp_end\n"));
}

TEST(LeviathanPhase1, ArrayCapacities) {
  const std::size_t n = 300;
  Phase1 p;
  auto long_raw = [](std::size_t len, std::uint8_t fill) {
    Bytes out = {0, std::uint8_t(len >> 8), std::uint8_t(len)};
    out.insert(out.end(), len, fill);
    return out;
  };
  // Literals: n accepted, n + 1 refused, for one array and for a multi-array.
  for (std::size_t total : {n, n + 1}) {
    const bool fits = total == n;
    Bytes lits = long_raw(total, 'x');
    EXPECT_EQ(p.run(1, literal_body(lits), n), fits ? 1 : -1) << total;
    Bytes multi = bytes({0x80});
    append(multi, long_raw(total - 1, 'x'));
    append(multi, long_raw(1, 'y'));
    EXPECT_EQ(p.run(2, literal_body(multi), n), fits ? 1 : -1) << total;
  }
  // Packets: n / 2 accepted, one more refused (single and eight arrays).
  for (std::size_t total : {n / 2, n / 2 + 1}) {
    const int expected = total == n / 2 ? 1 : -1;
    EXPECT_EQ(p.run(1, literal_body(bytes({0xB1, 0xF8, 0x01, 'X'}), long_raw(total, 0)), n), expected) << total;
    Bytes eight = bytes({0x83, 0x80});
    append(eight, long_raw(total - 7, 0));
    for (int i = 1; i < 8; ++i) append(eight, long_raw(1, 0));
    EXPECT_EQ(p.run(1, literal_body(bytes({0xB1, 0xF8, 0x01, 'X'}), eight), n), expected) << total;
  }
  // Offsets: at most n / 3; excess bytes: at most n / 5.
  for (std::size_t count : {n / 3, n / 3 + 1}) {
    const KrakenBitArea area = kraken_bit_area(std::vector<std::uint32_t>(count, 8), 0, {}, false);
    Bytes body = long_raw(count, 0x00);
    append(body, bytes({0x80, 0x00, 0x00, 0x00, 0x00}));  // excess, then empty literals
    append(body, bytes({0, 0, 0}));
    append(body, area.bits);
    EXPECT_EQ(p.run(1, body, n), count == n / 3 ? 1 : -1) << count;
  }
  for (std::size_t count : {n / 5, n / 5 + 1}) {
    Bytes body = bytes({0x00, 0x00, 0x00});
    append(body, long_raw(count, 7));
    append(body, bytes({0x80, 0x00, 0x00, 0x00, 0x00, 0x80}));
    EXPECT_EQ(p.run(1, body, n), count == n / 5 ? 1 : -1) << count;
    if (count == n / 5) {
      EXPECT_EQ(p.arrays.excesses[0], 10u);
    }
  }
  // Offset modes: 0x80 one array, 0x81 two of equal length.
  const KrakenBitArea one = kraken_bit_area({9, 300}, 1, {}, false);
  Bytes body = bytes({0x80});
  append(body, raw_array(one.offset_codes));
  append(body, bytes({0x80, 0x00, 0x80, 0x00, 0, 0, 0}));
  append(body, one.bits);
  ASSERT_EQ(p.run(1, body, n), 1);
  EXPECT_EQ(p.arrays.offsets[0], -9);
  EXPECT_EQ(p.arrays.offsets[1], -300);
  const KrakenBitArea two = kraken_bit_area({9, 300}, 2, {}, false);
  body = bytes({0x81});
  append(body, raw_array(two.offset_codes));
  append(body, raw_array(two.low_bytes));
  append(body, bytes({0x80, 0x00, 0x80, 0x00, 0, 0, 0}));
  append(body, two.bits);
  ASSERT_EQ(p.run(1, body, n), 1);
  EXPECT_EQ(p.arrays.offsets[0], -9);
  EXPECT_EQ(p.arrays.offsets[1], -300);
}

// A hand-built record for the parse loop, its arrays inside one scratch.
struct Record {
  std::vector<std::uint8_t> scratch = std::vector<std::uint8_t>(4096, 0);
  oodle2::newLZHC_chunk_arrays a{};
  std::size_t used = 0;

  template <typename T>
  T* place(const std::vector<T>& values) {
    used = (used + 15) & ~std::size_t{15};
    T* p = reinterpret_cast<T*>(scratch.data() + used);
    if (!values.empty()) std::memcpy(p, values.data(), values.size() * sizeof(T));
    used += values.size() * sizeof(T) + 16;
    return p;
  }
  Record(const Bytes& packets, const std::vector<std::int32_t>& offsets, const std::vector<std::uint32_t>& excesses,
         const Bytes& literals) {
    a.offsets = place(offsets);
    a.offsets_count = std::int64_t(offsets.size());
    a.excesses = place(excesses);
    a.excesses_count = std::int64_t(excesses.size());
    const std::uint8_t* lits = place(literals);
    for (auto& l : a.literals) l = lits;
    for (auto& e : a.literals_end) e = lits + literals.size();
    a.packets = place(packets);
    a.packets_count = std::int64_t(packets.size());
    a.scratch_end = scratch.data() + scratch.size();
  }
};

// Runs the parse loop over a 200-byte chunk that follows 16 bytes of window.
struct Parse {
  Bytes out = Bytes(216, 0);
  bool run(int type, const Record& r) {
    for (int i = 0; i < 16; ++i) out[std::size_t(i)] = std::uint8_t(0x10 * i);
    return oodle2::newLZHC_parse_loop(type, &r.a, out.data() + 16, out.data() + 16, out.data() + 216, out.data());
  }
};

std::uint8_t packet(int offset_index, int lrl_field, int ml_code) {
  return std::uint8_t(offset_index << 5 | lrl_field << 3 | ml_code);
}

TEST(LeviathanParse, EndChecksAndTexts) {
  LogCapture log;
  Parse parse;
  const Bytes lits(256, 'L');
  // One packet: 1 literal, match of 2 at distance 8; then 197 trailing literals.
  Record ok(bytes({packet(0, 1, 0)}), {}, {}, lits);
  EXPECT_TRUE(parse.run(1, ok));
  EXPECT_EQ(parse.out[16], 'L');
  EXPECT_EQ(parse.out[17], parse.out[9]);
  EXPECT_EQ(parse.out[18], parse.out[10]);
  EXPECT_EQ(parse.out[19], 'L');

  struct Case {
    int type;
    Bytes packets;
    std::vector<std::int32_t> offsets;
    std::vector<std::uint32_t> excesses;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1, bytes({packet(0, 1, 0)}), {-9}, {}, "OODLE ERROR : corruption : offsets_ptr == offsets_end\n"},
      {1, bytes({packet(0, 1, 0)}), {}, {5}, "OODLE ERROR : corruption : excesses_ptr == excesses_end_ptr\n"},
      {1, bytes({packet(0, 0, 7)}), {}, {}, "OODLE ERROR : corruption : excesses_end_ptr > excesses_ptr\n"},
      {1, bytes({packet(7, 0, 0)}), {-17}, {}, "OODLE ERROR : corruption : (UINTa)neg_offset >= (UINTa) (window_base - to_ptr)\n"},
      {1, bytes({packet(7, 0, 0)}), {0}, {}, "OODLE ERROR : corruption : (UINTa)neg_offset >= (UINTa) (window_base - to_ptr)\n"},
      // A run length of 0 from an excess value.
      {4, bytes({packet(0, 3, 0)}), {}, {0}, "OODLE ERROR : corruption : lrl > 0\n"},
      {2, bytes({packet(0, 3, 0)}), {}, {0}, "OODLE ERROR : corruption : lrl >= 0\n"},
      // Runs longer than the room before match_zone_end (200 - 16 = 184).
      {1, bytes({packet(0, 3, 0)}), {}, {185}, "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= (lrl)\n"},
      {1, bytes({packet(0, 3, 7), packet(0, 1, 0)}), {}, {170, 9},
       "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= lrl\n"},
      {5, bytes({packet(0, 3, 7), packet(0, 0, 0)}), {}, {170, 10},
       "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= 0\n"},
      {3, bytes({packet(0, 3, 7), packet(0, 0, 0)}), {}, {170, 10},
       "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= lrl\n"},
      // A long match of 177 + 6 from position 10: one byte past match_end (192).
      {1, bytes({packet(0, 3, 7)}), {}, {10, 177}, "OODLE ERROR : corruption : (UINTa)(match_end - to_ptr) >= ml\n"},
  };
  for (const Case& c : cases) {
    log.clear();
    Record r(c.packets, c.offsets, c.excesses, lits);
    EXPECT_FALSE(parse.run(c.type, r)) << c.text;
    EXPECT_THAT(log.lines(), ElementsAre(c.text));
  }
  // One literal fewer than the chunk takes: the last one would come from
  // past the array.
  log.clear();
  Record short_literals(bytes({packet(0, 1, 0)}), {}, {}, Bytes(197, 'L'));
  EXPECT_FALSE(parse.run(1, short_literals));
  EXPECT_THAT(log.lines(), ElementsAre("OODLE ERROR : corruption : literals_ptr <= literals_end\n"));
  // The same long match one byte shorter ends exactly at match_end.
  log.clear();
  Record fits(bytes({packet(0, 3, 7)}), {}, {10, 176}, lits);
  EXPECT_TRUE(parse.run(1, fits));
  EXPECT_TRUE(log.lines().empty());
  // raw, sub, suband3 and subandf take a run of 0 from an excess value as empty.
  for (int type : {0, 1, 3, 5}) {
    Record r(bytes({packet(0, 3, 0)}), {}, {0}, lits);
    EXPECT_TRUE(parse.run(type, r)) << type;
  }
}

// Eight packet arrays over the bytes {packet, 0x00}: the first packet (one
// literal, a match of 2) comes from array 0 and the second, at position 3,
// from array 3. Laid out as arrays 0 and 3 of one byte each the chunk
// decodes; with array 0 holding both bytes and array 3 empty, the same
// second packet lies past array 3's end and the chunk is refused.
TEST(LeviathanParse, PacketArrayReadPastItsEnd) {
  LogCapture log;
  Parse parse;
  const Bytes lits(256, 'L');
  // Each array's start and end in the two bytes.
  constexpr int kWithin[8][2] = {{0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}};
  constexpr int kPast[8][2] = {{0, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}};
  for (const bool within : {true, false}) {
    log.clear();
    Record r(bytes({packet(0, 1, 0), 0x00}), {}, {}, lits);
    const std::uint8_t* const b = r.a.packets;
    r.a.packets = nullptr;
    for (int i = 0; i < 8; ++i) {
      const int(&bounds)[2] = within ? kWithin[i] : kPast[i];
      r.a.packets_arrays[i] = b + bounds[0];
      r.a.packets_arrays_end[i] = b + bounds[1];
    }
    EXPECT_EQ(parse.run(1, r), within) << within;
    if (within) {
      EXPECT_THAT(log.lines(), ElementsAre());
      EXPECT_EQ(parse.out[19], parse.out[11]);  // the second match, 8 back
    } else {
      EXPECT_THAT(log.lines(), ElementsAre("OODLE ERROR : corruption : packets_ptr <= packets_end\n"));
    }
  }
}

std::vector<LeviathanPacket> at_distance_8(int index, std::size_t literals) {
  return {{std::uint32_t(literals), 4, index, 0}};
}

TEST(LeviathanParse, EdgesThroughTheDecoder) {
  LogCapture log;
  // Four letters: every literal mode's arrays code well below the raw size.
  std::mt19937 rng(3);
  Bytes data(2000);
  for (auto& b : data) b = std::uint8_t('a' + rng() % 4);
  for (int i = 8; i < 20; ++i) data[std::size_t(i)] = data[std::size_t(i - 8)];
  for (const LeviathanType type : kAllTypes) {
    for (bool eight : {false, true}) {
      LeviathanOptions opt{.type = type, .eight_packet_arrays = eight, .allow_stored = false};
      // Every recent offset starts at distance 8.
      for (int index = 0; index < 7; ++index)
        EXPECT_EQ(decode(leviathan_block(leviathan_chunk_from_packets(data, 0, 0, 2000, at_distance_8(index, 0), opt)), 2000),
                  data)
            << int(type) << eight << index;
      // A run starting at position 13 takes its packet from array 5.
      const std::vector<LeviathanPacket> two = {{0, 5, 0, 0}, {2, 4, 7, 8}};
      EXPECT_EQ(decode(leviathan_block(leviathan_chunk_from_packets(data, 0, 0, 2000, two, opt)), 2000), data);
    }
  }
  EXPECT_THAT(log.lines(), ElementsAre());

  // The window boundary: a source at the window start decodes, one byte
  // earlier fails.
  Bytes periodic = sample(400, 4, true);
  std::memcpy(periodic.data() + 10, periodic.data(), 6);
  LeviathanOptions raw{.allow_stored = false};
  EXPECT_EQ(decode(leviathan_block(leviathan_chunk_from_packets(periodic, 0, 0, 400, {{2, 6, 7, 10}}, raw)), 400), periodic);
  EXPECT_EQ(decode(leviathan_block(leviathan_chunk_from_packets(periodic, 0, 0, 400, {{2, 6, 7, 11}}, raw)), 400),
            std::nullopt);
  EXPECT_THAT(log.lines(),
              ::testing::Contains("OODLE ERROR : corruption : (UINTa)neg_offset >= (UINTa) (window_base - to_ptr)\n"));

  // A long match ending at match_end (chunk end - 8) decodes; one longer fails.
  Bytes run(400, 0);
  for (std::size_t i = 0; i < 8; ++i) run[i] = std::uint8_t(i + 1);
  for (std::size_t i = 8; i < 400; ++i) run[i] = run[i - 8];
  EXPECT_EQ(decode(leviathan_block(leviathan_chunk_from_packets(run, 0, 0, 400, {{0, 384, 0, 0}}, raw)), 400), run);
  log.clear();
  EXPECT_EQ(decode(leviathan_block(leviathan_chunk_from_packets(run, 0, 0, 400, {{0, 385, 0, 0}}, raw)), 400), std::nullopt);
  EXPECT_THAT(log.lines(), ::testing::Contains("OODLE ERROR : corruption : (UINTa)(match_end - to_ptr) >= ml\n"));
}

// Short literal runs (empty ones included) next to matches at distances of
// 8 to 33 bytes and of lengths around the 16- and 32-byte steps, in every
// literal mode and packet layout: bytes written past a run or a match must
// be overwritten before anything reads them.
TEST(LeviathanParse, ShortRunsAndNearMatches) {
  std::mt19937 rng(11);
  Bytes data(8);
  for (auto& b : data) b = std::uint8_t(rng());
  std::vector<LeviathanPacket> packets;
  const std::uint32_t runs[] = {0, 1, 2, 0, 3, 1, 0, 2, 5, 0, 17, 1, 24, 2, 0, 33};
  const std::uint32_t lengths[] = {2, 3, 16, 17, 8, 31, 32, 33, 15, 2, 40, 4};
  const std::uint32_t distances[] = {8, 9, 15, 16, 17, 31, 32, 33, 12, 100};
  std::uint32_t last = 8;
  for (std::size_t i = 0; i < 160; ++i) {
    const std::uint32_t lrl = runs[i % std::size(runs)], ml = lengths[i % std::size(lengths)];
    // Every third packet reuses the last distance.
    const bool reuse = i % 3 == 2;
    const std::uint32_t distance = reuse ? last : distances[i % std::size(distances)];
    for (std::uint32_t k = 0; k < lrl; ++k) data.push_back(std::uint8_t("abcdxyz\x80\xF0"[rng() % 9]));
    for (std::uint32_t k = 0; k < ml; ++k) data.push_back(data[data.size() - distance]);
    packets.push_back({lrl, ml, reuse ? 0 : 7, distance});
    last = distance;
  }
  for (int k = 0; k < 40; ++k) data.push_back(std::uint8_t(rng()));
  expect_packets_decode(data, packets, kAllTypes, {false, true});
}

// Matches at every distance of 8 to 15 bytes, of every length from 2 to
// 48, each after a short literal run: the bytes of such a match repeat with
// the distance as their period, over and past 16-byte steps.
TEST(LeviathanParse, MatchesAtShortDistancesRepeatTheirPeriod) {
  std::mt19937 rng(5);
  Bytes data(8);
  for (auto& b : data) b = std::uint8_t(rng());
  std::vector<LeviathanPacket> packets;
  for (std::uint32_t distance = 8; distance < 16; ++distance) {
    for (std::uint32_t ml = 2; ml <= 48; ++ml) {
      const std::uint32_t lrl = rng() % 3;
      for (std::uint32_t k = 0; k < lrl; ++k) data.push_back(std::uint8_t(rng()));
      for (std::uint32_t k = 0; k < ml; ++k) data.push_back(data[data.size() - distance]);
      packets.push_back({lrl, ml, 7, distance});
    }
  }
  for (int k = 0; k < 40; ++k) data.push_back(std::uint8_t(rng()));
  expect_packets_decode(data, packets, {LeviathanType::Raw, LeviathanType::O1}, {false, true});
}

// A match of 17 to 32 bytes far back, after a literal run that ends less
// than 32 bytes before match_end (chunk end - 8): it decodes exactly when it
// ends by match_end, and nothing is written past the chunk.
TEST(LeviathanParse, MatchesAfterLongRunsNearTheEnd) {
  LogCapture log;
  std::mt19937 rng(9);
  for (const std::uint32_t ml : {17u, 20u, 24u, 25u, 32u}) {
    // Four letters, so that every literal mode codes below the raw size.
    Bytes data(368);
    for (auto& b : data) b = std::uint8_t('a' + rng() % 4);
    for (std::uint32_t k = 0; k < ml; ++k) data.push_back(data[data.size() - 40]);
    while (data.size() < 400) data.push_back(std::uint8_t('a' + rng() % 4));
    const std::vector<LeviathanPacket> packets = {{360, ml, 7, 40}};
    // Sixteen literal arrays code 400 bytes above their raw size.
    for (const LeviathanType type : {LeviathanType::Sub, LeviathanType::Raw, LeviathanType::LamSub,
                                     LeviathanType::SubAnd3, LeviathanType::O1}) {
      const LeviathanOptions opt{.type = type, .eight_packet_arrays = true, .allow_stored = false};
      Bytes stream = leviathan_block(leviathan_chunk_from_packets(data, 0, 0, 400, packets, opt));
      // Room for the decoder's output and a guard after it.
      Bytes out(432, 0xA5);
      const bool fits = 368 + ml <= 392;
      EXPECT_EQ(decompress(stream, out.data(), 400), fits ? 400 : 0) << ml << int(type);
      if (fits) {
        EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin())) << ml << int(type);
      }
      EXPECT_TRUE(std::all_of(out.begin() + 400, out.end(), [](std::uint8_t b) { return b == 0xA5; })) << ml;
    }
  }
  EXPECT_THAT(log.lines(), ::testing::Contains("OODLE ERROR : corruption : (UINTa)(match_end - to_ptr) >= ml\n").Times(10));
}

// Long matches whose source ends inside them, just before, at or after
// their start.
TEST(LeviathanParse, LongMatchesNextToTheirSource) {
  std::mt19937 rng(13);
  Bytes data(8);
  for (auto& b : data) b = std::uint8_t('a' + rng() % 4);
  std::vector<LeviathanPacket> packets = {{1200, 2, 7, 8}};
  for (std::uint32_t k = 0; k < 1202; ++k) data.push_back(k < 1200 ? std::uint8_t('a' + rng() % 4) : data[data.size() - 8]);
  for (const std::uint32_t ml : {63u, 64u, 65u, 100u, 300u}) {
    for (const std::uint32_t distance : {ml / 2 + 1, ml - 1, ml, ml + 1, 1000u}) {
      const std::uint32_t lrl = rng() % 3;
      for (std::uint32_t k = 0; k < lrl; ++k) data.push_back(std::uint8_t('a' + rng() % 4));
      for (std::uint32_t k = 0; k < ml; ++k) data.push_back(data[data.size() - distance]);
      packets.push_back({lrl, ml, 7, distance});
    }
  }
  for (int k = 0; k < 40; ++k) data.push_back(std::uint8_t('a' + rng() % 4));
  expect_packets_decode(data, packets, {LeviathanType::Raw, LeviathanType::O1}, {true});
}

// A chunk with one of its arrays a byte short reads one byte past that
// array's end: into the next array, or into scratch memory that holds what
// the thread decoded before. Each such stream is decoded right after a
// valid stream of other data (whose arrays then fill that memory) and must
// be refused, in every chunk type and packet layout.
TEST(LeviathanDamage, ArrayShortByOneIsRefusedAfterOtherDecodes) {
  LogCapture log;
  const Bytes data = sample(4000, 21);
  const Bytes other = sample(60000, 22);
  for (const LeviathanType type : kAllTypes) {
    for (bool eight : {false, true}) {
      const LeviathanOptions opt{.type = type, .eight_packet_arrays = eight, .huffman_arrays = false,
                                 .allow_stored = false};
      const Bytes other_stream = leviathan_stream(other, {.type = type, .eight_packet_arrays = !eight});
      const LeviathanChunkArrays whole =
          leviathan_chunk_arrays(data, 0, 0, data.size(), leviathan_parse(data, 0, 0, data.size(), opt), opt);
      auto stream_of = [&](const LeviathanChunkArrays& arrays) {
        return leviathan_block(chunk(int(type), leviathan_body_from_arrays(arrays, opt)));
      };
      ASSERT_EQ(decode(stream_of(whole), data.size()), data) << int(type) << eight;

      // Every array that has bytes: the offset codes, the excess bytes, each
      // literal array and each packet array.
      std::vector<std::pair<std::string, Bytes LeviathanChunkArrays::*>> singles = {
          {"offsets", &LeviathanChunkArrays::offset_codes}, {"excesses", &LeviathanChunkArrays::excesses}};
      std::vector<std::pair<std::string, LeviathanChunkArrays>> damaged;
      for (const auto& [name, member] : singles) {
        LeviathanChunkArrays arrays = whole;
        ASSERT_FALSE((arrays.*member).empty()) << name;
        (arrays.*member).pop_back();
        damaged.emplace_back(name, std::move(arrays));
      }
      for (const bool packets : {false, true}) {
        const std::vector<Bytes>& list = packets ? whole.packets : whole.literals;
        for (std::size_t i = 0; i < list.size(); ++i) {
          if (list[i].empty()) continue;
          LeviathanChunkArrays arrays = whole;
          (packets ? arrays.packets : arrays.literals)[i].pop_back();
          damaged.emplace_back((packets ? "packets " : "literals ") + std::to_string(i), std::move(arrays));
        }
      }
      for (const auto& [name, arrays] : damaged) {
        ASSERT_EQ(decode(other_stream, other.size()), other);
        EXPECT_EQ(decode(stream_of(arrays), data.size()), std::nullopt) << int(type) << eight << " " << name;
      }
    }
  }
  // Literals taken past their array are named (a packet array a byte short
  // breaks the packets after it in these chunks; see PacketArrayReadPastItsEnd).
  EXPECT_THAT(log.lines(), ::testing::Contains("OODLE ERROR : corruption : literals_ptr <= literals_end\n"));
}

TEST(LeviathanRoundTrip, EveryChunkTypeAndPacketLayout) {
  const Bytes data = sample(300000, 7);  // two blocks, three chunks, o1 contexts across chunk ends
  for (const LeviathanType type : kAllTypes) {
    for (bool eight : {false, true}) {
      for (int mode : {0, 1, 3}) {
        const LeviathanOptions opt{.type = type, .eight_packet_arrays = eight, .huffman_arrays = mode != 1,
                                   .offset_mode = mode, .reset_every_block = mode != 3};
        const Bytes stream = leviathan_stream(data, opt);
        EXPECT_LT(stream.size(), data.size() * 3 / 4) << int(type);
        EXPECT_EQ(decode(stream, data.size()), data) << int(type) << eight << mode;
      }
    }
  }
}

TEST(LeviathanQuantum, ScratchAndSeparatePhases) {
  LogCapture log;
  const Bytes data = sample(200000, 9);
  const LeviathanOptions opt{.type = LeviathanType::SubAndF};
  const Bytes quantum = leviathan_quantum(data, 0, 0, data.size(), opt);
  std::vector<std::uint8_t> scratch(2 * std::size_t(oodle2::newLZ_scratch_size(13, 0x20000)));
  Bytes out(data.size());
  EXPECT_EQ(oodle2::newLZHC_decode_quantum(out.data(), out.data() + out.size(), quantum.data(),
                                           std::int64_t(quantum.size()), quantum.data() + quantum.size(), 0,
                                           scratch.data(), oodle2::newLZ_scratch_size(13, 0x20000) - 1, 3),
            -1);
  EXPECT_THAT(log.lines(), ElementsAre("OODLE ERROR : Leviathan decoder scratch too small\n"));
  // Phase 1 of every chunk, then phase 2 of every chunk.
  for (int phase : {1, 2})
    EXPECT_EQ(oodle2::newLZHC_decode_quantum(out.data(), out.data() + out.size(), quantum.data(),
                                             std::int64_t(quantum.size()), quantum.data() + quantum.size(), 0,
                                             scratch.data(), std::int64_t(scratch.size()), phase),
              std::int64_t(quantum.size()));
  EXPECT_EQ(out, data);
}

TEST(MixedStreams, EveryFormatBlockByBlock) {
  const Bytes data = sample(6 * 0x40000 + 1000, 11);
  using F = BlockFormat;
  const std::vector<std::vector<F>> orders = {
      {F::Leviathan, F::Kraken, F::Lzb16, F::Mermaid, F::Selkie, F::Stored, F::Leviathan},
      {F::Lzb16, F::Leviathan, F::Selkie, F::Kraken},
      {F::Leviathan, F::Stored, F::Mermaid, F::Kraken},
  };
  for (const auto& order : orders) {
    for (bool reset : {true, false}) {
      const Bytes stream = mixed_stream(data, order, reset);
      EXPECT_EQ(decode(stream, data.size()), data) << reset;
      // Two-phase compressors only: Hydra (12); with LZB16 blocks: 14.
      const bool lzb16 = std::find(order.begin(), order.end(), F::Lzb16) != order.end();
      const std::int32_t expected = lzb16 ? 14 : 12;
      EXPECT_EQ(oodle2::OodleLZ_GetAllChunksCompressor(stream.data(), std::int64_t(stream.size()),
                                                       std::int64_t(data.size())),
                expected);
    }
  }
}

}  // namespace
