/*
 * Reads game image resources in two layouts and turns each into a one-mip ravlin Image, or just
 * probes its size. The resources-style layout sits in a container, starts with a little-endian
 * "BIM" header and has 32-byte mip records. The index-style layout is big-endian, with one 20-byte
 * mip record and pixels from byte 72. probe_image_asset reads only the header to fill ImageInfo.
 * load_image_asset sends index-style entries to load_index_style_image; resources-style ones go
 * through resources_style_pixels, which picks a mip record (maybe fetching a streamed mip from the
 * texture databases), and then make_image. Decoded bytes are charged to the decode budget before
 * they are allocated.
 */
#include "kestrune/image_asset.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <optional>
#include <variant>
#include <vector>

#include "kestrune/asset_names.hpp"
#include "kestrune/decode_budget.hpp"
#include "kestrune/texdb_cache.hpp"
#include "kestrune/wbp.hpp"
#include "ravlin/app/export_files.hpp"
#include "ravlin/utils/allocation.hpp"

namespace kestrune {

namespace {

using ravlin::Err;
using ravlin::texture::Image;
using ravlin::texture::ImageError;
using ravlin::texture::ImageFormat;

// Resources-style image header ("BIM" and its version byte), after the
// decal-atlas prefix; the mip records follow it.
namespace bim {
// Bytes that come before the header when the resource is a decal atlas; both the probe and the
// loader skip them first.
constexpr std::uint64_t kDecalPrefixBytes = 4;
constexpr std::uint64_t kHeaderBytes = 50;
constexpr std::size_t kTextureTypeAt = 4;
constexpr std::size_t kMipCountAt = 24;
constexpr std::size_t kFormatCodeAt = 29;
constexpr std::size_t kFlagsAt = 44;
constexpr std::size_t kStreamedCountAt = 46;
// Types above this are rejected. This type has six faces per mip, so the record count becomes mips
// × 6.
constexpr std::uint32_t kCubeMapType = 2;
constexpr std::uint32_t kCubeFaces = 6;
// The texture databases are searched only when this bit is set in the flags byte and the streamed
// count is non-zero.
constexpr std::uint8_t kStreamedFlag = 0x01;
// A 32-byte mip record and its fields.
constexpr std::uint64_t kMipRecordBytes = 32;
constexpr std::size_t kMipWidthAt = 8;
constexpr std::size_t kMipHeightAt = 12;
constexpr std::size_t kMipUncompressedAt = 16;
constexpr std::size_t kMipCompressionAt = 20;
constexpr std::size_t kMipStoredAt = 24;
}  // namespace bim

// Index-style image header (big-endian): magic at 4, width and height at 12
// and 16, format code at 32; a 20-byte mip record at 52 with its width and
// height at +8 and +12; pixels from 72.
namespace idx {
constexpr std::size_t kMagicAt = 4;
constexpr std::size_t kWidthAt = 12;
constexpr std::size_t kHeightAt = 16;
constexpr std::size_t kFormatAt = 32;
constexpr std::uint64_t kHeaderBytes = 52;
constexpr std::uint64_t kMipRecordBytes = 20;
constexpr std::size_t kMipWidthAt = kHeaderBytes + 8;
constexpr std::size_t kMipHeightAt = kHeaderBytes + 12;
// 52 + 20 = 72: the pixels follow the header and its single mip record.
constexpr std::uint64_t kPixelsAt = kHeaderBytes + kMipRecordBytes;
}  // namespace idx

// A 32-byte mip record.
struct MipRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t compression = 0;
  std::uint32_t stored_size = 0;
};

// Does no bounds check; every caller first checks that `at + 4` lies inside `bytes`.
std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return load_le<std::uint32_t>(bytes.data() + at);
}
std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return load_be<std::uint32_t>(bytes.data() + at);
}

AssetError eof() { return AssetError(IoError::unexpected_eof()); }

// Compares exactly four bytes; the caller must have checked that four are readable at `p`.
bool bytes_are(const std::uint8_t* p, std::array<std::uint8_t, 4> expected) {
  return std::memcmp(p, expected.data(), 4) == 0;
}

// Where the pixels of the chosen mip come from: a range of the resource, or
// a buffer of their own (a texture-database record, a decoded stream).
struct PixelSource {
  ImageFormat format = ImageFormat::UNKNOWN;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Views either the resource's bytes or `owned`; unused when `decoded` is set.
  std::span<const std::uint8_t> pixels;
  Bytes owned;
  std::optional<Image> decoded;  // an image decoded in place (WBP), used as it is

