// TIFF writer: little-endian, one image directory, deflate strips of about a
// megabyte each. Strips are compressed in parallel into memory first, so the
// file can be written front to back: header, strips, then the directory and
// the values it points to.
#include <atomic>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "image_file_common.hpp"
#include "ravlin/texture/image_file.hpp"
#include "deflate_stream.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "srgb_profile.hpp"

namespace ravlin::texture {
namespace {

// Layout of one supported pixel format in TIFF terms. write_tiff writes samples as the sample
// count, and it writes bits and sample_format once per sample in their tags.
struct TiffForm {
  std::uint16_t samples;
  std::uint16_t bits;
  std::uint16_t sample_format;  // 1 unsigned integer, 3 IEEE float
  std::uint16_t photometric;    // 1 black is zero, 2 RGB
};

// Fills form and returns true for the six layouts the writer handles. Any other format returns
// false and leaves form untouched, and write_tiff turns that into an error.
bool tiff_form(ImageFormat format, TiffForm& form) {
  switch (format) {
    case ImageFormat::R32G32B32A32_FLOAT: form = {4, 32, 3, 2}; return true;
    case ImageFormat::R16G16B16A16_UNORM: form = {4, 16, 1, 2}; return true;
    case ImageFormat::R8G8B8A8_UNORM:
    case ImageFormat::R8G8B8A8_UNORM_SRGB: form = {4, 8, 1, 2}; return true;
    case ImageFormat::R32_FLOAT: form = {1, 32, 3, 1}; return true;
    case ImageFormat::R16_UNORM: form = {1, 16, 1, 1}; return true;
    case ImageFormat::R8_UNORM: form = {1, 8, 1, 1}; return true;
    default: return false;
  }
}

// TIFF field types. Each one fixes the byte width of a value in an entry, which is why Directory
// encodes the values before storing them.
enum TiffType : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

constexpr std::uint32_t kDeflate = 8;
// Strips are cut at whole rows, so every strip but the last holds at least this many bytes and
// exceeds it by less than one row.
constexpr std::uint64_t kTargetStripBytes = 1'000'000;
// TIFF offsets and byte counts are 32-bit, so every file position written must stay at or below
// this.
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// Everything the TIFF encoder writes reports its failures as TiffEncoding,
// I/O errors included.
Result<void, ImageError> write_encoded(utils::BufferedFileWriter& out, const void* data, std::size_t size) {
  // Any error from write_bytes is rewrapped with its description, so callers see a single error
  // kind.
  return detail::write_bytes(out, data, size).map_error([](const ImageError& e) {
    return ImageError::tiff_encoding(describe(e));
  });
}

// The 8-byte file header: "II", 42 and the offset of the first directory.
Result<void, ImageError> write_header(utils::BufferedFileWriter& out, std::uint32_t directory_offset) {
  // "II" declares little-endian order for every number that follows, and 42 identifies the file as
  // TIFF.
  std::vector<std::uint8_t> header{'I', 'I'};
  detail::put_u16(header, 42);
  detail::put_u32(header, directory_offset);
  return write_encoded(out, header.data(), header.size());
}

// Rows of the picture to write: the level 0 surfaces of the first frames,
// one below the other.
struct Picture {
  const Image* image;
  std::size_t frames;
  std::uint64_t row_bytes;
  std::uint64_t rows;  // all frames

  const std::uint8_t* row(std::uint64_t r) const {
    // Maps a row of the stacked picture to a frame and a row inside it: with a height of 100, row
    // 250 is row 50 of frame 2.
    return image->frames[r / image->height].data() + (r % image->height) * row_bytes;
  }
};

// One zlib stream at level 1 over rows [first, last) of the picture; empty
// on failure (a zlib stream is never empty).
std::vector<std::uint8_t> compress_strip(const Picture& picture, std::uint64_t first, std::uint64_t last) {
  // Each strip is its own zlib stream over whole rows, so strips can be compressed on separate
  // threads.
  detail::DeflateStream stream(1, detail::DeflateStream::Wrapper::Zlib, (last - first) * picture.row_bytes);
  for (std::uint64_t r = first; r < last; ++r) {
    if (!stream.add(picture.row(r), picture.row_bytes)) return {};
  }
  // A failure in add or finish returns an empty vector, which write_tiff reads as a deflate
  // failure.
  if (!stream.finish(Z_FINISH)) return {};
  return stream.take();
}

// The directory under construction: fixed 12-byte entries and the values
// that do not fit in 4 bytes, placed after the entries.
class Directory {
 public:
  void add_short(std::uint16_t tag, std::vector<std::uint16_t> values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t v : values) detail::put_u16(bytes, v);
    add(tag, kShort, static_cast<std::uint32_t>(values.size()), std::move(bytes));
  }
  void add_long(std::uint16_t tag, const std::vector<std::uint32_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t v : values) detail::put_u32(bytes, v);
    add(tag, kLong, static_cast<std::uint32_t>(values.size()), std::move(bytes));
  }
  void add_rational(std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
    std::vector<std::uint8_t> bytes;
    detail::put_u32(bytes, numerator);
    detail::put_u32(bytes, denominator);
    add(tag, kRational, 1, std::move(bytes));
  }
  // The count includes the terminating NUL. Text of 3 characters is 4 bytes and stays inline,
  // while 4 characters make 5 bytes and go to the value area.
  void add_ascii(std::uint16_t tag, std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    const auto count = static_cast<std::uint32_t>(bytes.size());
    add(tag, kAscii, count, std::move(bytes));
  }
  void add_undefined(std::uint16_t tag, std::span<const std::uint8_t> data) {
    const auto count = static_cast<std::uint32_t>(data.size());
    add(tag, kUndefined, count, {data.begin(), data.end()});
  }

