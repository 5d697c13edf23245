/*
 * Probes and decodes model entries, and supplies the vertex and material helpers that both
 * container readers share. Each entry point checks entry.in_container and hands the bytes it reads
 * to the resources-style or index-style reader in model_reading. Parsing packs the context, export
 * folder, material resolver and any asset map already held into a ModelFinish, and the chosen
 * reader calls back through it once the geometry is read. Material resolution runs one task per
 * name, each writing only its own slot, and gathers export failures in a mutex-guarded
 * MaterialFailures.
 */
#include "kestrune/model_asset.hpp"

#include <algorithm>
#include <atomic>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>

#include "kestrune/asset_names.hpp"
#include "kestrune/decode_budget.hpp"
#include "kestrune/material_asset.hpp"
#include "model_reading.hpp"
#include "ravlin/app/material_images.hpp"

// The entry points pick the reader of the entry's container style
// (model_resources.cpp, model_index.cpp); the packed vertex data and the
// material resolution are shared by both.

namespace kestrune {

using model_reading::ModelCounts;
using model_reading::ModelFinish;
using model_reading::parse_index_base_model;
using model_reading::parse_index_model;
using model_reading::parse_resources_base_model;
using model_reading::parse_resources_model;
using model_reading::probe_index_model;
using model_reading::probe_resources_model;
using ravlin::model::Model;

// Reads the entry and asks the matching reader only for header counts, so the status and ModelInfo
// come without decoding geometry or materials.
AssetResult<Asset> probe_model_asset(ResourceEntry entry, bool skinned, const AssetNameMap& skeletons) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, true));
  ModelCounts counts;
  if (entry.in_container) {
    RAVLIN_TRY_ASSIGN(counts, probe_resources_model(reader, entry.version, skinned));
  } else {
    RAVLIN_TRY_ASSIGN(counts, probe_index_model(reader, skinned, skeletons));
  }
  AssetStatus status = AssetStatus::Loaded;
  // A refused variant wins first. A model with no meshes is a placeholder unless it is skinned and
  // has bones, so a skinned model with zero meshes but some bones still counts as Loaded.
  if (counts.not_supported) {
    status = AssetStatus::NotSupported;
  } else if (counts.meshes == 0 && (!skinned || counts.bones == 0)) {
    status = AssetStatus::Placeholder;
  }
  return Asset(std::move(entry), status, ModelInfo{counts.meshes, counts.bones, skinned});
}

// ---------------------------------------------------------------------------
// Packed vertex data.

std::string normalize_mega_material_name(std::string name) {
  // Names that are too short, lie outside maps/game or don't end in .decl come back untouched.
  if (name.size() <= 8 || !name.starts_with("maps/game") || !name.ends_with(".decl")) return name;
  static constexpr std::string_view kSuffixes[] = {"mega.decl",         "megatrans.decl",    "megablended.decl",
                                                   "cutmegatrans.decl", "megaanimbump.decl", "megaanimbumptrans.decl"};
  // Each suffix, in list order, has every occurrence replaced with "mega", so
  // "maps/game/x/megatrans.decl" becomes "maps/game/x/mega", which is_mega_material then accepts.
  // Within one suffix's pass, searching resumes just past each match.
  for (const std::string_view suffix : kSuffixes) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = name.find(suffix); at != std::string::npos; at = name.find(suffix, from)) {
      out.append(name, from, at - from);
      out += "mega";
      from = at + suffix.size();
    }
    out.append(name, from, std::string::npos);
    name = std::move(out);
  }
  return name;
}

bool is_mega_material(std::string_view name) {
  // Matches the form normalize_mega_material_name produces; both readers pass names that are
  // already normalised.
  return name.size() >= 9 && name.starts_with("maps/game") && name.ends_with("/mega");
}

// Maps the uv into the megatexture range: (0.5, 0.95) becomes (5.0, 0.5).
ravlin::model::Vec2 mega_uv(ravlin::model::Vec2 uv) { return {uv.x * 10.0f, uv.y * 10.0f - 9.0f}; }

