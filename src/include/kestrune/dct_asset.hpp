#pragma once
// DCT images (".dct" files of the index-style games): a 607-byte header with
// two quantisation tables and the picture size, then a stream of
// entropy-coded 16 x 16 macroblocks, decoded into one R8G8B8A8 picture.

#include <array>
#include <cstdint>
#include <span>

#include "kestrune/asset_error.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/texture/image.hpp"

namespace kestrune {

// Header layout: luminance table at 25, chrominance table at 90 (64 bytes
// each, zigzag order), height at 159 and width at 161 (u16 big-endian),
// macroblocks from 607.
inline constexpr std::size_t kDctStreamOffset = 607;
// Every macroblock takes at least 32 bits (six DC and six end-of-block codes).
inline constexpr std::uint64_t kDctMinMacroblockBytes = 4;

// A stored quantisation table (64 bytes in zigzag order) in natural order.
std::array<std::int16_t, 64> dct_quantisation_table(std::span<const std::uint8_t, 64> stored);

// Reads the entry and decodes it.
AssetResult<ravlin::texture::Image> decode_dct_image(const ResourceEntry& entry);

// Decodes the bytes of a DCT file. Fails with the I/O error "failed to fill
// whole buffer" when the header is cut before the size or the stream is
// shorter than kDctMinMacroblockBytes per macroblock (checked before the
// picture is allocated) or ends before the last macroblock does, with
// InvalidDimensions for a zero side and with the I/O error InvalidData for
// bits that are no Huffman code.
AssetResult<ravlin::texture::Image> decode_dct_file(std::span<const std::uint8_t> file);

}  // namespace kestrune
