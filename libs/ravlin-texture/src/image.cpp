/*
 * Creates and validates Image headers, builds a small solid-color image and appends zero-filled
 * frames, each frame capped at kMaxFrameSize bytes.
 */
#include "ravlin/texture/image.hpp"
#include "ravlin/utils/allocation.hpp"

#include <limits>
#include <new>
#include <stdexcept>

namespace ravlin::texture {
namespace {

// Upper bound in bytes for one frame, and for the mip chain that create checks.
constexpr std::uint64_t kMaxFrameSize = std::numeric_limits<std::uint32_t>::max();

}  // namespace

// Only checks and stores the header; frames stay empty until create_frame is called once for each
// frame.
Result<Image, ImageError> Image::create(ImageFormat format, std::uint32_t width, std::uint32_t height,
                                        std::uint32_t mipmaps) {
  if (format == ImageFormat::UNKNOWN) return Err{ImageError::unsupported_swizzle(ImageFormat::UNKNOWN)};
  if (width == 0 || height == 0) return Err{ImageError::invalid_dimensions(width, height)};
  if (mipmaps == 0) return Err{ImageError::invalid_mip_count(0)};
  if (mip_chain_size(format, width, height, mipmaps) > kMaxFrameSize) {
    return Err{ImageError::invalid_dimensions(width, height)};
  }
  Image image;
  image.format = format;
  image.width = width;
  image.height = height;
  image.mipmaps = mipmaps;
  return image;
}

Image Image::solid_color(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image image;
  image.format = ImageFormat::R8G8B8A8_UNORM;
  image.width = 4;
  image.height = 4;
  image.mipmaps = 1;
  // 4 x 4 pixels of 4 bytes each make 64 bytes, filled as r, g, b, 255.
  std::vector<std::uint8_t> pixels(64);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = r;
    pixels[i + 1] = g;
    pixels[i + 2] = b;
    pixels[i + 3] = 255;
  }
  image.frames.push_back(std::move(pixels));
  return image;
}

Result<std::span<std::uint8_t>, ImageError> Image::create_frame() {
  const std::uint64_t size = frame_size();
  if (size > kMaxFrameSize) return Err{ImageError::invalid_dimensions(width, height)};
  // Reserving first keeps a failure to grow the frame list apart from a failure to allocate the
  // frame's own bytes.
  if (!ravlin::utils::try_allocate([&] { frames.reserve(frames.size() + 1); })) {
    return Err{ImageError::allocation_failed((frames.size() + 1) * sizeof(frames[0]))};
  }
  // The list has room now, so only the new frame's bytes can fail.
  if (!ravlin::utils::try_allocate([&] { frames.emplace_back(static_cast<std::size_t>(size), std::uint8_t{0}); })) {
    return Err{ImageError::allocation_failed(size)};
  }
  return std::span<std::uint8_t>(frames.back());
}

}  // namespace ravlin::texture
