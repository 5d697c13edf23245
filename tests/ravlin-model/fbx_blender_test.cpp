// Blender 3.4 (Debian blender, optional: scripts/deps-optional/blender.txt)
// imports the FBX writer's skinned model with its own importer; runs only
// with KESTRUNE_BLENDER=1. tests/tools/blender_fbx_check.py compares the
// import with counts and weights worked out from the fixture's definition.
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

TEST(FbxBlender, BlenderImportsSkinnedModel) {
  const char* enabled = std::getenv("KESTRUNE_BLENDER");
  if (!enabled || std::string(enabled) != "1") GTEST_SKIP() << "set KESTRUNE_BLENDER=1 to run";
  ASSERT_TRUE(testkit::tool_available("blender")) << "blender is missing: scripts/deps-optional/blender.txt";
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
  const std::string expected = "{\"meshes\": {\"RavlinMesh0\": {\"vertices\": 12, \"polygons\": 4, \"groups\": {" +
                               body_groups +
                               "}}, \"RavlinMesh1\": {\"vertices\": 6, \"polygons\": 2, \"groups\": "
                               "{\"ravlin_bone_2\": {" +
                               eye_weights +
                               "}}}}, \"bones\": [\"hips\", \"spine\", "
                               "\"ravlin_bone_2\"]}";
  std::ofstream(dir / "expected.json") << expected;

  const auto run = testkit::run_tool("env", {"HOME=" + dir.path().string(), "blender", "-b", "--factory-startup",
                                             "--python-exit-code", "1", "--python", BLENDER_FBX_CHECK_SCRIPT, "--",
                                             (dir / "figure.fbx").string(), (dir / "expected.json").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("\nok\n"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace ravlin::model
