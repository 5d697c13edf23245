/*
 * Answers questions about an ImageFormat by its numeric value: whether it is known, block
 * compressed or sRGB, its sRGB counterpart, its bytes per block and its bits per pixel. From these
 * it derives the byte size of one surface and of a whole mip chain. Block formats are sized by 4 x
 * 4 blocks, R1_UNORM by whole bytes per row, and all others by bits per pixel. Sizes saturate at
 * the largest uint64 instead of wrapping, so an oversized image gets a size that no buffer can
 * meet.
 */
#include "ravlin/texture/image_format.hpp"

#include <limits>

namespace ravlin::texture {
namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

constexpr bool in(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

// Returns the largest uint64 instead of wrapping; a zero first factor gives 0 without reaching the
// division.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kSaturated / a) return kSaturated;
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > kSaturated - a ? kSaturated : a + b; }

// b must be nonzero; the callers pass 4 or 8.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

bool is_known_format(ImageFormat format) {
  const std::uint32_t v = format_value(format);
  return v <= 119 || in(v, 1024, 1026);
}

bool is_block_compressed(ImageFormat format) {
  const std::uint32_t v = format_value(format);
  return in(v, 70, 84) || in(v, 94, 99);
}

bool is_srgb(ImageFormat format) {
  switch (format_value(format)) {
    case 29: case 72: case 75: case 78: case 91: case 93: case 99:
      return true;
    default:
      return false;
  }
}

// Formats with no counterpart listed here, sRGB ones included, come back unchanged.
ImageFormat srgb_twin(ImageFormat format) {
  switch (format_value(format)) {
    case 28: return ImageFormat::R8G8B8A8_UNORM_SRGB;
    case 71: return ImageFormat::BC1_UNORM_SRGB;
    case 74: return ImageFormat::BC2_UNORM_SRGB;
    case 77: return ImageFormat::BC3_UNORM_SRGB;
    case 87: return ImageFormat::B8G8R8A8_UNORM_SRGB;
    case 88: return ImageFormat::B8G8R8X8_UNORM_SRGB;
    case 98: return ImageFormat::BC7_UNORM_SRGB;
    default: return format;
  }
}

// 0 marks a format that is not block compressed, and that is how surface_size chooses its path.
std::uint32_t block_bytes(ImageFormat format) {
  const std::uint32_t v = format_value(format);
  if (in(v, 70, 72) || in(v, 79, 81)) return 8;
  if (in(v, 73, 78) || in(v, 82, 84) || in(v, 94, 99)) return 16;
  return 0;
}

// 0 for any value not listed, so such a format has a surface size of 0.
std::uint32_t bits_per_pixel(ImageFormat format) {
  const std::uint32_t v = format_value(format);
  if (in(v, 1, 4)) return 128;
  if (in(v, 5, 8)) return 96;
  if (in(v, 9, 22) || v == 102 || v == 108 || v == 109) return 64;
  if (in(v, 23, 47) || in(v, 67, 69) || in(v, 87, 93) || v == 100 || v == 101 || v == 107 || v == 1026) return 32;
  if (v == 104 || v == 105 || v == 118 || v == 1024 || v == 1025) return 24;
  if (in(v, 48, 59) || v == 85 || v == 86 || in(v, 114, 117)) return 16;
  if (v == 103 || v == 106 || v == 110) return 12;
  if (in(v, 60, 65) || in(v, 111, 113)) return 8;
  if (v == 66) return 1;
  return 0;
}

std::uint64_t surface_size(ImageFormat format, std::uint32_t width, std::uint32_t height) {
  if (const std::uint32_t block = block_bytes(format); block != 0) {
    // ceil(side / 4) is at most 2^30, so the block count fits; the bytes may not.
    return saturating_mul(ceil_div(width, 4) * ceil_div(height, 4), block);
  }
  // Rows are padded to whole bytes: a width of 10 takes 2 bytes per row.
  if (format == ImageFormat::R1_UNORM) return ceil_div(width, 8) * height;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint32_t bits = bits_per_pixel(format);
  // ceil(pixels * bits / 8) without forming the (possibly wrapping) bit count:
  // every size in the table is whole bytes or whole bytes plus half a byte.
  const std::uint64_t whole = saturating_mul(pixels, bits / 8);
  // Example with 12 bits and 3 pixels: whole = 3 and half = 2, so the total is 5 = ceil(36 / 8).
  const std::uint64_t half = (bits % 8) != 0 ? pixels / 2 + pixels % 2 : 0;
  return saturating_add(whole, half);
}

std::uint64_t mip_chain_size(ImageFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t mipmaps) {
  std::uint64_t total = 0;
  std::uint32_t w = width;
  std::uint32_t h = height;
  for (std::uint32_t level = 0; level < mipmaps; ++level) {
    if (w == 1 && h == 1) {
      // Every remaining level is 1 x 1.
      return saturating_add(total, saturating_mul(mipmaps - level, surface_size(format, 1, 1)));
    }
    total = saturating_add(total, surface_size(format, w, h));
    w = next_mip_side(w);
    h = next_mip_side(h);
  }
  return total;
}

}  // namespace ravlin::texture
