// LZB16: hand-worked token vectors for both loops, their failure texts, and
// round trips through OodleLZ_Decompress of streams from the test encoder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "oodle2/internal/quantum_decoders.h"
#include "oodle_test_support.hpp"
#include "testkit/oodle/stream_writer.hpp"

namespace {

using namespace testkit::oodle;
using oodle_test::bytes;
using oodle_test::cat;
using oodle_test::decompress;
using oodle_test::LogCapture;

const char* const kDecompPastEnd = "OODLE ERROR : LZ corruption : LZB decomp past end\n";
const char* const kMatchPastEnd = "OODLE ERROR : LZ corruption : LZB match past end\n";
const char* const kOffsetOutOfBounds = "OODLE ERROR : LZ corruption : LZB offset out of bounds\n";

// 16 bytes of history "ABCDEFGHIJKLMNOP" before the quantum; the window starts at the history.
struct MainCase {
  const char* name;
  Bytes tokens;
  std::int64_t raw_len;
  std::int64_t consumed;  // -1: failure
  Bytes expected;         // the quantum's bytes, or the failure text as bytes
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes repeat_text(const std::string& unit, std::size_t n) {
  Bytes out;
  while (out.size() < n) out.push_back(static_cast<std::uint8_t>(unit[out.size() % unit.size()]));
  return out;
}

TEST(LzbMainLoop, HandWorkedTokens) {
  const std::string history = "ABCDEFGHIJKLMNOP";
  const std::vector<MainCase> cases = {
      // 0x05: five literals, then offset 16, length 4 (from "FGHI"); then 0x03 + three literals.
      {"literals_then_match", cat({bytes({0x05}), text("vwxyz"), bytes({0x10, 0x00, 0x03}), text("123")}), 12, 12,
       text("vwxyzFGHI123")},
      // F0 81: near match offset 1, length 4 of the last history byte.
      {"near_offset_one", cat({bytes({0xF0, 0x81, 0x01}), text("Z")}), 5, 4, text("PPPPZ")},
      // F0 B3: near match offset 3, length 10.
      {"near_offset_three", cat({bytes({0xF0, 0xB3, 0x01}), text("Z")}), 11, 4, text("NOPNOPNOPNZ")},
      // F0 7F 10 00 05: long match of 146 + 5 = 151 bytes at offset 16.
      {"long_match", cat({bytes({0xF0, 0x7F, 0x10, 0x00, 0x05, 0x01}), text("Z")}), 152, 7,
       cat({repeat_text(history, 151), text("Z")})},
      // 0F C1 02: a literal run of 15 + 258 = 273 bytes ending the quantum.
      {"long_literal_run", cat({bytes({0x0F, 0xC1, 0x02}), repeat_text("xy", 273)}), 273, 276, repeat_text("xy", 273)},
      // Literal code 12 with 5 bytes left: cut at the raw end; the next bytes are not read.
      {"cut_literal_run", cat({bytes({0x0C}), text("abcdefghijkl")}), 5, 6, text("abcde")},
      // A near match of 100 from 100 bytes before the end, decoded in the fast part.
      {"near_match_to_end_fast", cat({bytes({0xF1}), text("Q"), bytes({0xF9, 0x51})}), 101, 4,
       repeat_text("Q", 101)},
      {"guarded_offset_at_window_start", cat({bytes({0x00, 0x10, 0x00, 0x01}), text("x")}), 5, 5, text("ABCDx")},
      {"long_run_past_end", cat({bytes({0x0F, 0x00}), repeat_text("a", 15)}), 10, -1, text(kDecompPastEnd)},
      {"near_match_to_end_in_end_part", cat({bytes({0xF1}), text("Q"), bytes({0xB1})}), 11, -1,
       text(kMatchPastEnd)},
      {"guarded_offset_one_too_far", cat({bytes({0x00, 0x11, 0x00, 0x01}), text("x")}), 5, -1,
       text(kOffsetOutOfBounds)},
      {"short_literal_past_end", cat({bytes({0x06}), text("abcdef")}), 4, -1, text(kDecompPastEnd)},
  };
  for (const MainCase& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Bytes buffer = text(history);
    buffer.resize(history.size() + static_cast<std::size_t>(c.raw_len) + 8, 0xEE);
    std::uint8_t* raw = buffer.data() + history.size();
    const std::int64_t used =
        oodle2::LZB_decode_main_loop(c.tokens.data(), c.tokens.data() + c.tokens.size(), raw, c.raw_len, buffer.data());
    EXPECT_EQ(used, c.consumed);
    if (c.consumed >= 0) {
      EXPECT_EQ(Bytes(raw, raw + c.raw_len), c.expected);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_THAT(log.lines(), ::testing::ElementsAre(std::string(c.expected.begin(), c.expected.end())));
    }
    // Nothing is written past the quantum.
    EXPECT_EQ(buffer.back(), 0xEE);
  }
}

TEST(LzbRingLoop, SourceBeforeTheBaseWrapsToTheWindowEnd) {
  Bytes window(65536);
  for (std::size_t i = 0; i < window.size(); ++i) window[i] = static_cast<std::uint8_t>(i);
  // Near match of 6 at offset 3 at position 0, then literal code 9 at the raw end.
  const Bytes tokens = bytes({0xF0, 0x93, 0x09, 0x55});
  const std::int64_t used =
      oodle2::LZB_decode_ring_loop(tokens.data(), tokens.data() + tokens.size(), window.data(), 6, window.data(), 65536);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(Bytes(window.begin(), window.begin() + 6), bytes({0xFD, 0xFE, 0xFF, 0xFD, 0xFE, 0xFF}));
}

TEST(LzbRingLoop, EndRules) {
  struct Case {
    Bytes tokens;
    std::int64_t raw_len;
    std::int64_t consumed;
    const char* text;
  };
  const std::vector<Case> cases = {
      // A long run ending exactly at the raw end finishes the quantum.
      {cat({bytes({0x0F, 0x00}), repeat_text("a", 15)}), 15, 17, nullptr},
      {cat({bytes({0x0F, 0x00}), repeat_text("a", 15)}), 14, -1, kDecompPastEnd},
      // Literal code 3 with match code 0: run and match together pass the end.
      {cat({bytes({0x03}), text("abc"), bytes({0x10, 0x00})}), 6, -1, kDecompPastEnd},
      // Match code 8: the other text.
      {cat({bytes({0x83}), text("abc"), bytes({0x10, 0x00})}), 6, -1, kMatchPastEnd},
      // The compressed bytes end inside the literal run.
      {cat({bytes({0x0C}), text("ab")}), 12, -1, "OODLE ERROR : LZ corruption : LZB comp over-read\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    Bytes window(65536, 0x11);
    EXPECT_EQ(oodle2::LZB_decode_ring_loop(c.tokens.data(), c.tokens.data() + c.tokens.size(), window.data() + 100,
                                           c.raw_len, window.data(), 65536),
              c.consumed);
    if (c.text) {
      EXPECT_THAT(log.lines(), ::testing::ElementsAre(c.text));
    }
  }
}

enum class DataKind { Random, Text, Runs };

Bytes make_data(DataKind kind, std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(n);
  static const char* const words[] = {"model ", "texture ", "wolf ", "the ", "archive ", "0.5f, ", "\n", "mesh "};
  while (out.size() < n) {
    switch (kind) {
      case DataKind::Random: out.push_back(static_cast<std::uint8_t>(rng())); break;
      case DataKind::Text:
        for (const char* w = words[rng() % 8]; *w && out.size() < n; ++w) out.push_back(static_cast<std::uint8_t>(*w));
        break;
      case DataKind::Runs: {
        const std::size_t run = 1 + rng() % 300;
        // Periods below 8, from 8 to 15 and from 16 on: each match copy form.
        const std::size_t period = 1 + rng() % 40;
        Bytes unit(period);
        for (auto& b : unit) b = static_cast<std::uint8_t>(rng());
        for (std::size_t i = 0; i < run && out.size() < n; ++i) out.push_back(unit[i % period]);
        break;
      }
    }
  }
  return out;
}

void expect_round_trip(const Bytes& data, const Lzb16Options& options) {
  const Bytes comp = lzb16_stream(data, options);
  Bytes out(data.size() + 1, 0xA5);
  ASSERT_EQ(decompress(comp, out.data(), std::int64_t(data.size())), std::int64_t(data.size()));
  EXPECT_EQ(out.back(), 0xA5);
  out.pop_back();
  ASSERT_EQ(out, data);
}

TEST(LzbRoundTrip, SizesKindsAndWindows) {
  LogCapture log;
  const std::size_t sizes[] = {1, 2, 19, 20, 21, 100, 16383, 16384, 16385, 70000, kBlockLen + 5};
  std::uint32_t seed = 1;
  for (DataKind kind : {DataKind::Random, DataKind::Text, DataKind::Runs}) {
    for (std::size_t n : sizes) {
      SCOPED_TRACE(::testing::Message() << "kind " << int(kind) << " size " << n);
      expect_round_trip(make_data(kind, n, seed++), {});
    }
  }
  EXPECT_TRUE(log.lines().empty());
}

TEST(LzbRoundTrip, OneMebibyteAcrossBlocksAndInARing) {
  const Bytes text = make_data(DataKind::Text, 1 << 20, 7);
  const Bytes runs = make_data(DataKind::Runs, 1 << 20, 8);
  // Later blocks matching into earlier ones (no reset after the first).
  expect_round_trip(text, {.first_block_reset = true, .reset_every_block = false, .checksums = false});
  expect_round_trip(runs, {.first_block_reset = true, .reset_every_block = true, .checksums = true});
  // Power-of-two lengths without a reset decode through the ring loop.
  expect_round_trip(runs, {.first_block_reset = false, .reset_every_block = false, .checksums = false});
  expect_round_trip(make_data(DataKind::Text, 65536, 9), {.first_block_reset = false});
}

TEST(LzbRoundTrip, CompressesRepetitiveData) {
  const Bytes data = make_data(DataKind::Text, 100000, 3);
  EXPECT_LT(lzb16_stream(data).size(), data.size() / 3);
}

}  // namespace
