#pragma once
// Model resources ("model" static, "baseModel" skinned): the mount-time
// probe, the two parsers and the packed vertex data they share. Each
// container style has its own reader (src/model_resources.cpp,
// src/model_index.cpp, with the shared tools of src/model_reading.hpp).
//
// Both parsers treat the file as untrusted: every count is checked against
// the bytes that remain before anything is reserved, every index the file
// gives (bone table, bone base, face and strip indices, delta indices, mesh
// names, ranges) is checked before it is used (InvalidData otherwise), and
// the work stays linear in the file size.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/asset_records.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/model/material.hpp"
#include "ravlin/model/math.hpp"
#include "ravlin/model/model.hpp"

namespace kestrune {

// Reads the model header (header only) and gives the Model asset with its
// mesh and bone counts. An index-style skinned model finds its skeleton by
// exact name in `skeletons` (the container's skeletons so far); a missing
// one, or one that is not a Skeleton, gives Unsupported.
AssetResult<Asset> probe_model_asset(ResourceEntry entry, bool skinned, const AssetNameMap& skeletons);

// One material per name, in the order of the names. Runs under the caller's
// read lock of the asset map, which it receives as `assets`.
using MaterialResolver = std::function<std::vector<ravlin::model::Material>(
    const std::vector<std::string>& names, const AssetMap& assets,
    const std::optional<std::filesystem::path>& model_folder, const AssetContext& context)>;

// The model's materials, one per name, resolved on the worker pool: each
// name's Material asset is loaded (material_asset.hpp) and, for an export,
// its images are written as the settings ask (ravlin/app/material_images.hpp).
// A name with no Material asset is the placeholder "not_found" with the name
// as its game name; a material that fails to load is "failed_to_export".
std::vector<ravlin::model::Material> resolve_model_materials(const std::vector<std::string>& names,
                                                             const AssetMap& assets,
                                                             const std::optional<std::filesystem::path>& model_folder,
                                                             const AssetContext& context);
// The materials of one model that failed where their own export would
// (to load, or to write an image): how many, and what the first was.
class MaterialFailures {
 public:
  void add(std::string cause);
  std::size_t count() const;
  std::string first() const;

 private:
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  std::string first_;
};

// The same, noting in `failed_exports` every material whose images were to
// be written and that failed to load or to write an image.
std::vector<ravlin::model::Material> resolve_model_materials_counting_failures(
    const std::vector<std::string>& names, const AssetMap& assets,
    const std::optional<std::filesystem::path>& model_folder, const AssetContext& context,
    MaterialFailures& failed_exports);

// Decodes a "baseModel" resource: skeleton, skinned meshes with four weight
// slots per vertex, blend shapes, materials. Holds the asset map's read
// lock from the skeleton look-up to the return.
AssetResult<ravlin::model::Model> parse_base_model(const ResourceEntry& entry, const AssetContext& context,
                                                   const std::optional<std::filesystem::path>& export_folder);
// The same with the material resolution given (tests supply their own).
// A caller that already holds the asset map's read lock (the export job)
// passes the map as `held_assets`; the parser then never locks it again.
AssetResult<ravlin::model::Model> parse_base_model(const ResourceEntry& entry, const AssetContext& context,
                                                   const std::optional<std::filesystem::path>& export_folder,
                                                   const MaterialResolver& resolver,
                                                   const AssetMap* held_assets = nullptr);

// Decodes a "model" resource: static meshes with one uv layer and, where the
// file has them, one colour layer. Takes the asset map's read lock only for
// the material resolution (unless `held_assets` is given).
AssetResult<ravlin::model::Model> parse_model(const ResourceEntry& entry, const AssetContext& context,
                                              const std::optional<std::filesystem::path>& export_folder);
AssetResult<ravlin::model::Model> parse_model(const ResourceEntry& entry, const AssetContext& context,
                                              const std::optional<std::filesystem::path>& export_folder,
                                              const MaterialResolver& resolver, const AssetMap* held_assets = nullptr);

// The packed data both parsers share.

// A megatexture declaration name ("maps/game.../x.decl" with one of the mega
// suffixes) with its suffix replaced by "mega"; other names unchanged.
std::string normalize_mega_material_name(std::string name);
// Whether a (normalised) material name selects the megatexture uv rule.
bool is_mega_material(std::string_view name);
// u' = u x 10, v' = v x 10 - 9.
ravlin::model::Vec2 mega_uv(ravlin::model::Vec2 uv);

// The packed normal in the low three bytes, unit length unless (near) zero.
ravlin::model::Vec3 unpack_normal(std::uint32_t packed);
// Weights of slots 0 to 3 from the 8-byte skin group (little-endian u64).
std::array<float, 4> unpack_bone_weights(std::uint64_t packed);

// q x (1 / 32767) x scale + offset, and q x (1 / 65535) x scale + offset.
float dequantize_i16(std::int16_t q, float scale, float offset);
float dequantize_u16(std::uint16_t q, float scale, float offset);

// IEEE 754 half to single precision (subnormals, infinities and NaN kept).
float half_to_f32(std::uint16_t half);

}  // namespace kestrune
