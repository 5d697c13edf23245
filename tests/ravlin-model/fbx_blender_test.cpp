// Blender 3.4 (Debian blender, optional: scripts/deps-optional/blender.txt)
// imports the FBX writer's skinned models with its own importer; runs only
// with KESTRUNE_BLENDER=1. tests/tools/blender_fbx_check.py compares the
// import with counts, weights and bind positions worked out from the
// fixtures' definitions, and checks that the model comes in at its rest pose.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "ravlin/model/model_writer.hpp"
#include "testkit/fbx/fbx_fixtures.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::model {
namespace {

class FbxBlender : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* enabled = std::getenv("KESTRUNE_BLENDER");
    if (!enabled || std::string(enabled) != "1") GTEST_SKIP() << "set KESTRUNE_BLENDER=1 to run";
    ASSERT_TRUE(testkit::tool_available("blender")) << "blender is missing: scripts/deps-optional/blender.txt";
  }
};

testkit::ToolResult run_blender_check(const std::filesystem::path& dir, const std::string& fbx,
                                      const std::string& expected) {
  std::ofstream(dir / "expected.json") << expected;
  return testkit::run_tool("env", {"HOME=" + dir.string(), "blender", "-b", "--factory-startup",
                                   "--python-exit-code", "1", "--python", BLENDER_FBX_CHECK_SCRIPT, "--",
                                   (dir / fbx).string(), (dir / "expected.json").string()});
}

TEST_F(FbxBlender, BlenderImportsSkinnedModel) {
  testkit::TempDir dir("fbx-blender");
  ASSERT_TRUE(write_model(dir / "figure", testkit::fbx::two_mesh_skinned_model(), ModelFileType::Fbx));

  // The body: vertex v on bone v % 3 at 0.75 and bone (v + 1) % 3 at 0.25;
  // the eyes: every vertex on the unnamed bone 2 at 1.0.
  const char* bones[3] = {"hips", "spine", "ravlin_bone_2"};
  std::string body_groups;
  for (int b = 0; b < 3; ++b) {
    body_groups += std::string(b ? ", " : "") + "\"" + bones[b] + "\": {";
    for (int v = 0; v < 12; ++v) {
      const char* weight = v % 3 == b ? "0.75" : (v + 1) % 3 == b ? "0.25" : nullptr;
      if (!weight) continue;
      body_groups += (body_groups.back() == '{' ? "\"" : ", \"") + std::to_string(v) + "\": " + weight;
    }
    body_groups += "}";
  }
  std::string eye_weights;
  for (int v = 0; v < 6; ++v) eye_weights += (v ? ", \"" : "\"") + std::to_string(v) + "\": 1.0";
  // The bones rest at their world positions (0, 0, 0), (0, 1, 0), (0, 2, 0).
  const std::string expected = "{\"meshes\": {\"RavlinMesh0\": {\"vertices\": 12, \"polygons\": 4, \"groups\": {" +
                               body_groups +
                               "}}, \"RavlinMesh1\": {\"vertices\": 6, \"polygons\": 2, \"groups\": "
                               "{\"ravlin_bone_2\": {" +
                               eye_weights +
                               "}}}}, \"bones\": [\"hips\", \"spine\", "
                               "\"ravlin_bone_2\"], \"rest\": {\"root\": \"figure\", \"mesh\": \"RavlinMesh0\", "
                               "\"heads\": {\"hips\": [0, 0, 0], \"spine\": [0, 1, 0], \"ravlin_bone_2\": [0, 2, 0]}}}";
  const auto run = run_blender_check(dir.path(), "figure.fbx", expected);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("\nok\n"), std::string::npos) << run.output;
}

// Blender imports a chain of turned bones in its bind pose: every pose bone
// at its rest, the rest heads at the bones' world positions (worked out by
// hand in the fixture), the mesh unturned and undeformed.
TEST_F(FbxBlender, BlenderRestPoseIsBindPose) {
  testkit::TempDir dir("fbx-blender-rest");
  ASSERT_TRUE(write_model(dir / "chain", testkit::fbx::turned_chain_model(), ModelFileType::Fbx));
  // Face k's vertices 3k .. 3k + 2 are on bone k.
  const std::string expected =
      "{\"meshes\": {\"RavlinMesh0\": {\"vertices\": 9, \"polygons\": 3, \"groups\": {"
      "\"hips\": {\"0\": 1.0, \"1\": 1.0, \"2\": 1.0}, \"spine\": {\"3\": 1.0, \"4\": 1.0, \"5\": 1.0}, "
      "\"ravlin_bone_2\": {\"6\": 1.0, \"7\": 1.0, \"8\": 1.0}}}}, "
      "\"bones\": [\"hips\", \"spine\", \"ravlin_bone_2\"], "
      "\"rest\": {\"root\": \"chain\", \"mesh\": \"RavlinMesh0\", "
      "\"heads\": {\"hips\": [10, 0, 20], \"spine\": [-20, 0, 20], \"ravlin_bone_2\": [-20, 0, 40]}}}";
  const auto run = run_blender_check(dir.path(), "chain.fbx", expected);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("\nok\n"), std::string::npos) << run.output;
}

// A non-uniform joint scale: the chain still comes in at its bind pose, the
// bones resting at their world positions (worked out by hand in the
// fixture) and the mesh where its vertex data puts it.
TEST_F(FbxBlender, BlenderRestPoseIsBindPoseWithNonUniformScale) {
  testkit::TempDir dir("fbx-blender-scaled");
  ASSERT_TRUE(write_model(dir / "scaled", testkit::fbx::scaled_chain_model(), ModelFileType::Fbx));
  const std::string expected =
      "{\"meshes\": {\"RavlinMesh0\": {\"vertices\": 9, \"polygons\": 3, \"groups\": {"
      "\"hips\": {\"0\": 1.0, \"1\": 1.0, \"2\": 1.0}, \"spine\": {\"3\": 1.0, \"4\": 1.0, \"5\": 1.0}, "
      "\"tip\": {\"6\": 1.0, \"7\": 1.0, \"8\": 1.0}}}}, "
      "\"bones\": [\"hips\", \"spine\", \"tip\"], "
      "\"rest\": {\"root\": \"scaled\", \"mesh\": \"RavlinMesh0\", "
      "\"heads\": {\"hips\": [10, 0, 20], \"spine\": [10, 60, 20], \"tip\": [10, 60, 30]}}}";
  const auto run = run_blender_check(dir.path(), "scaled.fbx", expected);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("\nok\n"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace ravlin::model
