/*
 * Checks the Model helpers on small hand-built models: capacity and vertex counting, uniform
 * scaling, material deduplication with its base-colour result, and validation. Scaling is checked
 * field by field against one model holding one of every affected value. Deduplication tests cover
 * merging, dropping, re-indexing of meshes and hairs, and the choice of base-colour texture.
 * Validation breaks one rule at a time in an otherwise valid model and expects the matching
 * ModelError with the offender's index and the bad value.
 */
#include "ravlin/model/model.hpp"

#include <gtest/gtest.h>

#include "mesh_fixtures.hpp"

namespace {

using namespace ravlin::model;
using U = MaterialTextureUsage;

using model_test::mesh_with_vertices;

// Uses `name` for both constructor arguments and, when `albedo` is given, adds one Albedo texture
// with that file name, so two calls with the same arguments build equal materials.
Material material(const char* name, const char* albedo = nullptr) {
  Material m(name, name);
  if (albedo) m.insert_texture(MaterialTexture{albedo, "", 1, U::Albedo});
  return m;
}

TEST(Model, WithCapacityAndVertexCount) {
  // with_capacity only reserves room for at least four meshes; the model stays empty, with up axis
  // Z and no bones.
  Model model = Model::with_capacity(4);
  EXPECT_EQ(model.vertex_count(), 0u);
  EXPECT_EQ(model.up_axis, UpAxis::Z);
  EXPECT_TRUE(model.skeleton.bones.empty());
  EXPECT_GE(model.meshes.capacity(), 4u);
  model.meshes.push_back(mesh_with_vertices(3));
  model.meshes.push_back(mesh_with_vertices(2, {1, 1, 1}));
  // vertex_count sums the vertices over all meshes: 3 + 2 = 5.
  EXPECT_EQ(model.vertex_count(), 5u);
}

// A model with one of every scaled field, each holding (1, 2, 3) or a
// rotation/scale/normal that must stay.
Model model_for_scaling() {
  Model model;
  Mesh mesh = mesh_with_vertices(1, {0, 1, 1});
  mesh.vertices.set_position(0, {1, 2, 3});
  mesh.vertices.set_normal(0, {0, 0, 1});
  mesh.vertices.set_uv(0, 0, {0.5f, 0.5f});
  mesh.vertices.set_weight(0, 0, {0, 1.0f});
  mesh.blend_shapes.push_back(BlendShape{"smile", {{0, Vec3{1, 2, 3}}}, 0.5f});
  model.meshes.push_back(std::move(mesh));
  model.hairs.push_back(Hair{std::nullopt, std::nullopt, {0}, {Vec3{1, 2, 3}}});
  Bone& bone = model.skeleton.bones.emplace_back(std::nullopt, -1);
  bone.local_position = bone.world_position = {1, 2, 3};
  bone.local_rotation = bone.world_rotation = {0, 0, 0.6f, 0.8f};
  bone.local_scale = bone.world_scale = {1, 2, 3};
  model.skeleton.ik_handles.push_back(IkHandle{.target_offset = Vec3{1, 2, 3}});
  model.skeleton.constraints.push_back(Constraint{.offset = Vec3{1, 2, 3}});
  model.skeleton.constraints.push_back(Constraint{.offset = Quaternion{1, 2, 3, 4}});
  return model;
}

TEST(Model, ScaleMultipliesPositionsOnly) {
  Model model = model_for_scaling();
  // A factor of 2 must double every position-like field and leave directions, rotations, scales,
  // uvs, weights and the target scale untouched.
  model.scale(2.0f);
  const Vec3 doubled{2, 4, 6};
  const Mesh& mesh = model.meshes[0];
  const Bone& bone = model.skeleton.bones[0];
  // Each comparison is taken once with a label, so a failure names the field instead of only
  // reporting false.
  const struct {
    const char* field;
    bool equal;
  } table[] = {
      // fields that double
      {"vertex position", mesh.vertices.position(0) == doubled},
      {"blend-shape offset", mesh.blend_shapes[0].target_offsets.at(0) == doubled},
      {"hair particle", model.hairs[0].particles[0] == doubled},
      {"bone local position", bone.local_position == doubled},
      {"bone world position", bone.world_position == doubled},
      {"IK target offset", model.skeleton.ik_handles[0].target_offset == doubled},
      {"vector constraint offset", std::get<Vec3>(model.skeleton.constraints[0].offset) == doubled},
      // fields that stay
      {"normal", mesh.vertices.normal(0) == Vec3{0, 0, 1}},
      {"uv", mesh.vertices.uv(0, 0) == Vec2{0.5f, 0.5f}},
      {"weight", mesh.vertices.weight(0, 0) == VertexWeight{0, 1.0f}},
      {"blend-shape target scale", mesh.blend_shapes[0].target_scale == 0.5f},
      {"bone rotations", bone.local_rotation == Quaternion{0, 0, 0.6f, 0.8f} &&
                             bone.world_rotation == Quaternion{0, 0, 0.6f, 0.8f}},
      {"bone scales", bone.local_scale == Vec3{1, 2, 3} && bone.world_scale == Vec3{1, 2, 3}},
      {"quaternion constraint offset",
       std::get<Quaternion>(model.skeleton.constraints[1].offset) == Quaternion{1, 2, 3, 4}},
  };
  for (const auto& row : table) EXPECT_TRUE(row.equal) << row.field;

  // Scaling by 1 must change nothing; model_for_scaling is deterministic, so a fresh copy serves
  // as the expected value.
  Model unchanged = model_for_scaling();
  unchanged.scale(1.0f);
  EXPECT_EQ(unchanged.meshes, model_for_scaling().meshes);
  EXPECT_EQ(unchanged.skeleton, model_for_scaling().skeleton);
}

TEST(Model, DeduplicateMaterialsMergesEqualAndDropsUnused) {
  Model model;
  // Materials 0 and 2 are equal and merge into one, and "unused" is referenced by no mesh, so a
  // single material survives.
  model.materials = {material("stone", "stone_d"), material("unused"), material("stone", "stone_d")};
  for (std::size_t index : {2, 0, 2}) {
    model.meshes.push_back(mesh_with_vertices(0));
    model.meshes.back().material_index = index;
  }
  model.meshes.push_back(mesh_with_vertices(0));  // no material
  // Returns one entry per surviving material, here the stone material's albedo texture.
  const auto base_colours = model.deduplicate_materials();
  ASSERT_EQ(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].name, "stone");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(model.meshes[i].material_index, 0u);
  // A mesh that had no material keeps none after re-indexing.
  EXPECT_FALSE(model.meshes[3].material_index);
  ASSERT_EQ(base_colours.size(), 1u);
  EXPECT_EQ(base_colours[0]->file_name, "stone_d");
}

