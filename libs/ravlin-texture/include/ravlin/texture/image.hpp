#pragma once
// Image: the one in-memory picture of the image library. Each frame is one
// face (a cube map has six) or array layer and holds its whole mip chain,
// level 0 (the largest) first, the levels packed back to back. Decoders make
// an image with Image::create, append frames with create_frame and fill them
// in place.
//
// Mip chain rule: level k+1 has side max(side of level k, 2) / 2, for width
// and height separately (next_mip_side).
//
// Frames are limited to 4 GiB (the sizes of the chain are 32-bit numbers);
// an image whose chain would be larger is refused with InvalidDimensions.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "ravlin/texture/image_error.hpp"
#include "ravlin/texture/image_format.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::texture {

struct ImageConvertOptions;  // image_convert.hpp
struct ImageOperation;       // image_operations.hpp

// A rectangle in source pixels for Image::copy_rect.
struct ImageRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Image {
  std::vector<std::vector<std::uint8_t>> frames;
  ImageFormat format = ImageFormat::UNKNOWN;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mipmaps = 0;

  // An image without frames. Refuses, in this order: format 0
  // (UnsupportedSwizzle 0), a zero side (InvalidDimensions), zero mip levels
  // (InvalidMipCount 0), a mip chain above 4 GiB (InvalidDimensions).
  static Result<Image, ImageError> create(ImageFormat format, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t mipmaps);

  // A 4 x 4 R8G8B8A8_UNORM image, one level, one frame, every pixel (r, g, b, 255).
  static Image solid_color(std::uint8_t r, std::uint8_t g, std::uint8_t b);

  // Byte size of one frame: the whole mip chain of the image's format and size.
  std::uint64_t frame_size() const { return mip_chain_size(format, width, height, mipmaps); }

  // Appends one zero-filled frame sized for the whole mip chain and returns
  // it for filling in place. A chain above 4 GiB gives InvalidDimensions; a
  // failed allocation gives AllocationFailed. Either way the image is unchanged.
  Result<std::span<std::uint8_t>, ImageError> create_frame();

  // Nearest-neighbour resampling of level 0 of every frame to the new size;
  // the result has one mip level. Only 4-byte pixel formats (27 to 32, 87, 90,
  // 91, 1026); an image that already has the size is left as it is, whatever
  // its format. A frame shorter than its level 0 gives InvalidImageData.
  // A refusal leaves the image unchanged.
  Result<void, ImageError> resize(std::uint32_t new_width, std::uint32_t new_height);

  // Copies `rect` of level 0 of the source's first frame into level 0 of this
  // image's first frame at (x, y), clipped to both images. Both images need
  // the same format and frame count. Nothing is written unless the whole copy
  // fits inside both frames (a short frame gives InvalidImageData).
  Result<void, ImageError> copy_rect(const Image& source, ImageRect rect, std::int32_t x, std::int32_t y);

  // Writes the image as `type` through an 8192-byte buffered writer (see
  // image_file.hpp) to a temporary file beside `path` and renames it over
  // `path` when complete (utils::write_output_file). A failure removes the
  // temporary file and leaves an existing `path` as it was; a target that is
  // not a regular file (folder, device, pipe) is refused (Io).
  Result<void, ImageError> save(const std::filesystem::path& path, ImageFileType type) const;

  // ---- Conversion (image_convert.cpp, image_operations.cpp)

  // Converts every frame to `target` in place; see image_convert.hpp. A
  // refusal or a failure of the GPU pass leaves the image as it was, except
  // that a CPU widening done before a later refusal stays.
  Result<void, ImageError> convert(ImageFormat target, const ImageConvertOptions& options);
  // Widens R32G32B32 (5 to 8), R8G8B8, B8G8R8 (all mip levels kept) and
  // R1_UNORM (level 0 only) to their four-channel or 8-bit forms; any other
  // format gives InvalidImageData.
  Result<void, ImageError> unpack();
  // Rebuilds the image in `new_format`: every whole source pixel of each
  // frame (all mip levels) followed by the `appended` bytes.
  Result<void, ImageError> repack(ImageFormat new_format, std::uint32_t source_pixel_bytes,
                                  std::span<const std::uint8_t> appended);
  // Reorders the bytes of every whole pixel of every frame for `target`
  // (can_swizzle); the format field is left to the caller.
  Result<void, ImageError> swizzle(ImageFormat target);
  // Z rebuild of a normal map (CPU) or scale and bias of the colour channels.
  Result<void, ImageError> apply_operation(const ImageOperation& operation);
  // Relabels the image to a format with the same mip-chain size; the pixels
  // are not touched.
  Result<void, ImageError> restore_srgb_format(ImageFormat new_format);
};

}  // namespace ravlin::texture
