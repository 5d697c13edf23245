/*
 * Tests `decode_wbp`, which turns a payload of chunks into a byte plane of width × height pixels.
 * Format 24 gives one byte per pixel and format 25 gives two interleaved bytes, and every byte no
 * chunk covers reads 0xFF. Payloads come from the testkit writer, which encodes each chunk's bands
 * and ranges under a chosen storage. The tests check placement, that all three storages decode
 * alike, closeness to a double-precision reference, and the error kind each malformed input gives.
 * `text` turns an error into a readable failure message.
 */
#include <gtest/gtest.h>

#include <string>
#include <random>

#include "kestrune/wbp.hpp"
#include "testkit/wbp/wbp_writer.hpp"

namespace {

using kestrune::AssetError;
using kestrune::IoErrorKind;
using testkit::wbp::Bytes;
using testkit::wbp::Chunk;
using testkit::wbp::Storage;

// For failure messages.
std::string text(const AssetError& error) {
  // The kind is printed as its integer value, and the I/O detail is added only when the error
  // carries one.
  std::string out = "asset error kind " + std::to_string(static_cast<int>(error.kind()));
  if (error.io() != nullptr) out += " (" + describe(*error.io()) + ")";
  return out;
}

// Only the rectangle is set; bands, ranges and storage keep the `Chunk` defaults.
Chunk chunk_at(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
  Chunk chunk;
  chunk.x = x, chunk.y = y, chunk.w = w, chunk.h = h;
  return chunk;
}

// Each entry of `lows` adds one channel of constant bands the size of the chunk, so two entries
// make a two-channel chunk. The ranges are the same fixed values for every chunk built here.
Chunk constant_chunk(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h, std::vector<std::uint8_t> lows,
                     Storage storage = Storage::Raw) {
  Chunk chunk = chunk_at(x, y, w, h);
  chunk.coarse_ranges = {90, 4, 200};
  chunk.fine_ranges = {1, 255, 33};
  for (std::uint8_t low : lows) chunk.channels.push_back(testkit::wbp::constant_bands(w, h, low));
  chunk.storage = storage;
  return chunk;
}

TEST(Wbp, EmptyPayloadGivesAWhitePlaneOfOneOrTwoChannels) {
  // With no payload the plane is 5 × 3 = 15 bytes at format 24 and 30 bytes at format 25.
  auto grey = kestrune::decode_wbp({}, 5, 3, 24);
  ASSERT_TRUE(grey);
  EXPECT_EQ(*grey, Bytes(15, 0xFF));
  auto pair = kestrune::decode_wbp({}, 5, 3, 25);
  ASSERT_TRUE(pair);
  EXPECT_EQ(*pair, Bytes(30, 0xFF));
}

// Chunks land in their rectangle, the rest stays 0xFF; a second channel comes
// from half the raw size and is interleaved; every storage decodes alike.
TEST(Wbp, ChunksFillTheirRectangles) {
  // The same two chunks go through every storage, and each must yield the identical plane.
  for (Storage storage : {Storage::Raw, Storage::StoredBlocks, Storage::Lzb16}) {
    const Bytes payload = testkit::wbp::payload({constant_chunk(4, 0, 8, 4, {10, 200}, storage),
                                                 constant_chunk(0, 4, 4, 8, {0, 255}, storage)});
    // 12 × 12 at format 25 is 288 bytes; pixel (5, 1) has its first channel at (1 × 12 + 5) × 2 =
    // 34 and its second at 35.
    auto plane = kestrune::decode_wbp(payload, 12, 12, 25);
    ASSERT_TRUE(plane) << text(plane.error());
    for (std::uint32_t y = 0; y < 12; ++y) {
      for (std::uint32_t x = 0; x < 12; ++x) {
        std::uint8_t first = 0xFF, second = 0xFF;
        // The first chunk covers x 4–11, y 0–3 and the second x 0–3, y 4–11, so the block x ≥ 4, y
        // ≥ 4 stays 0xFF.
        if (x >= 4 && y < 4) first = 10, second = 200;
        if (x < 4 && y >= 4) first = 0, second = 255;
        ASSERT_EQ((*plane)[(y * 12 + x) * 2], first) << x << "," << y;
        ASSERT_EQ((*plane)[(y * 12 + x) * 2 + 1], second) << x << "," << y;
      }
    }
  }
}

TEST(Wbp, ChunksOfFormatsBelow24AndEmptyChunksChangeNothing) {
  const Bytes payload = testkit::wbp::payload({constant_chunk(0, 0, 4, 4, {3}, Storage::Lzb16)});
  // At format 23 the 4 × 4 plane is still 32 bytes, two per pixel, and the chunk leaves all of it
  // white.
  auto plane = kestrune::decode_wbp(payload, 4, 4, 23);
  ASSERT_TRUE(plane);
  EXPECT_EQ(*plane, Bytes(32, 0xFF));

  // A zero-width chunk with empty raw data decodes without error and writes nothing.
  Chunk empty = chunk_at(2, 2, 0, 4);
  empty.channels.push_back(testkit::wbp::constant_bands(0, 4, 9));
  auto untouched = kestrune::decode_wbp(testkit::wbp::chunk_bytes(empty, {}), 4, 4, 24);
  ASSERT_TRUE(untouched) << text(untouched.error());
  EXPECT_EQ(*untouched, Bytes(16, 0xFF));
}

// Both levels of random chunks agree with a double-precision reference of
// the synthesis within 1.
TEST(Wbp, TwoLevelsAgreeWithADoublePrecisionReferenceWithinOne) {
  // The fixed seed makes every run build the same chunks.
  std::mt19937 random(5142);
  for (auto [w, h] : {std::pair{4, 4}, {16, 8}, {32, 32}, {12, 20}}) {
    // The chunk sits at x = 4 in a plane w + 4 wide, so a 4-column white strip lies to its left.
    Chunk chunk = chunk_at(4, 0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
    for (int k = 0; k < 3; ++k) {
      chunk.coarse_ranges[k] = static_cast<std::uint8_t>(random() % 24);
      chunk.fine_ranges[k] = static_cast<std::uint8_t>(random() % 24);
    }
    for (int ch = 0; ch < 2; ++ch) {
      // Band 0 of level 0 takes samples 64–191 and every other band 107–147.
      chunk.channels.push_back(testkit::wbp::make_bands(w, h, [&](int level, int band, auto, auto) {
        if (level == 0 && band == 0) return static_cast<std::uint8_t>(64 + random() % 128);
        return static_cast<std::uint8_t>(107 + random() % 41);
      }));
    }
    auto plane = kestrune::decode_wbp(testkit::wbp::payload({chunk}), w + 4, h, 25);
    ASSERT_TRUE(plane) << text(plane.error());
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const Bytes reference = testkit::wbp::reference_chunk(chunk, ch);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // For w = 16, pixel (0, 1) of channel 1 is at ((1 × 20) + 0 + 4) × 2 + 1 = 49.
          const int got = (*plane)[((y * (w + 4)) + x + 4) * 2 + ch];
          ASSERT_LE(std::abs(got - reference[y * w + x]), 1) << w << "x" << h << " channel " << ch << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Wbp, BrokenPayloadsFail) {
  // One-channel 8 × 8 raw chunk. The cases below edit it or cut it short; cutting it to 23 bytes
  // already fails.
  const Bytes good = testkit::wbp::chunk_bytes(constant_chunk(0, 0, 8, 8, {50}));
  auto with_header = [&](auto edit) {
    Bytes bytes = good;
    edit(bytes);
    return bytes;
  };
  Chunk odd = constant_chunk(0, 0, 8, 8, {50});
  // Width 6 is not a multiple of 4, which gives `InvalidData` rather than a read past the end.
  odd.w = 6;  // the data is that of an 8 x 8 chunk
  // x 4 + width 8 = 12 runs past the 8-pixel-wide image.
  Chunk outside = constant_chunk(4, 0, 8, 8, {50});
  // Raw data one byte short of what the bands need.
  Bytes short_raw = testkit::wbp::raw_data(constant_chunk(0, 0, 8, 8, {50}));
  short_raw.pop_back();
  Chunk garbage_coded = constant_chunk(0, 0, 8, 8, {50});
  Bytes garbage_stream(40, 0xA5);

  struct Case {
    const char* name;
    Bytes payload;
    std::uint32_t width, height, format;
    AssetError::Kind kind;
    IoErrorKind io;
  };
  const std::vector<Case> cases = {
      {"header cut short", Bytes(good.begin(), good.begin() + 23), 8, 8, 24, AssetError::Kind::Io, IoErrorKind::UnexpectedEof},
      {"data cut short", Bytes(good.begin(), good.end() - 1), 8, 8, 24, AssetError::Kind::Io, IoErrorKind::UnexpectedEof},
      {"stored size past the end", with_header([](Bytes& b) { b[3] = 0x80; }), 8, 8, 24, AssetError::Kind::Io,
       IoErrorKind::UnexpectedEof},
      {"width not a multiple of 4", testkit::wbp::chunk_bytes(odd), 8, 8, 24, AssetError::Kind::Io, IoErrorKind::InvalidData},
      {"rectangle leaves the image", testkit::wbp::chunk_bytes(outside), 8, 8, 24, AssetError::Kind::Io,
       IoErrorKind::InvalidData},
      {"raw data smaller than the bands", testkit::wbp::chunk_bytes(constant_chunk(0, 0, 8, 8, {50}), short_raw), 8, 8, 24,
       AssetError::Kind::Io, IoErrorKind::InvalidData},
      {"two channels in data for one", good, 8, 8, 25, AssetError::Kind::Io, IoErrorKind::InvalidData},
      {"plane too large", {}, 16385, 4, 24, AssetError::Kind::Io, IoErrorKind::OutOfMemory},
      {"compressed data that does not decode",
       with_header([&](Bytes& b) {
         // Keeps the first 24 bytes and makes the first four describe 40 bytes, which the 40 bytes
         // of 0xA5 then fill, so the reader reaches the decompressor rather than running out of
         // bytes.
         b.resize(24);
         b[0] = 40, b[1] = b[2] = b[3] = 0;
         b.insert(b.end(), garbage_stream.begin(), garbage_stream.end());
       }),
       8, 8, 24, AssetError::Kind::DecompressionFailed, IoErrorKind::Os},
  };
  // The I/O detail is checked only for `Io` errors; for the decompression case `io` in the table
  // is not compared.
  for (const Case& c : cases) {
    auto result = kestrune::decode_wbp(c.payload, c.width, c.height, c.format);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name << ": " << text(result.error());
    if (c.kind == AssetError::Kind::Io) {
      ASSERT_NE(result.error().io(), nullptr) << c.name;
      EXPECT_EQ(result.error().io()->kind(), c.io) << c.name;
    }
  }
  // The message for a short read is pinned to this exact text.
  EXPECT_EQ(describe(*kestrune::decode_wbp(Bytes(good.begin(), good.begin() + 23), 8, 8, 24).error().io()),
            "failed to fill whole buffer");
}

}  // namespace
