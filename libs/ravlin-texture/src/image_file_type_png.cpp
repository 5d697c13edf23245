// PNG writer on libpng: adaptive filtering over all five row filters, the
// fastest deflate level, an sRGB chunk for sRGB pixels and the Author text.
#include <png.h>

#include <csetjmp>
#include <string>

#include "image_file_common.hpp"
#include "ravlin/texture/image_file.hpp"

namespace ravlin::texture {
namespace {

struct PngForm {
  int color_type;
  int bit_depth;
};

bool png_form(ImageFormat format, PngForm& form) {
  switch (format) {
    case ImageFormat::R16G16B16A16_UNORM: form = {PNG_COLOR_TYPE_RGB_ALPHA, 16}; return true;
    case ImageFormat::R8G8B8A8_UNORM:
    case ImageFormat::R8G8B8A8_UNORM_SRGB: form = {PNG_COLOR_TYPE_RGB_ALPHA, 8}; return true;
    case ImageFormat::R16G16_UNORM: form = {PNG_COLOR_TYPE_GRAY_ALPHA, 16}; return true;
    case ImageFormat::R8G8_UNORM: form = {PNG_COLOR_TYPE_GRAY_ALPHA, 8}; return true;
    case ImageFormat::R16_UNORM: form = {PNG_COLOR_TYPE_GRAY, 16}; return true;
    case ImageFormat::R8_UNORM: form = {PNG_COLOR_TYPE_GRAY, 8}; return true;
    case ImageFormat::R1_UNORM: form = {PNG_COLOR_TYPE_GRAY, 1}; return true;
    default: return false;
  }
}

// What the libpng callbacks report back. libpng leaves through longjmp, so
// the encoding below keeps no object with a destructor alive while it runs.
struct PngContext {
  utils::BufferedFileWriter* out = nullptr;
  std::error_code io;
  std::string message;
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
  if (context->message.empty()) context->message = message != nullptr ? message : "unknown error";
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t size) {
  auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
  bool failed = false;
  {
    auto written = context->out->write(data, size);
    if (!written) {
      context->io = written.error();
      failed = true;
    }
  }
  if (failed) png_error(png, "write failed");
}

void on_png_flush(png_structp) {}

struct PngJob {
  const Image* image;
  PngForm form;
  png_uint_32 width;
  png_uint_32 height;
  std::size_t frames;
  std::size_t row_bytes;
};

// Runs libpng from start to end; false when it failed (the context says why).
bool encode_png(PngContext& context, const PngJob& job) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_png_error, on_png_warning);
  if (png == nullptr) {
    context.message = "could not create the PNG encoder";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    context.message = "could not create the PNG encoder";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &context, on_png_write, on_png_flush);
  // PNG allows sides up to 2^31 - 1; libpng's default limit is lower.
  png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_set_IHDR(png, info, job.width, job.height, job.form.bit_depth, job.form.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (job.image->format == ImageFormat::R8G8B8A8_UNORM_SRGB) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Author");
  text.text = const_cast<png_charp>(detail::kAuthor.data());
  text.text_length = detail::kAuthor.size();
  png_set_text(png, info, &text, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  // Frames hold 16-bit samples little-endian; PNG stores them big-endian.
  if (job.form.bit_depth == 16) png_set_swap(png);
  for (std::size_t f = 0; f < job.frames; ++f) {
    const std::uint8_t* rows = job.image->frames[f].data();
    for (std::uint32_t y = 0; y < job.image->height; ++y) {
      png_write_row(png, rows + y * job.row_bytes);
    }
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<void, ImageError> write_png(const Image& image, utils::BufferedFileWriter& out) {
  PngJob job{};
  if (!png_form(image.format, job.form)) {
    return Err{ImageError::unsupported_file_format(ImageFileType::Png, image.format)};
  }
  const std::uint64_t height = detail::stacked_height(image);
  if (image.width == 0 || height == 0 || image.width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
    return Err{ImageError::png_encoding("invalid image size " + std::to_string(image.width) + " x " +
                                        std::to_string(height))};
  }
  job.image = &image;
  job.width = image.width;
  job.height = static_cast<png_uint_32>(height);
  job.frames = detail::stacked_frame_count(image);
  job.row_bytes = static_cast<std::size_t>(surface_size(image.format, image.width, 1));
  if (!detail::frames_hold(image, job.frames, surface_size(image.format, image.width, image.height))) {
    return Err{ImageError::invalid_image_data()};
  }
  PngContext context;
  context.out = &out;
  if (encode_png(context, job)) return ok;
  if (context.io) return Err{ImageError::io_error(context.io)};
  return Err{ImageError::png_encoding(context.message)};
}

}  // namespace ravlin::texture
