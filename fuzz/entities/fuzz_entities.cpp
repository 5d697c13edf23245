// Fuzzes the world decode: map text through the top-level parse, the class
// scan, model name resolution and placement into both scenes, against a
// fixed catalogue; nothing is written. The first byte picks the style (bit
// 0: resources style); the rest is the map text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "kestrune/asset_names.hpp"
#include "kestrune/entities_asset.hpp"
#include "kestrune/asset_records.hpp"

namespace {

namespace fs = std::filesystem;

// The modelAsset declaration lives in a data file of this process, removed when it ends.
struct Catalogue {
  fs::path folder = fs::temp_directory_path() / ("kestrune-fuzz-entities-" + std::to_string(::getpid()));
  kestrune::AssetMap assets;

  Catalogue() {
    fs::create_directories(folder);
    const std::string declaration = "{\n  sourceModel = \"Props/Box.bmodel\";\n}\n";
    std::ofstream(folder / "game.resources", std::ios::binary) << declaration;
    auto container = std::make_shared<const fs::path>(folder / "game.resources");
    auto add = [&](std::string name, kestrune::AssetInfo info, std::uint64_t size) {
      kestrune::ResourceEntry entry;
      entry.name = std::move(name);
      entry.container = container;
      entry.stored_size = entry.uncompressed_size = size;
      entry.in_container = true;
      assets[kestrune::key_hash(entry.name)] = kestrune::Asset(entry, kestrune::AssetStatus::Loaded, std::move(info));
    };
    add("modelAsset/props/box.idasset", kestrune::RawFileInfo{"rawfile", false}, declaration.size());
    add("props/box.bmodel$static_instance=1", kestrune::ModelInfo{}, 0);
    add("models/barrel.bmodel", kestrune::ModelInfo{}, 0);
    add("models/crate.bmodel$static_instance=1", kestrune::ModelInfo{}, 0);
  }
  ~Catalogue() {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Catalogue catalogue;
  if (size == 0) return 0;
  const bool resources_style = (data[0] & 1) != 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto blocks = kestrune::parse_map_text(text);
  if (!blocks) return 0;
  std::size_t queued = 0;
  const auto scenes = kestrune::build_world_scenes(
      *blocks, resources_style, catalogue.assets,
      [](const kestrune::ResourceEntry& model) -> kestrune::AssetResult<std::string> { return model.name; },
      [&](const kestrune::ResourceEntry&) { ++queued; });
  if (scenes && scenes->world.instances.size() + scenes->entities.instances.size() != queued) __builtin_trap();
  return 0;
}
