#pragma once
// Texture databases.
//
// Resources-style games stream the largest mips of their images from texture
// databases: files with the extension "texdb" in the game's "base" folder, a
// 32-byte header (record count u64 at 0x18) and 16-byte records of key (u64)
// and data offset (u64). An image's keys derive from its entry's resource
// hash: hash x 16 + n for mip n counted from the smallest. The image loader
// (image_asset.hpp) reads them.

#include <cstdint>
#include <filesystem>

#include "kestrune/asset_error.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/locked.hpp"
#include "kestrune/texdb_map.hpp"

namespace kestrune {

// Empties the map, then reads every file of `game_folder`/base whose
// extension is exactly "texdb", in the order the file system lists them. A
// later record with the same key replaces the earlier one, across files as
// well as within one. A listing, open or read failure fails the mount;
// records inserted before it stay.
AssetResult<void> mount_texdb_cache(const std::filesystem::path& game_folder, const Shared<TexdbMap>& map);

// The bytes of the record under `key`: `stored_size` bytes at its offset,
// decoded as an Oodle stream into `uncompressed_size` bytes unless `raw` is
// set or the two sizes are equal. A missing key gives NotFound; an
// uncompressed size the stored bytes cannot produce DecompressionFailed;
// bytes past the thread's decode budget (decode_budget.hpp) Io (out of
// memory), before they are allocated.
AssetResult<MemoryReader> read_texdb_entry(const Shared<TexdbMap>& map, std::uint64_t key, std::uint32_t stored_size,
                                           std::uint32_t uncompressed_size, bool raw);

// How many of the keys base + n, n = 0 .. mips, the map holds.
std::uint64_t count_texdb_keys(const TexdbMap& map, std::uint64_t base, std::uint32_t mips);

}  // namespace kestrune
