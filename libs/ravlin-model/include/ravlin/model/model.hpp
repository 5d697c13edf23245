#pragma once
// Model: one 3D model in memory: a skeleton, triangle meshes with their
// vertices and blend shapes, hair groups, the materials meshes and hairs
// refer to by index, and the axis that points up.
//
// Rules every consumer relies on, which producers keep (validate() checks
// them): every face index is below its mesh's vertex count; when the
// skeleton has bones, every weight-slot bone is below the bone count; every
// material index is below the material count; every blend-shape target
// vertex is below its mesh's vertex count; each hair's particle count
// matches its segments; the skeleton's own rules (Skeleton::validate).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravlin/model/error.hpp"
#include "ravlin/model/hair.hpp"
#include "ravlin/model/material.hpp"
#include "ravlin/model/math.hpp"
#include "ravlin/model/skeleton.hpp"
#include "ravlin/model/up_axis.hpp"
#include "ravlin/model/vertex_buffer.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::model {

// Three vertex indices in the order the decoder stored them.
struct Face {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  friend bool operator==(const Face&, const Face&) = default;
};

enum class SkinningMethod : std::uint8_t { Linear = 0, Quaternion = 1 };

// "linear" or "quaternion".
constexpr std::string_view to_text(SkinningMethod method) {
  return method == SkinningMethod::Quaternion ? "quaternion" : "linear";
}

struct BlendShape {
  std::string name{};
  // Per changed vertex, its offset from the base position, by ascending vertex index.
  std::map<std::uint32_t, Vec3> target_offsets{};
  // As the decoder read it; written as is, never scaled.
  float target_scale = 1.0f;
  friend bool operator==(const BlendShape&, const BlendShape&) = default;
};

struct Mesh {
  std::optional<std::string> name{};
  std::optional<std::size_t> material_index{};  // into the model's materials
  std::vector<Face> faces{};
  VertexBuffer vertices{};
  std::vector<BlendShape> blend_shapes{};
  SkinningMethod skinning_method = SkinningMethod::Linear;
  friend bool operator==(const Mesh&, const Mesh&) = default;
};

// One named run of vertices of a source mesh (input of regroup_meshes_by_name).
struct MeshNameRange {
  std::string name{};  // surface name, compared byte for byte
  std::size_t mesh_index = 0;
  std::size_t first_vertex = 0;
  std::size_t vertex_count = 0;
};

struct Model {
  // An empty model with room for mesh_count meshes, an empty skeleton and up axis Z.
  static Model with_capacity(std::size_t mesh_count);

  Skeleton skeleton{};
  std::vector<Mesh> meshes{};  // writers write them in this order
  std::vector<Hair> hairs{};
  std::vector<Material> materials{};
  UpAxis up_axis = UpAxis::Z;

  // The sum of the meshes' vertex counts.
  std::size_t vertex_count() const;

  // Multiplies every position by factor, in place: vertex positions,
  // blend-shape offsets, hair particles, bone local and world positions, IK
  // target offsets and vector constraint offsets. Normals, rotations,
  // scales and blend-shape target scales stay.
  void scale(float factor);

  // Rebuilds the material list in order of first use, keeping equal
  // materials once and dropping unused ones, and re-points the material
  // indices of the meshes, then of the hairs (materials only hairs use come
  // after the meshes' ones). An index that names no material is cleared.
  // Returns, per material of the new list, its base-colour texture (first
  // Albedo, else first Diffuse) or none.
  std::vector<std::optional<MaterialTexture>> deduplicate_materials();

  // Replaces the meshes by one mesh per surface name (and vertex layout)
  // holding the vertices of its ranges, the faces that touch them and the
  // blend-shape targets of those vertices, pointed at the first material
  // whose source name equals the surface name. New meshes come in the order
  // in which their names first appear in `ranges`; blend shapes in the order
  // they first receive a target. An empty list changes nothing. A range
  // outside its mesh, or a face of a named mesh outside that mesh's
  // vertices, is refused before anything changes. The new meshes are
  // counted first and their bytes charged to the thread's memory budget
  // (ravlin/utils/memory_charge.hpp) as they are counted, before any is
  // built; when it refuses, the model is left as it was (RegroupOverBudget).
  // The work grows with the ranges, the named meshes' faces, vertices and
  // blend-shape targets, and what the new meshes hold, not with names times
  // faces or copied vertices times shapes: only the faces that a name's
  // vertices reach are visited, and a copied vertex looks up only its own
  // targets.
  Result<void, ModelError> regroup_meshes_by_name(std::vector<MeshNameRange> ranges);

  // Checks every rule of the header comment; the first broken one is the error.
  Result<void, ModelError> validate() const;
};

}  // namespace ravlin::model
