/*
 * Turns a validated Model into an FBX document and writes it to disk. write_model_fbx checks the
 * model, reserves an estimated memory charge from fbx_document_charge, builds the document with
 * fbx_build_document, and writes it. The builder works in a fixed order: bone models under a
 * "Joints" null, then materials with their textures, then a root null, then per mesh a model, a
 * geometry and an optional skin. Each object gets an id when it is created, and the connections
 * section links child ids to parent ids. The bone model ids are gathered in bone order in bone_ids
 * so the skins can link clusters to bones. When any bone is scaled unevenly, fbx_rigid_skeleton
 * gives a unit-scale copy that replaces the model's skeleton throughout the build.
 */
#include "ravlin/model/model_file_type_fbx.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "ravlin/model/text_model_conventions.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/memory_charge.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::model {
namespace {

using fbx::FbxDocument;
using fbx::FbxNode;

// Appends an array property of `count` elements of T and returns a cursor
// over its bytes for put().
template <typename T>
std::byte* add_array(FbxNode node, char type, std::size_t count) {
  // Only 4- and 8-byte element types are allowed; `count` is a number of elements, and the caller
  // must put() exactly that many values through the returned cursor.
  static_assert(sizeof(T) == 4 || sizeof(T) == 8);
  return node.add_array(type, count);
}

template <typename T>
void put(std::byte*& out, T value) {
  // Stores one value in little-endian order, then moves the cursor past it, so successive put()
  // calls fill the array in order.
  fbx::fbx_store_little_endian(out, std::span<const T>(&value, 1));
  out += sizeof(T);
}

template <typename T>
T load(const std::byte* p) {
  // memcpy reads from any byte address, which matters because vertex fields sit at arbitrary
  // offsets such as stride * v + 12, or slot + 2 after a 16-bit bone id.
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// The 16 floats are written in the matrix's own iteration order, each widened to double.
void add_matrix(FbxNode node, const Matrix4& m) {
  std::byte* out = add_array<double>(node, 'd', 16);
  for (float value : m) put<double>(out, value);
}

// "P" with name, type, sub-type and flags; the values follow.
FbxNode add_p(FbxNode properties, std::string_view name, std::string_view type, std::string_view sub_type,
              std::string_view flags) {
  // Returns the "P" node so callers can chain the property's values after its four strings.
  return properties.add_child("P").add_string(name).add_string(type).add_string(sub_type).add_string(flags);
}

// The prefix, then append_integer's text of the number, then the optional suffix; fbx_add_skin
// uses the suffix "_Bone" before appending the bone index.
std::string numbered(std::string_view prefix, std::size_t number, std::string_view suffix = {}) {
  std::string text(prefix);
  append_integer(text, number);
  text.append(suffix);
  return text;
}

fbx::FbxNode add_object(FbxDocument& document, std::string_view record, const std::string& name,
                        std::string_view class_name) {
  // The object's id property is added before its name and class, so every object record carries
  // its id first; object_id() later reads it back for connections.
  FbxNode object = document.objects_node().add_child(record);
  object.add_object_id();
  object.add_string(name).add_string(class_name);
  return object;
}

void connect(FbxDocument& document, std::int64_t child, std::int64_t parent) {
  // Argument order is child first, then parent, as every caller passes it.
  fbx::fbx_connect_objects(document.connections_node(), child, parent);
}

// The stem of a texture file name; "/" and "\" both separate folders.
std::string texture_stem(std::string_view file_name) {
  // Example: "tex\\wood.png" and "tex/wood.png" both give "wood". ".hidden" stays whole because a
  // dot at index 0 is not an extension. "." and ".." are kept as they are, and a name ending in a
  // separator gives an empty stem, which becomes "not_found".
  const std::size_t slash = file_name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  if (last != "." && last != "..") {
    const std::size_t dot = last.rfind('.');
    if (dot != std::string_view::npos && dot != 0) last = last.substr(0, dot);
  }
  // The stem is passed through to_valid_utf8 so that invalid bytes in a file name do not reach the
  // object names.
  return last.empty() ? std::string("not_found") : utils::to_valid_utf8(last);
}

// Makes a Layer point at one layer element by its record name and its typed index.
void add_layer_element(FbxNode layer, std::string_view type, std::int32_t index) {
  FbxNode element = layer.add_child("LayerElement");
  element.add_child("Type").add_string(type);
  element.add_child("TypedIndex").add_int32(index);
}

// Mesh models carry a zero local rotation and no PreRotation, unlike the "Joints" and root nulls
// set up by fbx_model_properties.
void add_mesh_model(FbxNode model) {
  model.add_child("Version").add_int32(232);
  FbxNode properties = model.add_child("Properties70");
  add_p(properties, "Lcl Rotation", "Lcl Rotation", "", "A").add_double(0.0).add_double(0.0).add_double(0.0);
  add_p(properties, "DefaultAttributeIndex", "int", "Integer", "").add_int32(0);
  add_p(properties, "InheritType", "enum", "", "").add_int32(1);
  model.add_child("MultiLayer").add_int32(0);
  model.add_child("MultiTake").add_int32(0);
  model.add_child("Shading").add_bool(true);
  model.add_child("Culling").add_string("CullingOff");
}

// The local translation, rotation and scale come straight from the bone; the rotation quaternion
// is turned into X, Y, Z Euler angles in degrees.
void add_bone_model(FbxNode model, const Bone& bone) {
  model.add_child("Version").add_int32(232);
  FbxNode properties = model.add_child("Properties70");
  add_p(properties, "RotationActive", "bool", "", "").add_int32(1);
  add_p(properties, "InheritType", "enum", "", "").add_int32(1);
  add_p(properties, "ScalingMax", "Vector3D", "Vector", "").add_double(0.0).add_double(0.0).add_double(0.0);
  add_p(properties, "DefaultAttributeIndex", "int", "Integer", "").add_int32(0);
  const Vec3& t = bone.local_position;
  add_p(properties, "Lcl Translation", "Lcl Translation", "", "A").add_double(t.x).add_double(t.y).add_double(t.z);
  const auto r = fbx_euler_degrees(bone.local_rotation);
  add_p(properties, "Lcl Rotation", "Lcl Rotation", "", "A").add_double(r[0]).add_double(r[1]).add_double(r[2]);
  const Vec3& s = bone.local_scale;
  add_p(properties, "Lcl Scaling", "Lcl Scaling", "", "A").add_double(s.x).add_double(s.y).add_double(s.z);
  add_p(properties, "lockInfluenceWeights", "Bool", "", "A+U").add_int32(0);
}

// Exact float equality, so (1, 1, 1.0001) already counts as uneven and makes the rigid skeleton
// replace the original.
bool uniform(const Vec3& scale) { return scale.x == scale.y && scale.y == scale.z; }

// A TooLarge failure becomes too_large(); any other FBX failure is reported as the I/O error it
// carries.
Result<void, ModelWriteError> from_fbx(Result<void, fbx::FbxError> result) {
  if (result) return ok;
  if (result.error().kind == fbx::FbxErrorKind::TooLarge) return Err{ModelWriteError::too_large()};
  return Err{ModelWriteError::from_io(result.error().io)};
}

}  // namespace

// Bones come before meshes because fbx_add_skin needs bone_ids. Materials come before meshes
// because mesh models connect to material_ids by index.
Result<FbxDocument, ModelWriteError> fbx_build_document(const Model& model, std::string_view root_name) {
  FbxDocument document = FbxDocument::create();
  const std::int64_t scene_root = document.scene_root_id();

  std::vector<std::int64_t> bone_ids;
  // The rigid copy exists only when some bone is scaled unevenly; otherwise the model's skeleton
  // is used unchanged.
  const std::optional<Skeleton> rigid = fbx_rigid_skeleton(model.skeleton);
  const Skeleton& skeleton = rigid ? *rigid : model.skeleton;
  const auto& bones = skeleton.bones;
  // The rigid copy's local values are computed from world values, so a finite world pose can still
  // give non-finite locals. The error carries the index of the first such bone.
  if (rigid) {
    // The world numbers were checked; what is worked out from them is checked here.
    for (std::size_t i = 0; i < bones.size(); ++i) {
      const Vec3& t = bones[i].local_position;
      const auto r = fbx_euler_degrees(bones[i].local_rotation);
      const bool finite = std::isfinite(t.x) && std::isfinite(t.y) && std::isfinite(t.z) &&
                          std::all_of(r.begin(), r.end(), [](float v) { return std::isfinite(v); });
      if (!finite) return Err{ModelWriteError::invalid_model({ModelErrorKind::NonFiniteBone, i})};
    }
  }
  if (!bones.empty()) {
    // One "Joints" null, connected to the scene root, parents every bone whose parent index is
    // negative.
    FbxNode joints = add_object(document, "Model", fbx_object_name("Joints", "Model"), "Null");
    fbx_model_properties(joints);
    const std::int64_t joints_id = joints.object_id();
    connect(document, joints_id, scene_root);
    bone_ids.reserve(bones.size());
    for (std::size_t i = 0; i < bones.size(); ++i) {
      // Each bone gets a LimbNode attribute with a Size property; the attribute is connected to
      // the bone's model.
      FbxNode attribute = add_object(document, "NodeAttribute", fbx_object_name("", "NodeAttribute"), "LimbNode");
      add_p(attribute.add_child("Properties70"), "Size", "double", "Number", "").add_double(33.333333333333336);
      attribute.add_child("TypeFlags").add_string("Skeleton");
      const std::int64_t attribute_id = attribute.object_id();

      FbxNode bone_model = add_object(document, "Model", fbx_object_name(bone_name(skeleton, i), "Model"), "LimbNode");
      add_bone_model(bone_model, bones[i]);
      const std::int64_t bone_id = bone_model.object_id();
      connect(document, attribute_id, bone_id);
      // Validation guarantees the parent is an earlier bone.
      const std::int32_t parent = bones[i].parent;
      // At this point bone_ids holds only bones 0..i-1, so a parent index must be below i to be
      // looked up here.
      connect(document, bone_id, parent < 0 ? joints_id : bone_ids[static_cast<std::size_t>(parent)]);
      // After the loop, bone_ids[i] is bone i's model id, the mapping fbx_add_skin relies on.
      bone_ids.push_back(bone_id);
    }
  }

  // material_ids[k] is the object id of model.materials[k], so a mesh's material_index selects it
  // directly.
  std::vector<std::int64_t> material_ids;
  material_ids.reserve(model.materials.size());
  for (const Material& material : model.materials) {
    FbxNode object = add_object(document, "Material", fbx_object_name(material.name, "Material"), "");
    object.add_child("Version").add_int32(102);
    object.add_child("ShadingModel").add_string("Lambert");
    object.add_child("MultiLayer").add_int32(0);
    const std::int64_t material_id = object.object_id();
    material_ids.push_back(material_id);

    const MaterialTexture* diffuse = nullptr;
    const MaterialTexture* normal = nullptr;
    // The outer loop sets priority: the first Albedo texture wins, and only without one does the
    // first Diffuse texture get used.
    for (const MaterialTextureUsage usage : {MaterialTextureUsage::Albedo, MaterialTextureUsage::Diffuse}) {
      for (const MaterialTexture& texture : material.textures()) {
        if (!diffuse && texture.usage == usage) diffuse = &texture;
      }
    }
    // The first Normal texture, if any, fills the normal map slot.
    for (const MaterialTexture& texture : material.textures()) {
      if (!normal && texture.usage == MaterialTextureUsage::Normal) normal = &texture;
    }
    if (diffuse) fbx_add_texture(document, diffuse->file_name, material_id, "DiffuseColor");
    if (normal) fbx_add_texture(document, normal->file_name, material_id, "NormalMap");
  }

  // The root null is named after root_name and parents every mesh model.
  FbxNode root = add_object(document, "Model", fbx_object_name(root_name, "Model"), "Null");
  fbx_model_properties(root);
  const std::int64_t root_id = root.object_id();
  connect(document, root_id, scene_root);

  for (std::size_t i = 0; i < model.meshes.size(); ++i) {
    const Mesh& mesh = model.meshes[i];
    // Mesh, geometry and skin names are all made from the mesh's index in model.meshes.
    FbxNode mesh_model = add_object(document, "Model", fbx_object_name(numbered("RavlinMesh", i), "Model"), "Mesh");
    add_mesh_model(mesh_model);
    const std::int64_t model_id = mesh_model.object_id();
    const std::int64_t geometry_id = fbx_add_geometry(document, mesh, i);
    connect(document, model_id, root_id);
    connect(document, geometry_id, model_id);
    // A material index outside material_ids leaves the mesh model without a material connection.
    if (mesh.material_index && *mesh.material_index < material_ids.size()) {
      connect(document, material_ids[*mesh.material_index], model_id);
    }
    // Weight slots without a skeleton have no bone to bind to: no skin.
    if (mesh.vertices.maximum_influence() > 0 && !bones.empty()) {
      // A skin error stops the build and returns the error; the partly built document is dropped.
      RAVLIN_TRY(fbx_add_skin(document, mesh, i, model_id, geometry_id, skeleton, bone_ids));
    }
  }
  return document;
}

// Example: ("Arm", "Model") gives "Arm", then the bytes 0x00 and 0x01, then "Model". A name byte
// equal to 0x00 or 0x01 becomes '_', so that pair of bytes only ever appears once, as the
// separator.
std::string fbx_object_name(std::string_view name, std::string_view class_name) {
  std::string text;
  text.reserve(name.size() + 2 + class_name.size());
  for (char c : name) text.push_back(c == '\0' || c == '\x01' ? '_' : c);
  text.push_back('\0');
  text.push_back('\x01');
  text.append(class_name);
  return text;
}

// Shared by the "Joints" and root nulls; the PreRotation of -90 degrees about X is the only
// non-zero vector among these properties.
void fbx_model_properties(FbxNode model_object) {
  model_object.add_child("Version").add_int32(232);
  FbxNode properties = model_object.add_child("Properties70");
  add_p(properties, "PreRotation", "Vector3D", "Vector", "").add_double(-90.0).add_double(0.0).add_double(0.0);
  add_p(properties, "RotationActive", "bool", "", "").add_int32(1);
  add_p(properties, "InheritType", "enum", "", "").add_int32(1);
  add_p(properties, "ScalingMax", "Vector3D", "Vector", "").add_double(0.0).add_double(0.0).add_double(0.0);
  add_p(properties, "DefaultAttributeIndex", "int", "Integer", "").add_int32(0);
}

void fbx_add_texture(FbxDocument& document, std::string_view file_name, std::int64_t material_id,
                     std::string_view slot) {
  // The stem names both the Texture and its Video media. FileName gets the path with backslashes
  // turned into forward slashes, and RelativeFilename keeps it as given.
  const std::string stem = texture_stem(file_name);
  FbxNode texture = add_object(document, "Texture", fbx_object_name(stem, "Texture"), "");
  texture.add_child("Type").add_string("TextureVideoClip");
  texture.add_child("Version").add_int32(202);
  texture.add_child("TextureName").add_string(fbx_object_name(stem, "Texture"));
  FbxNode properties = texture.add_child("Properties70");
  add_p(properties, "CurrentTextureBlendMode", "enum", "", "").add_int32(0);
  add_p(properties, "UVSet", "KString", "", "").add_string("map1");
  add_p(properties, "UseMaterial", "bool", "", "").add_int32(1);
  texture.add_child("Media").add_string(fbx_object_name(stem, "Video"));
  std::string forward(file_name);
  for (char& c : forward) c = c == '\\' ? '/' : c;
  texture.add_child("FileName").add_string(forward);
  texture.add_child("RelativeFilename").add_string(file_name);

  // Written directly instead of through connect() because this "OP" link carries a fourth
  // property, the material slot name ("DiffuseColor" or "NormalMap").
  FbxNode link = document.connections_node().add_child("C");
  link.add_string("OP").add_int64(texture.object_id()).add_int64(material_id).add_string(slot);
}

// Reads each vertex's position as three floats at byte 0 and its normal as three floats at byte 12
// of the vertex stride, and widens them to doubles. Returns the geometry id for the caller to
// connect.
std::int64_t fbx_add_geometry(FbxDocument& document, const Mesh& mesh, std::size_t index) {
  const VertexBuffer& vertices = mesh.vertices;
  const VertexLayout& layout = vertices.layout();
  const std::size_t count = vertices.len();
  const std::size_t stride = vertices.stride();
  const std::byte* base = vertices.bytes().data();
  const std::uint32_t uv_layers = layout.uv_layers;
  const std::uint32_t colour_layers = layout.colour_layers;

  FbxNode geometry =
      add_object(document, "Geometry", fbx_object_name(numbered("RavlinMesh", index), "Geometry"), "Mesh");
  geometry.add_child("Properties70");
  geometry.add_child("GeometryVersion").add_int32(124);

  // Holds three doubles per vertex, in vertex order.
  std::byte* out = add_array<double>(geometry.add_child("Vertices"), 'd', count * 3);
  for (std::size_t v = 0; v < count; ++v) {
    for (std::size_t k = 0; k < 3; ++k) put<double>(out, load<float>(base + v * stride + 4 * k));
  }
  // Each face is written as c, b, a, which reverses its winding, and the last index is bitwise
  // complemented to mark the polygon's end. Example: a=0, b=1, c=2 gives 2, 1, -1.
  out = add_array<std::int32_t>(geometry.add_child("PolygonVertexIndex"), 'i', mesh.faces.size() * 3);
  for (const Face& face : mesh.faces) {
    put<std::int32_t>(out, static_cast<std::int32_t>(face.c));
    put<std::int32_t>(out, static_cast<std::int32_t>(face.b));
    put<std::int32_t>(out, static_cast<std::int32_t>(~face.a));
  }

  // There is one normal element at index 0, mapped per vertex and stored directly, so its array is
  // parallel to Vertices.
  FbxNode normals = geometry.add_child("LayerElementNormal").add_int32(0);
  normals.add_child("Version").add_int32(101);
  normals.add_child("Name").add_string("");
  normals.add_child("MappingInformationType").add_string("ByVertice");
  normals.add_child("ReferenceInformationType").add_string("Direct");
  out = add_array<double>(normals.add_child("Normals"), 'd', count * 3);
  for (std::size_t v = 0; v < count; ++v) {
    for (std::size_t k = 0; k < 3; ++k) put<double>(out, load<float>(base + v * stride + 12 + 4 * k));
  }

  for (std::uint32_t layer = 0; layer < uv_layers; ++layer) {
    FbxNode uv = geometry.add_child("LayerElementUV").add_int32(static_cast<std::int32_t>(layer));
    // UV set names start from one: layer 0 is numbered 1.
    uv.add_child("Name").add_string(numbered("map", std::size_t{layer} + 1));
    uv.add_child("Version").add_int32(101);
    uv.add_child("MappingInformationType").add_string("ByVertice");
    uv.add_child("ReferenceInformationType").add_string("Direct");
    out = add_array<double>(uv.add_child("UV"), 'd', count * 2);
    const std::size_t offset = layout.uv_offset(layer);
    for (std::size_t v = 0; v < count; ++v) {
      const std::byte* p = base + v * stride + offset;
      put<double>(out, load<float>(p));
      // V is flipped: a stored 0.25 is written as 0.75.
      put<double>(out, 1.0 - static_cast<double>(load<float>(p + 4)));
    }
  }

  for (std::uint32_t layer = 0; layer < colour_layers; ++layer) {
    FbxNode colours = geometry.add_child("LayerElementColor").add_int32(static_cast<std::int32_t>(layer));
    // Colour set names use the layer index itself, unlike the UV names, which add one.
    colours.add_child("Name").add_string(numbered("colorSet", layer));
    colours.add_child("Version").add_int32(101);
    colours.add_child("MappingInformationType").add_string("ByVertice");
    colours.add_child("ReferenceInformationType").add_string("Direct");
    out = add_array<double>(colours.add_child("Colors"), 'd', count * 4);
    const std::size_t offset = layout.colour_offset(layer);
    for (std::size_t v = 0; v < count; ++v) {
      const std::byte* p = base + v * stride + offset;
      // Each of the four bytes maps 0..255 onto 0.0..1.0; 255 gives 1.0 and 128 gives about 0.502.
      for (std::size_t k = 0; k < 4; ++k) put<double>(out, std::to_integer<std::uint8_t>(p[k]) / 255.0);
    }
  }

  // A mesh with a material gets one AllSame element whose single index 0 applies to every polygon.
  const bool has_material = mesh.material_index.has_value();
  if (has_material) {
    FbxNode materials = geometry.add_child("LayerElementMaterial").add_int32(0);
    materials.add_child("Version").add_int32(101);
    materials.add_child("Name").add_string("");
    materials.add_child("MappingInformationType").add_string("AllSame");
    materials.add_child("ReferenceInformationType").add_string("IndexToDirect");
    std::byte* first = add_array<std::int32_t>(materials.add_child("Materials"), 'i', 1);
    put<std::int32_t>(first, 0);
  }

  // There is always at least one Layer. Example: 2 UV layers and no colour layers give Layer 0
  // (normal, material if any, UV 0) and Layer 1 (UV 1).
  const std::uint32_t layers = std::max({uv_layers, colour_layers, std::uint32_t{1}});
  for (std::uint32_t j = 0; j < layers; ++j) {
    FbxNode layer = geometry.add_child("Layer").add_int32(static_cast<std::int32_t>(j));
    layer.add_child("Version").add_int32(100);
    if (j == 0) add_layer_element(layer, "LayerElementNormal", 0);
    if (j == 0 && has_material) add_layer_element(layer, "LayerElementMaterial", 0);
    if (j < uv_layers) add_layer_element(layer, "LayerElementUV", static_cast<std::int32_t>(j));
    if (j < colour_layers) add_layer_element(layer, "LayerElementColor", static_cast<std::int32_t>(j));
  }
  return geometry.object_id();
}

// Builds the Skin deformer, its BindPose and one Cluster per weighted bone. Every check that can
// fail runs before the first object is added, so a refused skin leaves nothing in the document.
Result<void, ModelWriteError> fbx_add_skin(FbxDocument& document, const Mesh& mesh, std::size_t index,
                                           std::int64_t model_id, std::int64_t geometry_id, const Skeleton& skeleton,
                                           std::span<const std::int64_t> bone_ids) {
  const VertexBuffer& vertices = mesh.vertices;
  const std::size_t count = vertices.len();
  const std::size_t stride = vertices.stride();
  const std::byte* base = vertices.bytes().data();
  // Each vertex has `slots` weight slots. They start at weight_offset(0) and are packed 6 bytes
  // apart: a 16-bit bone index followed by a float weight.
  const std::uint32_t slots = vertices.maximum_influence();
  const std::size_t slot_offset = vertices.layout().weight_offset(0);
  // Bone indices are bounded by both the skeleton and the id list, so table and bone_ids are never
  // indexed past either.
  const std::size_t bone_count = std::min(skeleton.bones.size(), bone_ids.size());

  // Per bone, its vertices in ascending order with their summed weights.
  // Vertices come in ascending order, so a repeat of the same bone within
  // one vertex always meets that vertex at the end of the bone's list.
  struct BoneWeights {
    std::vector<std::int32_t> vertices;
    std::vector<float> weights;
  };
  std::vector<BoneWeights> table(bone_count);
  for (std::size_t v = 0; v < count; ++v) {
    const std::byte* slot = base + v * stride + slot_offset;
    for (std::uint32_t k = 0; k < slots; ++k, slot += 6) {
      const std::uint16_t bone = load<std::uint16_t>(slot);
      const float weight = load<float>(slot + 2);
      // An out-of-range bone refuses the whole skin and reports the mesh index and the bone.
      if (bone >= bone_count) {
        return Err{ModelWriteError::invalid_model({ModelErrorKind::WeightBoneOutOfRange, index, bone})};
      }
      BoneWeights& entry = table[bone];
      const auto vertex = static_cast<std::int32_t>(v);
      // Example: if vertex 5 has two slots for bone 2, with weights 0.3 and 0.2, bone 2's list
      // gets a single entry (5, 0.5).
      if (!entry.vertices.empty() && entry.vertices.back() == vertex) {
        entry.weights.back() = entry.weights.back() + weight;
      } else {
        entry.vertices.push_back(vertex);
        entry.weights.push_back(weight);
      }
    }
  }

  // The inverse bind matrices first: a bone that cannot be inverted refuses
  // the skin before any of its objects exist.
  std::vector<Matrix4> inverses(bone_count);
  for (std::size_t b = 0; b < bone_count; ++b) {
    // Bones that no vertex uses have no cluster and so need no inverse, and a singular matrix on
    // such a bone does not refuse the skin.
    if (table[b].vertices.empty()) continue;
    const auto inverse = fbx_matrix_inverse(skeleton.bones[b].world_matrix());
    // fbx_matrix_inverse returns nullopt for a zero determinant or a non-finite result; the error
    // names the mesh and the bone.
    if (!inverse) return Err{ModelWriteError::invalid_model({ModelErrorKind::BindMatrixSingular, index, b})};
    inverses[b] = *inverse;
  }

  FbxNode skin = add_object(document, "Deformer", fbx_object_name(numbered("RavlinMesh", index), "Deformer"), "Skin");
  skin.add_child("Version").add_int32(101);
  skin.add_child("Link_DeformAcuracy").add_double(50.0);
  const std::int64_t skin_id = skin.object_id();
  // The skin hangs from the geometry, not from the mesh model.
  connect(document, skin_id, geometry_id);

  // The weighted bones and all their ancestors. A parent that is not an
  // earlier bone ends the walk (validated models have none).
  std::vector<char> in_pose(bone_count, 0);
  std::size_t pose_size = 0;
  for (std::size_t b = 0; b < bone_count; ++b) {
    if (table[b].vertices.empty()) continue;
    std::size_t bone = b;
    while (true) {
      if (!in_pose[bone]) {
        in_pose[bone] = 1;
        ++pose_size;
      }
      const std::int32_t parent = skeleton.bones[bone].parent;
      // Each step moves to a strictly smaller index, so the walk always ends; an ancestor already
      // in the pose is not counted twice.
      if (parent < 0 || static_cast<std::size_t>(parent) >= bone) break;
      bone = static_cast<std::size_t>(parent);
    }
  }

  // The pose is named with index + 1, so mesh 0 gets "skinCluster" numbered 1, while the other
  // skin objects use the index itself.
  FbxNode pose = add_object(document, "Pose", fbx_object_name("Pose", numbered("skinCluster", index + 1)), "BindPose");
  pose.add_child("Type").add_string("BindPose");
  pose.add_child("Version").add_int32(100);
  // One pose node per marked bone, plus one for the mesh model.
  pose.add_child("NbPoseNodes").add_int32(static_cast<std::int32_t>(pose_size + 1));
  // Pose nodes are added in ascending bone order; each one holds the bone's world matrix turned by
  // fbx_scene_matrix.
  for (std::size_t b = 0; b < bone_count; ++b) {
    if (!in_pose[b]) continue;
    FbxNode node = pose.add_child("PoseNode");
    node.add_child("Node").add_int64(bone_ids[b]);
    add_matrix(node.add_child("Matrix"), fbx_scene_matrix(skeleton.bones[b].world_matrix()));
  }
  FbxNode mesh_node = pose.add_child("PoseNode");
  mesh_node.add_child("Node").add_int64(model_id);
  // The mesh's bind matrix is the identity with the same axis turn applied.
  add_matrix(mesh_node.add_child("Matrix"), fbx_scene_matrix(identity_matrix));

  for (std::size_t b = 0; b < bone_count; ++b) {
    BoneWeights& entry = table[b];
    if (entry.vertices.empty()) continue;
    // The cluster name is "RavlinMesh", the mesh index, "_Bone", then the bone index.
    std::string name = numbered("RavlinMesh", index, "_Bone");
    append_integer(name, b);
    FbxNode cluster = add_object(document, "Deformer", fbx_object_name(name, "SubDeformer"), "Cluster");
    cluster.add_child("Version").add_int32(100);
    // Indexes and Weights are parallel lists, sorted by vertex, with repeats of a bone on one
    // vertex already summed.
    cluster.add_child("Indexes").add_array('i', std::span<const std::int32_t>(entry.vertices));
    std::byte* out = add_array<double>(cluster.add_child("Weights"), 'd', entry.weights.size());
    for (float weight : entry.weights) put<double>(out, weight);
    // Transform gets the inverse of the bone's world matrix without the axis turn, while
    // TransformLink gets the turned world matrix.
    add_matrix(cluster.add_child("Transform"), inverses[b]);
    add_matrix(cluster.add_child("TransformLink"), fbx_scene_matrix(skeleton.bones[b].world_matrix()));
    // Frees this bone's lists once their values are in the cluster arrays, so they do not stay
    // alive while later clusters are built.
    entry = {};
    const std::int64_t cluster_id = cluster.object_id();
    connect(document, cluster_id, skin_id);
    // The bone model is linked as the cluster's child, after the cluster is linked under the skin.
    connect(document, bone_ids[b], cluster_id);
  }
  return ok;
}

// Returns nullopt when every bone has uniform local and world scale. Otherwise it returns a copy
// in which every scale is 1 and the local transforms are recomputed from world position and
// rotation, so that the hierarchy still puts each bone at its world pose.
std::optional<Skeleton> fbx_rigid_skeleton(const Skeleton& skeleton) {
  const bool scaled_unevenly = std::any_of(skeleton.bones.begin(), skeleton.bones.end(), [](const Bone& bone) {
    return !uniform(bone.local_scale) || !uniform(bone.world_scale);
  });
  if (!scaled_unevenly) return std::nullopt;
  Skeleton rigid = skeleton;
  for (std::size_t i = 0; i < rigid.bones.size(); ++i) {
    Bone& bone = rigid.bones[i];
    bone.local_scale = bone.world_scale = Vec3{1.0f, 1.0f, 1.0f};
    const std::int32_t parent_index = bone.parent;
    // A root bone, or one whose parent is not earlier in the list, takes its world position and
    // rotation as its local ones.
    if (parent_index < 0 || static_cast<std::size_t>(parent_index) >= i) {
      bone.local_position = bone.world_position;
      bone.local_rotation = bone.world_rotation;
      continue;
    }
    // The offset from the parent and the turn against it, in the parent's
    // turned frame: what the node hierarchy composes back into the world
    // position and rotation.
    const Bone& parent = skeleton.bones[static_cast<std::size_t>(parent_index)];
    const Matrix4 r = quaternion_to_matrix(parent.world_rotation);
    const Vec3 d{bone.world_position.x - parent.world_position.x, bone.world_position.y - parent.world_position.y,
                 bone.world_position.z - parent.world_position.z};
    // Component j is the sum over k of at(r, k, j) times d[k]; it reads the bone's offset from its
    // parent in axes set by the parent's world rotation.
    bone.local_position = Vec3{at(r, 0, 0) * d.x + at(r, 1, 0) * d.y + at(r, 2, 0) * d.z,
                               at(r, 0, 1) * d.x + at(r, 1, 1) * d.y + at(r, 2, 1) * d.z,
                               at(r, 0, 2) * d.x + at(r, 1, 2) * d.y + at(r, 2, 2) * d.z};
    const Quaternion& q = parent.world_rotation;
    // The parent's rotation with x, y and z negated is its conjugate, which undoes a unit
    // rotation. Multiplying it by the bone's world rotation leaves the turn relative to the
    // parent.
    bone.local_rotation = quaternion_multiply(Quaternion{-q.x, -q.y, -q.z, q.w}, bone.world_rotation);
  }
  return rigid;
}

// s = 2 / n scales out a non-unit quaternion; a zero quaternion gives s = 0, so every term is 0
// and every angle is atan2(0, 1) = 0. For the identity (0, 0, 0, 1): a = 0, b = 1, c = 1, and the
// result is (0, 0, 0).
std::array<float, 3> fbx_euler_degrees(const Quaternion& q) {
  const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  const float s = n > 0.0f ? 2.0f / n : 0.0f;
  const float xx = q.x * (q.x * s), yy = q.y * (q.y * s), zz = q.z * (q.z * s);
  const float xy = q.x * (q.y * s), xz = q.x * (q.z * s), yz = q.y * (q.z * s);
  const float wx = q.w * (q.x * s), wy = q.w * (q.y * s), wz = q.w * (q.z * s);
  const float a = xy + wz;
  const float b = 1.0f - (yy + zz);
  const float c = std::sqrt(a * a + b * b);
  float x, y, z;
  // When c is tiny, the Y angle is near plus or minus 90 degrees and Z cannot be told apart from
  // X. Z is then fixed at 0 and X absorbs the whole turn.
  if (c > 1.6e-4f) {
    x = std::atan2(yz + wx, 1.0f - (xx + yy));
    y = std::atan2(-(xz - wy), c);
    z = std::atan2(a, b);
  } else {
    x = std::atan2(-(yz - wx), 1.0f - (xx + zz));
    y = std::atan2(-(xz - wy), c);
    z = 0.0f;
  }
  // Converts radians to degrees, since 180 / pi is about 57.29578.
  constexpr float kDegrees = 57.29578f;
  return {x * kDegrees, y * kDegrees, z * kDegrees};
}

// Indexes column * 4 + row, so in every column the row y takes the old z and the row z takes the
// old y, negated. Example: column (1, 2, 3, 1) becomes (1, 3, -2, 1).
Matrix4 fbx_scene_matrix(const Matrix4& m) {
  Matrix4 turned = m;
  for (std::size_t column = 0; column < 4; ++column) {
    turned[column * 4 + 1] = m[column * 4 + 2];
    // 0 - v rather than -v: a zero stays +0, as a full product would give it.
    turned[column * 4 + 2] = 0.0f - m[column * 4 + 1];
  }
  return turned;
}

// Builds the adjugate from cofactors and takes the determinant along the first row. Returns
// nullopt for a zero determinant, or when dividing by a tiny one leaves any entry non-finite.
std::optional<Matrix4> fbx_matrix_inverse(const Matrix4& m) {
  Matrix4 inv;
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] -
           m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] +
           m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] -
           m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] +
            m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] -
            m[8] * m[2] * m[5];
  const float determinant = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (determinant == 0.0f) return std::nullopt;
  for (float& value : inv) {
    value = value / determinant;
    if (!std::isfinite(value)) return std::nullopt;
  }
  return inv;
}