  void own(Bytes bytes) {
    owned = std::move(bytes);
    // Re-pointed after the move, so the view is of the stored buffer and not of the moved-from
    // argument.
    pixels = owned;
  }
};

// An image of the source's format and size (rounded up to whole blocks),
// one mip, no frame yet.
AssetResult<Image> new_image(const PixelSource& source) {
  // Format codes that map to nothing fail here, before any size is computed or memory is
  // allocated.
  if (source.format == ImageFormat::UNKNOWN) return Err{AssetError(ImageError::unsupported_format(source.format))};
  const std::uint64_t block = ravlin::texture::is_block_compressed(source.format) ? 4 : 1;
  // For block formats the side is rounded up to a multiple of 4, e.g. 13 → (13 + 3) / 4 × 4 = 16;
  // other formats keep the side as it is.
  const std::uint64_t width = (std::uint64_t{source.width} + block - 1) / block * block;
  const std::uint64_t height = (std::uint64_t{source.height} + block - 1) / block * block;
  constexpr std::uint64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
  // The rounding is done in 64 bits so it cannot wrap. A side of 0xFFFFFFFF rounds to 2^32, which
  // is over the limit and gives invalid dimensions.
  if (width > kMaxSide || height > kMaxSide) {
    return Err{AssetError(ImageError::invalid_dimensions(source.width, source.height))};
  }
  RAVLIN_TRY_ASSIGN(Image image, Image::create(source.format, static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height), 1));
  return image;
}

// The image's one frame, charged to the decode budget before it is made.
AssetResult<std::span<std::uint8_t>> new_frame(Image& image) {
  // Charged first, so an image over the budget fails without its frame ever being allocated.
  RAVLIN_TRY(charge_decoded(image.frame_size()));
  RAVLIN_TRY_ASSIGN(const std::span<std::uint8_t> frame, image.create_frame());
  return frame;
}

// The source's image: the one decoded in place, or one frame filled from
// the start of its pixels.
AssetResult<Image> make_image(PixelSource& source) {
  // An image decoded in place is handed over whole; `pixels` is not read.
  if (source.decoded) return std::move(*source.decoded);
  RAVLIN_TRY_ASSIGN(Image image, new_image(source));
  // The pixels must cover the frame; checked before the frame is allocated.
  if (source.pixels.size() < image.frame_size()) return Err{eof()};
  RAVLIN_TRY_ASSIGN(const std::span<std::uint8_t> frame, new_frame(image));
  // Copies exactly one frame; any bytes past it (further mips) are ignored.
  std::memcpy(frame.data(), source.pixels.data(), frame.size());
  return image;
}

AssetResult<PixelSource> index_style_pixels(std::span<const std::uint8_t> data) {
  // The format word at 32..35 lies inside the 52-byte header, so this check covers it.
  if (data.size() < idx::kHeaderBytes) return Err{eof()};
  const std::uint32_t code = be32(data, idx::kFormatAt);
  // The mip record's width and height at 60 and 64 are what size the image, not the header's
  // values at 12 and 16.
  if (data.size() < idx::kPixelsAt) return Err{eof()};
  PixelSource source;
  source.format = index_format_to_image_format(code);
  source.width = be32(data, idx::kMipWidthAt);
  source.height = be32(data, idx::kMipHeightAt);
  source.pixels = data.subspan(idx::kPixelsAt);
  return source;
}

