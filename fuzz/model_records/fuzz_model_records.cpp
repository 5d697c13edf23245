// Builds small models from arbitrary bytes (faces, ranges, parents and
// material indices may point anywhere) and runs the model operations on
// them. Bad input must come back as an error; a success must leave a model
// whose meshes keep their faces and blend-shape targets on their vertices.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "ravlin/model/model.hpp"

namespace {

using namespace ravlin::model;

// Reads the input front to back. Once it runs out, every read returns 0, so any input builds a
// model. An empty input gives no bones, materials, meshes or hairs.
class Bytes {
 public:
  explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
  // Returns a value from 0 to limit - 1. A limit of 0 returns 0 without consuming a byte.
  std::uint32_t below(std::uint32_t limit) { return limit == 0 ? 0 : byte() % limit; }
  // Turns a signed byte into a number from -16 to 15.875 in steps of 0.125.
  float number() { return static_cast<float>(static_cast<std::int8_t>(byte())) / 8.0f; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Two of the names differ only in case. With four choices, repeated names are common, which gives
// regrouping and deduplication matches to work on.
const char* const kNames[] = {"a", "b", "B", "c"};

Model build(Bytes& in) {
  Model model;
  // Each parent index runs from -2 to 5, so it may be negative or point past the at most four
  // bones.
  const std::uint32_t bones = in.below(5);
  for (std::uint32_t i = 0; i < bones; ++i) {
    Bone& bone = model.skeleton.bones.emplace_back(std::nullopt, static_cast<std::int32_t>(in.below(8)) - 2);
    bone.local_position = {in.number(), in.number(), in.number()};
    bone.local_rotation = {in.number(), in.number(), in.number(), in.number()};
    bone.local_scale = {in.number(), in.number(), in.number()};
  }
  const std::uint32_t materials = in.below(4);
  for (std::uint32_t i = 0; i < materials; ++i) {
    Material& material = model.materials.emplace_back(kNames[in.below(4)], kNames[in.below(4)]);
    const std::uint32_t textures = in.below(4);
    for (std::uint32_t t = 0; t < textures; ++t) {
      material.insert_texture({kNames[in.below(4)], in.below(2) ? "ref" : "", in.below(3),
                               static_cast<MaterialTextureUsage>(in.below(15))});
    }
  }
  const std::uint32_t meshes = in.below(4);
  for (std::uint32_t m = 0; m < meshes; ++m) {
    Mesh& mesh = model.meshes.emplace_back();
    mesh.vertices = VertexBuffer::with_capacity(0, in.below(2), in.below(3), in.below(3));
    const std::uint32_t vertices = in.below(12);
    for (std::uint32_t v = 0; v < vertices; ++v) {
      const std::size_t index = mesh.vertices.push_zeroed();
      mesh.vertices.set_position(index, {in.number(), in.number(), in.number()});
      // A weight is written only when the buffer has room for influences, and its bone index of 0
      // to 5 may exceed the bone count.
      if (mesh.vertices.maximum_influence() > 0) mesh.vertices.set_weight(index, 0, {static_cast<std::uint16_t>(in.below(6)), in.number()});
    }
    const std::uint32_t faces = in.below(8);
    for (std::uint32_t f = 0; f < faces; ++f) {
      // Face indices run from 0 to vertices + 1, so a face may point up to two past the last
      // vertex. With zero vertices, every face is out of range.
      mesh.faces.push_back({in.below(vertices + 2), in.below(vertices + 2), in.below(vertices + 2)});
    }
    const std::uint32_t shapes = in.below(3);
    for (std::uint32_t s = 0; s < shapes; ++s) {
      BlendShape& shape = mesh.blend_shapes.emplace_back(BlendShape{kNames[in.below(4)], {}, in.number()});
      const std::uint32_t targets = in.below(4);
      // Target keys run from 0 to vertices, one past the last vertex. A repeated key overwrites
      // the earlier offset.
      for (std::uint32_t t = 0; t < targets; ++t) shape.target_offsets[in.below(vertices + 1)] = {in.number(), 0, 0};
    }
    // A material index may be up to one past the last material. It is also out of range whenever
    // there are no materials.
    if (in.below(2)) mesh.material_index = in.below(materials + 2);
  }
  const std::uint32_t hairs = in.below(3);
  for (std::uint32_t h = 0; h < hairs; ++h) {
    Hair& hair = model.hairs.emplace_back();
    hair.segments = {in.below(3)};
    hair.particles.resize(in.below(4));
    if (in.below(2)) hair.material_index = in.below(materials + 2);
  }
  return model;
}

// Aborts with the failed expression whether or not NDEBUG is set, unlike assert.
#define check(condition)                                          \
  do {                                                            \
    if (!(condition)) {                                           \
      std::fprintf(stderr, "check failed: %s\n", #condition);     \
      std::abort();                                               \
    }                                                             \
  } while (false)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in({data, size});
  Model model = build(in);
  (void)model.validate();
  (void)model.skeleton.generate_world_transforms();

  std::vector<MeshNameRange> ranges;
  // The mesh index may be one past the last mesh, and the two remaining numbers each run from 0 to
  // 12.
  const std::uint32_t count = in.below(6);
  for (std::uint32_t i = 0; i < count; ++i) {
    ranges.push_back({kNames[in.below(4)], in.below(static_cast<std::uint32_t>(model.meshes.size()) + 1),
                      in.below(13), in.below(13)});
  }
  const std::size_t materials_before = model.materials.size();
  // An empty list leaves the model as it was, bad faces included.
  const bool regrouped = !ranges.empty();
  // Only a successful regroup of a non-empty list is checked. It must keep the material count,
  // keep every face within its mesh's vertices, and leave each blend shape non-empty with its
  // largest target key in range. Each material index must also be in range.
  if (model.regroup_meshes_by_name(std::move(ranges)) && regrouped) {
    check(model.materials.size() == materials_before);
    for (const Mesh& mesh : model.meshes) {
      for (const Face& face : mesh.faces) {
        check(face.a < mesh.vertices.len() && face.b < mesh.vertices.len() && face.c < mesh.vertices.len());
      }
      for (const BlendShape& shape : mesh.blend_shapes) {
        // The last key in the ordered map is the largest vertex index, so checking it covers all
        // targets.
        check(!shape.target_offsets.empty() && shape.target_offsets.rbegin()->first < mesh.vertices.len());
      }
      check(!mesh.material_index || *mesh.material_index < model.materials.size());
    }
  }

  // Deduplication must return one base colour per remaining material. Afterwards, every mesh and
  // hair material index must fall within the shortened list, including indices that were out of
  // range before.
  const auto base_colours = model.deduplicate_materials();
  check(base_colours.size() == model.materials.size());
  for (const Mesh& mesh : model.meshes) check(!mesh.material_index || *mesh.material_index < model.materials.size());
  for (const Hair& hair : model.hairs) check(!hair.material_index || *hair.material_index < model.materials.size());
  for (const Material& material : model.materials) (void)unique_nonempty_entries(material.textures());
  // Scaling runs last, on whatever state the earlier operations left.
  model.scale(2.0f);
  return 0;
}
