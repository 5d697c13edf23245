// TGA writer: an 18-byte header and run-length packets, each row encoded on
// its own. The packet decisions below fix the output byte for byte.
#include <cstring>
#include <vector>

#include "image_file_common.hpp"
#include "ravlin/texture/image_file.hpp"

namespace ravlin::texture {
namespace {

constexpr std::size_t kMaxPacketPixels = 128;
constexpr std::uint64_t kMaxSide = 0xFFFF;

// Encodes one row of `count` pixels of `size` bytes into `packets`.
void encode_row(const std::uint8_t* row, std::size_t count, std::size_t size, std::vector<std::uint8_t>& packets) {
  const auto run = [&](const std::uint8_t* pixel, std::size_t n) {
    packets.push_back(static_cast<std::uint8_t>(0x80 | (n - 1)));
    packets.insert(packets.end(), pixel, pixel + size);
  };
  const auto raw = [&](const std::uint8_t* first, std::size_t n) {
    packets.push_back(static_cast<std::uint8_t>(n - 1));
    packets.insert(packets.end(), first, first + n * size);
  };
  // The pending pixels are always consecutive in the row: the pending list
  // is the `pending` pixels that end at the current one.
  const std::uint8_t* start = row;  // first pending pixel
  std::size_t pending = 0;
  bool run_mode = true;
  const std::uint8_t* previous = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* pixel = row + i * size;
    if (previous != nullptr) {
      if (std::memcmp(pixel, previous, size) != 0) {
        if (pending >= 2 && run_mode) {
          run(previous, pending);
          pending = 0;
        }
        run_mode = false;
      } else if (pending >= 2 && !run_mode) {
        raw(start, pending - 1);
        pending = 1;
        start = previous;  // the list holds one copy of this pixel (equal to the previous)
        run_mode = true;
      }
    }
    if (pending == 0) start = pixel;
    ++pending;
    if (pending == kMaxPacketPixels) {
      if (run_mode) {
        run(pixel, pending);
      } else {
        raw(start, pending);
      }
      pending = 0;
      run_mode = true;
    }
    previous = pixel;
  }
  if (pending > 0) {
    if (run_mode) {
      run(previous, pending);
    } else {
      raw(start, pending);
    }
  }
}

}  // namespace

Result<void, ImageError> write_tga(const Image& image, utils::BufferedFileWriter& out) {
  std::uint8_t image_type = 0;
  std::uint8_t depth = 0;
  switch (image.format) {
    case ImageFormat::R8_UNORM: image_type = 11; depth = 8; break;
    case ImageFormat::B8G8R8A8_UNORM:
    case ImageFormat::B8G8R8A8_UNORM_SRGB: image_type = 10; depth = 32; break;
    default: return Err{ImageError::unsupported_file_format(ImageFileType::Tga, image.format)};
  }
  const std::uint64_t height = detail::stacked_height(image);
  const auto saturated = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };
  if (image.width > kMaxSide || height > kMaxSide || (image.width == 0 && height != 0)) {
    return Err{ImageError::invalid_dimensions(image.width, saturated(height))};
  }
  const std::size_t pixel_size = depth / 8;
  const std::size_t row_bytes = std::size_t{image.width} * pixel_size;
  const std::size_t frame_count = detail::stacked_frame_count(image);
  if (!detail::frames_hold(image, frame_count, std::uint64_t{row_bytes} * image.height)) {
    return Err{ImageError::invalid_image_data()};
  }

  std::vector<std::uint8_t> header(18, 0);
  header[2] = image_type;
  header[12] = static_cast<std::uint8_t>(image.width);
  header[13] = static_cast<std::uint8_t>(image.width >> 8);
  header[14] = static_cast<std::uint8_t>(height);
  header[15] = static_cast<std::uint8_t>(height >> 8);
  header[16] = depth;
  header[17] = 0x20;  // rows top to bottom
  RAVLIN_TRY(detail::write_bytes(out, header.data(), header.size()));

  std::vector<std::uint8_t> packets;
  packets.reserve(row_bytes + row_bytes / kMaxPacketPixels + 2);
  for (std::size_t f = 0; f < frame_count; ++f) {
    const std::uint8_t* rows = image.frames[f].data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
      packets.clear();
      encode_row(rows + y * row_bytes, image.width, pixel_size, packets);
      RAVLIN_TRY(detail::write_bytes(out, packets.data(), packets.size()));
    }
  }
  return ok;
}

}  // namespace ravlin::texture