  std::uint64_t size() const {
    // Must match bytes() exactly: 2 for the count, 12 per entry, 4 for the next offset, and each
    // out-of-line value rounded up to even length.
    std::uint64_t total = 2 + entries_.size() * 12 + 4;
    for (const auto& e : entries_) {
      if (e.bytes.size() > 4) total += e.bytes.size() + (e.bytes.size() & 1);
    }
    return total;
  }

  // The directory's bytes when it starts at `offset` (entries must be in
  // ascending tag order).
  std::vector<std::uint8_t> bytes(std::uint32_t offset) const {
    std::vector<std::uint8_t> head;
    std::vector<std::uint8_t> values;
    // Out-of-line values directly follow the entries and the next-directory offset, so each
    // value's absolute offset is known when its entry is written.
    const std::uint32_t values_at = offset + static_cast<std::uint32_t>(2 + entries_.size() * 12 + 4);
    detail::put_u16(head, static_cast<std::uint16_t>(entries_.size()));
    for (const auto& e : entries_) {
      detail::put_u16(head, e.tag);
      detail::put_u16(head, e.type);
      detail::put_u32(head, e.count);
      if (e.bytes.size() <= 4) {
        std::vector<std::uint8_t> inline_value = e.bytes;
        // A value of up to 4 bytes sits in the entry itself, left-justified and zero-padded; one
        // SHORT becomes its 2 bytes plus 2 zeros.
        inline_value.resize(4, 0);
        head.insert(head.end(), inline_value.begin(), inline_value.end());
      } else {
        detail::put_u32(head, values_at + static_cast<std::uint32_t>(values.size()));
        values.insert(values.end(), e.bytes.begin(), e.bytes.end());
        // Because every earlier value is padded, this running size is odd exactly when the current
        // value is odd, so it pads the same values that size() counts.
        if (values.size() & 1) values.push_back(0);  // values start on word boundaries
      }
    }
    detail::put_u32(head, 0);  // no next directory
    head.insert(head.end(), values.begin(), values.end());
    return head;
  }

 private:
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::vector<std::uint8_t> bytes;
  };
  void add(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::vector<std::uint8_t> bytes) {
    // Entries keep their call order and nothing sorts them, so callers must add tags in ascending
    // order.
    entries_.push_back({tag, type, count, std::move(bytes)});
  }
  std::vector<Entry> entries_;
};

void write_tiff_artist(Directory& directory) { directory.add_ascii(315, detail::kAuthor); }

void write_tiff_icc_profile(Directory& directory) { directory.add_undefined(34675, detail::srgb_profile()); }

}  // namespace

