#include "kestrune/texdb_cache.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kestrune/resource_file.hpp"
#include "kestrune/wbp.hpp"
#include "kestrune/wolf.hpp"

namespace kestrune {

namespace {

namespace fs = std::filesystem;
using ravlin::Err;
using ravlin::texture::Image;
using ravlin::texture::ImageError;
using ravlin::texture::ImageFormat;

constexpr std::uint64_t kTexdbHeaderBytes = 32;
constexpr std::uint64_t kTexdbCountOffset = 0x18;
constexpr std::uint64_t kTexdbRecordBytes = 16;

// Resources-style image header ("BIM"), after the decal-atlas prefix.
constexpr std::uint64_t kDecalPrefixBytes = 4;
constexpr std::uint64_t kBimHeaderBytes = 50;
constexpr std::size_t kTextureTypeAt = 4;
constexpr std::size_t kMipCountAt = 24;
constexpr std::size_t kFormatCodeAt = 29;
constexpr std::size_t kFlagsAt = 44;
constexpr std::size_t kStreamedCountAt = 46;
constexpr std::uint32_t kCubeMapType = 2;
constexpr std::uint32_t kCubeFaces = 6;
constexpr std::uint8_t kStreamedFlag = 0x01;

// A 32-byte mip record.
constexpr std::uint64_t kMipRecordBytes = 32;
struct MipRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t compression = 0;
  std::uint32_t stored_size = 0;
};

// Index-style image header: format code (BE) at 32, a 20-byte mip record at
// 52 with width and height (BE) at +8 and +12, pixels from 72.
constexpr std::uint64_t kIndexFormatAt = 32;
constexpr std::uint64_t kIndexHeaderBytes = 52;
constexpr std::uint64_t kIndexMipRecordBytes = 20;
constexpr std::uint64_t kIndexPixelsAt = kIndexHeaderBytes + kIndexMipRecordBytes;

// The format code of single-channel WBP planes; every other code gives two channels.
constexpr std::uint32_t kWbpSingleChannelCode = 24;

std::uint32_t le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::uint8_t* p = bytes.data() + at;
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint32_t be32(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::uint8_t* p = bytes.data() + at;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

std::uint64_t le64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint64_t{le32(bytes, at)} | (std::uint64_t{le32(bytes, at + 4)} << 32);
}

AssetError eof() { return AssetError(IoError::unexpected_eof()); }

// ---- texture databases ----

// The files of `folder` whose extension is exactly "texdb", in listing order.
AssetResult<std::vector<fs::path>> list_texdb_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (;;) {
    if (error) return Err{AssetError(IoError::os(error))};
    if (it == fs::directory_iterator()) break;
    const fs::path& path = it->path();
    if (path.extension() == fs::path(".texdb")) files.push_back(path);
    it.increment(error);
  }
  return files;
}

// Reads one texture database into the map (whose write lock the caller holds).
AssetResult<void> read_texdb_file(const std::shared_ptr<const fs::path>& file, TexdbMap& map) {
  RAVLIN_TRY_ASSIGN(StreamReader reader, StreamReader::open(*file));
  std::array<std::uint8_t, kTexdbHeaderBytes> header{};
  RAVLIN_TRY(reader.read_exact(header));
  const std::uint64_t count = le64(header, kTexdbCountOffset);
  // Room for the records the file can hold; a larger count ends at the file's end.
  map.reserve(map.size() + static_cast<std::size_t>(std::min(count, reader.remaining() / kTexdbRecordBytes)));
  std::array<std::uint8_t, kTexdbRecordBytes> record{};
  for (std::uint64_t i = 0; i < count; ++i) {
    RAVLIN_TRY(reader.read_exact(record));
    map.insert_or_assign(le64(record, 0), TexdbRecord{file, le64(record, 8)});
  }
  return ravlin::ok;
}

// How many of the keys base + n, n = 0 .. mips, the map holds. The keys are
// distinct, so when they outnumber the map it is cheaper to walk the map.
std::uint64_t count_present_keys(const TexdbMap& map, std::uint64_t base, std::uint32_t mips) {
  const std::uint64_t keys = std::uint64_t{mips} + 1;
  std::uint64_t count = 0;
  if (keys <= map.size()) {
    for (std::uint64_t n = 0; n < keys; ++n) count += map.contains(base + n) ? 1 : 0;
  } else {
    for (const auto& [key, record] : map) count += key - base <= mips ? 1 : 0;
  }
  return count;
}

// ---- image resources ----

// Where the pixels of the chosen mip come from: a range of the resource, or
// a buffer of their own (a texture-database record, a decoded stream).
struct PixelSource {
  ImageFormat format = ImageFormat::UNKNOWN;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
  std::variant<std::monostate, Bytes, std::vector<std::uint8_t>> owned;

