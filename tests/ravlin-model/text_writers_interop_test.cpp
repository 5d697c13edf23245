// assimp 5.2 (Debian assimp-utils) reads the OBJ/MTL and SMD files the
// writers produce, models without bones included: `assimp info FILE -r`
// reports the counts it imported, `assimp info FILE` validates the import.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "ravlin/model/model_writer.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/textmodels/text_model_fixtures.hpp"

namespace ravlin::model {
namespace {

struct AssimpView {
  int exit_code = -1;
  std::string output;
  long faces = -1;
  long vertices = -1;
  long nodes = -1;
  long materials = -1;
  long texture_refs = 0;  // lines of the "Texture Refs:" list
};

long number_after(const std::string& output, const std::string& key) {
  const auto at = output.find("\n" + key);
  if (at == std::string::npos) return -1;
  return std::stol(output.substr(at + 1 + key.size()));
}

AssimpView assimp_info(const std::filesystem::path& file) {
  const auto run = testkit::run_tool("assimp", {"info", file.string(), "-r"});
  AssimpView view{run.exit_code, run.output};
  view.faces = number_after(run.output, "Faces:");
  view.vertices = number_after(run.output, "Vertices:");
  view.nodes = number_after(run.output, "Nodes:");
  view.materials = number_after(run.output, "Materials:");
  std::istringstream lines(run.output);
  std::string line;
  bool in_refs = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("Texture Refs:")) {
      in_refs = true;
    } else if (in_refs && line.starts_with("    '")) {
      ++view.texture_refs;
    } else {
      in_refs = false;
    }
  }
  return view;
}

long mtl_map_lines(const std::filesystem::path& mtl) {
  long count = 0;
  for (const auto& line : testkit::textmodels::read_lines(mtl)) count += line.starts_with("map_") ? 1 : 0;
  return count;
}

TEST(TextWritersInterop, AssimpReadsObjAndSmd) {
  ASSERT_TRUE(testkit::tool_available("assimp")) << "assimp is missing: run scripts/setup-deps";
  testkit::TempDir dir("text-interop");
  const struct {
    const char* name;
    Model model;
  } cases[] = {{"small", testkit::textmodels::small_model()},
               {"three", testkit::textmodels::three_mesh_model()},
               {"cube", testkit::textmodels::boneless_cube()},
               {"cube with slots", testkit::textmodels::boneless_cube(2)}};
  for (const auto& c : cases) {
    long faces = 0;
    for (const Mesh& mesh : c.model.meshes) faces += static_cast<long>(mesh.faces.size());
    const auto stem = dir / c.name;
    ASSERT_TRUE(write_model(stem, c.model, ModelFileType::Obj));
    ASSERT_TRUE(write_model(stem, c.model, ModelFileType::Smd));

    const auto obj = assimp_info(stem.string() + ".obj");
    ASSERT_EQ(obj.exit_code, 0) << obj.output;
    EXPECT_EQ(obj.faces, faces) << obj.output;
    EXPECT_EQ(obj.vertices, 3 * faces) << obj.output;
    // The MTL's materials, assimp's own default, and "default_material"
    // when a mesh without material refers to it.
    bool default_used = false;
    for (const Mesh& mesh : c.model.meshes) default_used = default_used || !mesh.material_index;
    EXPECT_EQ(obj.materials, static_cast<long>(c.model.materials.size()) + 1 + (default_used ? 1 : 0)) << obj.output;
    EXPECT_EQ(obj.texture_refs, mtl_map_lines(stem.string() + ".mtl")) << obj.output;

    const auto smd = assimp_info(stem.string() + ".smd");
    ASSERT_EQ(smd.exit_code, 0) << smd.output;
    // Without -r assimp also validates what it imported (a skeleton without
    // bones fails: an animation of no channels).
    const auto validated = testkit::run_tool("assimp", {"info", stem.string() + ".smd"});
    EXPECT_EQ(validated.exit_code, 0) << c.name << "\n" << validated.output;
    EXPECT_EQ(smd.faces, faces) << smd.output;
    EXPECT_EQ(smd.vertices, 3 * faces) << smd.output;
    // assimp's "Bones" counts per mesh; the skeleton is every node below its
    // root node. A model without bones is written with one root bone.
    EXPECT_EQ(smd.nodes - 1, std::max(1L, static_cast<long>(c.model.skeleton.bones.size()))) << smd.output;
  }
}

}  // namespace
}  // namespace ravlin::model
