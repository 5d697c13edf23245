#pragma once
// Writing an Image to a file. The export first converts the image to
// format_for_file_type(format, type), then calls Image::save, which opens the
// file, runs write_image through an 8192-byte buffered writer and flushes it.
//
// Every writer refuses a frame shorter than the pixels it must store
// (InvalidImageData, or TiffEncoding for the TIFF writer) before it writes
// any pixel data, so a short file is never reported as a success. A writer
// that fails part-way leaves what it wrote in the stream.

#include "ravlin/texture/image.hpp"
#include "ravlin/utils/buffered_writer.hpp"
#include "ravlin/utils/image_file_type.hpp"

namespace ravlin::texture {

// The format an image must have before it is written as `type`.
ImageFormat format_for_file_type(ImageFormat format, ImageFileType type);

// Dds, Png, Tiff or Tga; Pvr gives NotSupported without writing anything.
Result<void, ImageError> write_image(const Image& image, utils::BufferedFileWriter& out, ImageFileType type);

// The most bytes write_image holds beside the image while it writes
// `image`, once converted to `format`, as `type`: TIFF its compressed
// strips (as many bytes as the rows they come from), PNG the compressed
// bands of one wave and the rows its threads filter, TGA one row's
// packets, DDS nothing.
std::uint64_t write_image_held_bytes(const Image& image, ImageFormat format, ImageFileType type);

// DDS with the legacy FourCC codes, the DX10 extension header or the 24-bit
// RGB form; every frame's whole buffer, all mip levels. Any format.
Result<void, ImageError> write_dds(const Image& image, utils::BufferedFileWriter& out);

// PNG of level 0 of up to six frames stacked top to bottom. Formats 11, 28,
// 29, 35, 49, 56, 61 and 66.
Result<void, ImageError> write_png(const Image& image, utils::BufferedFileWriter& out);

// Little-endian TIFF, deflate strips, one directory; up to six frames
// stacked. Formats 2, 11, 28, 29 (with the sRGB profile), 41, 56 and 61.
Result<void, ImageError> write_tiff(const Image& image, utils::BufferedFileWriter& out);

// Run-length encoded TGA, rows top to bottom; up to six frames stacked.
// Formats 61, 87 and 91.
Result<void, ImageError> write_tga(const Image& image, utils::BufferedFileWriter& out);

}  // namespace ravlin::texture
