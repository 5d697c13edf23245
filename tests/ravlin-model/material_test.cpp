/*
 * Tests the material model: textures grouped by usage and kept in insertion order within a usage,
 * renaming a texture in place, picking the base colour texture, field-by-field equality including
 * NaN colours, usage display names and de-duplicating texture lists. Each test builds a Material
 * from texture() values and checks the results only through its public accessors and the free
 * functions.
 */
#include "ravlin/model/material.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ravlin::model;
using U = MaterialTextureUsage;

// The layer reference is empty and the key defaults to 1, so the texture counts as nonempty for
// unique_nonempty_entries unless a key of 0 is passed.
MaterialTexture texture(const char* file, U usage, std::uint64_t key = 1) {
  return MaterialTexture{file, "", key, usage};
}

// Albedo sorts before Diffuse and Diffuse before Normal, the same order as the enum values in the
// display-name test, while the two normals stay n1 then n2.
TEST(Material, InsertTextureKeepsUsageOrderAndInsertionOrderWithinAUsage) {
  Material material("m", "m");
  material.insert_texture(texture("n1", U::Normal));
  material.insert_texture(texture("a", U::Albedo));
  material.insert_texture(texture("n2", U::Normal));
  material.insert_texture(texture("d", U::Diffuse));
  std::vector<std::string> order;
  for (const MaterialTexture& t : material.textures()) order.push_back(t.file_name);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "d", "n1", "n2"}));
}

TEST(Material, SetTextureFileNameKeepsTheOrder) {
  Material material("m", "m");
  material.insert_texture(texture("n", U::Normal));
  material.insert_texture(texture("a", U::Albedo));
  // After sorting, the albedo texture sits at index 0, so index 1 is the normal texture.
  material.set_texture_file_name(1, "images/n.png");
  EXPECT_EQ(material.textures()[1].file_name, "images/n.png");
  EXPECT_EQ(material.textures()[1].usage, U::Normal);
}

// The result is null while there is no albedo or diffuse texture; a later albedo replaces an
// earlier diffuse because albedo is looked for first.
TEST(Material, BaseColourTextureIsFirstAlbedoElseFirstDiffuse) {
  Material material("m", "m");
  EXPECT_EQ(material.base_colour_texture(), nullptr);
  material.insert_texture(texture("n", U::Normal));
  EXPECT_EQ(material.base_colour_texture(), nullptr);
  material.insert_texture(texture("d1", U::Diffuse));
  material.insert_texture(texture("d2", U::Diffuse));
  EXPECT_EQ(material.base_colour_texture()->file_name, "d1");
  material.insert_texture(texture("a", U::Albedo));
  EXPECT_EQ(material.base_colour_texture()->file_name, "a");
}

// A copy compares unequal to its source once a colour holds NaN, because NaN never equals itself.
TEST(Material, EqualityComparesEveryFieldAndNaNColoursNeverMatch) {
  Material a("m", "src");
  a.insert_texture(texture("t", U::Albedo));
  a.values.push_back({U::Emissive, LinearColour{{1, 0, 0, 1}}});
  Material b = a;
  EXPECT_EQ(a, b);
  b.values[0].value = SrgbColour{{1, 0, 0, 1}};  // same numbers, other kind
  EXPECT_NE(a, b);
  b = a;
  b.source_name = "other";
  EXPECT_NE(a, b);
  b = a;
  b.set_texture_file_name(0, "u");
  EXPECT_NE(a, b);
  a.values[0].value = LinearColour{{NAN, 0, 0, 1}};
  EXPECT_NE(a, Material(a));
}

TEST(MaterialTextureUsage, DisplayNames) {
  const char* expected[] = {"Albedo",   "Diffuse",   "Specular",          "Normal",     "Emissive",
                            "Emissive Mask",         "Emissive Strength", "Gloss",      "Roughness",
                            "Ambient Occlusion",     "Anisotropy",        "Cavity",     "Metalness",
                            "Unknown",  "Count"};
  // Values 0 to 14 cover every listed name, the Unknown and Count entries included.
  for (std::uint32_t v = 0; v < 15; ++v) EXPECT_EQ(display_name(static_cast<U>(v)), expected[v]);
  std::string text = "usage: ";
  append_display_name(text, U::EmissiveStrength);
  EXPECT_EQ(text, "usage: Emissive Strength");
}

TEST(UniqueNonemptyEntries, KeepsDistinctTexturesWithAReferenceOrAKey) {
  // The key is 0, but the nonempty layer reference keeps this texture.
  const MaterialTexture layer{"l", "0,0,1,1,,5", 0, U::Albedo};
  const std::vector<MaterialTexture> list = {
      texture("a", U::Albedo, 7),
      texture("a", U::Albedo, 7),      // equal in every field
      texture("empty", U::Normal, 0),  // no layer reference, key 0
      layer,
      texture("a", U::Diffuse, 7),     // differs in usage only
      layer,
  };
  // Duplicates collapse to their first occurrence in list order, and the entry with key 0 and no
  // reference is dropped.
  EXPECT_EQ(unique_nonempty_entries(list),
            (std::vector<MaterialTexture>{texture("a", U::Albedo, 7), layer, texture("a", U::Diffuse, 7)}));
  // Among the first three entries only the "a" albedo texture is distinct and nonempty.
  EXPECT_EQ(unique_nonempty_entries(std::span(list).first(3)).size(), 1u);
}

}  // namespace