AssetResult<PixelSource> resources_style_pixels(std::span<const std::uint8_t> bim, std::uint64_t resource_hash,
                                                const Shared<TexdbMap>& texdb) {
  if (bim.size() < bim::kHeaderBytes) return Err{eof()};
  const std::uint32_t texture_type = le32(bim, bim::kTextureTypeAt);
  const std::uint32_t mips = le32(bim, bim::kMipCountAt);
  const std::uint32_t code = le32(bim, bim::kFormatCodeAt);
  const std::uint8_t flags = bim[bim::kFlagsAt];
  // Every field read here ends inside the 50 bytes checked above; the streamed count at 46 ends at
  // byte 49.
  const std::uint32_t streamed = le32(bim, bim::kStreamedCountAt);
  if (texture_type > bim::kCubeMapType) return Err{AssetError::unsupported()};
  const std::uint64_t faces = texture_type == bim::kCubeMapType ? bim::kCubeFaces : 1;

  // The largest streamed mip that the texture databases hold, else the mip
  // kept in the resource: record T after a search, record 0 without one.
  const std::uint64_t base_key = resource_hash * 16;
  // `present` stays 0 without a search, so a resource that is not streamed always uses the mip
  // kept in the resource.
  const bool search = streamed != 0 && (flags & bim::kStreamedFlag) != 0;
  std::uint64_t present = 0;
  if (search) present = count_texdb_keys(*texdb->read(), base_key, mips);
  const bool from_texdb = present != 0;
  // Example: streamed 3 with 2 keys present gives index 1. A search that finds nothing gives index
  // 3. No search gives index 0.
  const std::uint32_t index = from_texdb ? streamed - static_cast<std::uint32_t>(present) : (search ? streamed : 0);

  // The record must be one of the mip records, and lie inside the resource.
  const std::uint64_t records = std::uint64_t{mips} * faces;
  // Example: 10 mips of a cube map give 60 records, so index 59 is the last one accepted.
  if (index >= records) return Err{AssetError(IoError::invalid_seek())};
  // Computed in 64 bits from a 32-bit index, so it cannot wrap before the size check below.
  const std::uint64_t record_at = bim::kHeaderBytes + bim::kMipRecordBytes * index;
  if (bim.size() < record_at + bim::kMipRecordBytes) return Err{eof()};
  const auto field = [&](std::size_t offset) { return le32(bim, static_cast<std::size_t>(record_at) + offset); };
  const MipRecord record{field(bim::kMipWidthAt), field(bim::kMipHeightAt), field(bim::kMipUncompressedAt),
                         field(bim::kMipCompressionAt), field(bim::kMipStoredAt)};

  PixelSource source;
  source.width = record.width;
  source.height = record.height;
  source.format = bim_format_to_image_format(code);

  if (from_texdb) {
    // Example: 10 mips and index 1 give key base_key + 9.
    const std::uint64_t key = base_key + static_cast<std::uint32_t>(mips - index);
    // read_texdb_entry is told whether the entry is WBP so it can read the stored and uncompressed
    // sizes accordingly.
    const bool wbp = record.compression == 2 || record.compression == 4;
    RAVLIN_TRY_ASSIGN(MemoryReader entry,
                      read_texdb_entry(texdb, key, record.stored_size, record.uncompressed_size, wbp));
    if (wbp) {
      // Decoded straight into the image's frame.
      source.format = code == kWbpSingleChannelCode ? ImageFormat::R8_UNORM : ImageFormat::R8G8_UNORM;
      // Checked before new_image and new_frame, so oversized WBP dimensions fail without charging
      // or allocating anything.
      if (record.width > kWbpMaxSide || record.height > kWbpMaxSide) {
        return Err{AssetError(IoError::out_of_memory())};
      }
      RAVLIN_TRY_ASSIGN(Image image, new_image(source));
      RAVLIN_TRY_ASSIGN(const std::span<std::uint8_t> frame, new_frame(image));
      RAVLIN_TRY(decode_wbp_into(entry.bytes(), frame, record.width, record.height, code));
      source.decoded = std::move(image);
    } else {
      // The entry's bytes become the source's own buffer; make_image later copies one frame from
      // their start.
      source.own(std::move(entry).take_bytes());
    }
    return source;
  }

  // Mips kept in the resource start right after all mip records.
  const std::uint64_t pixels_at = bim::kHeaderBytes + bim::kMipRecordBytes * records;
  const std::span<const std::uint8_t> rest =
      bim.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(pixels_at, bim.size())));
  switch (record.compression) {
    case 0:
      // Raw pixels are used where they lie; make_image checks that they cover a frame.
      source.pixels = rest;
      return source;
    case 1:
    case 3: {
      if (rest.size() < record.stored_size) return Err{eof()};
      // A claimed output larger than oodle_decoded_bound allows for the input is rejected before
      // anything is charged or allocated.
      if (record.uncompressed_size > oodle_decoded_bound(record.stored_size)) {
        return Err{AssetError::decompression_failed(0)};
      }
      // Both buffers are charged together. The sum is done in 64 bits, so two 32-bit sizes cannot
      // overflow.
      RAVLIN_TRY(charge_decoded(std::uint64_t{record.stored_size} + record.uncompressed_size));
      RAVLIN_TRY_ASSIGN(Bytes stored, try_zeroed_bytes(record.stored_size));
      // Skipped for an empty buffer, whose data() may be null, so memcpy never receives a null
      // pointer.
      if (!stored.empty()) std::memcpy(stored.data(), rest.data(), stored.size());
      RAVLIN_TRY_ASSIGN(Bytes decoded, try_zeroed_bytes(record.uncompressed_size));
      RAVLIN_TRY(decompress_oodle_owned(std::move(stored), decoded));
      source.own(std::move(decoded));
      return source;
    }
    default:
      return Err{AssetError::unsupported()};
  }
}

