// Fuzzes material declarations through load_material. The first input byte
// picks the container style (bit 0: resources-style) and whether the
// material is exported (bit 1); the rest is the declaration text. The
// catalogue holds one image, and the page map a "_vmtr" texture and a
// "ground" terrain page file; the export routines and the tile decoders are
// stand-ins that write nothing, so the run covers the line rules, the key
// tables and both virtual-texture branches.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrune/asset_names.hpp"
#include "kestrune/material_asset.hpp"
#include "kestrune/wolf.hpp"
#include "testkit/vmtr/page_file.hpp"

namespace {

using namespace kestrune;

bool fill(std::span<const std::uint8_t>, std::span<std::uint8_t> output) {
  std::memset(output.data(), 0x55, output.size());
  return true;
}
constexpr JxrTileDecoders kFill{fill, fill, fill};

struct World {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kestrune-fuzz-material-" + std::to_string(::getpid()));
  GameAssetManager manager;
  AssetContext context = asset_context(manager, nullptr);
  MaterialImageWriter writer;
  std::size_t written = 0;

  World() {
    std::filesystem::create_directories(folder / "virtualtextures");
    const auto tile = [](std::uint32_t x, std::uint32_t) -> std::optional<testkit::vmtr::Page> {
      return testkit::vmtr::tile_page({{{1}, {2}, x == 0 ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{3}, {4}}});
    };
    testkit::vmtr::quadtree_page_file(2, 2, 4096, tile).write(folder / "virtualtextures" / "_vmtr.pages");
    testkit::vmtr::quadtree_page_file(2, 2, 4096, tile).write(folder / "virtualtextures" / "ground.pages");
    if (!mount_vmtr_cache(folder, manager.page_map())) std::abort();
    ResourceEntry image;
    image.name = "textures/a";
    image.container = std::make_shared<const std::filesystem::path>(folder / "images.index");
    manager.asset_map()->write()->emplace(key_hash("image/textures/a"), Asset(image, AssetStatus::Loaded, ImageInfo{}));
    writer.material_folder = [this](const ResourceEntry&, const std::optional<std::filesystem::path>&)
        -> AssetResult<std::filesystem::path> { return folder / "materials"; };
    writer.export_image_asset = [this](const Asset&, const std::filesystem::path&) -> AssetResult<void> {
      ++written;
      return {};
    };
    writer.export_image_file = [this](const ResourceEntry&, ravlin::texture::Image image,
                                      const MaterialLayerExport&) -> AssetResult<void> {
      if (image.frames.empty() || image.frames[0].size() != image.frame_size()) std::abort();
      ++written;
      return {};
    };
  }
  ~World() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

World& world() {
  static World instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  World& w = world();
  const bool resources_style = (data[0] & 1) != 0;
  const bool exported = (data[0] & 2) != 0;
  ResourceEntry entry;
  entry.name = "generated/decls/material/fuzz.decl";
  entry.container = std::make_shared<const std::filesystem::path>(w.folder / "decl.index");
  entry.in_container = resources_style;
  entry.stored_size = entry.uncompressed_size = size - 1;
  std::ofstream(resource_data_path(entry), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  const auto assets = w.manager.asset_map()->read();
  auto loaded = load_material(entry, w.context, *assets, std::nullopt, exported ? &w.writer : nullptr, kFill);
  if (loaded) {
    for (const auto& texture : loaded->material.textures()) {
      if (texture.usage >= ravlin::model::MaterialTextureUsage::Count) std::abort();
    }
  }
  return 0;
}
