#include "ravlin/texture/image_error.hpp"

#include <utility>

namespace ravlin::texture {
namespace {

const char* file_type_name(ImageFileType type) {
  switch (type) {
    case ImageFileType::Dds: return "DDS";
    case ImageFileType::Png: return "PNG";
    case ImageFileType::Tiff: return "TIFF";
    case ImageFileType::Tga: return "TGA";
    case ImageFileType::Pvr: return "PVR";
  }
  return "unknown";
}

std::string number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

ImageError ImageError::unsupported_swizzle(ImageFormat format) {
  return {.kind = Kind::UnsupportedSwizzle, .format = format};
}
ImageError ImageError::unsupported_format(ImageFormat format) {
  return {.kind = Kind::UnsupportedFormat, .format = format};
}
ImageError ImageError::invalid_dimensions(std::uint32_t width, std::uint32_t height) {
  return {.kind = Kind::InvalidDimensions, .width = width, .height = height};
}
ImageError ImageError::invalid_mip_count(std::uint32_t count) {
  return {.kind = Kind::InvalidMipCount, .count = count};
}
ImageError ImageError::unsupported_file_format(ImageFileType file_type, ImageFormat format) {
  return {.kind = Kind::UnsupportedFileFormat, .format = format, .file_type = file_type};
}
ImageError ImageError::invalid_image_data() { return {.kind = Kind::InvalidImageData}; }
ImageError ImageError::not_supported() { return {.kind = Kind::NotSupported}; }
ImageError ImageError::io_error(std::error_code error) { return {.kind = Kind::Io, .io = error}; }
ImageError ImageError::png_encoding(std::string message) {
  return {.kind = Kind::PngEncoding, .message = std::move(message)};
}
ImageError ImageError::allocation_failed(std::uint64_t size) { return {.kind = Kind::AllocationFailed, .size = size}; }
ImageError ImageError::tiff_encoding(std::string message) {
  return {.kind = Kind::TiffEncoding, .message = std::move(message)};
}

ImageError ImageError::gpu_unavailable(std::string message) {
  return {.kind = Kind::GpuUnavailable, .message = std::move(message)};
}

std::string ImageError::to_string() const {
  switch (kind) {
    case Kind::UnsupportedSwizzle: return "unsupported swizzle to image format " + number(format_value(format));
    case Kind::UnsupportedFormat: return "unsupported image format " + number(format_value(format));
    case Kind::InvalidDimensions: return "invalid image dimensions " + number(width) + " x " + number(height);
    case Kind::InvalidMipCount: return "invalid mip count " + number(count);
    case Kind::UnsupportedFileFormat:
      return std::string(file_type_name(file_type)) + " cannot store image format " + number(format_value(format));
    case Kind::InvalidImageData: return "invalid image data";
    case Kind::NotSupported: return "not supported";
    case Kind::Io: return "I/O error: " + io.message();
    case Kind::PngEncoding: return "PNG encoding error: " + message;
    case Kind::AllocationFailed: return "could not allocate " + number(size) + " bytes";
    case Kind::TiffEncoding: return "TIFF encoding error: " + message;
    case Kind::GpuUnavailable: return "GPU unavailable: " + message;
  }
  return "image error";
}

}  // namespace ravlin::texture
