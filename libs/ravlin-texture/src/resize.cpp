// Image::resize and Image::copy_rect: the two pixel-moving operations the
// texture readers use to scale layers and to assemble tiles and blocks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ravlin/texture/image.hpp"

namespace ravlin::texture {
namespace {

bool resizable(ImageFormat format) {
  const std::uint32_t v = format_value(format);
  return (v >= 27 && v <= 32) || v == 87 || v == 90 || v == 91 || v == 1026;
}

// Source index of each output index: round(old / new * i) in f32, rounded half
// away from zero, limited to old - 1 and saturated to 0 below.
std::vector<std::uint32_t> nearest_indices(std::uint32_t old_side, std::uint32_t new_side) {
  std::vector<std::uint32_t> indices(new_side);
  const float ratio = static_cast<float>(old_side) / static_cast<float>(new_side);
  const float last = static_cast<float>(old_side) - 1.0f;
  for (std::uint32_t i = 0; i < new_side; ++i) {
    const float at = std::min(std::round(ratio * static_cast<float>(i)), last);
    indices[i] = at > 0.0f ? static_cast<std::uint32_t>(at) : 0u;
  }
  return indices;
}

}  // namespace

Result<void, ImageError> Image::resize(std::uint32_t new_width, std::uint32_t new_height) {
  if (new_width == width && new_height == height) return ok;
  if (!resizable(format)) return Err{ImageError::unsupported_format(format)};
  const std::uint64_t level0 = surface_size(format, width, height);  // exact, saturating
  for (const auto& frame : frames) {
    if (frame.size() < level0) return Err{ImageError::invalid_image_data()};
  }
  RAVLIN_TRY_ASSIGN(Image resized, Image::create(format, new_width, new_height, 1));
  const std::vector<std::uint32_t> columns = nearest_indices(width, new_width);
  const std::vector<std::uint32_t> rows = nearest_indices(height, new_height);
  const std::size_t source_pitch = std::size_t{width} * 4;
  for (const auto& source : frames) {
    RAVLIN_TRY_ASSIGN(std::span<std::uint8_t> out, resized.create_frame());
    std::uint8_t* dest = out.data();
    for (std::uint32_t y = 0; y < new_height; ++y) {
      const std::uint32_t sy = rows[y];
      for (std::uint32_t x = 0; x < new_width; ++x, dest += 4) {
        const std::uint32_t sx = columns[x];
        // Only a source with a zero side has no pixel here; the frame is zeroed.
        if (sx < width && sy < height) std::memcpy(dest, source.data() + sy * source_pitch + std::size_t{sx} * 4, 4);
      }
    }
  }
  *this = std::move(resized);
  return ok;
}

Result<void, ImageError> Image::copy_rect(const Image& source, ImageRect rect, std::int32_t x, std::int32_t y) {
  if (format != source.format || is_block_compressed(format)) return Err{ImageError::unsupported_format(format)};
  if (frames.size() != source.frames.size() || frames.empty()) return Err{ImageError::not_supported()};
  if (rect.x > source.width || rect.y > source.height) return Err{ImageError::not_supported()};
  if (format == ImageFormat::UNKNOWN || format == ImageFormat::R1_UNORM || format == ImageFormat::FORMAT_119) {
    return Err{ImageError::unsupported_format(format)};
  }
  const std::uint32_t bits = bits_per_pixel(format);
  const std::int64_t pixel_bytes = bits / 8 + ((bits & 4) != 0 ? 1 : 0);

  // Clip in 64-bit signed numbers, so that no sum can wrap.
  const std::int64_t ox = std::min<std::int64_t>(x, 0);
  const std::int64_t oy = std::min<std::int64_t>(y, 0);
  const std::int64_t source_x = std::int64_t{rect.x} - ox;
  const std::int64_t source_y = std::int64_t{rect.y} - oy;
  const std::int64_t dest_x = std::max<std::int64_t>(x, 0);
  const std::int64_t dest_y = std::max<std::int64_t>(y, 0);
  std::int64_t copy_width = std::int64_t{rect.width} + ox;
  std::int64_t copy_height = std::int64_t{rect.height} + oy;
  copy_width = std::min(copy_width, std::int64_t{width} - dest_x);
  copy_width = std::min(copy_width, std::int64_t{source.width} - source_x);
  copy_height = std::min(copy_height, std::int64_t{height} - dest_y);
  copy_height = std::min(copy_height, std::int64_t{source.height} - source_y);
  if (copy_width <= 0 || copy_height <= 0) return ok;

  // Rows lie at increasing offsets: when the last row fits, every row does.
  // Offsets are formed in 64-bit unsigned numbers; one that would not fit
  // saturates and so fails the bounds test.
  const std::uint64_t row_bytes = static_cast<std::uint64_t>(copy_width * pixel_bytes);
  const auto row_offset = [&](std::int64_t row, std::int64_t column, std::uint32_t image_width) -> std::uint64_t {
    const std::uint64_t pixels = static_cast<std::uint64_t>(row) * image_width;  // both below 2^32
    const std::uint64_t limit = (UINT64_MAX - row_bytes) / static_cast<std::uint64_t>(pixel_bytes);
    if (pixels > limit - static_cast<std::uint64_t>(column)) return UINT64_MAX;
    return (pixels + static_cast<std::uint64_t>(column)) * static_cast<std::uint64_t>(pixel_bytes);
  };
  const std::vector<std::uint8_t>& from = source.frames[0];
  std::vector<std::uint8_t>& to = frames[0];
  const std::int64_t last = copy_height - 1;
  const std::uint64_t from_end = row_offset(source_y + last, source_x, source.width);
  const std::uint64_t to_end = row_offset(dest_y + last, dest_x, width);
  if (from_end == UINT64_MAX || from_end + row_bytes > from.size() || to_end == UINT64_MAX ||
      to_end + row_bytes > to.size()) {
    return Err{ImageError::invalid_image_data()};
  }
  for (std::int64_t i = 0; i < copy_height; ++i) {
    // memmove: the source may be this very image.
    std::memmove(to.data() + row_offset(dest_y + i, dest_x, width),
                 from.data() + row_offset(source_y + i, source_x, source.width), static_cast<std::size_t>(row_bytes));
  }
  return ok;
}

}  // namespace ravlin::texture
