// Fuzzes load_image_asset: the input is a texture database and an image
// resource, with a few leading bytes that choose the entry's style, the
// decal-atlas flag and its resource hash.
//
// Layout: flags (1 byte: bit 0 data in the container, bit 1 decal atlas,
// bit 2 mount the texture database), resource hash (8 bytes), texture
// database length n (2 bytes), n bytes of texture database, the resource.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "kestrune/image_asset.hpp"
#include "kestrune/texdb_cache.hpp"
#include "kestrune/wolf.hpp"

namespace {

namespace fs = std::filesystem;

std::uint64_t take(std::span<const std::uint8_t>& data, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes && !data.empty(); ++i) {
    value |= std::uint64_t{data[0]} << (8 * i);
    data = data.subspan(1);
  }
  return value;
}

void write(const fs::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A game folder of this process ("base" holds the texture database), removed when it ends.
struct GameFolder {
  fs::path root = fs::temp_directory_path() / ("kestrune-fuzz-image-" + std::to_string(::getpid()));
  GameFolder() { fs::create_directories(root / "base"); }
  ~GameFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

const GameFolder& folder() {
  static const GameFolder game;
  return game;
}

// Keeps the sizes of every 32-byte slot that may be a mip record within
// what one run may allocate (sides below 4096, decoded sizes below 16 MiB):
// the checks against the data are under test, not the machine's memory.
void bound_mip_records(std::span<std::uint8_t> bim) {
  for (std::size_t at = 50; at + 32 <= bim.size(); at += 32) {
    bim[at + 9] &= 0x0F;
    bim[at + 10] = bim[at + 11] = 0;
    bim[at + 13] &= 0x0F;
    bim[at + 14] = bim[at + 15] = 0;
    bim[at + 19] = 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> input(data, size);
  const std::uint64_t flags = take(input, 1);
  kestrune::ResourceEntry entry;
  entry.in_container = (flags & 1) != 0;
  const bool decal_atlas = (flags & 2) != 0;
  entry.resource_hash = take(input, 8);
  const std::size_t texdb_size = std::min<std::size_t>(take(input, 2), input.size());

  const fs::path& root = folder().root;
  kestrune::GameAssetManager manager;
  write(root / "base" / "fuzz.texdb", input.first(texdb_size));
  if ((flags & 4) != 0) (void)kestrune::mount_texdb_cache(root, manager.texdb_map());

  std::vector<std::uint8_t> resource(input.begin() + static_cast<std::ptrdiff_t>(texdb_size), input.end());
  if (entry.in_container) {
    const std::size_t prefix = decal_atlas ? 4 : 0;
    if (resource.size() > prefix) bound_mip_records(std::span(resource).subspan(prefix));
  }
  entry.container = std::make_shared<const fs::path>(root / "image.resources");
  entry.stored_size = entry.uncompressed_size = resource.size();
  write(*entry.container, std::span<const std::uint8_t>(resource.data(), resource.size()));

  const auto context = kestrune::asset_context(manager, nullptr);
  auto image = kestrune::load_image_asset(entry, decal_atlas, context);
  if (image) {
    volatile std::uint8_t sink = image->frames.at(0).back();
    (void)sink;
  }
  return 0;
}
