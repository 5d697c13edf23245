#pragma once
// Material texture loading for previews: the images behind a list of
// material textures, one task per texture on the worker pool. A texture is
// an image asset of the catalogue, or one layer of a rectangle of a virtual
// texture when its file name contains "_vmtr_". A texture that cannot be
// loaded has no image; no failure leaves these operations.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrune/asset_records.hpp"
#include "kestrune/vmtr_cache.hpp"
#include "ravlin/model/material.hpp"
#include "ravlin/texture/image.hpp"

namespace kestrune {

// Where a virtual-texture layer lies: the six comma-separated fields of its
// layer reference, x, y, width, height (f32 fractions of the texture's side),
// the page-file name and the decimal key of the material it belongs to.
// Fields after the sixth are ignored.
struct VmtrLayerReference {
  VmtrRect rect;
  std::string_view page_file;
  std::uint64_t material_key = 0;
};
std::optional<VmtrLayerReference> parse_vmtr_layer_reference(std::string_view text);

// A decimal f32 as declarations and layer references write it: an optional
// sign, digits with an optional point and exponent, or inf / infinity /
// nan; no blanks.
std::optional<float> parse_f32(std::string_view text);

// The layer a virtual-texture texture of this usage reads: Albedo the
// colour, Normal the normal, Roughness the roughness, anything else the
// specular layer.
VmtrLayer vmtr_layer_for_usage(ravlin::model::MaterialTextureUsage usage);

// Material form: the (usage, image) pairs of the textures that produced an
// image, in input order. `assets` is the asset map the caller holds read
// access to; `context` supplies the page map and the texture databases.
std::vector<std::pair<ravlin::model::MaterialTextureUsage, ravlin::texture::Image>> load_material_textures(
    const AssetMap& assets, const AssetContext& context, std::vector<ravlin::model::MaterialTexture> textures,
    const JxrTileDecoders& decoders = default_jxr_decoders());

// Model form: one optional image per entry, in input order; an absent
// texture gives an absent image.
std::vector<std::optional<ravlin::texture::Image>> load_material_textures(
    const AssetMap& assets, const AssetContext& context,
    std::span<const std::optional<ravlin::model::MaterialTexture>> textures,
    const JxrTileDecoders& decoders = default_jxr_decoders());

}  // namespace kestrune