ravlin::model::Vec3 unpack_normal(std::uint32_t packed) {
  auto component = [](std::uint32_t byte) {
    // Each byte b maps to b/128 - 1, so 0 gives -1, 128 gives 0 and 255 gives about 0.992; the top
    // byte of `packed` is ignored.
    return ((static_cast<float>(byte & 0xFF) / 255.0f) * 255.0f) * 0.0078125f - 1.0f;
  };
  ravlin::model::Vec3 n{component(packed), component(packed >> 8), component(packed >> 16)};
  const float length = std::sqrt(n.z * n.z + (n.y * n.y + n.x * n.x));
  // A vector whose length is at or below float epsilon is returned unnormalised rather than
  // divided by almost nothing.
  if (length > 1.1920929e-7f) {
    n.x /= length;
    n.y /= length;
    n.z /= length;
  }
  return n;
}

std::array<float, 4> unpack_bone_weights(std::uint64_t packed) {
  // The three stored weights come from separate bit fields of the 64-bit word (bits 56-62, 28-31
  // and 24-27), each divided by its own constant; a top field of 127 gives w1 = 0.5.
  const float w1 = static_cast<float>((packed >> 56) & 0x7F) / 254.0f;
  const float w2 = static_cast<float>((packed >> 28) & 0xF) / 45.0f;
  const float w3 = static_cast<float>((packed >> 24) & 0xF) / 60.0f;
  // The first weight is what the other three leave of 1. It is clamped, so stored weights that sum
  // past 1 give 0 rather than a negative weight.
  const float w0 = std::clamp(1.0f - w1 - w2 - w3, 0.0f, 1.0f);
  return {w0, w1, w2, w3};
}

float dequantize_i16(std::int16_t q, float scale, float offset) {
  // Multiplies by about 1/32767, so 32767 maps to roughly scale + offset and 0 maps to offset.
  return static_cast<float>(q) * 3.0518509e-05f * scale + offset;
}

float dequantize_u16(std::uint16_t q, float scale, float offset) {
  // Multiplies by about 1/65535, so 0 maps to offset and 65535 maps to roughly scale + offset.
  return static_cast<float>(q) * 1.5259022e-05f * scale + offset;
}

