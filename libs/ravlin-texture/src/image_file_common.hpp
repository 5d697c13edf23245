#pragma once
// Pieces the image file writers share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ravlin/texture/image.hpp"
#include "ravlin/utils/buffered_writer.hpp"

namespace ravlin::texture::detail {

// The maker's handle, stored as the author or artist of every image file.
inline constexpr std::string_view kAuthor = "Halvgrim";

// Cube maps and arrays are written as one tall picture of at most six frames.
inline constexpr std::size_t kMaxStackedFrames = 6;

inline std::size_t stacked_frame_count(const Image& image) {
  return std::min(image.frames.size(), kMaxStackedFrames);
}

// Height of the stacked picture, exact in 64 bits.
inline std::uint64_t stacked_height(const Image& image) {
  return std::uint64_t{image.height} * stacked_frame_count(image);
}

// True when each of the first `count` frames holds at least `bytes` bytes.
inline bool frames_hold(const Image& image, std::size_t count, std::uint64_t bytes) {
  for (std::size_t i = 0; i < count; ++i) {
    if (image.frames[i].size() < bytes) return false;
  }
  return true;
}

// What write_png holds beside the image for a stacked picture of `rows`
// rows of `row_bytes` bytes.
std::uint64_t png_held_bytes(std::uint64_t row_bytes, std::uint64_t rows);

inline Result<void, ImageError> write_bytes(utils::BufferedFileWriter& out, const void* data, std::size_t size) {
  return out.write(data, size).map_error([](std::error_code e) { return ImageError::io_error(e); });
}

// Appends little-endian numbers to a byte container.
template <class Bytes>
void put_u16(Bytes& bytes, std::uint16_t v) {
  bytes.push_back(static_cast<std::uint8_t>(v));
  bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}

template <class Bytes>
void put_u32(Bytes& bytes, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace ravlin::texture::detail
