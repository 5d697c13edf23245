/*
 * Makes real JPEG XR tile layers for tests. The pixels are written as a bottom-up 24-bit BMP in a
 * temporary folder, and JxrEncApp is run on that BMP through run_tool. In the file it writes,
 * directory_value finds the image's offset and length, the codestream header is compared byte by
 * byte with the tiles' layout, and the bytes after that header become the layer. Any deviation
 * throws std::runtime_error.
 */
#include "testkit/jxr/jxr_tiles.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace testkit {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put_u16(out, v & 0xFFFF);
  put_u16(out, v >> 16);
}

// A bottom-up 24-bit BMP with rows padded to 4 bytes.
std::vector<std::uint8_t> bmp24(std::uint32_t size, std::span<const std::uint8_t> pixels) {
  // Rows round up to a multiple of 4 bytes: size 5 gives 15 pixel bytes, stored as 16.
  const std::uint32_t row = (size * 3 + 3) & ~3u;
  std::vector<std::uint8_t> out{'B', 'M'};
  // A 14-byte file header and a 40-byte info header precede the pixels, hence 54 here and in the
  // pixel offset two fields later.
  put_u32(out, 54 + row * size);
  put_u32(out, 0);
  put_u32(out, 54);
  put_u32(out, 40);
  put_u32(out, size);
  // A positive height means rows are stored bottom-up, as the loop below writes them.
  put_u32(out, size);
  put_u16(out, 1);
  put_u16(out, 24);
  put_u32(out, 0);
  put_u32(out, row * size);
  put_u32(out, 2835);
  put_u32(out, 2835);
  put_u32(out, 0);
  put_u32(out, 0);
  // y-- > 0 runs y from size - 1 down to 0 without wrapping below zero, and each row is padded
  // with zero bytes to row bytes.
  for (std::uint32_t y = size; y-- > 0;) {
    const auto* line = pixels.data() + static_cast<std::size_t>(y) * size * 3;
    out.insert(out.end(), line, line + size * 3);
    out.resize(out.size() + (row - size * 3), 0);
  }
  return out;
}

std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);
  return v;
}

// The value of a 32-bit entry of the first image directory.
std::uint32_t directory_value(const std::vector<std::uint8_t>& file, std::uint16_t tag) {
  const std::uint32_t directory = get_u32(file, 4);
  // A 16-bit entry count opens the directory, and its entries are 12 bytes each, with the tag
  // first and the 32-bit value at byte 8. A directory at 8 puts entry 2 at 8 + 2 + 24 = 34.
  const std::uint32_t count = file.at(directory) | (file.at(directory + 1) << 8);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    if ((file.at(entry) | (file.at(entry + 1) << 8)) == tag) return get_u32(file, entry + 8);
  }
  throw std::runtime_error("JxrEncApp output lacks a directory entry");
}

}  // namespace

std::vector<std::uint8_t> jxr_test_pattern(std::uint32_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 3);
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 3];
      // Each channel wraps mod 256 through the cast: x 3, y 2, seed 1 give 9, 3 and 258 mod 256 =
      // 2.
      p[0] = static_cast<std::uint8_t>(x * 2 + y + seed);
      p[1] = static_cast<std::uint8_t>((x * y) / 16 + seed * 3);
      p[2] = static_cast<std::uint8_t>(255 - y * 2 + ((x / 8) ^ (y / 8)) * 5 + seed * 7);
    }
  }
  return pixels;
}

JxrEncoded encode_jxr_tile(std::uint32_t size, std::span<const std::uint8_t> pixels) {
  if (pixels.size() != static_cast<std::size_t>(size) * size * 3) throw std::runtime_error("wrong pixel count");
  TempDir dir("kestrune-jxr");
  const auto input = dir / "tile.bmp";
  const auto output = dir / "tile.jxr";
  {
    const auto bmp = bmp24(size, pixels);
    // The stream is a temporary, so the file is written and closed before the encoder opens it.
    std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bmp.data()),
                                                 static_cast<std::streamsize>(bmp.size()));
  }
  // -q 1: lossless; -c 0: 24bppBGR; -f: spatial order. One overlap level and
  // no tiling are the defaults for lossless coding. The encoder is the
  // host's: under Wine it runs as a host program (run_tool).
  const ToolResult encoder =
      run_tool(KESTRUNE_JXRENCAPP, {"-i", input.string(), "-o", output.string(), "-q", "1", "-c", "0", "-f"});
  if (encoder.exit_code != 0) throw std::runtime_error("JxrEncApp failed: " + encoder.output);

  JxrEncoded encoded;
  std::ifstream in(output, std::ios::binary);
  encoded.file.assign(std::istreambuf_iterator<char>(in), {});
  const std::uint32_t offset = directory_value(encoded.file, 0xBCC0);
  const std::uint32_t length = directory_value(encoded.file, 0xBCC1);
  // Comparing offset with the size first keeps size - offset from wrapping. A length of at least
  // 16 covers the 8-byte signature, whose terminating zero is included, and the 8-byte header.
  if (length < 16 || offset > encoded.file.size() || length > encoded.file.size() - offset ||
      std::memcmp(encoded.file.data() + offset, "WMPHOTO", 8) != 0) {
    throw std::runtime_error("JxrEncApp wrote no image where its directory points");
  }
  // The codestream header must be the tiles' one: spatial order, overlap 1,
  // short header, RGB output of 8 bits, size - 1 in both fields.
  const std::uint8_t* header = encoded.file.data() + offset + 8;
  // Size 256 puts 0x00 0xFF in both fields, high byte first.
  const std::uint8_t expected[8] = {0x11, 0x01, 0xC0, 0x71, static_cast<std::uint8_t>((size - 1) >> 8),
                                    static_cast<std::uint8_t>(size - 1), static_cast<std::uint8_t>((size - 1) >> 8),
                                    static_cast<std::uint8_t>(size - 1)};
  if (!std::equal(header, header + 8, expected)) throw std::runtime_error("JxrEncApp wrote another codestream layout");
  encoded.codestream = offset;
  // Skips the signature's 8 bytes and the header's 8 and ends where the directory's length ends.
  encoded.layer.assign(encoded.file.begin() + offset + 16, encoded.file.begin() + offset + length);
  return encoded;
}

}  // namespace testkit
