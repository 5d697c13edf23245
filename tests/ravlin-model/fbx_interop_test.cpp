// assimp 5.2 (Debian assimp-utils) imports the FBX files the writer
// produces: `assimp info FILE -r` for the counts, `assimp dump -r -s` for
// the bones and weights of every mesh and for the bind pose, which
// tests/tools/assimp_bind_check.py checks in the dump (each bone's global
// transform times its offset matrix is the mesh's global transform).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ravlin/model/model_writer.hpp"
#include "testkit/fbx/fbx_fixtures.hpp"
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
  const Model model = testkit::fbx::two_mesh_skinned_model();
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
  for (const char* name :
       {"'skin'", "'iris'", "'images/body.png'", "'images/eyes.png'", "hips", "spine", "ravlin_bone_2", "figure"}) {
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

TEST(FbxInterop, AssimpBindPoseMatchesMesh) {
  ASSERT_TRUE(testkit::tool_available("assimp")) << "assimp is missing: run scripts/setup-deps";
  testkit::TempDir dir("fbx-interop-bind");
  for (const auto& c : testkit::fbx::skinned_models()) {
    ASSERT_TRUE(write_model(dir / c.name, c.model, ModelFileType::Fbx)) << c.name;
    const std::string xml = (dir / c.name).string() + ".xml";
    const auto dump = testkit::run_tool("assimp", {"dump", (dir / c.name).string() + ".fbx", xml, "-r", "-s"});
    ASSERT_EQ(dump.exit_code, 0) << c.name << "\n" << dump.output;
    const auto check = testkit::run_tool("python3", {ASSIMP_BIND_CHECK_SCRIPT, xml});
    EXPECT_EQ(check.exit_code, 0) << c.name << "\n" << check.output;
  }
}

// A non-uniform joint scale: besides the bind pose, the bones rest at their
// world positions (worked out by hand in the fixture) in the space of the
// file's root model.
TEST(FbxInterop, AssimpRestPoseWithNonUniformScale) {
  ASSERT_TRUE(testkit::tool_available("assimp")) << "assimp is missing: run scripts/setup-deps";
  testkit::TempDir dir("fbx-interop-scaled");
  ASSERT_TRUE(write_model(dir / "scaled", testkit::fbx::scaled_chain_model(), ModelFileType::Fbx));
  const std::string xml = (dir / "scaled.xml").string();
  const auto dump = testkit::run_tool("assimp", {"dump", (dir / "scaled.fbx").string(), xml, "-r", "-s"});
  ASSERT_EQ(dump.exit_code, 0) << dump.output;
  const auto check = testkit::run_tool(
      "python3", {ASSIMP_BIND_CHECK_SCRIPT, xml, "scaled", "hips=10,0,20", "spine=10,60,20", "tip=10,60,30"});
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_NE(check.output.find("\nok\n"), std::string::npos) << check.output;
}

}  // namespace
}  // namespace ravlin::model
