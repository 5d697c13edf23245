#pragma once
// Texture databases and image assets.
//
// Resources-style games stream the largest mips of their images from texture
// databases: files with the extension "texdb" in the game's "base" folder, a
// 32-byte header (record count u64 at 0x18) and 16-byte records of key (u64)
// and data offset (u64). An image's keys derive from its entry's resource
// hash: hash x 16 + n for mip n counted from the smallest.
//
// load_image_asset turns an image resource into one decoded image: the
// largest mip that is available, one frame, one mip level.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "kestrune/asset_error.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/locked.hpp"
#include "ravlin/texture/image.hpp"

namespace kestrune {

struct TexdbRecord {
  std::shared_ptr<const std::filesystem::path> file;  // the texture-database file
  std::uint64_t offset = 0;                           // start of the record's data in it
};

// 64-bit image key to its texture-database record.
using TexdbMap = std::unordered_map<std::uint64_t, TexdbRecord>;

// Empties the map, then reads every file of `game_folder`/base whose
// extension is exactly "texdb", in the order the file system lists them. A
// later record with the same key replaces the earlier one, across files as
// well as within one. A listing, open or read failure fails the mount;
// records inserted before it stay.
AssetResult<void> mount_texdb_cache(const std::filesystem::path& game_folder, const Shared<TexdbMap>& map);

// The bytes of the record under `key`: `stored_size` bytes at its offset,
// decoded as an Oodle stream into `uncompressed_size` bytes unless `raw` is
// set or the two sizes are equal. A missing key gives NotFound.
AssetResult<MemoryReader> read_texdb_entry(const Shared<TexdbMap>& map, std::uint64_t key, std::uint32_t stored_size,
                                           std::uint32_t uncompressed_size, bool raw);

// Pixel format of a resources-style image header's format code (0: none).
ravlin::texture::ImageFormat bim_format_to_image_format(std::uint32_t code);
// Pixel format of an index-style image header's format code (0: none).
ravlin::texture::ImageFormat index_format_to_image_format(std::uint32_t code);

struct Asset;
struct AssetContext;
struct ResourceEntry;

// Loads an image resource: the largest streamed mip present in the texture
// databases of `context`, else the mip kept in the resource; for a cube map
// its first face. Block-compressed sizes are rounded up to whole blocks.
// `decal_atlas`: the resource starts with 4 bytes that are dropped first.
AssetResult<ravlin::texture::Image> load_image_asset(const ResourceEntry& entry, bool decal_atlas,
                                                     const AssetContext& context);
// The same for a catalogue asset; any kind other than Image is Unsupported.
AssetResult<ravlin::texture::Image> load_image_asset(const Asset& asset, const AssetContext& context);

}  // namespace kestrune
