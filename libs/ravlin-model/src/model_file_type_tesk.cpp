/*
 * Builds a tesk node tree from a Model in memory, then writes it to a file. write_model_tesk
 * checks the path and the model and replaces the extension. It charges an estimate of the tree's
 * array bytes to a memory budget, then build_tree adds a meta node and a "modl" node holding the
 * skeleton, materials, meshes with their blend shapes, and hair, in that order. Nodes refer to
 * each other by node hash: IK handles and constraints to bones, meshes and hair to materials,
 * blend shapes to their mesh. So a referenced node must be created before any node that refers to
 * it. Errors from tesk properties and from the file write become ModelWriteError through
 * model_write_error.
 */
#include "ravlin/model/model_file_type_tesk.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "ravlin/model/contract.hpp"
#include "ravlin/model/text_model_conventions.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/memory_charge.hpp"

namespace ravlin::model {
namespace {

using tesk::TeskNode;
using tesk::TeskProperty;
using tesk::TeskTypeCode;

// `prefix` followed by `value` in decimal ("c0", "extra1", "ravlin_bone_7").
std::string numbered(std::string_view prefix, std::uint64_t value) {
  // Twenty-four characters hold any 64-bit decimal, which has at most 20 digits, so to_chars
  // always has room; for example numbered("c", 12) gives "c12".
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  std::string text(prefix);
  text.append(digits, end);
  return text;
}

// The usage's own slot name; empty for Unknown, Count and anything else.
std::string_view usage_slot_name(MaterialTextureUsage usage) {
  // The names are string literals, so the returned view stays valid after the call, and
  // tesk_texture_property_name can copy it into its set.
  switch (usage) {
    case MaterialTextureUsage::Albedo:
      return "albedo";
    case MaterialTextureUsage::Diffuse:
      return "diffuse";
    case MaterialTextureUsage::Specular:
      return "specular";
    case MaterialTextureUsage::Normal:
      return "normal";
    case MaterialTextureUsage::Emissive:
      return "emissive";
    case MaterialTextureUsage::EmissiveMask:
      return "emask";
    case MaterialTextureUsage::EmissiveStrength:
      return "estrength";
    case MaterialTextureUsage::Gloss:
      return "gloss";
    case MaterialTextureUsage::Roughness:
      return "roughness";
    case MaterialTextureUsage::AmbientOcclusion:
      return "ao";
    case MaterialTextureUsage::Anisotropy:
      return "aniso";
    case MaterialTextureUsage::Cavity:
      return "cavity";
    case MaterialTextureUsage::Metalness:
      return "metal";
    case MaterialTextureUsage::Unknown:
    case MaterialTextureUsage::Count:
      break;
  }
  return {};
}

// Turns a failed tesk reserve into a ModelWriteError so callers can pass it on with RAVLIN_TRY;
// reserving the final element count first reports an allocation failure before any values are
// pushed.
Result<void, ModelWriteError> reserve(TeskProperty& property, std::uint64_t count) {
  if (auto reserved = property.reserve(count); !reserved) return Err{model_write_error(reserved.error())};
  return ok;
}

// Pushes three f32 values in x, y, z order, so each element of a Vec3-typed property is three
// floats.
void push_vec3(TeskProperty& property, Vec3 v) {
  property.push_f32(v.x);
  property.push_f32(v.y);
  property.push_f32(v.z);
}

void add_vec3(TeskNode& node, std::string_view name, Vec3 v) { node.add_vec3(name, v.x, v.y, v.z); }

void add_vec4(TeskNode& node, std::string_view name, Quaternion q) { node.add_vec4(name, q.x, q.y, q.z, q.w); }

// Bone indices were checked by Model::validate, so every look-up finds its bone.
std::uint64_t bone_hash(const std::vector<std::uint64_t>& bone_hashes, std::size_t bone) {
  if (bone >= bone_hashes.size()) detail::index_out_of_range("bone", bone, bone_hashes.size());
  return bone_hashes[bone];
}

// Bones are written first and their node hashes are kept in bone-index order, so the IK handles
// and constraints written after them name a bone by its node's hash rather than by its index.
void add_skeleton(TeskNode& modl, const Skeleton& skeleton) {
  TeskNode& skel = modl.create_child("skel");
  std::vector<std::uint64_t> bone_hashes;
  bone_hashes.reserve(skeleton.bones.size());
  for (std::size_t i = 0; i < skeleton.bones.size(); ++i) {
    const Bone& bone = skeleton.bones[i];
    TeskNode& node = skel.create_child("bone");
    // The hash is stored at the bone's own index, so bone_hash(bone_hashes, i) returns the node of
    // bone i.
    bone_hashes.push_back(node.hash());
    // An unnamed bone gets its index as a name, for example bone 3 becomes "ravlin_bone_3".
    node.add_text("n", bone.name ? *bone.name : numbered("ravlin_bone_", i));
    node.add_int("p", static_cast<std::uint32_t>(bone.parent));  // -1 for a root: FF FF FF FF
    node.add_bool("ssc", bone.segment_scale_compensate);
    add_vec3(node, "lp", bone.local_position);
    add_vec4(node, "lr", bone.local_rotation);
    add_vec3(node, "wp", bone.world_position);
    add_vec4(node, "wr", bone.world_rotation);
    add_vec3(node, "s", bone.local_scale);
  }
  for (const IkHandle& handle : skeleton.ik_handles) {
    TeskNode& node = skel.create_child("ikhd");
    if (handle.name) node.add_text("n", *handle.name);
    node.add_long("sb", bone_hash(bone_hashes, handle.start_bone));
    node.add_long("eb", bone_hash(bone_hashes, handle.end_bone));
    if (handle.target_bone) node.add_long("tb", bone_hash(bone_hashes, *handle.target_bone));
    if (handle.target_offset) add_vec3(node, "to", *handle.target_offset);
    if (handle.pole_vector_bone) node.add_long("pv", bone_hash(bone_hashes, *handle.pole_vector_bone));
    if (handle.pole_bone) node.add_long("pb", bone_hash(bone_hashes, *handle.pole_bone));
    node.add_bool("tr", handle.use_target_rotation);
  }
  for (const Constraint& constraint : skeleton.constraints) {
    TeskNode& node = skel.create_child("cnst");
    if (constraint.name) node.add_text("n", *constraint.name);
    node.add_text("ct", to_text(constraint.constraint_type));
    node.add_long("cb", bone_hash(bone_hashes, constraint.constraint_bone));
    node.add_long("tb", bone_hash(bone_hashes, constraint.target_bone));
    // The offset variant picks what is written: NoOffset writes mo=0, MaintainOffset writes mo=1,
    // and a Vec3 or Quaternion offset writes "co" as a vec3 or vec4 with no "mo" at all.
    if (std::holds_alternative<NoOffset>(constraint.offset)) {
      node.add_byte("mo", 0);
    } else if (std::holds_alternative<MaintainOffset>(constraint.offset)) {
      node.add_byte("mo", 1);
    } else if (const Vec3* vector = std::get_if<Vec3>(&constraint.offset)) {
      add_vec3(node, "co", *vector);
    } else if (const Quaternion* rotation = std::get_if<Quaternion>(&constraint.offset)) {
      add_vec4(node, "co", *rotation);
    }
    node.add_float("wt", constraint.weight);
    node.add_bool("sx", constraint.skip_x);
    node.add_bool("sy", constraint.skip_y);
    node.add_bool("sz", constraint.skip_z);
  }
}

// Returns the material's node hash.
std::uint64_t add_material(TeskNode& modl, const Material& material) {
  // The material node has type "pbr"; each texture becomes a child "file" node, and the material
  // gets a long property, named by its slot, that holds that file node's hash.
  TeskNode& matl = modl.create_child("matl");
  matl.add_text("n", material.name);
  matl.add_text("t", "pbr");
  // The counter and the set are shared by the texture loop and the value loop, so slot names stay
  // unique across both; for example, two Albedo textures give "albedo" and then "extra0".
  std::uint32_t counter = 0;
  std::set<std::string, std::less<>> used;
  for (const MaterialTexture& texture : material.textures()) {
    TeskNode& file = matl.create_child("file");
    file.add_text("p", texture.file_name);
    const std::uint64_t file_hash = file.hash();
    matl.add_long(tesk_texture_property_name(counter, used, texture.usage), file_hash);
  }
  for (const MaterialValue& value : material.values) {
    // The slot name is taken before the value type is checked, so a text value still uses up its
    // own name or an extra number, and that shifts the extra numbers of later entries.
    const std::string slot = tesk_texture_property_name(counter, used, value.usage);
    const std::array<float, 4>* rgba = nullptr;
    std::string_view space;
    if (const auto* linear = std::get_if<LinearColour>(&value.value)) {
      rgba = &linear->rgba;
      space = "linear";
    } else if (const auto* srgb = std::get_if<SrgbColour>(&value.value)) {
      rgba = &srgb->rgba;
      space = "srgb";
    }
    if (rgba == nullptr) continue;  // a text value takes its slot name and writes nothing
    TeskNode& colour = matl.create_child("colr");
    colour.add_text("cs", space);
    colour.add_vec4("rgba", (*rgba)[0], (*rgba)[1], (*rgba)[2], (*rgba)[3]);
    const std::uint64_t colour_hash = colour.hash();
    matl.add_long(slot, colour_hash);
  }
  // The returned hash is stored at the material's index, so meshes and hair can find it through
  // their material_index.
  return matl.hash();
}

std::optional<std::uint64_t> material_hash(const std::vector<std::uint64_t>& material_hashes,
                                           const std::optional<std::size_t>& index) {
  // With no index, or an index past the list, the result is nullopt, and the caller then writes no
  // "m" property.
  if (!index || *index >= material_hashes.size()) return std::nullopt;
  return material_hashes[*index];
}

// Writes the layout counts, then positions, normals, colour layers, uv layers, bone weights when
// the model has bones, faces and the material link. Blend shapes follow as sibling nodes that
// point back to the mesh by its hash. Each array is reserved to its final length before it is
// filled, so an allocation failure returns an error.
Result<void, ModelWriteError> add_mesh(TeskNode& modl, const Mesh& mesh, std::size_t bone_count,
                                       const std::vector<std::uint64_t>& material_hashes) {
  const VertexBuffer& vertices = mesh.vertices;
  const std::size_t vertex_count = vertices.len();
  const std::uint32_t uv_layers = vertices.uv_layer_count();
  const std::uint32_t influence = vertices.maximum_influence();
  const std::uint32_t colour_layers = vertices.colour_layer_count();
  // Each layout count has one byte in the file.
  if (uv_layers > 0xFF || influence > 0xFF || colour_layers > 0xFF) return Err{ModelWriteError::too_large()};

  TeskNode& node = modl.create_child("mesh");
  // The hash is taken here because the blend-shape siblings created at the end store it in "b".
  const std::uint64_t mesh_hash = node.hash();
  if (mesh.name) node.add_text("n", *mesh.name);
  node.add_byte("ul", static_cast<std::uint8_t>(uv_layers));
  node.add_byte("mi", static_cast<std::uint8_t>(influence));
  node.add_byte("cl", static_cast<std::uint8_t>(colour_layers));
  node.add_text("sm", to_text(mesh.skinning_method));

  // Positions and normals each hold vertex_count elements, one per vertex in buffer order.
  TeskProperty& positions = node.add_property("vp", TeskTypeCode::Vec3);
  RAVLIN_TRY(reserve(positions, vertex_count));
  for (std::size_t v = 0; v < vertex_count; ++v) push_vec3(positions, vertices.position(v));
  TeskProperty& normals = node.add_property("vn", TeskTypeCode::Vec3);
  RAVLIN_TRY(reserve(normals, vertex_count));
  for (std::size_t v = 0; v < vertex_count; ++v) push_vec3(normals, vertices.normal(v));

  for (std::uint32_t c = 0; c < colour_layers; ++c) {
    // Colour layer c is named "c0", "c1" and so on; it is Int-typed, one four-byte value per
    // vertex.
    TeskProperty& colours = node.add_property(numbered("c", c), TeskTypeCode::Int);
    RAVLIN_TRY(reserve(colours, vertex_count));
    for (std::size_t v = 0; v < vertex_count; ++v) {
      // R, G, B, A in that byte order: one little-endian 32-bit value.
      const Rgba8 colour = vertices.colour(v, c);
      const std::byte rgba[4] = {std::byte{colour.r}, std::byte{colour.g}, std::byte{colour.b}, std::byte{colour.a}};
      colours.push_bytes(rgba);
    }
  }
  for (std::uint32_t k = 0; k < uv_layers; ++k) {
    TeskProperty& uvs = node.add_property(numbered("u", k), TeskTypeCode::Vec2);
    RAVLIN_TRY(reserve(uvs, vertex_count));
    for (std::size_t v = 0; v < vertex_count; ++v) {
      const Vec2 uv = vertices.uv(v, k);
      uvs.push_f32(uv.x);
      uvs.push_f32(uv.y);
    }
  }
  // Weights are written only when the skeleton has bones, vertex by vertex, with `influence` slots
  // each; for example, 100 vertices with influence 4 give 400 bone indices and 400 weights.
  if (bone_count > 0) {
    const std::uint64_t slot_count = std::uint64_t{vertex_count} * influence;
    // tesk_index_type picks the index width from the bone count; the face and blend-shape indices
    // below use the same call with their own largest value.
    TeskProperty& bones = node.add_property("wb", tesk::tesk_index_type(bone_count));
    RAVLIN_TRY(reserve(bones, slot_count));
    for (std::size_t v = 0; v < vertex_count; ++v) {
      for (std::uint32_t slot = 0; slot < influence; ++slot) bones.push_integer(vertices.weight(v, slot).bone);
    }
    TeskProperty& weights = node.add_property("wv", TeskTypeCode::Float);
    RAVLIN_TRY(reserve(weights, slot_count));
    for (std::size_t v = 0; v < vertex_count; ++v) {
      for (std::uint32_t slot = 0; slot < influence; ++slot) weights.push_f32(vertices.weight(v, slot).value);
    }
  }
  TeskProperty& faces = node.add_property("f", tesk::tesk_index_type(vertex_count));
  // Three indices per face, so the reserve is faces times 3.
  RAVLIN_TRY(reserve(faces, std::uint64_t{mesh.faces.size()} * 3));
  for (const Face& face : mesh.faces) {
    // Written c, b, a: the stored winding reversed.
    faces.push_integer(face.c);
    faces.push_integer(face.b);
    faces.push_integer(face.a);
  }
  if (const auto hash = material_hash(material_hashes, mesh.material_index)) node.add_long("m", *hash);

  // The mesh's blend shapes follow it as siblings (`node` is not used past here).
  for (const BlendShape& shape : mesh.blend_shapes) {
    TeskNode& blsh = modl.create_child("blsh");
    blsh.add_text("n", shape.name);
    blsh.add_long("b", mesh_hash);
    blsh.add_float("ts", shape.target_scale);
    // The last entry's vertex number sizes the index type; a shape with no offsets uses 0.
    const std::uint32_t largest = shape.target_offsets.empty() ? 0 : shape.target_offsets.rbegin()->first;
    TeskProperty& indices = blsh.add_property("vi", tesk::tesk_index_type(largest));
    RAVLIN_TRY(reserve(indices, shape.target_offsets.size()));
    for (const auto& [vertex, offset] : shape.target_offsets) indices.push_integer(vertex);
    TeskProperty& targets = blsh.add_property("vp", TeskTypeCode::Vec3);
    RAVLIN_TRY(reserve(targets, shape.target_offsets.size()));
    // "vp" stores absolute target positions, the base position plus the offset; for example, base
    // (1,0,0) with offset (0,2,0) is written as (1,2,0).
    for (const auto& [vertex, offset] : shape.target_offsets) {
      const Vec3 base = vertices.position(vertex);
      push_vec3(targets, Vec3{base.x + offset.x, base.y + offset.y, base.z + offset.z});
    }
  }
  return ok;
}

// Writes per-strand segment counts as "se", with the index type sized by the largest count, then
// every particle position as "pt", and a material link when the index resolves.
Result<void, ModelWriteError> add_hair(TeskNode& modl, const Hair& hair,
                                       const std::vector<std::uint64_t>& material_hashes) {
  TeskNode& node = modl.create_child("hair");
  if (hair.name) node.add_text("n", *hair.name);
  std::uint32_t largest = 0;
  for (std::uint32_t segments : hair.segments) largest = std::max(largest, segments);
  TeskProperty& segments = node.add_property("se", tesk::tesk_index_type(largest));
  RAVLIN_TRY(reserve(segments, hair.segments.size()));
  for (std::uint32_t count : hair.segments) segments.push_integer(count);
  TeskProperty& particles = node.add_property("pt", TeskTypeCode::Vec3);
  RAVLIN_TRY(reserve(particles, hair.particles.size()));
  for (const Vec3& particle : hair.particles) push_vec3(particles, particle);
  if (const auto hash = material_hash(material_hashes, hair.material_index)) node.add_long("m", *hash);
  return ok;
}

// Materials are added before meshes and hair so their hashes exist when those nodes refer to them.
// With no bones the skeleton node is left out, add_mesh receives a bone count of 0, and it writes
// no weights.
Result<TeskNode, ModelWriteError> build_tree(const Model& model) {
  TeskNode root = TeskNode::create_root();
  // The meta node returned by add_tesk_meta also records the model's up axis as text.
  add_tesk_meta(root).add_text("up", to_text(model.up_axis));
  TeskNode& modl = root.create_child("modl");
  if (!model.skeleton.bones.empty()) add_skeleton(modl, model.skeleton);
  std::vector<std::uint64_t> material_hashes;
  material_hashes.reserve(model.materials.size());
  for (const Material& material : model.materials) material_hashes.push_back(add_material(modl, material));
  for (const Mesh& mesh : model.meshes) {
    RAVLIN_TRY(add_mesh(modl, mesh, model.skeleton.bones.size(), material_hashes));
  }
  for (const Hair& hair : model.hairs) RAVLIN_TRY(add_hair(modl, hair, material_hashes));
  return root;
}

// The bytes of the tree's arrays, which it holds whole until it is written:
// per vertex its position, normal, colours and uvs; per weight slot of a
// model with bones an index and a weight; three indices per face; per
// blend-shape target an index and a position; per hair strand its count
// and per particle its position. Indices take at most four bytes.
std::uint64_t tree_array_bytes(const Model& model) {
  // For example, 1000 vertices with one colour layer and two uv layers give 1000 × (24 + 4 + 16) =
  // 44000; bones with influence 4 add 1000 × 4 × 8 = 32000, and 500 faces add 6000.
  std::uint64_t bytes = 0;
  for (const Mesh& mesh : model.meshes) {
    const VertexBuffer& vertices = mesh.vertices;
    const std::uint64_t count = vertices.len();
    // 24 bytes are the position and the normal, two vec3 values of four-byte floats; each colour
    // layer adds 4 bytes and each uv layer adds 8.
    bytes += count * (24 + 4 * std::uint64_t{vertices.colour_layer_count()} + 8 * std::uint64_t{vertices.uv_layer_count()});
    // 8 bytes per weight slot: a four-byte index and a four-byte float.
    if (!model.skeleton.bones.empty()) bytes += count * vertices.maximum_influence() * 8;
    bytes += std::uint64_t{mesh.faces.size()} * 12;
    for (const BlendShape& shape : mesh.blend_shapes) bytes += std::uint64_t{shape.target_offsets.size()} * 16;
  }
  for (const Hair& hair : model.hairs) bytes += std::uint64_t{hair.segments.size()} * 4 + hair.particles.size() * 12;
  return bytes;
}

// Rejects an empty file name, as in a path ending with a separator, and also "." and "..".
bool has_file_name(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

// The first use of a named usage returns its own name; a repeat, or a usage with no name, returns
// "extra" plus the counter and then increments it, so Unknown gives "extra0" and the next extra
// gives "extra1".
std::string tesk_texture_property_name(std::uint32_t& counter, std::set<std::string, std::less<>>& used,
                                       MaterialTextureUsage usage) {
  const std::string_view own = usage_slot_name(usage);
  if (own.empty() || used.contains(own)) return numbered("extra", counter++);
  used.emplace(own);
  return std::string(own);
}

// TooLarge, and any kind the switch does not list, both fall through to too_large().
ModelWriteError model_write_error(const tesk::TeskError& error) {
  switch (error.kind) {
    case tesk::TeskErrorKind::Io:
      return ModelWriteError::from_io(error.io);
    case tesk::TeskErrorKind::Allocation:
      return ModelWriteError::allocation();
    case tesk::TeskErrorKind::TooLarge:
      break;
  }
  return ModelWriteError::too_large();
}

// Checks the file name and the model, replaces the extension with "tesk" (for example
// "a/model.obj" becomes "a/model.tesk"), charges the estimated array bytes, and only then builds
// and writes. try_allocate_result returns ModelWriteError::allocation() when an allocation fails
// inside the lambda.
Result<void, ModelWriteError> write_model_tesk(const Model& model, const std::filesystem::path& path) {
  if (!has_file_name(path)) return Err{ModelWriteError::no_file_name()};
  RAVLIN_TRY(validate_for_writing(model, ModelFileType::Tesk));
  std::filesystem::path target = path;
  target.replace_extension("tesk");
  // Charged to the work's memory budget for as long as the tree lives.
  utils::ChargedMemory charged;
  // If the budget cannot grow by the estimate, the function returns an allocation error before any
  // tree is built.
  if (!charged.grow(tree_array_bytes(model))) return Err{ModelWriteError::allocation()};
  return utils::try_allocate_result(
      [&]() -> Result<void, ModelWriteError> {
        // The tree lives only inside this lambda, so the memory charged above covers it for the
        // whole write.
        RAVLIN_TRY_ASSIGN(const TeskNode root, build_tree(model));
        if (auto written = tesk::write_tesk_file(target, root); !written) {
          return Err{model_write_error(written.error())};
        }
        return ok;
      },
      ModelWriteError::allocation());
}

}  // namespace ravlin::model