// An upper bound on the memory that building the document will use. The record sizes are fixed
// allowances per part, and the array sizes are computed exactly from vertex, layer, face and
// weight counts. Both get 25% headroom, plus a fixed 128 KiB.
std::uint64_t fbx_document_charge(const Model& model, std::string_view root_name) {
  // Records around the arrays, bounded per part with room to spare (a
  // mesh's take about 1.6 KB, a layer's about 420 bytes, a bone's about 1.4
  // KB), the names they carry counted where they appear: a texture's stem
  // (which valid UTF-8 may make three times as long) three times and its
  // file name twice, with the builder's copies.
  constexpr std::uint64_t kFrame = 8 << 10;  // the frame, the "Joints" and root models
  constexpr std::uint64_t kPerBone = 2 << 10;
  constexpr std::uint64_t kPerMaterial = 512;
  constexpr std::uint64_t kPerTexture = 1 << 10;
  constexpr std::uint64_t kPerMesh = 2 << 10;
  constexpr std::uint64_t kPerLayer = 512;  // a uv or colour layer's records
  constexpr std::uint64_t kPerSkin = 1 << 10;
  constexpr std::uint64_t kPerSkinBone = 3 << 9;  // pose node, cluster, links and the builder's lists
  std::uint64_t records = kFrame + 2 * std::uint64_t{root_name.size()};
  const auto& bones = model.skeleton.bones;
  // An unnamed bone adds only the fixed allowance.
  for (const Bone& bone : bones) records += kPerBone + 2 * (bone.name ? bone.name->size() : 0);
  for (const Material& material : model.materials) {
    records += kPerMaterial + 2 * std::uint64_t{material.name.size()};
    for (const MaterialTexture& texture : material.textures()) {
      records += kPerTexture + 14 * std::uint64_t{texture.file_name.size()};
    }
  }
  std::uint64_t arrays = 0;
  for (const Mesh& mesh : model.meshes) {
    const VertexBuffer& vertices = mesh.vertices;
    const std::uint64_t count = vertices.len();
    // Uses the same UV and colour layer counts that fbx_add_geometry writes per mesh.
    const std::uint64_t layers = std::uint64_t{vertices.uv_layer_count()} + vertices.colour_layer_count();
    records += kPerMesh + kPerLayer * layers;
    // Per vertex its position and normal, each uv and colour layer as
    // doubles; three indices per face.
    arrays += count * sizeof(double) *
              (6 + 2 * std::uint64_t{vertices.uv_layer_count()} + 4 * std::uint64_t{vertices.colour_layer_count()});
    arrays += std::uint64_t{mesh.faces.size()} * 3 * sizeof(std::int32_t);
    // The same condition under which fbx_build_document adds a skin, so meshes that get no skin
    // are not charged for one.
    if (!bones.empty() && vertices.maximum_influence() > 0) {
      records += kPerSkin + kPerSkinBone * bones.size();
      // Per weight slot the bone's list of vertices and weights in the skin
      // builder (which may be twice the room they use) and the cluster's
      // index and weight.
      arrays += count * vertices.maximum_influence() *
                (2 * (sizeof(std::int32_t) + sizeof(float)) + sizeof(std::int32_t) + sizeof(double));
    }
  }
  // Small pieces are cut from shared blocks of 64 KiB, each left with less
  // than an eighth unused, the last one perhaps all but empty; the runs of
  // bytes between switches of top-level record are within the parts' room.
  return records + records / 4 + arrays + arrays / 4 + (std::uint64_t{128} << 10);
}