TEST(Model, DeduplicateMaterialsReturnsAlbedoElseDiffuseElseNone) {
  Model model;
  Material diffuse_only("d", "d");
  diffuse_only.insert_texture({"first", "", 1, U::Diffuse});
  diffuse_only.insert_texture({"second", "", 2, U::Diffuse});
  // Base colour preference: an albedo texture, else the first diffuse texture ("first" of two),
  // else an empty entry for a material with neither.
  model.materials = {material("plain"), diffuse_only, material("a", "albedo")};
  for (std::size_t index : {0, 1, 2}) {
    model.meshes.push_back(mesh_with_vertices(0));
    model.meshes.back().material_index = index;
  }
  const auto base_colours = model.deduplicate_materials();
  ASSERT_EQ(base_colours.size(), 3u);
  EXPECT_FALSE(base_colours[0]);
  EXPECT_EQ(base_colours[1]->file_name, "first");
  EXPECT_EQ(base_colours[2]->file_name, "albedo");
}

// Surviving materials are renumbered in order of first use, meshes before hairs, so "skin" (mesh
// 0) becomes 0 and "hair_only" (hair 0) becomes 1, while "dropped" is removed.
TEST(Model, DeduplicateMaterialsRepointsHairsAfterMeshes) {
  Model model;
  model.materials = {material("hair_only"), material("skin"), material("dropped")};
  model.meshes.push_back(mesh_with_vertices(0));
  model.meshes[0].material_index = 1;
  model.meshes.push_back(mesh_with_vertices(0));
  // An index past the end is cleared here, not reported as an error.
  model.meshes[1].material_index = 9;  // names no material: cleared
  model.hairs.push_back(Hair{.material_index = 0});
  model.hairs.push_back(Hair{.material_index = 1});
  model.hairs.push_back(Hair{});
  EXPECT_EQ(model.deduplicate_materials().size(), 2u);
  ASSERT_EQ(model.materials.size(), 2u);
  EXPECT_EQ(model.materials[0].name, "skin");
  EXPECT_EQ(model.materials[1].name, "hair_only");
  EXPECT_EQ(model.meshes[0].material_index, 0u);
  EXPECT_FALSE(model.meshes[1].material_index);
  EXPECT_EQ(model.hairs[0].material_index, 1u);
  EXPECT_EQ(model.hairs[1].material_index, 0u);
  EXPECT_FALSE(model.hairs[2].material_index);
}