// An index-style image: the entry's bytes become the image's frame, the
// pixels moved to its front and the rest cut off, so the pixels are held
// (and charged) once, not copied into a frame of their own.
AssetResult<Image> load_index_style_image(const ResourceEntry& entry) {
  std::vector<std::uint8_t> bytes;
  RAVLIN_TRY(read_resource_entry_into(entry, bytes));
  RAVLIN_TRY_ASSIGN(const PixelSource source, index_style_pixels(bytes));
  RAVLIN_TRY_ASSIGN(Image image, new_image(source));
  if (source.pixels.size() < image.frame_size()) return Err{eof()};
  const auto size = static_cast<std::size_t>(image.frame_size());
  // memmove, because the pixels start 72 bytes into this same buffer and the two ranges can
  // overlap.
  std::memmove(bytes.data(), source.pixels.data(), size);
  // Shrinks the buffer to one frame, which drops the header and any bytes past the first frame.
  bytes.resize(size);
  // The moved buffer becomes the frame without a copy; an allocation failure inside push_back is
  // reported as out of memory.
  if (!ravlin::utils::try_allocate([&] { image.frames.push_back(std::move(bytes)); })) {
    return Err{AssetError(IoError::out_of_memory())};
  }
  return image;
}

}  // namespace

AssetResult<Asset> probe_image_asset(ResourceEntry entry, bool decal_atlas) {
  RAVLIN_TRY_ASSIGN(const MemoryReader reader, read_resource_entry(entry, true));
  const Bytes& data = reader.bytes();
  ImageInfo info;
  info.decal_atlas = decal_atlas;
  if (entry.in_container) {
    const std::uint64_t p = decal_atlas ? bim::kDecalPrefixBytes : 0;
    // Written as two tests so that `data.size() - p` is never computed when it would wrap.
    if (data.size() < p || data.size() - p < bim::kHeaderBytes)
      return ravlin::Err{AssetError(IoError::unexpected_eof())};
    const std::uint8_t* header = data.data() + p;
    if (header[0] != 'B' || header[1] != 'I' || header[2] != 'M' ||
        (header[3] != 0x0D && header[3] != 0x0E && header[3] != 0x10)) {
      return ravlin::Err{AssetError::unsupported()};
    }
    // Texture type 3 (little-endian) is turned away here; the loader also rejects every type above
    // 2.
    if (bytes_are(header + bim::kTextureTypeAt, {0x03, 0x00, 0x00, 0x00}))
      return ravlin::Err{AssetError::unsupported()};
    // Record 0 must be complete, because the probe's width and height come from the first mip
    // record.
    if (data.size() - p - bim::kHeaderBytes < bim::kMipRecordBytes) {
      return ravlin::Err{AssetError(IoError::unexpected_eof())};
    }
    info.width = load_le<std::uint32_t>(header + bim::kHeaderBytes + bim::kMipWidthAt);
    info.height = load_le<std::uint32_t>(header + bim::kHeaderBytes + bim::kMipHeightAt);
    info.version16 = header[3] == 0x10;
  } else {
    if (data.size() < idx::kHeaderBytes) return ravlin::Err{AssetError(IoError::unexpected_eof())};
    if (!bytes_are(data.data() + idx::kMagicAt, {0x09, 0x4D, 0x49, 0x42}))
      return ravlin::Err{AssetError::unsupported()};
    // One specific format word is rejected at probe time.
    if (bytes_are(data.data() + idx::kFormatAt, {0x01, 0x00, 0x00, 0x12}))
      return ravlin::Err{AssetError::unsupported()};
    // The probe takes the header's size at 12 and 16; the loader uses the mip record's size at 60
    // and 64.
    info.width = load_be<std::uint32_t>(data.data() + idx::kWidthAt);
    info.height = load_be<std::uint32_t>(data.data() + idx::kHeightAt);
  }
  // Placeholder only when both sides are 0; a single zero side still counts as Loaded.
  const AssetStatus status = info.width == 0 && info.height == 0 ? AssetStatus::Placeholder : AssetStatus::Loaded;
  return Asset(std::move(entry), status, info);
}

