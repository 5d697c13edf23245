// PNG writer. libpng writes the chunks before the pixel data (signature,
// IHDR, sRGB for sRGB pixels, the "Author" tEXt) and checks the header. The
// pixel data is ours: each row gets the PNG filter whose filtered bytes, read
// as signed values, have the smallest sum of absolute values (the first of
// None, Sub, Up, Average, Paeth on a tie, as libpng's adaptive filtering
// picks), and the rows are deflated at zlib's fastest level. Bands of rows
// are filtered and deflated in parallel on the worker pool as pieces of one
// zlib stream (each ends with a sync flush, the last with the stream's end;
// the Adler-32 values are combined), then written in order as IDAT chunks,
// followed by IEND.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "deflate_stream.hpp"
#include "image_file_common.hpp"
#include "ravlin/texture/image_file.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/allocation.hpp"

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

// --- header chunks through libpng ----------------------------------------------

// What the libpng callbacks report back. libpng leaves through longjmp, so
// write_png_header keeps no object with a destructor alive while it runs.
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

// Writes the signature, IHDR, sRGB (for sRGB pixels) and tEXt; false when
// libpng failed (the context says why).
bool write_png_header(PngContext& context, const Image& image, PngForm form, png_uint_32 height) {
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
  png_set_IHDR(png, info, image.width, height, form.bit_depth, form.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (image.format == ImageFormat::R8G8B8A8_UNORM_SRGB) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_text text{};
  text.compression = PNG_TEXT_COMPRESSION_NONE;
  text.key = const_cast<png_charp>("Author");
  text.text = const_cast<png_charp>(detail::kAuthor.data());
  text.text_length = detail::kAuthor.size();
  png_set_text(png, info, &text, 1);
  png_write_info(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// --- row filters ------------------------------------------------------------------------

// |v| of a filtered byte read as a signed value.
inline std::uint32_t weight(std::uint8_t v) { return v < 128 ? v : 256u - v; }

inline std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int pa = std::abs(int{b} - c);
  const int pb = std::abs(int{a} - c);
  const int pc = std::abs(int{a} + b - 2 * int{c});
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Each filter writes the filtered row into `out` and returns its weight.
using FilterFn = std::uint64_t (*)(const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                                   std::uint8_t* out);

std::uint64_t filter_none(const std::uint8_t* raw, const std::uint8_t*, std::size_t n, std::size_t, std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += weight(out[i] = raw[i]);
  return sum;
}

std::uint64_t filter_sub(const std::uint8_t* raw, const std::uint8_t*, std::size_t n, std::size_t bpp,
                         std::uint8_t* out) {
  std::uint64_t sum = 0;
  const std::size_t lead = std::min(bpp, n);
  for (std::size_t i = 0; i < lead; ++i) sum += weight(out[i] = raw[i]);
  for (std::size_t i = lead; i < n; ++i) sum += weight(out[i] = static_cast<std::uint8_t>(raw[i] - raw[i - bpp]));
  return sum;
}

std::uint64_t filter_up(const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n, std::size_t,
                        std::uint8_t* out) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += weight(out[i] = static_cast<std::uint8_t>(raw[i] - prior[i]));
  return sum;
}

std::uint64_t filter_average(const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                             std::uint8_t* out) {
  std::uint64_t sum = 0;
  const std::size_t lead = std::min(bpp, n);
  for (std::size_t i = 0; i < lead; ++i) sum += weight(out[i] = static_cast<std::uint8_t>(raw[i] - prior[i] / 2));
  for (std::size_t i = lead; i < n; ++i) {
    sum += weight(out[i] = static_cast<std::uint8_t>(raw[i] - (raw[i - bpp] + prior[i]) / 2));
  }
  return sum;
}

std::uint64_t filter_paeth(const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                           std::uint8_t* out) {
  std::uint64_t sum = 0;
  const std::size_t lead = std::min(bpp, n);
  for (std::size_t i = 0; i < lead; ++i) sum += weight(out[i] = static_cast<std::uint8_t>(raw[i] - prior[i]));
  for (std::size_t i = lead; i < n; ++i) {
    sum += weight(out[i] = static_cast<std::uint8_t>(raw[i] - paeth(raw[i - bpp], prior[i], prior[i - bpp])));
  }
  return sum;
}

constexpr std::array<FilterFn, 5> kFilters = {filter_none, filter_sub, filter_up, filter_average, filter_paeth};

// Filters one row: writes the filter type byte and the filtered bytes into
// best (n + 1 bytes); `trial` is scratch of the same size.
void filter_row(const std::uint8_t* raw, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                std::vector<std::uint8_t>& best, std::vector<std::uint8_t>& trial) {
  std::uint64_t best_sum = UINT64_MAX;
  for (std::size_t type = 0; type < kFilters.size(); ++type) {
    const std::uint64_t sum = kFilters[type](raw, prior, n, bpp, trial.data() + 1);
    if (sum < best_sum) {
      best_sum = sum;
      trial[0] = static_cast<std::uint8_t>(type);
      best.swap(trial);
    }
  }
}

// --- pixel data ------------------------------------------------------------------------

// The rows of the stacked picture, as PNG stores them (16-bit samples
// big-endian).
struct Rows {
  const Image* image;
  std::uint64_t count;
  std::size_t bytes;
  std::size_t bpp;  // filter distance: bytes per pixel, at least 1
  bool swap16;

  const std::uint8_t* frame_row(std::uint64_t r) const {
    return image->frames[r / image->height].data() + (r % image->height) * bytes;
  }
  // Row r in PNG byte order; `scratch` holds it when bytes must be swapped.
  const std::uint8_t* row(std::uint64_t r, std::vector<std::uint8_t>& scratch) const {
    const std::uint8_t* source = frame_row(r);
    if (!swap16) return source;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      scratch[i] = source[i + 1];
      scratch[i + 1] = source[i];
    }
    return scratch.data();
  }
};

struct Band {
  std::vector<std::uint8_t> data;  // a piece of the deflate stream
  uLong adler = 1;
  std::uint64_t length = 0;        // filtered bytes it holds
  bool ok = false;
};

// Filters and deflates rows [first, last) into `band`, setting `ok` at the end.
void fill_band(Band& band, const Rows& rows, std::uint64_t first, std::uint64_t last, bool final_band) {
  const std::vector<std::uint8_t> zeros(rows.bytes, 0);
  std::vector<std::uint8_t> current(rows.swap16 ? rows.bytes : 0);
  std::vector<std::uint8_t> previous(rows.swap16 ? rows.bytes : 0);
  std::vector<std::uint8_t> best(rows.bytes + 1);
  std::vector<std::uint8_t> trial(rows.bytes + 1);
  band.length = (last - first) * (rows.bytes + 1);
  detail::DeflateStream stream(1, detail::DeflateStream::Wrapper::Raw, band.length);
  const std::uint8_t* prior = first == 0 ? zeros.data() : rows.row(first - 1, previous);
  for (std::uint64_t r = first; r < last; ++r) {
    const std::uint8_t* raw = rows.row(r, current);
    filter_row(raw, prior, rows.bytes, rows.bpp, best, trial);
    if (!stream.add(best.data(), best.size())) return;
    band.adler = adler32(band.adler, best.data(), static_cast<uInt>(best.size()));
    if (rows.swap16) {
      current.swap(previous);
      prior = previous.data();
    } else {
      prior = raw;
    }
  }
  if (!stream.finish(final_band ? Z_FINISH : Z_SYNC_FLUSH)) return;
  band.data = stream.take();
  band.ok = true;
}

Band compress_band(const Rows& rows, std::uint64_t first, std::uint64_t last, bool final_band) {
  Band band;
  if (!ravlin::utils::try_allocate([&] { fill_band(band, rows, first, last, final_band); })) band.ok = false;
  return band;
}

void put_u32_be(std::uint8_t* at, std::uint32_t v) {
  at[0] = static_cast<std::uint8_t>(v >> 24);
  at[1] = static_cast<std::uint8_t>(v >> 16);
  at[2] = static_cast<std::uint8_t>(v >> 8);
  at[3] = static_cast<std::uint8_t>(v);
}

struct Piece {
  const std::uint8_t* data;
  std::size_t size;
};

// One chunk whose data is the pieces one after the other.
Result<void, ImageError> write_chunk(utils::BufferedFileWriter& out, const char (&name)[5],
                                     std::initializer_list<Piece> pieces) {
  std::size_t length = 0;
  for (const Piece& p : pieces) length += p.size;
  std::uint8_t head[8];
  put_u32_be(head, static_cast<std::uint32_t>(length));
  std::copy(name, name + 4, head + 4);
  uLong crc = crc32(0, head + 4, 4);
  RAVLIN_TRY(detail::write_bytes(out, head, sizeof head));
  for (const Piece& p : pieces) {
    crc = crc32(crc, p.data, static_cast<uInt>(p.size));
    RAVLIN_TRY(detail::write_bytes(out, p.data, p.size));
  }
  std::uint8_t tail[4];
  put_u32_be(tail, static_cast<std::uint32_t>(crc));
  return detail::write_bytes(out, tail, sizeof tail);
}

// Rows per band: about a megabyte of raw rows, so that even a small image
// keeps every worker busy while each band still compresses well.
constexpr std::uint64_t kBandBytes = 1 << 20;

std::uint64_t rows_per_band(std::uint64_t row_bytes) { return std::max<std::uint64_t>(1, kBandBytes / (row_bytes + 1)); }

// Bands are compressed a wave at a time, which bounds the memory held.
std::uint64_t bands_per_wave() { return std::uint64_t{threads::worker_pool_size()} * 2; }

Result<void, ImageError> write_png_pixels(const Rows& rows, utils::BufferedFileWriter& out) {
  const std::uint64_t band_rows = rows_per_band(rows.bytes);
  const std::uint64_t band_count = (rows.count + band_rows - 1) / band_rows;
  const std::uint64_t wave = bands_per_wave();
  const std::uint8_t zlib_header[2] = {0x78, 0x01};  // deflate, 32 KiB window, fastest level
  uLong adler = adler32(0, nullptr, 0);
  std::vector<Band> bands;
  for (std::uint64_t start = 0; start < band_count; start += wave) {
    const std::uint64_t end = std::min(band_count, start + wave);
    bands.assign(end - start, Band{});
    threads::parallel_for(0, bands.size(), [&](std::size_t i) {
      const std::uint64_t b = start + i;
      bands[i] = compress_band(rows, b * band_rows, std::min(rows.count, (b + 1) * band_rows), b + 1 == band_count);
    });
    for (std::size_t i = 0; i < bands.size(); ++i) {
      const Band& band = bands[i];
      if (!band.ok) return Err{ImageError::allocation_failed(kBandBytes)};
      adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
      const bool first = start + i == 0;
      const bool last = start + i + 1 == band_count;
      std::uint8_t trailer[4];
      put_u32_be(trailer, static_cast<std::uint32_t>(adler));
      RAVLIN_TRY(write_chunk(out, "IDAT",
                             {Piece{zlib_header, first ? sizeof zlib_header : 0}, Piece{band.data.data(), band.data.size()},
                              Piece{trailer, last ? sizeof trailer : 0}}));
    }
  }
  return write_chunk(out, "IEND", {});
}

}  // namespace

