#pragma once
// The texture-database map: 64-bit image key to the file and offset of its
// record. Filled by mount_texdb_cache (texdb_cache.hpp), read by the image
// loader (image_asset.hpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_map>

#include "ravlin/utils/mixing_hash.hpp"

namespace kestrune {

struct TexdbRecord {
  std::shared_ptr<const std::filesystem::path> file;  // the texture-database file
  std::uint64_t offset = 0;                           // start of the record's data in it
};

// 64-bit image key to its texture-database record. The keys come from the
// files, so they are hashed with the process's seed (mixing_hash.hpp).
using TexdbMap = std::unordered_map<std::uint64_t, TexdbRecord, ravlin::utils::MixingHash>;

}  // namespace kestrune
