/*
 * Loads the images a material's textures name, in parallel, either from image assets or from a
 * rectangle of a virtual texture page. A virtual layer is found through the text reference that
 * vmtr_layer_reference writes, which parse_vmtr_layer_reference reads back into a rectangle, a
 * page file and the material's asset key. The two load_material_textures overloads differ only in
 * what they return: one drops missing images, and the other keeps each image at its texture's
 * position.
 */
#include "kestrune/material_textures.hpp"

#include <array>
#include <charconv>

#include "kestrune/decode_budget.hpp"
#include "kestrune/image_asset.hpp"

namespace kestrune {

using ravlin::model::MaterialTexture;
using ravlin::model::MaterialTextureUsage;
using ravlin::texture::Image;

namespace {

// A decimal u64: an optional "+", then digits only.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // For example, "+42" gives 42. "-1", " 1", "++1" and "1x" all give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Image> load_vmtr_layer(const AssetMap& assets, const AssetContext& context,
                                     const MaterialTexture& texture, const JxrTileDecoders& decoders) {
  const std::optional<VmtrLayerReference> reference = parse_vmtr_layer_reference(texture.layer_reference);
  if (!reference) return std::nullopt;
  // Only a material of an index-style container has virtual-texture layers.
  const auto found = assets.find(reference->material_key);
  if (found == assets.end() || found->second.kind() != AssetKind::Material || found->second.entry.in_container) {
    return std::nullopt;
  }
  const VmtrLayer layer = vmtr_layer_for_usage(texture.usage);
  // Only the layer matching the texture's usage is asked for and returned.
  auto layers = read_vmtr_rect(context.page_map, reference->rect, reference->page_file, layer, decoders);
  if (!layers) return std::nullopt;
  return std::move((*layers)[static_cast<std::size_t>(layer)]);
}

std::optional<Image> load_texture(const AssetMap& assets, const AssetContext& context, const MaterialTexture& texture,
                                  const JxrTileDecoders& decoders) {
  // Any file name containing "_vmtr_" is treated as a virtual layer, whatever its usage.
  if (texture.file_name.find("_vmtr_") != std::string::npos) {
    return load_vmtr_layer(assets, context, texture, decoders);
  }
  const auto found = assets.find(texture.texture_key);
  if (found == assets.end() || found->second.kind() != AssetKind::Image) return std::nullopt;
  auto image = load_image_asset(found->second, context);
  if (!image) return std::nullopt;
  return std::move(*image);
}

}  // namespace

// from_chars takes no leading '+', so one '+' is stripped, and "+-1" is rejected. Text with '(' is
// refused, and the whole text must be consumed, so "1.5x" gives none.
std::optional<float> parse_f32(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text.find('(') != std::string_view::npos) return std::nullopt;
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The text must have at least six comma-separated fields, and anything after the sixth is ignored.
// The page file therefore cannot contain a comma. All four numbers and the key must parse, or no
// reference is returned.
std::optional<VmtrLayerReference> parse_vmtr_layer_reference(std::string_view text) {
  std::array<std::string_view, 6> fields;
  std::size_t count = 0;
  for (std::size_t start = 0; count < fields.size();) {
    const std::size_t comma = text.find(',', start);
    fields[count++] = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < fields.size()) return std::nullopt;
  const auto x = parse_f32(fields[0]);
  const auto y = parse_f32(fields[1]);
  const auto width = parse_f32(fields[2]);
  const auto height = parse_f32(fields[3]);
  const auto key = parse_u64(fields[5]);
  if (!x || !y || !width || !height || !key) return std::nullopt;
  return VmtrLayerReference{VmtrRect{*x, *y, *width, *height}, fields[4], *key};
}

// Gloss, Specular, Unknown and every other usage read the specular layer.
VmtrLayer vmtr_layer_for_usage(MaterialTextureUsage usage) {
  switch (usage) {
    case MaterialTextureUsage::Albedo: return VmtrLayer::Colour;
    case MaterialTextureUsage::Normal: return VmtrLayer::Normal;
    case MaterialTextureUsage::Roughness: return VmtrLayer::Roughness;
    default: return VmtrLayer::Specular;
  }
}

std::vector<std::pair<MaterialTextureUsage, Image>> load_material_textures(const AssetMap& assets,
                                                                           const AssetContext& context,
                                                                           std::vector<MaterialTexture> textures,
                                                                           const JxrTileDecoders& decoders) {
  std::vector<std::optional<Image>> images(textures.size());
  // Each index writes only its own slot, and the results are gathered in texture order afterwards.
  parallel_for_in_frame(textures.size(),
                        [&](std::size_t i) { images[i] = load_texture(assets, context, textures[i], decoders); });
  std::vector<std::pair<MaterialTextureUsage, Image>> loaded;
  for (std::size_t i = 0; i < textures.size(); ++i) {
    if (images[i]) loaded.emplace_back(textures[i].usage, std::move(*images[i]));
  }
  return loaded;
}

// An empty texture slot and a failed load both leave an empty image at that position.
std::vector<std::optional<Image>> load_material_textures(const AssetMap& assets, const AssetContext& context,
                                                         std::span<const std::optional<MaterialTexture>> textures,
                                                         const JxrTileDecoders& decoders) {
  std::vector<std::optional<Image>> images(textures.size());
  parallel_for_in_frame(textures.size(), [&](std::size_t i) {
    if (textures[i]) images[i] = load_texture(assets, context, *textures[i], decoders);
  });
  return images;
}

}  // namespace kestrune