// Validation runs first, so the builder can rely on its checks. The output path comes from
// text_file_path with the "fbx" extension, and its stem names the root model.
Result<void, ModelWriteError> write_model_fbx(const std::filesystem::path& path, const Model& model) {
  RAVLIN_TRY(validate_for_writing(model, ModelFileType::Fbx));
  RAVLIN_TRY_ASSIGN(const auto fbx_path, text_file_path(path, "fbx"));
  std::string root_name = path_stem_text(fbx_path);
  // An empty stem would give the root model an empty name, so a fixed name is used instead.
  if (root_name.empty()) root_name = "RavlinModel";
  // Charged to the work's memory budget for as long as the document lives.
  utils::ChargedMemory charged;
  // If the budget refuses the estimate, the call reports an allocation error before any document
  // memory is used.
  if (!charged.grow(fbx_document_charge(model, root_name))) return Err{ModelWriteError::allocation()};
  // The build and the write run inside try_allocate_result, which is given
  // ModelWriteError::allocation() as the error to report. The document, and the charge for it,
  // stay alive only for the length of this call.
  return utils::try_allocate_result(
      [&]() -> Result<void, ModelWriteError> {
        RAVLIN_TRY_ASSIGN(FbxDocument document, fbx_build_document(model, root_name));
        // The whole size is known (and below 4 GiB) before the file is created.
        return from_fbx(document.write_file(fbx_path));
      },
      ModelWriteError::allocation());
}

}  // namespace ravlin::model