std::uint64_t detail::png_held_bytes(std::uint64_t row_bytes, std::uint64_t rows) {
  const std::uint64_t band_rows = rows_per_band(row_bytes);
  const std::uint64_t bands = std::min((rows + band_rows - 1) / band_rows, bands_per_wave());
  // A band's deflate output starts at zlib's bound for its filtered rows
  // (a little over them); each band's task keeps five rows of scratch.
  const std::uint64_t band = band_rows * (row_bytes + 1);
  return bands * (band + band / 1024 + 1024 + 5 * (row_bytes + 1));
}

Result<void, ImageError> write_png(const Image& image, utils::BufferedFileWriter& out) {
  PngForm form{};
  if (!png_form(image.format, form)) {
    return Err{ImageError::unsupported_file_format(ImageFileType::Png, image.format)};
  }
  const std::uint64_t height = detail::stacked_height(image);
  if (image.width == 0 || height == 0 || image.width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) {
    return Err{ImageError::png_encoding("invalid image size " + std::to_string(image.width) + " x " +
                                        std::to_string(height))};
  }
  const std::size_t frame_count = detail::stacked_frame_count(image);
  const auto row_bytes = static_cast<std::size_t>(surface_size(image.format, image.width, 1));
  if (!detail::frames_hold(image, frame_count, surface_size(image.format, image.width, image.height))) {
    return Err{ImageError::invalid_image_data()};
  }
  PngContext context;
  context.out = &out;
  if (!write_png_header(context, image, form, static_cast<png_uint_32>(height))) {
    if (context.io) return Err{ImageError::io_error(context.io)};
    return Err{ImageError::png_encoding(context.message)};
  }
  const std::size_t bits = static_cast<std::size_t>(form.bit_depth) * (form.color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                                       : form.color_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                                                                      : 1);
  const Rows rows{&image, height, row_bytes, std::max<std::size_t>(1, bits / 8), form.bit_depth == 16};
  return write_png_pixels(rows, out);
}

}  // namespace ravlin::texture
