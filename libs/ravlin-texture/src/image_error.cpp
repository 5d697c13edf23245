/*
 * Builds ImageError values, each a Kind plus only the fields that kind uses, and turns them into
 * English messages. Each named constructor sets kind and its payload with designated initializers,
 * leaving every other field at its default. describe switches on kind and reads back only the
 * fields that the matching constructor filled. Formats appear as the number format_value gives,
 * and file types by the short names from file_type_name.
 */
#include "ravlin/texture/image_error.hpp"

#include <utility>

namespace ravlin::texture {
namespace {

// Upper-case name used in describe's UnsupportedFileFormat message; a value outside the five
// enumerators falls past the switch to "unknown".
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

// Widening to 64 bits lets one helper print width, height, count and size alike.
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
// Designated initializers must follow declaration order, so format is set before file_type to
// match the struct.
ImageError ImageError::unsupported_file_format(ImageFileType file_type, ImageFormat format) {
  return {.kind = Kind::UnsupportedFileFormat, .format = format, .file_type = file_type};
}
ImageError ImageError::invalid_image_data() { return {.kind = Kind::InvalidImageData}; }
ImageError ImageError::not_supported() { return {.kind = Kind::NotSupported}; }
ImageError ImageError::io_error(std::error_code error) { return {.kind = Kind::Io, .io = error}; }
ImageError ImageError::png_encoding(std::string message) {
  return {.kind = Kind::PngEncoding, .message = std::move(message)};
}
// size is a byte count, printed by describe as "could not allocate N bytes".
ImageError ImageError::allocation_failed(std::uint64_t size) { return {.kind = Kind::AllocationFailed, .size = size}; }
ImageError ImageError::tiff_encoding(std::string message) {
  return {.kind = Kind::TiffEncoding, .message = std::move(message)};
}

ImageError ImageError::gpu_unavailable(std::string message) {
  return {.kind = Kind::GpuUnavailable, .message = std::move(message)};
}

// Every listed kind returns from its case, so the final line is reached only for a kind outside
// the enumerators. For example, invalid_dimensions(0, 512) yields "invalid image dimensions 0 x
// 512".
std::string describe(const ImageError& error) {
  switch (error.kind) {
    case ImageError::Kind::UnsupportedSwizzle:
      return "unsupported swizzle to image format " + number(format_value(error.format));
    case ImageError::Kind::UnsupportedFormat: return "unsupported image format " + number(format_value(error.format));
    case ImageError::Kind::InvalidDimensions:
      return "invalid image dimensions " + number(error.width) + " x " + number(error.height);
    case ImageError::Kind::InvalidMipCount: return "invalid mip count " + number(error.count);
    case ImageError::Kind::UnsupportedFileFormat:
      return std::string(file_type_name(error.file_type)) + " cannot store image format " +
             number(format_value(error.format));
    case ImageError::Kind::InvalidImageData: return "invalid image data";
    case ImageError::Kind::NotSupported: return "not supported";
    // The text comes from std::error_code::message, which the code's category supplies.
    case ImageError::Kind::Io: return "I/O error: " + error.io.message();
    case ImageError::Kind::PngEncoding: return "PNG encoding error: " + error.message;
    case ImageError::Kind::AllocationFailed: return "could not allocate " + number(error.size) + " bytes";
    case ImageError::Kind::TiffEncoding: return "TIFF encoding error: " + error.message;
    case ImageError::Kind::GpuUnavailable: return "GPU unavailable: " + error.message;
  }
  return "image error";
}

}  // namespace ravlin::texture
