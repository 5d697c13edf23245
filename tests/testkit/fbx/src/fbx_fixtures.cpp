#include "testkit/fbx/fbx_fixtures.hpp"

#include "testkit/textmodels/text_model_fixtures.hpp"

namespace testkit::fbx {

using namespace ravlin::model;

Model two_mesh_skinned_model() {
  Model model;
  model.skeleton.bones = {Bone("hips", -1), Bone("spine", 0), Bone(std::nullopt, 1)};
  model.skeleton.bones[1].local_position = model.skeleton.bones[1].world_position = {0, 1, 0};
  model.skeleton.bones[2].local_position = {0, 1, 0};
  model.skeleton.bones[2].world_position = {0, 2, 0};

  Mesh body = testkit::textmodels::strip_mesh(4, {.uv_layers = 1, .maximum_influence = 2});
  for (std::size_t v = 0; v < body.vertices.len(); ++v) {
    body.vertices.set_weight(v, 0, {static_cast<std::uint16_t>(v % 3), 0.75f});
    body.vertices.set_weight(v, 1, {static_cast<std::uint16_t>((v + 1) % 3), 0.25f});
  }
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

}  // namespace testkit::fbx