Result<void, ImageError> write_tiff(const Image& image, utils::BufferedFileWriter& out) {
  const std::size_t frame_count = detail::stacked_frame_count(image);
  // With two or more frames the output is one picture of the stacked height. The image made by
  // Image::create is not kept; only a failure to create it is returned.
  if (image.frames.size() >= 2) {
    // Several frames are written as one tall picture.
    const std::uint64_t height = detail::stacked_height(image);
    if (height > kMaxOffset) return Err{ImageError::invalid_dimensions(image.width, UINT32_MAX)};
    RAVLIN_TRY(Image::create(image.format, image.width, static_cast<std::uint32_t>(height), 1));
    if (!detail::frames_hold(image, frame_count, surface_size(image.format, image.width, image.height))) {
      return Err{ImageError::invalid_image_data()};
    }
  }
  TiffForm form{};
  // A header with directory offset 0 is written first in both cases. With no frames that header is
  // the whole output; with an unsupported format the error follows it.
  if (image.frames.empty() || !tiff_form(image.format, form)) {
    RAVLIN_TRY(write_header(out, 0));
    if (image.frames.empty()) return ok;
    return Err{ImageError::unsupported_file_format(ImageFileType::Tiff, image.format)};
  }
  if (image.width == 0 || image.height == 0) return Err{ImageError::invalid_dimensions(image.width, image.height)};

  // Example: a width of 1000 in R16G16B16A16_UNORM gives 1000 x 4 x 2 = 8000 bytes per row.
  const Picture picture{&image, frame_count, std::uint64_t{image.width} * form.samples * (form.bits / 8),
                        detail::stacked_height(image)};
  if (!detail::frames_hold(image, frame_count, surface_size(image.format, image.width, image.height))) {
    return Err{ImageError::tiff_encoding("the frame holds fewer samples than the image needs")};
  }
  // Example: 8000-byte rows give 1,000,000 / 8000 = 125 rows per strip, so 1000 rows make 8
  // strips. A row longer than the target gives one row per strip.
  const std::uint64_t rows_per_strip = (kTargetStripBytes + picture.row_bytes - 1) / picture.row_bytes;
  const std::uint64_t strip_count = (picture.rows + rows_per_strip - 1) / rows_per_strip;

  std::vector<std::vector<std::uint8_t>> strips(strip_count);
  std::atomic<bool> failed{false};
  // Each task writes only its own strips[s], and failed is atomic. The layout follows strip index,
  // not the order in which tasks finish.
  threads::parallel_for(0, strips.size(), [&](std::size_t s) {
    const std::uint64_t first = s * rows_per_strip;
    strips[s] = compress_strip(picture, first, std::min(picture.rows, first + rows_per_strip));
    if (strips[s].empty()) failed = true;
  });
  if (failed) return Err{ImageError::tiff_encoding("deflate failed")};

  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> counts;
  // Strips sit back to back right after the 8-byte header, and their offsets and lengths become
  // the strip offset and byte count entries.
  std::uint64_t position = 8;
  for (const auto& strip : strips) {
    if (position + strip.size() > kMaxOffset) return Err{ImageError::tiff_encoding("the image exceeds 4 GiB")};
    offsets.push_back(static_cast<std::uint32_t>(position));
    counts.push_back(static_cast<std::uint32_t>(strip.size()));
    position += strip.size();
  }
  const bool pad = (position & 1) != 0;  // the directory starts on a word boundary
  position += pad ? 1 : 0;

  // Tags are added in ascending numeric order, as bytes() requires. The ICC profile goes last
  // because its tag is the largest.
  Directory directory;
  directory.add_long(256, {image.width});
  directory.add_long(257, {static_cast<std::uint32_t>(picture.rows)});
  // One value per sample, so four samples make 8 bytes, which go to the value area instead of
  // staying inline.
  directory.add_short(258, std::vector<std::uint16_t>(form.samples, form.bits));
  directory.add_short(259, {kDeflate});
  directory.add_short(262, {form.photometric});
  directory.add_long(273, offsets);
  directory.add_short(277, {form.samples});
  directory.add_long(278, {static_cast<std::uint32_t>(std::min(rows_per_strip, kMaxOffset))});
  directory.add_long(279, counts);
  directory.add_rational(282, 1, 1);
  directory.add_rational(283, 1, 1);
  directory.add_short(296, {1});  // no resolution unit
  write_tiff_artist(directory);
  directory.add_short(317, {1});  // no predictor
  directory.add_short(339, std::vector<std::uint16_t>(form.samples, form.sample_format));
  if (image.format == ImageFormat::R8G8B8A8_UNORM_SRGB) write_tiff_icc_profile(directory);
  // This check runs before anything is written, so an oversized image leaves the output empty.
  if (position + directory.size() > kMaxOffset) return Err{ImageError::tiff_encoding("the image exceeds 4 GiB")};

  // The header can only be written now, because the directory offset depends on every strip size.
  RAVLIN_TRY(write_header(out, static_cast<std::uint32_t>(position)));
  for (const auto& strip : strips) RAVLIN_TRY(write_encoded(out, strip.data(), strip.size()));
  // The one padding byte is the empty literal's zero terminator.
  if (pad) RAVLIN_TRY(write_encoded(out, "", 1));
  // bytes() receives the directory's own position so that its value offsets are absolute in the
  // file.
  const std::vector<std::uint8_t> tail = directory.bytes(static_cast<std::uint32_t>(position));
  return write_encoded(out, tail.data(), tail.size());
}

}  // namespace ravlin::texture
