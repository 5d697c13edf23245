// Image::save, write_image and format_for_file_type.
#include "ravlin/texture/image_file.hpp"

#include "image_file_common.hpp"
#include "ravlin/utils/output_file.hpp"

namespace ravlin::texture {
namespace {

// Inclusive at both ends: in(v, 9, 14) holds for 9 and for 14.
bool in(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; }

bool srgb_source(std::uint32_t v) { return is_srgb(static_cast<ImageFormat>(v)); }

}  // namespace

// Chooses the format an image is converted to before it is written as type, keyed on format_value.
// Tests run in order and the first match wins. For v = 54, PNG gives R16_UNORM, TGA gives
// R8_UNORM, and TIFF gives R32_FLOAT because its R32_FLOAT test comes before its R16_UNORM test.
ImageFormat format_for_file_type(ImageFormat format, ImageFileType type) {
  const std::uint32_t v = format_value(format);
  switch (type) {
    case ImageFileType::Dds:
      // DDS keeps every format except two values, which become R8G8B8A8_UNORM.
      return (v == 1025 || v == 1026) ? ImageFormat::R8G8B8A8_UNORM : format;
    case ImageFileType::Pvr:
      return format;
    case ImageFileType::Png:
      if (in(v, 9, 14) || in(v, 33, 38) || in(v, 94, 96)) return ImageFormat::R16G16B16A16_UNORM;
      // This sRGB test follows the 16-bit ranges, so a value in those ranges becomes
      // R16G16B16A16_UNORM even when it is sRGB.
      if (srgb_source(v)) return ImageFormat::R8G8B8A8_UNORM_SRGB;
      if (v == 53 || v == 54 || in(v, 56, 59)) return ImageFormat::R16_UNORM;
      if (in(v, 60, 62) || v == 64 || in(v, 79, 81)) return ImageFormat::R8_UNORM;
      if (v == 66) return ImageFormat::R1_UNORM;
      return ImageFormat::R8G8B8A8_UNORM;
    case ImageFileType::Tiff:
      if (v == 2 || v == 6 || v == 10 || v == 16 || v == 34 || in(v, 94, 96)) return ImageFormat::R32G32B32A32_FLOAT;
      if (v == 9 || in(v, 11, 14) || v == 33 || in(v, 35, 38)) return ImageFormat::R16G16B16A16_UNORM;
      if (srgb_source(v)) return ImageFormat::R8G8B8A8_UNORM_SRGB;
      if (v == 41 || v == 54) return ImageFormat::R32_FLOAT;
      if (v == 53 || in(v, 56, 59)) return ImageFormat::R16_UNORM;
      if (in(v, 60, 62) || v == 64 || in(v, 79, 81)) return ImageFormat::R8_UNORM;
      return ImageFormat::R8G8B8A8_UNORM;
    case ImageFileType::Tga:
      if (srgb_source(v)) return ImageFormat::B8G8R8A8_UNORM_SRGB;
      if (v == 53 || v == 54 || in(v, 56, 62) || v == 64 || v == 66 || in(v, 79, 81)) return ImageFormat::R8_UNORM;
      return ImageFormat::B8G8R8A8_UNORM;
  }
  // Reached only for a type outside the enumerators; the format is returned unchanged.
  return format;
}

// DDS, PNG, TIFF and TGA go to their own writers. PVR, and any value outside the enumerators, gets
// not_supported.
Result<void, ImageError> write_image(const Image& image, utils::BufferedFileWriter& out, ImageFileType type) {
  switch (type) {
    case ImageFileType::Dds: return write_dds(image, out);
    case ImageFileType::Png: return write_png(image, out);
    case ImageFileType::Tiff: return write_tiff(image, out);
    case ImageFileType::Tga: return write_tga(image, out);
    case ImageFileType::Pvr: break;
  }
  return Err{ImageError::not_supported()};
}

// Estimates the bytes a writer holds beside the image. row_bytes is one row of format at image
// width, and rows is the stacked height. With 400-byte rows and three 100-row frames, TIFF holds
// 400 × 300 = 120000 and TGA holds 802. DDS and PVR report 0.
std::uint64_t write_image_held_bytes(const Image& image, ImageFormat format, ImageFileType type) {
  const std::uint64_t row_bytes = surface_size(format, image.width, 1);
  const std::uint64_t rows = detail::stacked_height(image);
  switch (type) {
    case ImageFileType::Png: return detail::png_held_bytes(row_bytes, rows);
    case ImageFileType::Tiff: return row_bytes * rows;
    // A row's packets: a header byte per 128 pixels at most beside them.
    case ImageFileType::Tga: return 2 * row_bytes + 2;
    case ImageFileType::Dds:
    case ImageFileType::Pvr: break;
  }
  return 0;
}

// write_image runs inside write_output_file, and any std::error_code that write_output_file
// reports becomes ImageError::io_error.
Result<void, ImageError> Image::save(const std::filesystem::path& path, ImageFileType type) const {
  return utils::write_output_file<ImageError>(
      path, [&](utils::BufferedFileWriter& out) { return write_image(*this, out, type); },
      [](std::error_code e) { return ImageError::io_error(e); });
}

}  // namespace ravlin::texture
