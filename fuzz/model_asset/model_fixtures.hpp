#pragma once
// The fixed parts of the model fuzz target's game folder, shared with its
// seed writer: entry name, skeleton paths and the streamed model whose
// embedded stream the folder holds.
//
// Input layout: one flags byte (bit 0: resources style; bits 1-2: version
// 35, 44, 62 or 0), then the model entry's bytes.

#include <cstdint>
#include <string>

#include "testkit/model/model_writer.hpp"

namespace model_fuzz {

namespace mk = testkit::model;

inline const std::string kModelName = "fuzz/model";
inline const std::string kResourcesSkeleton = "models/r.md6skl";  // 3 bones
inline const std::string kIndexSkeleton = "models/i.md6skl";      // 3 bones, table of 8
inline constexpr std::uint32_t kVersions[4] = {35, 44, 62, 0};

inline mk::Vertex fixture_vertex(int i) {
  mk::Vertex v;
  v.position = {static_cast<float>(i), 1.0f, 2.0f};
  v.qposition = {static_cast<std::int16_t>(1000 * i), -5, 7};
  v.uv = {0.25f, 0.75f};
  v.material_uv = {0.5f, 0.5f};
  v.quv = {100, 200, 300, 400};
  v.skin_byte3 = 0x31;
  v.skin_byte7 = 0x10;
  v.bones = {0, 1, 2, 1};
  v.colour = {1, 2, 3, 4};
  return v;
}

inline mk::SkinnedMesh fixture_skinned_mesh(bool streamed) {
  mk::SkinnedMesh mesh;
  for (int i = 0; i < 5; ++i) mesh.vertices.push_back(fixture_vertex(i));
  mesh.faces = {{0, 1, 2}, {2, 3, 4}};
  mesh.streamed = streamed;
  mesh.shapes = {{"open", 0}};
  mesh.deltas = {{0x3C00, 0, 0}, {0, 0x3C00, 0}};
  mesh.groups = {{0, {0x12}}};
  mesh.slots[0] = {0, 0, 2, 1};
  return mesh;
}

inline mk::SkinnedModel fixture_skinned(mk::Style style, std::uint32_t version, bool streamed) {
  mk::SkinnedModel model;
  model.style = style;
  model.version = version;
  model.streamed = streamed;
  model.skeleton = style == mk::Style::Index ? kIndexSkeleton : kResourcesSkeleton;
  model.bone_table = style == mk::Style::Index ? std::vector<std::uint16_t>{1, 0, 2, 3, 4, 5, 6, 7}
                                               : std::vector<std::uint16_t>{1, 0, 2};
  if (style == mk::Style::Index) model.first_word = {0x29, 0x36, 0x4D, 0x4D};
  model.meshes = {fixture_skinned_mesh(streamed), fixture_skinned_mesh(false)};
  model.ranges = {{"a", 0, 0, 2}, {"b", 0, 3, 4}, {"a", 1, 0, 4}};
  return model;
}

// The streamed model whose stream the folder holds.
inline mk::SkinnedFiles fixture_streamed() {
  return mk::write_skinned_model(fixture_skinned(mk::Style::Resources, 35, true));
}

}  // namespace model_fuzz
