/*
 * Names texture usages for display, keeps a material's textures ordered by usage, finds its base
 * colour texture and drops repeated texture entries. insert_texture keeps textures_ sorted by
 * usage, with entries of one usage in the order they were inserted. base_colour_texture searches
 * linearly, so it does not depend on that order. unique_nonempty_entries tests repeats through
 * pointers into the caller's span and copies only the entries it keeps.
 */
#include "ravlin/model/material.hpp"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "ravlin/model/contract.hpp"

namespace ravlin::model {

std::string_view display_name(MaterialTextureUsage usage) {
  switch (usage) {
    case MaterialTextureUsage::Albedo: return "Albedo";
    case MaterialTextureUsage::Diffuse: return "Diffuse";
    case MaterialTextureUsage::Specular: return "Specular";
    case MaterialTextureUsage::Normal: return "Normal";
    case MaterialTextureUsage::Emissive: return "Emissive";
    case MaterialTextureUsage::EmissiveMask: return "Emissive Mask";
    case MaterialTextureUsage::EmissiveStrength: return "Emissive Strength";
    case MaterialTextureUsage::Gloss: return "Gloss";
    case MaterialTextureUsage::Roughness: return "Roughness";
    case MaterialTextureUsage::AmbientOcclusion: return "Ambient Occlusion";
    case MaterialTextureUsage::Anisotropy: return "Anisotropy";
    case MaterialTextureUsage::Cavity: return "Cavity";
    case MaterialTextureUsage::Metalness: return "Metalness";
    case MaterialTextureUsage::Unknown: return "Unknown";
    case MaterialTextureUsage::Count: return "Count";
  }
  return "Unknown";  // a value outside the enumeration
}

void append_display_name(std::string& out, MaterialTextureUsage usage) { out += display_name(usage); }

// upper_bound places the new texture after every existing one of the same usage, so equal usages
// keep their insertion order and the vector stays sorted.
void Material::insert_texture(MaterialTexture texture) {
  const auto after = std::upper_bound(
      textures_.begin(), textures_.end(), texture.usage,
      [](MaterialTextureUsage usage, const MaterialTexture& existing) { return usage < existing.usage; });
  textures_.insert(after, std::move(texture));
}

// A bad index aborts through detail::index_out_of_range instead of writing past the vector.
void Material::set_texture_file_name(std::size_t index, std::string file_name) {
  if (index >= textures_.size()) detail::index_out_of_range("material texture", index, textures_.size());
  textures_[index].file_name = std::move(file_name);
}

// Albedo is searched across all textures before Diffuse, so an Albedo wins even when a Diffuse
// comes earlier; within one usage the first wins. Null when neither exists.
const MaterialTexture* Material::base_colour_texture() const {
  for (MaterialTextureUsage usage : {MaterialTextureUsage::Albedo, MaterialTextureUsage::Diffuse}) {
    const auto found = std::find_if(textures_.begin(), textures_.end(),
                                    [usage](const MaterialTexture& t) { return t.usage == usage; });
    if (found != textures_.end()) return &*found;
  }
  return nullptr;
}

namespace {

// Mixes the hashes of file name, layer reference, texture key and usage in that fixed order, so
// the same four fields always give the same hash.
struct TextureHash {
  std::size_t operator()(const MaterialTexture* t) const {
    std::size_t h = std::hash<std::string>{}(t->file_name);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(t->layer_reference));
    mix(std::hash<std::uint64_t>{}(t->texture_key));
    mix(static_cast<std::size_t>(t->usage));
    return h;
  }
};
struct TextureEqual {
  bool operator()(const MaterialTexture* a, const MaterialTexture* b) const { return *a == *b; }
};

}  // namespace

// An entry whose layer reference is empty and whose key is 0 is skipped. Any other entry is kept
// at its first occurrence, in input order. Example: [A, blank, A', B] with A' equal to A gives [A,
// B].
std::vector<MaterialTexture> unique_nonempty_entries(std::span<const MaterialTexture> textures) {
  std::vector<MaterialTexture> unique;
  std::unordered_set<const MaterialTexture*, TextureHash, TextureEqual> seen;
  for (const MaterialTexture& texture : textures) {
    if (texture.layer_reference.empty() && texture.texture_key == 0) continue;
    if (seen.insert(&texture).second) unique.push_back(texture);
  }
  return unique;
}

}  // namespace ravlin::model