// Without meshes or hairs, no material is referenced, so all are dropped and the result is empty.
TEST(Model, DeduplicateMaterialsOfAnEmptyModel) {
  Model model;
  model.materials = {material("a")};
  EXPECT_TRUE(model.deduplicate_materials().empty());
  EXPECT_TRUE(model.materials.empty());
}

TEST(Model, ValidateFindsEachBrokenRule) {
  // The baseline satisfies every rule: a vertex-2 weight on bone 1, a blend shape on vertex 2,
  // material 0, and a hair with strands of 1 and 0 segments holding (1 + 1) + (0 + 1) = 3
  // particles.
  const auto valid = [] {
    Model model;
    model.skeleton.bones.emplace_back(std::nullopt, -1);
    model.skeleton.bones.emplace_back(std::nullopt, 0);
    Mesh mesh = mesh_with_vertices(3, {0, 0, 2});
    mesh.vertices.set_weight(2, 1, {1, 0.5f});
    mesh.faces.push_back({0, 1, 2});
    mesh.material_index = 0;
    mesh.blend_shapes.push_back(BlendShape{"b", {{2, Vec3{}}}, 1.0f});
    model.meshes.push_back(std::move(mesh));
    model.materials.push_back(material("m"));
    model.hairs.push_back(Hair{std::nullopt, 0, {1, 0}, std::vector<Vec3>(3)});
    return model;
  };
  EXPECT_TRUE(valid().validate());

  using K = ModelErrorKind;
  const struct {
    void (*breaks)(Model&);
    ModelError error;
  } cases[] = {
      {[](Model& m) { m.skeleton.bones[1].parent = 1; }, {K::BoneParentOutOfRange, 1, 1}},
      {[](Model& m) { m.meshes[0].faces.push_back({0, 3, 1}); }, {K::FaceVertexOutOfRange, 0, 3}},
      {[](Model& m) { m.meshes[0].vertices.set_weight(1, 0, {2, 1.0f}); }, {K::WeightBoneOutOfRange, 0, 2}},
      {[](Model& m) { m.meshes[0].material_index = 1; }, {K::MeshMaterialOutOfRange, 0, 1}},
      {[](Model& m) { m.meshes[0].blend_shapes[0].target_offsets[3] = {}; }, {K::BlendShapeVertexOutOfRange, 0, 3}},
      {[](Model& m) { m.hairs[0].particles.pop_back(); }, {K::HairParticleCountMismatch, 0, 2}},
      {[](Model& m) { m.hairs[0].material_index = 4; }, {K::HairMaterialOutOfRange, 0, 4}},
  };
  for (const auto& c : cases) {
    Model model = valid();
    c.breaks(model);
    const auto result = model.validate();
    ASSERT_FALSE(result) << describe(c.error);
    EXPECT_EQ(result.error(), c.error) << describe(result.error());
  }

  // Weight bones are only checked against a skeleton that has bones.
  Model no_bones = valid();
  no_bones.skeleton.bones.clear();
  // Bone 40 is accepted because the skeleton is now empty.
  no_bones.meshes[0].vertices.set_weight(0, 0, {40, 1.0f});
  EXPECT_TRUE(no_bones.validate());
}

}  // namespace
