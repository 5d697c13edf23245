/*
 * Builds the skinned models used by the FBX interop tests by filling each Model's skeleton, meshes
 * and materials directly. World transforms are written in by hand, not computed, so the tests can
 * compare the writer's output against known numbers. The two chain models share chain_mesh, which
 * reads the bones' world positions, so those must be set before it is called. skinned_models
 * gathers all three under their file stems.
 */
#include "testkit/fbx/fbx_fixtures.hpp"

#include "testkit/textmodels/text_model_fixtures.hpp"

namespace testkit::fbx {

using namespace ravlin::model;

Model two_mesh_skinned_model() {
  Model model;
  // Parents are indices into bones, with -1 for the root and each later bone hanging off the one
  // before it. Bone 2 has no name.
  model.skeleton.bones = {Bone("hips", -1), Bone("spine", 0), Bone(std::nullopt, 1)};
  // Each bone sits one unit up Y from its parent with no rotation, so the world positions are
  // running sums: spine at (0, 1, 0), bone 2 at (0, 2, 0).
  model.skeleton.bones[1].local_position = model.skeleton.bones[1].world_position = {0, 1, 0};
  model.skeleton.bones[2].local_position = {0, 1, 0};
  model.skeleton.bones[2].world_position = {0, 2, 0};

  Mesh body = testkit::textmodels::strip_mesh(4, {.uv_layers = 1, .maximum_influence = 2});
  for (std::size_t v = 0; v < body.vertices.len(); ++v) {
    // The two slots sum to 1.0. For v = 4, bone 1 takes 0.75 and bone 2 takes 0.25.
    body.vertices.set_weight(v, 0, {static_cast<std::uint16_t>(v % 3), 0.75f});
    body.vertices.set_weight(v, 1, {static_cast<std::uint16_t>((v + 1) % 3), 0.25f});
  }
  // Material indices are positions in model.materials below: 0 is "skin" and 1 is "iris".
  body.material_index = 0;
  Mesh eyes = testkit::textmodels::strip_mesh(2, {.maximum_influence = 1});
  for (std::size_t v = 0; v < eyes.vertices.len(); ++v) eyes.vertices.set_weight(v, 0, {2, 1.0f});
  eyes.material_index = 1;
  model.meshes = {body, eyes};

  Material skin("skin", "skin");
  skin.insert_texture({.file_name = "images/body.png", .usage = MaterialTextureUsage::Albedo});
  skin.insert_texture({.file_name = "images/body_n.png", .usage = MaterialTextureUsage::Normal});
  Material iris("iris", "iris");
  iris.insert_texture({.file_name = "images/eyes.png", .usage = MaterialTextureUsage::Diffuse});
  model.materials = {skin, iris};
  return model;
}

namespace {

// Face k: vertex 3k at bone k's world position and vertices 3k + 1, 3k + 2
// four units along X and Y from it, all three on bone k at 1.0.
Mesh chain_mesh(const Skeleton& skeleton) {
  Mesh chain;
  chain.vertices = VertexBuffer({.maximum_influence = 1});
  for (std::uint16_t b = 0; b < skeleton.bones.size(); ++b) {
    const Vec3 head = skeleton.bones[b].world_position;
    for (const Vec3 offset : {Vec3{0, 0, 0}, Vec3{4, 0, 0}, Vec3{0, 4, 0}}) {
      // push_zeroed returns the new vertex's index. With three pushes per bone, bone b owns
      // vertices 3b to 3b + 2, which the face below uses.
      const std::size_t v = chain.vertices.push_zeroed();
      chain.vertices.set_position(v, {head.x + offset.x, head.y + offset.y, head.z + offset.z});
      chain.vertices.set_normal(v, {0, 0, 1});
      chain.vertices.set_weight(v, 0, {b, 1.0f});
    }
    const auto first = static_cast<std::uint32_t>(3 * b);
    chain.faces.push_back({first, first + 1, first + 2});
  }
  chain.name = "chain";
  return chain;
}

}  // namespace

Model turned_chain_model() {
  // The 90-degree turns are quaternions in x, y, z, w order, with s close to the square root of
  // one half.
  constexpr float s = 0.70710677f;
  Model model;
  model.skeleton.bones = {Bone("hips", -1), Bone("spine", 0), Bone(std::nullopt, 1)};
  Bone& hips = model.skeleton.bones[0];
  hips.local_position = hips.world_position = {10, 0, 20};
  hips.local_rotation = hips.world_rotation = {0, 0, s, s};
  Bone& spine = model.skeleton.bones[1];
  spine.local_position = {0, 30, 0};
  spine.local_rotation = {s, 0, 0, s};
  // Worked from the hips: local (0, 30, 0) turned 90 degrees about Z is (-30, 0, 0), and adding
  // (10, 0, 20) gives (-20, 0, 20).
  spine.world_position = {-20, 0, 20};
  spine.world_rotation = {0.5f, 0.5f, 0.5f, 0.5f};
  Bone& tip = model.skeleton.bones[2];
  tip.local_position = {0, 20, 0};
  tip.local_rotation = {0, s, 0, s};
  // The spine's world rotation maps Y to Z, so (0, 20, 0) becomes (0, 0, 20), and adding (-20, 0,
  // 20) gives (-20, 0, 40).
  tip.world_position = {-20, 0, 40};
  tip.world_rotation = {0, s, s, 0};

  // This call comes after the world positions are set, because chain_mesh places each face at its
  // bone's world position.
  model.meshes = {chain_mesh(model.skeleton)};
  return model;
}

Model scaled_chain_model() {
  constexpr float s = 0.70710677f;
  Model model;
  model.skeleton.bones = {Bone("hips", -1), Bone("spine", 0), Bone("tip", 1)};
  Bone& hips = model.skeleton.bones[0];
  hips.local_position = hips.world_position = {10, 0, 20};
  hips.local_rotation = hips.world_rotation = {0, 0, s, s};
  hips.local_scale = hips.world_scale = {1, 2, 0.5f};
  Bone& spine = model.skeleton.bones[1];
  spine.local_position = {30, 0, 0};
  spine.local_rotation = {s, 0, 0, s};
  // Local (30, 0, 0) turned about Z is (0, 30, 0). Scaled by (1, 2, 0.5) that is (0, 60, 0), and
  // adding (10, 0, 20) gives (10, 60, 20).
  spine.world_position = {10, 60, 20};
  spine.world_rotation = {0.5f, 0.5f, 0.5f, 0.5f};
  spine.world_scale = {1, 2, 0.5f};
  Bone& tip = model.skeleton.bones[2];
  tip.local_position = {0, 20, 0};
  tip.local_rotation = {0, s, 0, s};
  // (0, 20, 0) turned to (0, 0, 20) and scaled becomes (0, 0, 10), and adding (10, 60, 20) gives
  // (10, 60, 30).
  tip.world_position = {10, 60, 30};
  tip.world_rotation = {0, s, s, 0};
  tip.world_scale = {1, 2, 0.5f};

  model.meshes = {chain_mesh(model.skeleton)};
  return model;
}

std::vector<NamedModel> skinned_models() {
  std::vector<NamedModel> models;
  models.push_back({"figure", two_mesh_skinned_model()});
  models.push_back({"chain", turned_chain_model()});
  models.push_back({"scaled", scaled_chain_model()});
  return models;
}

}  // namespace testkit::fbx
