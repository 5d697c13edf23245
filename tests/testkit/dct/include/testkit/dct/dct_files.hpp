#pragma once
// ".dct" pictures for tests. Real ones come from libjpeg-turbo: a picture
// is encoded as a baseline 4:2:0 JPEG with the standard Huffman tables, and
// its two quantisation tables, its size and its scan (0xFF 0x00 stuffing
// removed) are put into the file layout: a 607-byte header (luminance table
// at 25, chrominance table at 90, both in zigzag order; height at 159 and
// width at 161, big-endian) followed by the macroblock stream. Hand-made
// streams are written with BitWriter over the Huffman codes that
// libjpeg-turbo writes into its own table segments.

#include <array>
#include <cstdint>
#include <vector>

namespace testkit::dct {

using ByteVec = std::vector<std::uint8_t>;

inline constexpr std::size_t kDctHeaderSize = 607;

// An RGB picture, 3 bytes per pixel, rows top to bottom.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ByteVec rgb;
};

// Soft gradients and slow waves.
Picture smooth_picture(std::uint32_t width, std::uint32_t height);
// Fine texture, sharp edges and noise.
Picture detailed_picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

// libjpeg-turbo: a baseline JPEG with 4:2:0 sampling, standard tables.
ByteVec encode_jpeg(const Picture& picture, int quality);
// libjpeg-turbo's decode to RGBA (fast upsampling when asked).
ByteVec decode_jpeg_rgba(const ByteVec& jpeg, bool fast_upsample);

struct HuffmanCode {
  std::uint16_t code = 0;
  std::uint8_t length = 0;  // 0: the symbol has no code
};
struct HuffmanTable {
  std::array<std::uint8_t, 16> counts{};
  std::vector<std::uint8_t> symbols;
  std::array<HuffmanCode, 256> codes{};
};

// What the test kit takes from a JPEG.
struct JpegParts {
  std::array<std::uint8_t, 64> luma_quant{};    // zigzag order, as stored
  std::array<std::uint8_t, 64> chroma_quant{};  // zigzag order, as stored
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  ByteVec scan;                         // entropy-coded data, stuffing removed
  std::array<HuffmanTable, 4> tables;   // luma DC, chroma DC, luma AC, chroma AC
};
// Throws std::runtime_error for anything but a baseline 4:2:0 three-component JPEG.
JpegParts split_jpeg(const ByteVec& jpeg);

// The file: header with the tables and the size, then the stream.
ByteVec dct_file(const std::array<std::uint8_t, 64>& luma_quant, const std::array<std::uint8_t, 64>& chroma_quant,
                 std::uint16_t width, std::uint16_t height, const ByteVec& stream);
ByteVec jpeg_to_dct(const ByteVec& jpeg);

// The four typical tables as libjpeg-turbo writes them: luma DC, chroma DC,
// luma AC, chroma AC.
const std::array<HuffmanTable, 4>& standard_tables();

class BitWriter {
 public:
  void put(std::uint32_t value, int bits);
  void put_symbol(const HuffmanTable& table, std::uint8_t symbol);
  // A DC difference: its size category symbol and value bits.
  void put_dc(const HuffmanTable& table, std::int32_t difference);
  // An AC coefficient after `run` zeros.
  void put_ac(const HuffmanTable& table, int run, std::int32_t value);
  // The bytes so far, the last one completed with 0 bits.
  ByteVec bytes() const;

 private:
  ByteVec bytes_;
  std::uint32_t pending_ = 0;
  int pending_bits_ = 0;
};

}  // namespace testkit::dct
