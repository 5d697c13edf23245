/*
 * Decodes a DCT image file into an RGBA8 picture. The header holds two 64-entry quantisation
 * tables in zigzag order at offsets 25 and 90, and the big-endian 16-bit height and width at 159
 * and 161; the macroblock stream begins at kDctStreamOffset. The picture is decoded 16 by 16
 * macroblock by macroblock, row by row, through the native decoder. Edge blocks that the picture
 * clips pass through a scratch tile. dct_quantisation_table unzigzags a stored table, and
 * decode_dct_image reads an entry and hands its bytes to decode_dct_file.
 */
#include "kestrune/dct_asset.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "native/dct.hpp"

namespace kestrune {

using ravlin::Err;
using ravlin::texture::Image;
using ravlin::texture::ImageError;
using ravlin::texture::ImageFormat;

namespace {

constexpr std::size_t kLumaTableOffset = 25;
constexpr std::size_t kChromaTableOffset = 90;
constexpr std::size_t kHeightOffset = 159;
constexpr std::size_t kWidthOffset = 161;
constexpr std::size_t kMacroblock = 16;

}  // namespace

// stored[j] is the j-th coefficient in zigzag order and goes to its natural position zigzag[j].
std::array<std::int16_t, 64> dct_quantisation_table(std::span<const std::uint8_t, 64> stored) {
  native::DctTable table{};
  const auto& zigzag = native::dct_zigzag();
  for (std::size_t j = 0; j < 64; ++j) table[zigzag[j]] = stored[j];
  return table;
}

AssetResult<Image> decode_dct_image(const ResourceEntry& entry) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, false));
  return decode_dct_file(reader.bytes());
}

AssetResult<Image> decode_dct_file(std::span<const std::uint8_t> file) {
  // 163 bytes are needed to read the width.
  if (file.size() < kWidthOffset + 2) return Err{AssetError(IoError::unexpected_eof())};
  const native::DctTable luma = dct_quantisation_table(file.subspan<kLumaTableOffset, 64>());
  const native::DctTable chroma = dct_quantisation_table(file.subspan<kChromaTableOffset, 64>());
  const std::uint32_t height = load_be<std::uint16_t>(&file[kHeightOffset]);
  const std::uint32_t width = load_be<std::uint16_t>(&file[kWidthOffset]);
  if (width == 0 || height == 0) return Err{AssetError(ImageError::invalid_dimensions(width, height))};

  // A file that ends at or before the stream offset gives an empty stream; the size check below
  // then fails it.
  const std::span<const std::uint8_t> stream =
      file.size() > kDctStreamOffset ? file.subspan(kDctStreamOffset) : std::span<const std::uint8_t>();
  // The counts are rounded up: a width of 100 gives (100 + 15) / 16 = 7 columns, the last only 4
  // pixels wide.
  const std::uint32_t rows = (height + kMacroblock - 1) / kMacroblock;
  const std::uint32_t columns = (width + kMacroblock - 1) / kMacroblock;
  // A short file cannot claim a large picture.
  if (stream.size() / kDctMinMacroblockBytes < std::uint64_t{rows} * columns) {
    return Err{AssetError(IoError::unexpected_eof())};
  }

  RAVLIN_TRY_ASSIGN(Image image, Image::create(ImageFormat::R8G8B8A8_UNORM, width, height, 1));
  RAVLIN_TRY_ASSIGN(std::span<std::uint8_t> pixels, image.create_frame());
  const std::size_t pitch = std::size_t{width} * 4;

  native::DctDecoder decoder;
  native::dct_decoder_init(decoder, stream);
  std::array<std::uint8_t, kMacroblock * kMacroblock * 4> tile;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::size_t top = std::size_t{r} * kMacroblock;
    const std::size_t tile_rows = std::min<std::size_t>(kMacroblock, height - top);
    for (std::uint32_t c = 0; c < columns; ++c) {
      const std::size_t left = std::size_t{c} * kMacroblock;
      const std::size_t tile_columns = std::min<std::size_t>(kMacroblock, width - left);
      std::uint8_t* target = pixels.data() + top * pitch + left * 4;
      // Whole macroblocks go straight into the picture; edge ones through a
      // tile, clipped.
      const bool whole = tile_rows == kMacroblock && tile_columns == kMacroblock;
      // Whole blocks are written at the picture's pitch. Edge blocks go into the tile, whose rows
      // are 16 × 4 = 64 bytes apart.
      if (!native::dct_decode_macroblock(decoder, whole ? pitch : 64, whole ? target : tile.data(), luma, chroma)) {
        return Err{AssetError(IoError::invalid_data())};
      }
      if (whole) continue;
      for (std::size_t y = 0; y < tile_rows; ++y) {
        // Only the visible rows and columns of an edge tile are copied.
        std::memcpy(target + y * pitch, tile.data() + y * 64, tile_columns * 4);
      }
    }
    // A stream that ends before its last macroblock is cut short, not a
    // picture whose rest is zeros.
    if (native::dct_stream_overrun(decoder)) return Err{AssetError(IoError::unexpected_eof())};
  }
  return image;
}

}  // namespace kestrune
