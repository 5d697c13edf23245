#pragma once
// Material: how a mesh or a hair group looks: texture slots kept in
// ascending usage order, and constant values.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ravlin::model {

enum class MaterialTextureUsage : std::uint32_t {
  Albedo = 0,
  Diffuse = 1,
  Specular = 2,
  Normal = 3,
  Emissive = 4,
  EmissiveMask = 5,
  EmissiveStrength = 6,
  Gloss = 7,
  Roughness = 8,
  AmbientOcclusion = 9,
  Anisotropy = 10,
  Cavity = 11,
  Metalness = 12,
  Unknown = 13,
  Count = 14,
};

// The name shown to users: "Albedo", "Emissive Mask", "Ambient Occlusion" ...
std::string_view display_name(MaterialTextureUsage usage);
// Appends the display name to a text buffer.
void append_display_name(std::string& out, MaterialTextureUsage usage);

struct MaterialTexture {
  // The texture's name; an export replaces it by the exported image's relative path.
  std::string file_name{};
  // Where a virtual-texture layer lies in the page files; empty for other textures.
  std::string layer_reference{};
  // Catalogue key of the texture image (0 for virtual-texture layers).
  std::uint64_t texture_key = 0;
  MaterialTextureUsage usage = MaterialTextureUsage::Albedo;
  friend bool operator==(const MaterialTexture&, const MaterialTexture&) = default;
};

struct LinearColour {
  std::array<float, 4> rgba{};
  friend bool operator==(const LinearColour&, const LinearColour&) = default;
};
struct SrgbColour {
  std::array<float, 4> rgba{};
  friend bool operator==(const SrgbColour&, const SrgbColour&) = default;
};

struct MaterialValue {
  MaterialTextureUsage usage = MaterialTextureUsage::Albedo;
  // Colours compare component by component as floats: a NaN never compares equal.
  std::variant<LinearColour, SrgbColour, std::string> value{};
  friend bool operator==(const MaterialValue&, const MaterialValue&) = default;
};

class Material {
 public:
  Material() = default;
  Material(std::string name, std::string source_name) : name(std::move(name)), source_name(std::move(source_name)) {}

  // The sanitised name the writers use (sanitize_asset_name of the display name).
  std::string name{};
  // The material's display name as the catalogue gives it.
  std::string source_name{};
  // Constant values.
  std::vector<MaterialValue> values{};

  // The textures, in ascending usage order; equal usages in insertion order.
  std::span<const MaterialTexture> textures() const { return textures_; }

  // Inserts after every texture whose usage is less than or equal to the new one's.
  void insert_texture(MaterialTexture texture);

  // Replaces the file name of texture `index` (an export points it at the
  // written image). The order of the list is not affected.
  void set_texture_file_name(std::size_t index, std::string file_name);

  // The first Albedo texture, else the first Diffuse texture, else none.
  const MaterialTexture* base_colour_texture() const;

  friend bool operator==(const Material&, const Material&) = default;

 private:
  std::vector<MaterialTexture> textures_{};
};

// The distinct textures of a list, leaving out every texture whose layer
// reference is empty and whose texture key is 0. Textures are the same when
// all four fields are equal; each distinct texture appears once, in the
// order of its first appearance.
std::vector<MaterialTexture> unique_nonempty_entries(std::span<const MaterialTexture> textures);

}  // namespace ravlin::model
