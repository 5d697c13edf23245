// DDS writer: a 128-byte header (plus the 20-byte DX10 extension header when
// the format has no legacy code), then every frame's whole buffer.
#include <algorithm>
#include <utility>
#include <vector>

#include "image_file_common.hpp"
#include "ravlin/texture/image_file.hpp"

namespace ravlin::texture {
namespace {

constexpr std::uint32_t kFlagsRequired = 0x1007;  // caps, height, width, pixel format
constexpr std::uint32_t kFlagMipCount = 0x20000;
constexpr std::uint32_t kFlagLinearSize = 0x80000;
constexpr std::uint32_t kFlagPitch = 0x8;
constexpr std::uint32_t kPixelFourCc = 0x4;
constexpr std::uint32_t kPixelRgb = 0x40;
constexpr std::uint32_t kCapsComplex = 0x8;
constexpr std::uint32_t kCapsTexture = 0x1000;
constexpr std::uint32_t kCapsMipmap = 0x400000;
constexpr std::uint32_t kCaps2CubeAllFaces = 0xFE00;
constexpr std::uint32_t kDimensionTexture2d = 3;
constexpr std::uint32_t kMiscTextureCube = 4;

constexpr std::uint32_t four_cc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[3])) << 24;
}

// The legacy FourCC of a format, 0 when it has none.
std::uint32_t legacy_four_cc(ImageFormat format) {
  switch (format) {
    case ImageFormat::BC1_UNORM: return four_cc("DXT1");
    case ImageFormat::BC2_UNORM: return four_cc("DXT3");
    case ImageFormat::BC3_UNORM: return four_cc("DXT5");
    case ImageFormat::BC4_UNORM: return four_cc("ATI1");
    case ImageFormat::BC5_UNORM: return four_cc("ATI2");
    default: return 0;
  }
}

// Row pitch or linear size of level 0; the field is 32 bits wide.
std::uint32_t pitch_or_linear_size(const Image& image) {
  if (const std::uint32_t block = block_bytes(image.format); block != 0) {
    const std::uint64_t blocks_wide = std::max<std::uint64_t>(1, (std::uint64_t{image.width} + 3) / 4);
    const std::uint64_t blocks_high = std::max<std::uint64_t>(1, (std::uint64_t{image.height} + 3) / 4);
    return static_cast<std::uint32_t>(blocks_wide * blocks_high * block);
  }
  return static_cast<std::uint32_t>((std::uint64_t{image.width} * bits_per_pixel(image.format) + 7) / 8);
}

// The 24-bit RGB form's masks (red 0xFF0000, green 0xFF00, blue 0xFF) put
// blue in the first byte of each pixel, while R8G8B8 frames hold red first:
// the pixels are written with red and blue exchanged, so readers see the
// colours the frame holds. Bytes after the last whole pixel stay as they are.
Result<void, ImageError> write_bgr_frames(const Image& image, utils::BufferedFileWriter& out) {
  std::vector<std::uint8_t> chunk;
  constexpr std::size_t kChunkPixels = 4096;
  for (const auto& frame : image.frames) {
    const std::size_t whole = frame.size() / 3 * 3;
    for (std::size_t at = 0; at < whole; at += chunk.size()) {
      chunk.assign(frame.begin() + static_cast<long>(at),
                   frame.begin() + static_cast<long>(std::min(whole, at + kChunkPixels * 3)));
      for (std::size_t i = 0; i < chunk.size(); i += 3) std::swap(chunk[i], chunk[i + 2]);
      RAVLIN_TRY(detail::write_bytes(out, chunk.data(), chunk.size()));
    }
    RAVLIN_TRY(detail::write_bytes(out, frame.data() + whole, frame.size() - whole));
  }
  return ok;
}

}  // namespace

Result<void, ImageError> write_dds(const Image& image, utils::BufferedFileWriter& out) {
  if (!detail::frames_hold(image, image.frames.size(), image.frame_size())) {
    return Err{ImageError::invalid_image_data()};
  }
  const std::size_t frame_count = image.frames.size();
  const bool cube = frame_count == 6;
  const bool legacy_allowed = frame_count <= 1 || cube;
  const bool rgb_form = legacy_allowed && image.format == ImageFormat::R8G8B8;
  const std::uint32_t legacy = legacy_allowed ? legacy_four_cc(image.format) : 0;
  const bool dx10 = !rgb_form && legacy == 0;

  std::uint32_t flags = kFlagsRequired;
  if (image.mipmaps != 0) flags |= kFlagMipCount;
  flags |= is_block_compressed(image.format) ? kFlagLinearSize : kFlagPitch;
  std::uint32_t caps = kCapsTexture;
  if (image.mipmaps != 0) {
    caps |= kCapsComplex | kCapsMipmap;
  } else if (cube) {
    caps |= kCapsComplex;
  }

  std::vector<std::uint8_t> header;
  header.reserve(148);
  header.insert(header.end(), {'D', 'D', 'S', ' '});
  detail::put_u32(header, 124);
  detail::put_u32(header, flags);
  detail::put_u32(header, image.height);
  detail::put_u32(header, image.width);
  detail::put_u32(header, pitch_or_linear_size(image));
  detail::put_u32(header, 1);  // depth
  detail::put_u32(header, image.mipmaps);
  for (int i = 0; i < 11; ++i) detail::put_u32(header, 0);
  detail::put_u32(header, 32);  // pixel format size
  detail::put_u32(header, rgb_form ? kPixelRgb : kPixelFourCc);
  detail::put_u32(header, rgb_form ? 0 : (dx10 ? four_cc("DX10") : legacy));
  detail::put_u32(header, rgb_form ? 24 : 0);
  detail::put_u32(header, rgb_form ? 0xFF0000 : 0);
  detail::put_u32(header, rgb_form ? 0xFF00 : 0);
  detail::put_u32(header, rgb_form ? 0xFF : 0);
  detail::put_u32(header, 0);  // alpha mask
  detail::put_u32(header, caps);
  detail::put_u32(header, cube ? kCaps2CubeAllFaces : 0);
  detail::put_u32(header, 0);  // caps 3
  detail::put_u32(header, 0);  // caps 4
  detail::put_u32(header, 0);  // reserved
  if (dx10) {
    detail::put_u32(header, format_value(image.format));
    detail::put_u32(header, kDimensionTexture2d);
    detail::put_u32(header, cube ? kMiscTextureCube : 0);
    detail::put_u32(header, cube ? 1 : static_cast<std::uint32_t>(frame_count));
    detail::put_u32(header, 0);  // misc flags 2
  }
  RAVLIN_TRY(detail::write_bytes(out, header.data(), header.size()));
  if (rgb_form) return write_bgr_frames(image, out);
  for (const auto& frame : image.frames) RAVLIN_TRY(detail::write_bytes(out, frame.data(), frame.size()));
  return ok;
}

}  // namespace ravlin::texture