float half_to_f32(std::uint16_t half) {
  const std::uint32_t sign = std::uint32_t{half & 0x8000u} << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1F;
  const std::uint32_t mantissa = half & 0x3FF;
  if (exponent == 0) {
    // Zero or subnormal: mantissa x 2^-24, exact in single precision.
    const float magnitude = static_cast<float>(mantissa) * 5.9604645e-08f;
    return sign != 0 ? -magnitude : magnitude;
  }
  // An all-ones exponent keeps the sign and mantissa as a float infinity or NaN.
  if (exponent == 31) return std::bit_cast<float>(sign | 0x7F800000u | (mantissa << 13));
  // Rebiases the exponent from half's 15 to float's 127 (hence 112) and widens the 10-bit mantissa
  // to 23 bits: 0x3C00 has exponent 15, which becomes 127 and yields 1.0.
  return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

// ---------------------------------------------------------------------------
// Material resolution.

std::vector<ravlin::model::Material> resolve_model_materials(const std::vector<std::string>& names,
                                                             const AssetMap& assets,
                                                             const std::optional<std::filesystem::path>& model_folder,
                                                             const AssetContext& context) {
  // The failures are collected and then dropped; the counting variant is for callers that need
  // them.
  MaterialFailures failed_exports;
  return resolve_model_materials_counting_failures(names, assets, model_folder, context, failed_exports);
}

void MaterialFailures::add(std::string cause) {
  const std::lock_guard lock(mutex_);
  // Only the first cause is kept; later causes just raise the count.
  if (count_++ == 0) first_ = std::move(cause);
}

std::size_t MaterialFailures::count() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

std::string MaterialFailures::first() const {
  const std::lock_guard lock(mutex_);
  return first_;
}

std::vector<ravlin::model::Material> resolve_model_materials_counting_failures(
    const std::vector<std::string>& names, const AssetMap& assets,
    const std::optional<std::filesystem::path>& model_folder, const AssetContext& context,
    MaterialFailures& failed_exports) {
  // Sized in advance, so each parallel task writes its own index without locking the vector, and
  // the output order matches `names`.
  std::vector<ravlin::model::Material> materials(names.size());
  const MaterialImageWriter writer = material_image_writer(context);
  // Each material's images are decoded and written in a frame of the model's job.
  parallel_for_in_frame(names.size(), [&](std::size_t i) {
    const auto found = assets.find(material_asset_key(names[i]));
    // A missing name, or a name that resolves to a non-material asset, gets a placeholder named
    // not_found that still carries the requested name.
    if (found == assets.end() || found->second.kind() != AssetKind::Material) {
      materials[i] = ravlin::model::Material(ravlin::model::sanitize_asset_name("not_found"), names[i]);
      return;
    }
    const ResourceEntry& entry = found->second.entry;
    const ravlin::app::MaterialLoader load =
        [&](const std::optional<std::filesystem::path>& image_folder,
            bool export_images) -> ravlin::app::ExportResult<ravlin::model::Material> {
      // The image writer is passed, and failures are recorded, only when images are exported.
      auto loaded = load_material(entry, context, assets, image_folder, export_images ? &writer : nullptr);
      // Counted as the material's own export would fail.
      if (export_images && !loaded) failed_exports.add("material " + std::string(entry.name.str()) + ": " + describe(loaded.error()));
      // A material that loaded but had failed images adds its own first failure cause.
      if (export_images && loaded && loaded->failed_images != 0) failed_exports.add(loaded->first_failure);
      // The cause is dropped: the material becomes the placeholder.
      if (!loaded) return ravlin::Err{ravlin::app::ExportFailure::invalid_name()};
      return std::move(loaded->material);
    };
    materials[i] = ravlin::app::prepare_material_images(context.settings, material_display_name(entry.name),
                                                        {model_folder, model_folder.has_value()}, load);
  });
  return materials;
}

AssetResult<Model> parse_base_model(const ResourceEntry& entry, const AssetContext& context,
                                    const std::optional<std::filesystem::path>& export_folder) {
  // Uses resolve_model_materials, so export failures are not reported to the caller.
  return parse_base_model(entry, context, export_folder, resolve_model_materials);
}

AssetResult<Model> parse_base_model(const ResourceEntry& entry, const AssetContext& context,
                                    const std::optional<std::filesystem::path>& export_folder,
                                    const MaterialResolver& resolver, const AssetMap* held_assets) {
  // The reader chosen by in_container decodes the model and finishes it through `finish`. When
  // held_assets is given, it is used instead of taking the asset map's read lock again.
  RAVLIN_TRY_ASSIGN(MemoryReader data, read_resource_entry(entry, false));
  const ModelFinish finish{context, export_folder, resolver, held_assets};
  if (entry.in_container) return parse_resources_base_model(entry, data, finish);
  return parse_index_base_model(data, finish);
}

AssetResult<Model> parse_model(const ResourceEntry& entry, const AssetContext& context,
                               const std::optional<std::filesystem::path>& export_folder) {
  return parse_model(entry, context, export_folder, resolve_model_materials);
}

AssetResult<Model> parse_model(const ResourceEntry& entry, const AssetContext& context,
                               const std::optional<std::filesystem::path>& export_folder,
                               const MaterialResolver& resolver, const AssetMap* held_assets) {
  RAVLIN_TRY_ASSIGN(MemoryReader data, read_resource_entry(entry, false));
  const ModelFinish finish{context, export_folder, resolver, held_assets};
  // Same dispatch as parse_base_model, but to the other pair of readers.
  if (entry.in_container) return parse_resources_model(entry, data, finish);
  return parse_index_model(data, finish);
}

}  // namespace kestrune
