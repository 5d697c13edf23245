// assimp 5.2 (Debian assimp-utils) imports the FBX files the writer
// produces: `assimp info FILE -r` for the counts, `assimp dump -r -s` for
// the bones and weights of every mesh.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ravlin/model/model_writer.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/textmodels/text_model_fixtures.hpp"

namespace ravlin::model {
namespace {

long number_after(const std::string& output, const std::string& key) {
  const auto at = output.find("\n" + key);
  if (at == std::string::npos) return -1;
  return std::stol(output.substr(at + 1 + key.size()));
}

// Two skinned meshes: 4 faces weighted 0.75 / 0.25 to two of three bones,
// and 2 faces weighted to the unnamed bone alone; each with its material.
Model two_mesh_model() {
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

struct BoneWeights {
  long count = 0;
  double sum = 0;
};

// Per mesh of an `assimp dump` XML: bone name -> its weights.
std::vector<std::map<std::string, BoneWeights>> dumped_bones(const std::string& xml) {
  std::vector<std::map<std::string, BoneWeights>> meshes;
  std::istringstream lines(xml);
  std::string line;
  std::string bone;
  bool in_weight = false;
  while (std::getline(lines, line)) {
    if (line.find("<Mesh types=") != std::string::npos) {
      meshes.emplace_back();
    } else if (const auto at = line.find("<Bone name=\""); at != std::string::npos && !meshes.empty()) {
      bone = line.substr(at + 12, line.find('"', at + 12) - (at + 12));
      meshes.back()[bone];
    } else if (line.find("<Weight index=") != std::string::npos) {
      in_weight = true;
    } else if (line.find("</Weight>") != std::string::npos) {
      in_weight = false;
    } else if (in_weight && !meshes.empty()) {
      BoneWeights& w = meshes.back()[bone];
      ++w.count;
      w.sum += std::stod(line);
    }
  }
  return meshes;
}

TEST(FbxInterop, AssimpImportsSkinnedModel) {
  ASSERT_TRUE(testkit::tool_available("assimp")) << "assimp is missing: run scripts/setup-deps";
  testkit::TempDir dir("fbx-interop");
  const Model model = two_mesh_model();
  ASSERT_TRUE(write_model(dir / "figure", model, ModelFileType::Fbx));
  const std::string file = (dir / "figure.fbx").string();

  const auto info = testkit::run_tool("assimp", {"info", file, "-r"});
  ASSERT_EQ(info.exit_code, 0) << info.output;
  EXPECT_EQ(number_after(info.output, "Meshes:"), 2) << info.output;
  EXPECT_EQ(number_after(info.output, "Faces:"), 6) << info.output;
  EXPECT_EQ(number_after(info.output, "Vertices:"), 18) << info.output;  // corners are split
  EXPECT_EQ(number_after(info.output, "Materials:"), 2) << info.output;
  // [vertices / bones / faces] per mesh.
  EXPECT_NE(info.output.find("0 (RavlinMesh0): [12 / 3 / 4 | triangle]"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("1 (RavlinMesh1): [6 / 1 / 2 | triangle]"), std::string::npos) << info.output;
  for (const char* name : {"'skin'", "'iris'", "'images/body.png'", "'images/eyes.png'", "hips", "spine",
                           "ravlin_bone_2", "figure"}) {
    EXPECT_NE(info.output.find(name), std::string::npos) << name << "\n" << info.output;
  }

  const std::string xml = (dir / "figure.xml").string();
  const auto dump = testkit::run_tool("assimp", {"dump", file, xml, "-r", "-s"});
  ASSERT_EQ(dump.exit_code, 0) << dump.output;
  const auto meshes = dumped_bones(testkit::textmodels::read_text(xml));
  ASSERT_EQ(meshes.size(), 2u);
  // Each bone of the body holds 8 vertices: four at 0.75 and four at 0.25.
  ASSERT_EQ(meshes[0].size(), 3u);
  for (const auto& [name, weights] : meshes[0]) {
    EXPECT_EQ(weights.count, 8) << name;
    EXPECT_NEAR(weights.sum, 4.0, 1e-5) << name;
  }
  ASSERT_EQ(meshes[1].size(), 1u);
  EXPECT_EQ(meshes[1].begin()->first, "ravlin_bone_2");
  EXPECT_EQ(meshes[1].begin()->second.count, 6);
  EXPECT_NEAR(meshes[1].begin()->second.sum, 6.0, 1e-5);
}

}  // namespace
}  // namespace ravlin::model
