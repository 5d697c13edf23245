#pragma once
// Material declarations: the game's material text turned into a Material
// (name, source name, textures with their usages), and, when the material
// is exported, its images written into the material's folder. Index-style
// materials can take their maps from the virtual-texture page files: whole
// terrain textures cut into 100 land tiles, or one rectangle of a virtual
// texture (the four layers colour, normal, specular and roughness).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/asset_records.hpp"
#include "kestrune/resource_file.hpp"
#include "kestrune/vmtr_cache.hpp"
#include "ravlin/model/material.hpp"
#include "ravlin/texture/image.hpp"

namespace kestrune {

// What the lines of a declaration set.
struct MaterialDeclaration {
  // (cleaned path, usage), in line order.
  std::vector<std::pair<std::string, ravlin::model::MaterialTextureUsage>> textures;
  // Virtual-texture settings (index-style declarations only).
  std::string page_file;
  float land_dimension = 0.0f;
  VmtrRect virtual_rect;
  bool virtual_mapping = false;
};

// Parses declaration text (valid UTF-8, checked by the caller) line by line.
// `index_style`: the declaration comes from an index-style container; only
// those read the virtual-texture keys, and their "powermap" is Roughness
// instead of Gloss.
MaterialDeclaration parse_material_declaration(std::string_view text, bool index_style);

// A texture path as the catalogue keys it: trimmed, double quotes removed,
// lower-cased, and the sampler words "r8", "linear", "nearest", "clampt",
// "bc7", "loose_streamed", "dropmip1" to "dropmip3" removed from the front,
// each tried once and in that order.
std::string normalize_texture_path(std::string_view text);

// The layer reference of a virtual-texture layer texture:
// "x,y,width,height,page file,material key", each f32 in its shortest form
// that reads back as the same value.
std::string vmtr_layer_reference(VmtrRect rect, std::string_view page_file, std::uint64_t material_key);

// The normal-map encoding byte of an image export request (0 none,
// 4 DirectX with Z rebuilt, the one of normal layers).
inline constexpr std::uint8_t kNormalMapNone = 0;
inline constexpr std::uint8_t kNormalMapDirectXReconstructZ = 4;

// One layer image to write.
struct MaterialLayerExport {
  std::filesystem::path folder;
  std::string file_name;
  bool allow_normal_map_conversion = true;  // layers may be converted as the settings ask
  bool append_extension = false;            // the image format's extension goes after the whole file name
  std::uint8_t normal_map_encoding = kNormalMapNone;
};

// The source the files written for `entry` are claimed for within one
// export (ravlin/utils/output_owner.hpp): the entry's place in the asset
// map, fixed while the export holds the map's read lock. A texture image is
// its image asset's file however many models write it; a material's layer
// images are the material's.
inline std::uint64_t output_source_of(const ResourceEntry& entry) { return reinterpret_cast<std::uintptr_t>(&entry); }

// The export routines a material export uses. Given to load_material only
// when the material's images are to be written.
struct MaterialImageWriter {
  // The material folder: `image_folder` when given, else the material's own
  // folder under the export root; created with its parents.
  std::function<AssetResult<std::filesystem::path>(const ResourceEntry& material,
                                                   const std::optional<std::filesystem::path>& image_folder)>
      material_folder;
  // Writes an image asset of the catalogue into `folder`.
  std::function<AssetResult<void>(const Asset& image, const std::filesystem::path& folder)> export_image_asset;
  // Writes a layer image of the material.
  std::function<AssetResult<void>(const ResourceEntry& material, ravlin::texture::Image image,
                                  const MaterialLayerExport& request)>
      export_image_file;
};

// The export routines a material export writes its images with: the
// material folder, image assets and layer images, all below the export root
// of `context`'s settings. The writer (and its copies) writes each image
// asset once per folder; a repeated request gets the first one's result.
MaterialImageWriter material_image_writer(const AssetContext& context);

// Where a material's image asset is written below the material folder, and
// the texture's file name then: the image's display name (`name_before_dot`)
// with its folders, each component made a safe file name, joined by "/"
// ("textures/rock/diff" for textures/rock/diff.tga), no extension.
std::string written_image_name(const ResourceEntry& image);

struct LoadedMaterial {
  ravlin::model::Material material;
  // Ordinary textures whose image failed to write; they stay in the
  // material, but an export of the material itself should end in error.
  std::size_t failed_images = 0;
  // The first of them: the image's name and what was wrong.
  std::string first_failure;
};

// The failure of an export whose material images failed `count` times,
// the first as `first` describes it (the image's name and its cause).
AssetError material_images_failed(std::size_t count, const std::string& first);

// Loads the material declaration `entry`. `assets` is the catalogue's asset
// map, read access held by the caller. With a writer, the material's images
// are written into its folder (`image_folder` when given).
//
// Fails with the entry's read error, with the I/O error "stream did not
// contain valid UTF-8", with the writer's error when the folder cannot be
// made, or when a virtual-texture layer image fails to write (images
// written before stay).
AssetResult<LoadedMaterial> load_material(const ResourceEntry& entry, const AssetContext& context,
                                          const AssetMap& assets,
                                          const std::optional<std::filesystem::path>& image_folder,
                                          const MaterialImageWriter* writer,
                                          const JxrTileDecoders& decoders = default_jxr_decoders());

}  // namespace kestrune