  void own(Bytes bytes) { pixels = owned.emplace<Bytes>(std::move(bytes)); }
  void own(std::vector<std::uint8_t> bytes) { pixels = owned.emplace<std::vector<std::uint8_t>>(std::move(bytes)); }
};

AssetResult<PixelSource> index_style_pixels(std::span<const std::uint8_t> data) {
  if (data.size() < kIndexHeaderBytes) return Err{eof()};
  const std::uint32_t code = be32(data, kIndexFormatAt);
  if (data.size() < kIndexPixelsAt) return Err{eof()};
  PixelSource source;
  source.format = index_format_to_image_format(code);
  source.width = be32(data, kIndexHeaderBytes + 8);
  source.height = be32(data, kIndexHeaderBytes + 12);
  source.pixels = data.subspan(kIndexPixelsAt);
  return source;
}

AssetResult<PixelSource> resources_style_pixels(std::span<const std::uint8_t> bim, std::uint64_t resource_hash,
                                                const Shared<TexdbMap>& texdb) {
  if (bim.size() < kBimHeaderBytes) return Err{eof()};
  const std::uint32_t texture_type = le32(bim, kTextureTypeAt);
  const std::uint32_t mips = le32(bim, kMipCountAt);
  const std::uint32_t code = le32(bim, kFormatCodeAt);
  const std::uint8_t flags = bim[kFlagsAt];
  const std::uint32_t streamed = le32(bim, kStreamedCountAt);
  if (texture_type > kCubeMapType) return Err{AssetError::unsupported()};
  const std::uint64_t faces = texture_type == kCubeMapType ? kCubeFaces : 1;

  // The largest streamed mip that the texture databases hold, else the mip
  // kept in the resource: record T after a search, record 0 without one.
  const std::uint64_t base_key = resource_hash * 16;
  const bool search = streamed != 0 && (flags & kStreamedFlag) != 0;
  std::uint64_t present = 0;
  if (search) present = count_present_keys(*texdb->read(), base_key, mips);
  const bool from_texdb = present != 0;
  const std::uint32_t index = from_texdb ? streamed - static_cast<std::uint32_t>(present) : (search ? streamed : 0);

  // The record must be one of the mip records, and lie inside the resource.
  const std::uint64_t records = std::uint64_t{mips} * faces;
  if (index >= records) return Err{AssetError(IoError::invalid_seek())};
  const std::uint64_t record_at = kBimHeaderBytes + kMipRecordBytes * index;
  if (bim.size() < record_at + kMipRecordBytes) return Err{eof()};
  const auto field = [&](std::size_t offset) { return le32(bim, static_cast<std::size_t>(record_at) + offset); };
  const MipRecord record{field(8), field(12), field(16), field(20), field(24)};

  PixelSource source;
  source.width = record.width;
  source.height = record.height;
  source.format = bim_format_to_image_format(code);

  if (from_texdb) {
    const std::uint64_t key = base_key + static_cast<std::uint32_t>(mips - index);
    const bool wbp = record.compression == 2 || record.compression == 4;
    RAVLIN_TRY_ASSIGN(MemoryReader entry,
                      read_texdb_entry(texdb, key, record.stored_size, record.uncompressed_size, wbp));
    if (wbp) {
      RAVLIN_TRY_ASSIGN(std::vector<std::uint8_t> plane,
                        decode_wbp(entry.bytes(), record.width, record.height, code));
      source.format = code == kWbpSingleChannelCode ? ImageFormat::R8_UNORM : ImageFormat::R8G8_UNORM;
      source.own(std::move(plane));
    } else {
      source.own(std::move(entry).take_bytes());
    }
    return source;
  }

  // Mips kept in the resource start right after all mip records.
  const std::uint64_t pixels_at = kBimHeaderBytes + kMipRecordBytes * records;
  const std::span<const std::uint8_t> rest =
      bim.subspan(static_cast<std::size_t>(std::min<std::uint64_t>(pixels_at, bim.size())));
  switch (record.compression) {
    case 0:
      source.pixels = rest;
      return source;
    case 1:
    case 3: {
      if (rest.size() < record.stored_size) return Err{eof()};
      RAVLIN_TRY_ASSIGN(Bytes stored, try_zeroed_bytes(record.stored_size));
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

// One frame, one mip of the source's format and size (rounded up to whole
// blocks), filled from the start of its pixels.
AssetResult<Image> make_image(const PixelSource& source) {
  if (source.format == ImageFormat::UNKNOWN) return Err{AssetError(ImageError::unsupported_format(source.format))};
  const std::uint64_t block = ravlin::texture::is_block_compressed(source.format) ? 4 : 1;
  const std::uint64_t width = (std::uint64_t{source.width} + block - 1) / block * block;
  const std::uint64_t height = (std::uint64_t{source.height} + block - 1) / block * block;
  constexpr std::uint64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
  if (width > kMaxSide || height > kMaxSide) {
    return Err{AssetError(ImageError::invalid_dimensions(source.width, source.height))};
  }
  RAVLIN_TRY_ASSIGN(Image image, Image::create(source.format, static_cast<std::uint32_t>(width),
                                               static_cast<std::uint32_t>(height), 1));
  // The pixels must cover the frame; checked before the frame is allocated.
  if (source.pixels.size() < image.frame_size()) return Err{eof()};
  RAVLIN_TRY_ASSIGN(const std::span<std::uint8_t> frame, image.create_frame());
  std::memcpy(frame.data(), source.pixels.data(), frame.size());
  return image;
}

}  // namespace

AssetResult<void> mount_texdb_cache(const fs::path& game_folder, const Shared<TexdbMap>& map) {
  map->write()->clear();
  RAVLIN_TRY_ASSIGN(const std::vector<fs::path> files, list_texdb_files(game_folder / "base"));
  for (const fs::path& path : files) {
    const auto file = std::make_shared<const fs::path>(path);
    const auto records = map->write();
    RAVLIN_TRY(read_texdb_file(file, *records));
  }
  return ravlin::ok;
}

AssetResult<MemoryReader> read_texdb_entry(const Shared<TexdbMap>& map, std::uint64_t key, std::uint32_t stored_size,
                                           std::uint32_t uncompressed_size, bool raw) {
  const auto records = map->read();
  const auto found = records->find(key);
  if (found == records->end()) return Err{AssetError::not_found()};
  RAVLIN_TRY_ASSIGN(StreamReader reader, StreamReader::open(*found->second.file));
  RAVLIN_TRY(reader.seek(found->second.offset));
  RAVLIN_TRY_ASSIGN(Bytes stored, read_bytes_from_stream(reader, stored_size));
  if (raw || stored_size == uncompressed_size) return MemoryReader(std::move(stored));
  RAVLIN_TRY_ASSIGN(Bytes decoded, try_zeroed_bytes(uncompressed_size));
  RAVLIN_TRY(decompress_oodle_owned(std::move(stored), decoded));
  return MemoryReader(std::move(decoded));
}

ImageFormat bim_format_to_image_format(std::uint32_t code) {
  switch (code) {
    case 3: return ImageFormat::R8G8B8A8_UNORM;
    case 5:
    case 19: return ImageFormat::R8_UNORM;
    case 7: return ImageFormat::R8G8_UNORM;
    case 10:
    case 54: return ImageFormat::BC1_UNORM;
    case 11: return ImageFormat::BC3_UNORM;
    case 22: return ImageFormat::BC6H_UF16;
    case 23: return ImageFormat::BC7_UNORM;
    case 24: return ImageFormat::BC4_UNORM;
    case 25: return ImageFormat::BC5_UNORM;
    case 26: return ImageFormat::R16G16_FLOAT;
    case 33: return ImageFormat::BC1_UNORM_SRGB;
    case 34: return ImageFormat::BC3_UNORM_SRGB;
    case 35: return ImageFormat::BC7_UNORM_SRGB;
    default: return ImageFormat::UNKNOWN;
  }
}

ImageFormat index_format_to_image_format(std::uint32_t code) {
  switch (code) {
    case 1: return ImageFormat::R32G32B32A32_FLOAT;
    case 2: return ImageFormat::R16G16B16A16_FLOAT;
    case 3: return ImageFormat::R8G8B8A8_UNORM;
    case 5:
    case 8: return ImageFormat::R8_UNORM;
    case 6:
    case 7: return ImageFormat::R8G8_UNORM;
    case 10: return ImageFormat::BC1_UNORM;
    case 11: return ImageFormat::BC3_UNORM;
    default: return ImageFormat::UNKNOWN;
  }
}

AssetResult<Image> load_image_asset(const ResourceEntry& entry, bool decal_atlas, const AssetContext& context) {
  RAVLIN_TRY_ASSIGN(const MemoryReader reader, read_resource_entry(entry, false));
  std::span<const std::uint8_t> data(reader.bytes());
  if (!entry.in_container) {
    RAVLIN_TRY_ASSIGN(const PixelSource source, index_style_pixels(data));
    return make_image(source);
  }
  if (decal_atlas) {
    if (data.size() < kDecalPrefixBytes) return Err{eof()};
    data = data.subspan(kDecalPrefixBytes);
  }
  RAVLIN_TRY_ASSIGN(const PixelSource source, resources_style_pixels(data, entry.resource_hash, context.texdb_map));
  return make_image(source);
}

AssetResult<Image> load_image_asset(const Asset& asset, const AssetContext& context) {
  const auto* info = std::get_if<ImageInfo>(&asset.info);
  if (info == nullptr) return Err{AssetError::unsupported()};
  return load_image_asset(asset.entry, info->decal_atlas, context);
}

}  // namespace kestrune
