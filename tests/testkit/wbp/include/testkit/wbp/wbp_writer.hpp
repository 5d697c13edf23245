#pragma once
// Writes WBP payloads: chunks of a 24-byte header and the chunk's data, which
// holds per channel the four coarse bands of (w/4 + 6) x (h/4 + 6) bytes and
// the three fine detail bands of (w/2 + 4) x (h/2 + 4) bytes; a second
// channel starts at half the raw size.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace testkit::wbp {

using Bytes = std::vector<std::uint8_t>;

// The bands of one channel, each including its border of 2 samples.
struct Bands {
  std::array<Bytes, 4> coarse;  // bands 0-3 of the coarse level
  std::array<Bytes, 3> fine;    // bands 1-3 of the fine level
};

// Bands of a w x h chunk whose every byte is value(level, band, column, row)
// (level 0 coarse, 1 fine; column and row inside the band, border included).
Bands make_bands(std::uint32_t w, std::uint32_t h,
                 const std::function<std::uint8_t(int level, int band, std::uint32_t col, std::uint32_t row)>& value);

// Constant bands: band 0 bytes `low` at the coarse level, every detail byte
// `detail` (127 dequantises to 0).
Bands constant_bands(std::uint32_t w, std::uint32_t h, std::uint8_t low, std::uint8_t detail = 127);

// How a chunk's data is stored.
enum class Storage {
  Raw,          // stored size == raw size
  StoredBlocks, // an Oodle stream of stored blocks around the raw data
  Lzb16,        // an LZB16-coded Oodle stream
};

struct Chunk {
  std::uint16_t x = 0, y = 0, w = 0, h = 0;
  std::array<std::uint8_t, 3> coarse_ranges{};
  std::array<std::uint8_t, 3> fine_ranges{};
  std::vector<Bands> channels;  // one or two
  Storage storage = Storage::Raw;
};

// The chunk's raw data: the channels' bands, the second channel at half.
Bytes raw_data(const Chunk& chunk);
// Header + data of one chunk; the second form writes `raw` as its data
// (for chunks whose data does not match their rectangle).
Bytes chunk_bytes(const Chunk& chunk);
Bytes chunk_bytes(const Chunk& chunk, const Bytes& raw);
// Chunks back to back.
Bytes payload(const std::vector<Chunk>& chunks);

}  // namespace testkit::wbp

namespace testkit::wbp {

// The inverse 9/7 synthesis of one level in double precision, written
// straight from the formulas: four bands of (w/2 + 4) x (h/2 + 4) bytes in
// `bands`, three detail ranges, a w x h result of bytes trunc(255 x + 0.5)
// limited to 0..255.
Bytes reference_level(const Bytes& bands, std::uint32_t w, std::uint32_t h, const std::array<double, 3>& ranges);

// Both levels of one channel of `chunk` through reference_level, the coarse
// output rounded to bytes as the fine level's band 0.
Bytes reference_chunk(const Chunk& chunk, std::size_t channel);

}  // namespace testkit::wbp
