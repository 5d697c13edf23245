#pragma once
// ImageError: the error value of every image operation. `kind` names the
// failure; the payload fields that belong to that kind are set, the others
// keep their defaults.

#include <cstdint>
#include <string>
#include <system_error>

#include "ravlin/texture/image_format.hpp"
#include "ravlin/utils/image_file_type.hpp"

namespace ravlin::texture {

using utils::ImageFileType;

struct ImageError {
  enum class Kind : std::uint8_t {
    UnsupportedSwizzle,     // format
    UnsupportedFormat,      // format
    InvalidDimensions,      // width, height
    InvalidMipCount,        // count
    UnsupportedFileFormat,  // file_type, format
    InvalidImageData,
    NotSupported,
    Io,                     // io
    PngEncoding,            // message
    AllocationFailed,       // size
    TiffEncoding,           // message
    GpuUnavailable,         // message: no usable GPU, or the device was lost
  };

  Kind kind = Kind::InvalidImageData;
  ImageFormat format = ImageFormat::UNKNOWN;
  ImageFileType file_type = ImageFileType::Dds;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t count = 0;
  std::uint64_t size = 0;
  std::error_code io{};
  std::string message{};

  static ImageError unsupported_swizzle(ImageFormat format);
  static ImageError unsupported_format(ImageFormat format);
  static ImageError invalid_dimensions(std::uint32_t width, std::uint32_t height);
  static ImageError invalid_mip_count(std::uint32_t count);
  static ImageError unsupported_file_format(ImageFileType file_type, ImageFormat format);
  static ImageError invalid_image_data();
  static ImageError not_supported();
  static ImageError io_error(std::error_code error);
  static ImageError png_encoding(std::string message);
  static ImageError allocation_failed(std::uint64_t size);
  static ImageError tiff_encoding(std::string message);
  static ImageError gpu_unavailable(std::string message);

  friend bool operator==(const ImageError&, const ImageError&) = default;
};

// A readable one-line description, e.g. "unsupported image format 98".
std::string describe(const ImageError& error);

}  // namespace ravlin::texture