// Several codes share a format. Any unlisted code gives UNKNOWN, which new_image rejects as an
// unsupported format.
ImageFormat bim_format_to_image_format(std::uint32_t code) {
  switch (code) {
    case 3:
      return ImageFormat::R8G8B8A8_UNORM;
    case 5:
    case 19:
      return ImageFormat::R8_UNORM;
    case 7:
      return ImageFormat::R8G8_UNORM;
    case 10:
    case 54:
      return ImageFormat::BC1_UNORM;
    case 11:
      return ImageFormat::BC3_UNORM;
    case 22:
      return ImageFormat::BC6H_UF16;
    case 23:
      return ImageFormat::BC7_UNORM;
    case 24:
      return ImageFormat::BC4_UNORM;
    case 25:
      return ImageFormat::BC5_UNORM;
    case 26:
      return ImageFormat::R16G16_FLOAT;
    case 33:
      return ImageFormat::BC1_UNORM_SRGB;
    case 34:
      return ImageFormat::BC3_UNORM_SRGB;
    case 35:
      return ImageFormat::BC7_UNORM_SRGB;
    default:
      return ImageFormat::UNKNOWN;
  }
}

// The same kind of mapping for the index-style format word; unlisted codes also give UNKNOWN.
ImageFormat index_format_to_image_format(std::uint32_t code) {
  switch (code) {
    case 1:
      return ImageFormat::R32G32B32A32_FLOAT;
    case 2:
      return ImageFormat::R16G16B16A16_FLOAT;
    case 3:
      return ImageFormat::R8G8B8A8_UNORM;
    case 5:
    case 8:
      return ImageFormat::R8_UNORM;
    case 6:
    case 7:
      return ImageFormat::R8G8_UNORM;
    case 10:
      return ImageFormat::BC1_UNORM;
    case 11:
      return ImageFormat::BC3_UNORM;
    default:
      return ImageFormat::UNKNOWN;
  }
}

AssetResult<Image> load_image_asset(const ResourceEntry& entry, bool decal_atlas, const AssetContext& context) {
  // Entries outside a container are index-style.
  if (!entry.in_container) return load_index_style_image(entry);
  RAVLIN_TRY_ASSIGN(const MemoryReader reader, read_resource_entry(entry, false));
  std::span<const std::uint8_t> data(reader.bytes());
  if (decal_atlas) {
    if (data.size() < bim::kDecalPrefixBytes) return Err{eof()};
    // The prefix is dropped, so every offset in resources_style_pixels is relative to the BIM
    // header.
    data = data.subspan(bim::kDecalPrefixBytes);
  }
  // The resource hash seeds the texture-database keys (hash × 16 plus a mip number).
  RAVLIN_TRY_ASSIGN(PixelSource source, resources_style_pixels(data, entry.resource_hash, context.texdb_map));
  return make_image(source);
}

AssetResult<Image> load_image_asset(const Asset& asset, const AssetContext& context) {
  const auto* info = std::get_if<ImageInfo>(&asset.info);
  // An asset whose info is not ImageInfo cannot be loaded as an image.
  if (info == nullptr) return Err{AssetError::unsupported()};
  return load_image_asset(asset.entry, info->decal_atlas, context);
}

AssetResult<void> export_image_asset(const Asset& asset, const AssetContext& context,
                                     const std::optional<std::filesystem::path>& folder) {
  // What the image decodes is given back once it is written.
  const DecodeFrame step(DecodeFrame::current());
  RAVLIN_TRY_ASSIGN(ravlin::texture::Image image, load_image_asset(asset, context));
  ravlin::app::ImageExportRequest request;
  request.folder = folder;
  // Two-channel R8G8 images are exported with Z reconstructed; every other format uses plain
  // DirectX encoding.
  request.normal_map_encoding = image.format == ravlin::texture::ImageFormat::R8G8_UNORM
                                    ? ravlin::app::NormalMapEncoding::DirectXReconstructZ
                                    : ravlin::app::NormalMapEncoding::DirectX;
  auto written =
      ravlin::app::export_image_file(context.settings, name_before_dot(asset.entry), std::move(image), request);
  // The export routine's failure is wrapped as the Export kind with its payload kept.
  if (!written) return ravlin::Err{AssetError::export_failed(written.error())};
  return ravlin::ok;
}

}  // namespace kestrune
