#pragma once
// The virtual-texture page map: page-file stem to its mounted record (file,
// tile index, scale). Filled by mount_vmtr_cache, read by read_vmtr_rect
// (vmtr_cache.hpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "ravlin/utils/mixing_hash.hpp"

namespace kestrune {

struct TileCoord {
  std::uint32_t x = 0;  // column on the quadtree's leaf level
  std::uint32_t y = 0;  // row on the quadtree's leaf level
  friend bool operator==(const TileCoord&, const TileCoord&) = default;
};

// Tile coordinates come from the page file: hashed with the process's seed.
struct TileCoordHash {
  std::size_t operator()(const TileCoord& c) const noexcept {
    return ravlin::utils::MixingHash()((std::uint64_t{c.x} << 32) | c.y);
  }
};

using VmtrTiles = std::unordered_map<TileCoord, std::uint64_t, TileCoordHash>;

// One mounted page file; fixed after insertion.
struct VmtrFile {
  std::shared_ptr<const std::filesystem::path> path;
  VmtrTiles tiles;     // tile to its page index
  float scale = 0.0f;  // leaf tiles across one side of the virtual texture
};

// Page-file stem to its record.
using VmtrPageMap = std::unordered_map<std::string, VmtrFile>;

}  // namespace kestrune
