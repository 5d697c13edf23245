// The OBJ/MTL, SMD, XNALara and XModel export writers and write_model.
// Expected lines and files are worked out by hand from the model fixtures.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ravlin/model/model_writer.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/textmodels/text_model_fixtures.hpp"

namespace ravlin::model {
namespace {

using testkit::textmodels::has_line;
using testkit::textmodels::read_lines;
using testkit::textmodels::read_text;
using testkit::textmodels::small_model;
using testkit::textmodels::strip_mesh;

// Joins a name onto the TEXT_MODEL_DATA_DIR directory; ByteExactFilesOfTheSmallModel reads its
// stored reference files through this.
std::filesystem::path data_file(const char* name) { return std::filesystem::path(TEXT_MODEL_DATA_DIR) / name; }

// One vertex with the given weight slots, in a mesh without faces.
Mesh weighted_vertex(std::vector<VertexWeight> slots) {
  Mesh mesh;
  // The buffer gets exactly as many influence slots as were passed. An empty list gives zero
  // slots, the loop below never runs, and the vertex has no weights at all.
  mesh.vertices = VertexBuffer({.maximum_influence = static_cast<std::uint32_t>(slots.size())});
  // The vertex is appended before its slots are set, so index 0 is valid for set_weight.
  mesh.vertices.push_zeroed();
  for (std::uint32_t j = 0; j < slots.size(); ++j) mesh.vertices.set_weight(0, j, slots[j]);
  return mesh;
}

// Bone i gets parent i - 1, so bone 0 is the root (parent -1) and the bones form one chain. Any
// bone index below count can then be named by a weight slot.
Model with_bones(std::size_t count) {
  Model model;
  for (std::size_t i = 0; i < count; ++i) model.skeleton.bones.emplace_back(std::nullopt, static_cast<int>(i) - 1);
  return model;
}

// Each test gets its own temporary directory. Every write goes to the stem "door", so a later
// write replaces the files of an earlier one.
class TextWritersTest : public ::testing::Test {
 protected:
  // Writes with the given type and reads back the one file whose extension is passed. A failed
  // write is only an EXPECT failure, so the test goes on and reads whatever is there.
  std::vector<std::string> write(const Model& model, ModelFileType type, const char* extension) {
    auto written = write_model(dir_ / "door", model, type);
    // describe is called only when the write failed; the ternary keeps error() from being touched
    // on success.
    EXPECT_TRUE(written) << (written ? "" : describe(written.error()));
    return read_lines(dir_ / (std::string("door.") + extension));
  }
  testkit::TempDir dir_{"text-writers"};
};

// Positions are numbered 1 to 6 across both meshes. Only the first mesh has uvs, so only three vt
// lines exist, and the second mesh's faces use the V//N form. Corners are written in reverse (3 2
// 1). The V coordinate is written as 1 - v. A mesh without material is grouped under
// default_material.
TEST_F(TextWritersTest, ObjAndMtlOfTheSmallModel) {
  const auto obj = write(small_model(), ModelFileType::Obj, "obj");
  const std::vector<std::string> expected_obj = {
      "# Exported by RavlinLib",
      "# Please credit Halvgrim for use of this asset!",
      "",
      "mtllib door.mtl",
      "",
      "v 0.000000 0.000000 0.000000",
      "v 1.000000 0.000000 0.000000",
      "v 0.000000 1.000000 0.000000",
      "v 2.000000 0.000000 0.000000",
      "v 3.000000 0.000000 0.000000",
      "v 2.000000 0.000000 1.500000",
      "vt 0.000000 1.000000",
      "vt 1.000000 1.000000",
      "vt 0.000000 0.000000",
      "vn 0.000000 0.000000 1.000000",
      "vn 0.000000 0.000000 1.000000",
      "vn 0.000000 0.000000 1.000000",
      "vn 0.000000 -1.000000 0.000000",
      "vn 0.000000 -1.000000 0.000000",
      "vn 0.000000 -1.000000 0.000000",
      "g door_mat",
      "usemtl door_mat",
      "f 3/3/3 2/2/2 1/1/1",
      "g default_material",
      "usemtl default_material",
      "f 6//6 5//5 4//4",
  };
  EXPECT_EQ(obj, expected_obj);
  // Every material is written, including glass, which no mesh uses. Each one takes five lines,
  // plus one per texture line. The texture path keeps its space and is not quoted.
  const std::vector<std::string> expected_mtl = {
      "newmtl door_mat",   "illium 4",          "Kd 0.00 0.00 0.00",
      "Ka 0.00 0.00 0.00", "Ks 0.50 0.50 0.50", "map_Kd textures/door a.png",
      "newmtl glass",      "illium 4",          "Kd 0.00 0.00 0.00",
      "Ka 0.00 0.00 0.00", "Ks 0.50 0.50 0.50",
  };
  EXPECT_EQ(read_lines(dir_ / "door.mtl"), expected_mtl);
}

// The models are built by lambdas, so each run of the loop starts from a fresh model. The obj
// lines are checked only for presence. The MTL is compared whole, and only when the case lists
// lines for it.
TEST_F(TextWritersTest, ObjCases) {
  const struct {
    const char* name;
    std::function<Model()> model;
    std::vector<std::string> obj;  // lines the OBJ holds
    std::vector<std::string> mtl;  // lines the MTL holds
  } cases[] = {
      {"uv flipped",
       [] {
         Model model;
         // strip_mesh(n, ...) gives n faces over 3n vertices, as the face numbers in the cases
         // below show.
         model.meshes.push_back(strip_mesh(1, {.uv_layers = 1}));
         // U stays 0.25 and V becomes 1 - 0.75 = 0.25, giving the expected "vt 0.250000 0.250000".
         model.meshes[0].vertices.set_uv(0, 0, {0.25f, 0.75f});
         return model;
       },
       {"vt 0.250000 0.250000", "g default_material", "f 3/3/3 2/2/2 1/1/1"},
       {}},
      {"texture numbers after a mesh without uvs",
       [] {
         Model model;
         // This mesh writes no vt lines, so the second mesh's texture numbers start at 1. Its
         // vertex 6 pairs with vt 3 (6 - 3), and vertex 9 pairs with vt 6.
         model.meshes.push_back(strip_mesh(1, {}));
         model.meshes.push_back(strip_mesh(2, {.uv_layers = 1}));
         return model;
       },
       {"f 3//3 2//2 1//1", "f 6/3/6 5/2/5 4/1/4", "f 9/6/9 8/5/8 7/4/7"},
       {}},
      {"V//V after a mesh with uvs",
       [] {
         Model model;
         // Six vertices with vt 1 to 6. The next mesh has positions 7 to 9 but no uvs (9//9). The
         // third mesh then takes positions 10 to 12 with vt 7 to 9 (12/9/12).
         model.meshes.push_back(strip_mesh(2, {.uv_layers = 1}));
         model.meshes.push_back(strip_mesh(1, {}));
         model.meshes.push_back(strip_mesh(1, {.uv_layers = 1}));
         return model;
       },
       {"f 9//9 8//8 7//7", "f 12/9/12 11/8/11 10/7/10"},
       {}},
      {"textures without key or layer get no line",
       [] {
         Model model;
         Material material("m", "m");
         // This texture has neither a texture_key nor a layer_reference, so it gets no MTL line.
         // The normal map is written because of its layer_reference alone.
         material.insert_texture({.file_name = "none.png", .usage = MaterialTextureUsage::Albedo});
         material.insert_texture(
             {.file_name = "vt/n.png", .layer_reference = "page 3", .usage = MaterialTextureUsage::Normal});
         material.insert_texture({.file_name = "s.png", .texture_key = 9, .usage = MaterialTextureUsage::Specular});
         material.insert_texture({.file_name = "m.png", .texture_key = 8, .usage = MaterialTextureUsage::Metalness});
         // The expected MTL lists map_Ks, norm, map_Pm in that order, which is not the order the
         // textures were inserted.
         model.materials.push_back(material);
         // Both meshes have no faces, yet "g m" and "usemtl m" are still expected.
         model.meshes.push_back(strip_mesh(0, {}));
         model.meshes[0].material_index = 0;
         model.meshes.push_back(strip_mesh(0, {}));
         model.meshes[1].material_index = 0;
         return model;
       },
       {"g m", "usemtl m"},
       {"newmtl m", "illium 4", "Kd 0.00 0.00 0.00", "Ka 0.00 0.00 0.00", "Ks 0.50 0.50 0.50", "map_Ks s.png",
        "norm vt/n.png", "map_Pm m.png"}},
  };
  // Every case writes over the same door files, so each check reads only that case's output.
  for (const auto& c : cases) {
    const auto obj = write(c.model(), ModelFileType::Obj, "obj");
    for (const auto& line : c.obj) EXPECT_TRUE(has_line(obj, line)) << c.name << ": " << line;
    if (!c.mtl.empty()) {
      EXPECT_EQ(read_lines(dir_ / "door.mtl"), c.mtl) << c.name;
    }
  }
}

TEST_F(TextWritersTest, ObjOfAnEmptyModel) {
  Model model;
  // The model has no meshes, so the OBJ is only its header and mtllib line. The MTL still holds
  // both materials: 2 × 5 lines = 10.
  model.materials = {Material("a", "a"), Material("b", "b")};
  const std::vector<std::string> expected = {
      "# Exported by RavlinLib", "# Please credit Halvgrim for use of this asset!", "", "mtllib door.mtl", ""};
  EXPECT_EQ(write(model, ModelFileType::Obj, "obj"), expected);
  EXPECT_EQ(read_lines(dir_ / "door.mtl").size(), 10u);
}

TEST_F(TextWritersTest, SmdOfTheSmallModel) {
  // The root bone keeps its name and the unnamed bone 1 is written as ravlin_bone_1. Each vertex
  // line holds the parent bone 0, the position, the normal, the uv with V written as 1 - v, then a
  // link count followed by bone/weight pairs. The mesh without uvs writes 0.000000 1.000000 for
  // every vertex.
  const std::vector<std::string> expected = {
      "version 1",
      "// Exported by RavlinLib",
      "// Please credit Halvgrim for use of this asset!",
      "nodes",
      "0 \"root\" -1",
      "1 \"ravlin_bone_1\" 0",
      "end",
      "skeleton",
      "time 0",
      "0 1.000000 2.000000 3.000000 0.000000 -0.000000 0.000000",
      "1 0.000000 1.000000 0.000000 0.000000 -0.000000 0.000000",
      "end",
      "triangles",
      "door_mat",
      "0 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 1 1 1.000000",
      "0 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 1.000000 1.000000 2 0 0.750000 1 0.250000",
      "0 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 1.000000 1 0 1.000000",
      "end",
      "triangles",
      "default_material",
      "0 2.000000 0.000000 1.500000 0.000000 -1.000000 0.000000 0.000000 1.000000 1 1 1.000000",
      "0 3.000000 0.000000 0.000000 0.000000 -1.000000 0.000000 0.000000 1.000000 1 1 1.000000",
      "0 2.000000 0.000000 0.000000 0.000000 -1.000000 0.000000 0.000000 1.000000 1 1 1.000000",
      "end",
  };
  EXPECT_EQ(write(small_model(), ModelFileType::Smd, "smd"), expected);
}

// Each case fills the weight slots of vertex 0 on a six-bone chain and checks the end of that
// vertex's line.
TEST_F(TextWritersTest, SmdWeightParts) {
  const struct {
    // Two slots naming bone 3 become one link of 0.25 + 0.5 = 0.75. In the second case, the three
    // default slots and bone 5 become two links, with bone 0 listed first at weight 0. With no
    // slots the count is 0 and no pairs follow the uv.
    std::vector<VertexWeight> slots;
    const char* part;  // the end of the vertex line
  } cases[] = {
      {{{3, 0.25f}, {3, 0.5f}}, " 1 3 0.750000"},
      {{{5, 1.0f}, {}, {}, {}}, " 2 0 0.000000 5 1.000000"},
      {{}, " 0.000000 1.000000 0"},
  };
  for (const auto& c : cases) {
    Model model = with_bones(6);
    Mesh mesh = weighted_vertex(c.slots);
    // Two more zeroed vertices let the face (0, 1, 2) refer to three valid vertices.
    mesh.vertices.push_zeroed();
    mesh.vertices.push_zeroed();
    mesh.faces = {{0, 1, 2}};
    model.meshes.push_back(std::move(mesh));
    const auto lines = write(model, ModelFileType::Smd, "smd");
    // Corners c, b, a: the last vertex line is vertex 0's.
    ASSERT_GE(lines.size(), 3u);
    // The last line is "end", so the line before it is the final corner, which is vertex 0.
    const std::string& line = lines[lines.size() - 2];
    EXPECT_TRUE(line.ends_with(c.part)) << line;
  }
}

TEST_F(TextWritersTest, XnaLaraWeightsAndColours) {
  // Each vertex keeps four bone/weight places, filled by weight and scaled to sum to 1. In case
  // two, bone 1 (0.1) is dropped, and the rest are divided by 0.9: 0.3 / 0.9 = 0.333333 and 0.15 /
  // 0.9 = 0.166667. All-zero slots stay zero.
  const struct {
    std::vector<VertexWeight> slots;
    const char* bones;
    const char* weights;
  } cases[] = {
      {{{7, 0.5f}}, "7 0 0 0", "1.000000 0.000000 0.000000 0.000000"},
      {{{1, 0.1f}, {2, 0.3f}, {3, 0.2f}, {4, 0.25f}, {5, 0.15f}}, "2 4 3 5", "0.333333 0.277778 0.222222 0.166667"},
      {{{4, 0.5f}, {2, 0.5f}}, "4 2 0 0", "0.500000 0.500000 0.000000 0.000000"},
      {{{}, {}, {}}, "0 0 0 0", "0.000000 0.000000 0.000000 0.000000"},
      // Slots naming one bone are summed first; freed places stay bone 0, weight 0.
      {{{3, 0.25f}, {5, 0.3f}, {3, 0.5f}}, "3 5 0 0", "0.714286 0.285714 0.000000 0.000000"},
      {{{1, 0.3f}, {2, 0.4f}, {1, 0.3f}}, "1 2 0 0", "0.600000 0.400000 0.000000 0.000000"},
      // Bones 1 and 2 tie at 0.2: bone 1's first slot comes first.
      {{{1, 0.1f}, {2, 0.2f}, {1, 0.1f}, {3, 0.3f}, {4, 0.25f}, {5, 0.05f}},
       "3 4 1 2",
       "0.315789 0.263158 0.210526 0.210526"},
  };
  // Summing comes before choosing. In the bone 3/5 case, 0.75 and 0.3 are divided by 1.05, giving
  // 0.714286 and 0.285714. In the tie case, the kept weights sum to 0.95, so 0.3 becomes 0.315789.
  for (const auto& c : cases) {
    // Eight bones, so every bone index up to 7 used by the cases exists.
    Model model = with_bones(8);
    model.meshes.push_back(weighted_vertex(c.slots));
    // The mesh has no faces, so the file ends with the bone line, the weight line and a face count
    // of 0.
    const auto lines = write(model, ModelFileType::XnaLara, "mesh.ascii");
    // ..., bone line, weight line, face count 0.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], c.bones);
    EXPECT_EQ(lines[lines.size() - 2], c.weights);
  }

  Model model;
  Mesh mesh;
  // One colour layer and no weight slots.
  mesh.vertices = VertexBuffer({.colour_layers = 1});
  mesh.vertices.push_zeroed();
  mesh.vertices.set_colour(0, 0, {255, 128, 0, 64});
  model.meshes.push_back(std::move(mesh));
  // The colour is written as its four stored 0-255 components, in the order they were set.
  EXPECT_TRUE(has_line(write(model, ModelFileType::XnaLara, "mesh.ascii"), "255 128 0 64"));
  // Without bones: the one root bone.
  EXPECT_EQ(write(Model{}, ModelFileType::XnaLara, "mesh.ascii"),
            (std::vector<std::string>{"1", "ravlin_bone_0", "-1", "0.000000 0.000000 0.000000", "0"}));
}

// The files as tests/tools/xna_lara_check.py and xmodel_check.py read them:
// a model without bones gets one root bone that holds every vertex, and an
// XNALara vertex never names one bone in two slots. The weight an XNALara
// reader keeps per bone is summed over the vertices by hand.
TEST_F(TextWritersTest, ReadersSeeEveryBoneReferenced) {
  // The check scripts run under python3. A missing interpreter fails the test rather than skipping
  // it.
  ASSERT_TRUE(testkit::tool_available("python3"));
  Model two_slots = with_bones(3);
  Mesh mesh;
  // Three slots per vertex, each vertex filled by hand from the lists below.
  mesh.vertices = VertexBuffer({.maximum_influence = 3});
  // Per vertex, the sums are bone 1 0.6 and bone 2 0.4, then bone 2 0.75 and bone 0 0.25. Totalled
  // over both vertices, this gives the expected 0.25, 0.6 and 1.15.
  for (const auto& slots : {std::vector<VertexWeight>{{1, 0.3f}, {2, 0.4f}, {1, 0.3f}},
                            std::vector<VertexWeight>{{2, 0.5f}, {2, 0.25f}, {0, 0.25f}}}) {
    // push_zeroed returns the index of the vertex it appended, which set_weight then uses.
    const std::size_t v = mesh.vertices.push_zeroed();
    for (std::uint32_t j = 0; j < 3; ++j) mesh.vertices.set_weight(v, j, slots[j]);
  }
  two_slots.meshes = {mesh};
  const struct {
    const char* name;
    Model model;
    ModelFileType type;
    const char* script;
    const char* extension;
    std::vector<std::string> lines;
  } cases[] = {
      {"cube", testkit::textmodels::boneless_cube(), ModelFileType::XnaLara, XNA_LARA_CHECK_SCRIPT, "mesh.ascii",
       {"bones 1", "mesh RavlinMesh0: 8 vertices, 12 faces"}},
      {"cube with slots", testkit::textmodels::boneless_cube(2), ModelFileType::XnaLara, XNA_LARA_CHECK_SCRIPT,
       "mesh.ascii", {"bones 1", "mesh RavlinMesh0: 8 vertices, 12 faces", "bone 0 weight 8.000000"}},
      {"slots naming one bone", two_slots, ModelFileType::XnaLara, XNA_LARA_CHECK_SCRIPT, "mesh.ascii",
       {"bones 3", "bone 0 weight 0.250000", "bone 1 weight 0.600000", "bone 2 weight 1.150000"}},
      {"cube", testkit::textmodels::boneless_cube(), ModelFileType::XModel, XMODEL_CHECK_SCRIPT, "xmodel_export",
       {"bones 1", "vertices 8", "faces 12", "object 0: 8 vertices"}},
      {"cube with slots", testkit::textmodels::boneless_cube(2), ModelFileType::XModel, XMODEL_CHECK_SCRIPT,
       "xmodel_export", {"bones 1", "vertices 8", "object 0: 8 vertices"}},
  };
  // Each case writes its own format, runs its script on the file, and splits what the script
  // printed into lines. Each listed line only has to appear somewhere in that output.
  for (const auto& c : cases) {
    ASSERT_TRUE(write_model(dir_ / "door", c.model, c.type)) << c.name;
    // The script path and the file path are passed to python3 as two separate arguments.
    const auto run = testkit::run_tool("python3", {c.script, (dir_ / (std::string("door.") + c.extension)).string()});
    EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.output;
    std::vector<std::string> printed;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) printed.push_back(line);
    for (const auto& line : c.lines) EXPECT_TRUE(has_line(printed, line)) << c.name << ": " << line << "\n" << run.output;
  }

  // The root bone as each format writes a bone, and the slots of a model
  // without bones read as the root bone's.
  const Model cube = testkit::textmodels::boneless_cube(2);
  // The SMD writes the root bone at the origin with zero angles. Each vertex gets one link to bone
  // 0 with weight 1.
  const auto smd = write(cube, ModelFileType::Smd, "smd");
  EXPECT_TRUE(has_line(smd, "0 \"ravlin_bone_0\" -1"));
  EXPECT_TRUE(has_line(smd, "0 0.000000 0.000000 0.000000 0.000000 -0.000000 0.000000"));
  EXPECT_TRUE(has_line(smd, "0 0.000000 0.000000 0.000000 -0.500000 -0.500000 -0.500000 0.000000 1.000000 1 0 1.000000"));
  // The XModel writes one bone with no parent, a zero offset, unit scale and an identity X axis,
  // and each vertex weights bone 0 at 1.
  const auto xmodel = write(cube, ModelFileType::XModel, "xmodel_export");
  for (const char* line : {"NUMBONES 1", "BONE 0 -1 \"ravlin_bone_0\"", "OFFSET 0.000000, 0.000000, 0.000000",
                           "SCALE 1.000000, 1.000000, 1.000000", "X 1.000000, 0.000000, 0.000000", "BONE 0 1.000000"}) {
    EXPECT_TRUE(has_line(xmodel, line)) << line;
  }
  const auto xna = write(cube, ModelFileType::XnaLara, "mesh.ascii");
  // The XNALara weight line puts all of the weight on the first of the four places.
  EXPECT_TRUE(has_line(xna, "1.000000 0.000000 0.000000 0.000000"));
}

TEST_F(TextWritersTest, XModelCases) {
  // Builds a material "m" whose diffuse texture has key 1, so the texture path is what decides the
  // MATERIAL line.
  const auto material = [](std::string file_name) {
    Material m("m", "m");
    m.insert_texture({.file_name = std::move(file_name), .texture_key = 1, .usage = MaterialTextureUsage::Diffuse});
    return m;
  };
  const struct {
    const char* name;
    std::function<Model()> model;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"65,535 vertices",
       [] {
         Model model;
         model.meshes.push_back(strip_mesh(0, {}));
         // 65,535 vertices still use the 16-bit NUMVERTS and VERT lines, with the last index being
         // 65534.
         for (int v = 0; v < 65535; ++v) model.meshes[0].vertices.push_zeroed();
         return model;
       },
       {"NUMVERTS 65535", "VERT 65534"},
       {"NUMVERTS32 65535"}},
      {"70,000 vertices",
       [] {
         Model model;
         model.meshes.push_back(strip_mesh(1, {}));
         // The loop starts at 3 because strip_mesh(1) already holds three vertices, making 70,000
         // in all. Past 65,535, every vertex line uses VERT32, including index 2.
         for (int v = 3; v < 70000; ++v) model.meshes[0].vertices.push_zeroed();
         return model;
       },
       {"NUMVERTS32 70000", "VERT32 69999", "VERT32 2"},
       {"VERT 2", "VERT 0"}},
      {"mesh 255 against mesh 256",
       [] {
         Model model;
         // Object 255 is still written with TRI, and object 256 switches to TRI16. No mesh has a
         // material, so default_material is written as material 0.
         for (int m = 0; m < 257; ++m) model.meshes.push_back(strip_mesh(1, {}));
         return model;
       },
       {"TRI 255 0 0 0", "TRI16 256 0 0 0", "NUMOBJECTS 257", "OBJECT 256 \"RavlinMesh_256\"",
        "MATERIAL 0 \"default_material\" \"Phong\" \"\""},
       {"TRI16 255 0 0 0"}},
      {"corners c, a, b numbered across meshes",
       [] {
         Model model;
         model.meshes.push_back(strip_mesh(0, {}));
         // The first mesh has ten vertices and no faces. The one face belongs to object 1, and its
         // vertices are numbered from 10.
         for (int v = 0; v < 10; ++v) model.meshes[0].vertices.push_zeroed();
         model.meshes.push_back(strip_mesh(1, {}));
         return model;
       },
       {"NUMFACES 1", "TRI 1 0 0 0"},
       {}},
      {"122-byte texture path",
       [material] {
         Model model;
         // A 121-byte path is written after "color:". At 122 bytes the path field is left empty,
         // but the material is still listed.
         model.materials = {material(std::string(121, 'a')), material(std::string(122, 'b'))};
         return model;
       },
       {"MATERIAL 0 \"m\" \"Phong\" \"color:" + std::string(121, 'a') + "\"", "MATERIAL 1 \"m\" \"Phong\" \"\"",
        "NUMMATERIALS 2"},
       {}},
      {"default material only when a mesh without material has faces",
       [material] {
         Model model;
         model.materials = {material("a.png")};
         model.meshes.push_back(strip_mesh(1, {}));
         // The mesh without material has no faces, so no default_material is added and
         // NUMMATERIALS stays 1.
         model.meshes[0].material_index = 0;
         model.meshes.push_back(strip_mesh(0, {}));
         return model;
       },
       {"NUMMATERIALS 1", "TRI 0 0 0 0", "UV 1 0.000000 0.000000"},
       {"MATERIAL 1 \"default_material\" \"Phong\" \"\""}},
  };
  for (const auto& c : cases) {
    const auto lines = write(c.model(), ModelFileType::XModel, "xmodel_export");
    for (const auto& line : c.present) EXPECT_TRUE(has_line(lines, line)) << c.name << ": " << line;
    for (const auto& line : c.absent) EXPECT_FALSE(has_line(lines, line)) << c.name << ": " << line;
  }

  // The face (0, 1, 2) of the second mesh after 10 vertices: corners 12, 10, 11.
  Model model;
  model.meshes.push_back(strip_mesh(0, {}));
  for (int v = 0; v < 10; ++v) model.meshes[0].vertices.push_zeroed();
  model.meshes.push_back(strip_mesh(1, {}));
  const auto lines = write(model, ModelFileType::XModel, "xmodel_export");
  // The face (0, 1, 2) is written as corners 2, 0, 1, so with the offset of 10 they appear as 12,
  // 10, 11.
  const auto tri = std::find(lines.begin(), lines.end(), "TRI 1 0 0 0");
  // Each corner takes four lines starting with its VERT line, so twelve lines must follow the TRI
  // line for tri[1], tri[5] and tri[9] to exist.
  ASSERT_LE(tri + 13, lines.end());
  EXPECT_EQ(tri[1], "VERT 12");
  EXPECT_EQ(tri[5], "VERT 10");
  EXPECT_EQ(tri[9], "VERT 11");
}

TEST_F(TextWritersTest, ByteExactFilesOfTheSmallModel) {
  const Model model = small_model();
  ASSERT_TRUE(write_model(dir_ / "small", model, ModelFileType::XModel));
  ASSERT_TRUE(write_model(dir_ / "small", model, ModelFileType::XnaLara));
  // The XModel and XNALara files of the small model must match the stored reference files byte for
  // byte.
  EXPECT_EQ(read_text(dir_ / "small.xmodel_export"), read_text(data_file("small_model.xmodel_export")));
  EXPECT_EQ(read_text(dir_ / "small.mesh.ascii"), read_text(data_file("small_model.mesh.ascii")));
}

// Lists only the direct entries of the directory, by file name, so a test can compare the exact
// set of files written.
std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

TEST_F(TextWritersTest, DispatchNamesEveryFileAfterTheStem) {
  const Model model = small_model();
  // All four formats share the stem "door". Each one appends its own extension, and the OBJ also
  // writes door.mtl.
  for (ModelFileType type : {ModelFileType::Obj, ModelFileType::Smd, ModelFileType::XnaLara, ModelFileType::XModel}) {
    ASSERT_TRUE(write_model(dir_ / "door", model, type));
  }
  EXPECT_EQ(files_in(dir_.path()),
            (std::set<std::string>{"door.obj", "door.mtl", "door.smd", "door.mesh.ascii", "door.xmodel_export"}));
}

TEST_F(TextWritersTest, InvalidModelWritesNoFile) {
  Model model = small_model();
  // Mesh 1 has three vertices, so index 3 is out of range. The error names mesh 1 and vertex 3.
  model.meshes[1].faces.push_back({0, 1, 3});  // 3 = the vertex count
  // The casts cover the seven types 0 to 6. Each one must refuse the model with the same error.
  for (int type = 0; type <= 6; ++type) {
    auto written = write_model(dir_ / "door", model, static_cast<ModelFileType>(type));
    ASSERT_FALSE(written) << type;
    EXPECT_EQ(written.error().kind, ModelWriteErrorKind::InvalidModel) << type;
    EXPECT_EQ(written.error().model, (ModelError{ModelErrorKind::FaceVertexOutOfRange, 1, 3})) << type;
  }
  // Calling a writer directly checks the model too.
  EXPECT_FALSE(write_model_obj(dir_ / "door", model));
  EXPECT_FALSE(write_model_smd(dir_ / "door", model));
  EXPECT_FALSE(write_model_xna_lara(dir_ / "door", model));
  EXPECT_FALSE(write_model_xmodel(dir_ / "door", model));
  // Not one of the refusals, through write_model or directly, left a file in the directory.
  EXPECT_TRUE(files_in(dir_.path()).empty());
}

// No writer puts NaN or inf into a file: a number it would write that is
// not finite, as held or as worked out from the model, refuses the model.
// A number that only other formats carry refuses only those: the writer
// that leaves it out writes its files, and they hold no NaN or inf.
TEST_F(TextWritersTest, NonFiniteNumbersRefuseOnlyTheFormatsThatWriteThem) {
  // In refused, character i stands for type i, and 'x' means that format must refuse the model.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Types 0 to 6: OBJ, SMD, XNALara, XModel, tesk, Maya, FBX; "x" refuses.
  const struct {
    const char* name;
    std::function<void(Model&)> change;
    ModelError error;
    const char* refused;
  } cases[] = {
      {"position", [](Model& m) { m.meshes[1].vertices.set_position(2, {0, nan, 0}); },
       {ModelErrorKind::NonFiniteVertex, 1, 2}, "xxxxxxx"},
      // OBJ and SMD write uv layer 0 only.
      {"second uv layer", [](Model& m) { m.meshes[0].vertices.set_uv(1, 1, {inf, 0}); },
       {ModelErrorKind::NonFiniteVertex, 0, 1}, "..xxxxx"},
      {"first uv layer", [](Model& m) { m.meshes[0].vertices.set_uv(1, 0, {0, -inf}); },
       {ModelErrorKind::NonFiniteVertex, 0, 1}, "xxxxxxx"},
      // Each slot is finite; their sum (the weight of bone 1) is not. OBJ writes no weights.
      {"weights summed", [](Model& m) {
         // Each slot holds 3e38, just under the float maximum of about 3.4e38. Their sum for bone
         // 1, 6e38, overflows to inf.
         m.meshes[0].vertices.set_weight(0, 0, {1, 3e38f});
         m.meshes[0].vertices.set_weight(0, 1, {1, 3e38f});
       },
       {ModelErrorKind::NonFiniteVertex, 0, 0}, ".xxxxxx"},
      // World positions: XNALara, XModel, tesk and the FBX bind matrices.
      {"bone world position", [](Model& m) { m.skeleton.bones[1].world_position.x = -inf; },
       {ModelErrorKind::NonFiniteBone, 1}, "..xxx.x"},
      // Local positions: SMD, tesk, Maya and FBX.
      {"bone local position", [](Model& m) { m.skeleton.bones[1].local_position.z = nan; },
       {ModelErrorKind::NonFiniteBone, 1}, ".x..xxx"},
      // Squared length 1e-40 (a subnormal): 2 / n overflows in every rotation
      // matrix. Local rotations: SMD, tesk, Maya and FBX as angles.
      {"bone local rotation", [](Model& m) { m.skeleton.bones[0].local_rotation = {1e-20f, 0, 0, 0}; },
       {ModelErrorKind::NonFiniteBone, 0}, ".x..xxx"},
      // World rotations: XModel's axes, tesk and the FBX bind matrices.
      {"bone world rotation", [](Model& m) { m.skeleton.bones[0].world_rotation = {1e-20f, 0, 0, 0}; },
       {ModelErrorKind::NonFiniteBone, 0}, "...xx.x"},
      // World scales: tesk and the FBX bind matrices.
      {"bone world scale", [](Model& m) { m.skeleton.bones[1].world_scale.y = inf; },
       {ModelErrorKind::NonFiniteBone, 1}, "....x.x"},
      // Local scales: XModel, tesk, Maya and FBX.
      {"bone local scale", [](Model& m) { m.skeleton.bones[1].local_scale.y = nan; },
       {ModelErrorKind::NonFiniteBone, 1}, "...xxxx"},
      // Only the tesk file holds blend shapes, hairs, IK handles, constraints and values.
      {"blend shape", [](Model& m) { m.meshes[0].blend_shapes.push_back({"smile", {{1, {0, 0, inf}}}, 1.0f}); },
       {ModelErrorKind::NonFiniteBlendShape, 0, 0}, "....x.."},
      {"blend shape scale", [](Model& m) { m.meshes[1].blend_shapes.push_back({"blink", {{1, {0, 0, 1}}}, nan}); },
       {ModelErrorKind::NonFiniteBlendShape, 1, 0}, "....x.."},
      {"hair", [](Model& m) { m.hairs.push_back({std::nullopt, std::nullopt, {1}, {{0, 0, 0}, {inf, 0, 0}}}); },
       {ModelErrorKind::NonFiniteHair, 0, 1}, "....x.."},
      {"IK target", [](Model& m) { m.skeleton.ik_handles.push_back({.end_bone = 1, .target_offset = Vec3{nan, 0, 0}}); },
       {ModelErrorKind::NonFiniteIkHandle, 0}, "....x.."},
      {"constraint", [](Model& m) { m.skeleton.constraints.push_back({.target_bone = 1, .weight = nan}); },
       {ModelErrorKind::NonFiniteConstraint, 0}, "....x.."},
      {"material colour", [](Model& m) { m.materials[1].values.push_back({.value = LinearColour{{1, inf, 0, 1}}}); },
       {ModelErrorKind::NonFiniteMaterialValue, 1, 0}, "....x.."},
  };
  // Indexed by type. Used only to find the file of a format that accepted the model.
  const char* extensions[7] = {"obj", "smd", "mesh.ascii", "xmodel_export", "tesk", "ma", "fbx"};
  for (const auto& c : cases) {
    Model model = small_model();
    c.change(model);
    for (int type = 0; type <= 6; ++type) {
      // Each case and type gets its own folder, so files_in sees only that one write.
      const auto folder = dir_ / (std::string(c.name) + " " + std::to_string(type));
      std::filesystem::create_directories(folder);
      auto written = write_model(folder / "door", model, static_cast<ModelFileType>(type));
      // A refusal must report the case's error and leave the folder empty, with no partial file.
      if (c.refused[type] == 'x') {
        ASSERT_FALSE(written) << c.name << " " << type;
        EXPECT_EQ(written.error().model, c.error) << c.name << " " << type << ": " << describe(written.error());
        EXPECT_TRUE(files_in(folder).empty()) << c.name << " " << type;
        continue;
      }
      ASSERT_TRUE(written) << c.name << " " << type << ": " << describe(written.error());
      const auto file = folder / (std::string("door.") + extensions[type]);
      ASSERT_TRUE(std::filesystem::is_regular_file(file)) << c.name << " " << type;
      // The FBX file is binary, so it is not searched for NaN or inf text.
      if (type == 6) continue;  // binary
      const std::string text = read_text(file);
      EXPECT_EQ(text.find("NaN"), std::string::npos) << c.name << " " << type;
      EXPECT_EQ(text.find("inf"), std::string::npos) << c.name << " " << type;
    }
  }
  Model model = small_model();
  // The SMD writes normals, so a NaN normal refuses it. The message below names mesh 1 and vertex
  // 0.
  model.meshes[1].vertices.set_normal(0, {nan, 0, 0});
  EXPECT_EQ(describe(write_model_smd(dir_ / "door", model).error()),
            "invalid model: mesh 1 has vertex 0 with a number that is not finite");
}

TEST_F(TextWritersTest, PathWithoutFileName) {
  for (int type = 0; type <= 6; ++type) {
    // Appending an empty element leaves a path that ends in a separator with an empty file name,
    // and every type reports NoFileName for it.
    auto written = write_model(dir_.path() / "", small_model(), static_cast<ModelFileType>(type));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, ModelWriteErrorKind::NoFileName);
  }
}

#ifdef __linux__
// A file-size limit (in a child process) makes the final flush of each
// small file fail: the error is reported and no file is left.
TEST_F(TextWritersTest, FailedFinalFlushIsAnError) {
  // Each of these types writes a text file larger than the 16-byte limit.
  const ModelFileType types[] = {ModelFileType::Obj, ModelFileType::Smd, ModelFileType::XnaLara,
                                 ModelFileType::XModel, ModelFileType::Maya};
  for (ModelFileType type : types) {
    const auto folder = dir_ / ("limit" + std::to_string(static_cast<int>(type)));
    std::filesystem::create_directory(folder);
    // The limit is set in a child process, so it never applies to the test process itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // SIGXFSZ is ignored so that going over the size limit makes the write fail with an error
      // instead of killing the child.
      std::signal(SIGXFSZ, SIG_IGN);
      // 16 bytes as both the soft and the hard limit.
      const rlimit limit{16, 16};
      // If the limit cannot be set, exit code 10 makes the parent's check fail.
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(10);
      auto written = write_model(folder / "door", small_model(), type);
      int code = 0;
      if (written) {
        code = 1;
      } else if (written.error().kind != ModelWriteErrorKind::Io || written.error().io != std::errc::file_too_large) {
        code = 2;
      } else if (!std::filesystem::is_empty(folder)) {
        code = 3;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal fails here, before its exit code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << static_cast<int>(type) << " 1: success, 2: wrong error, 3: a file remains";
  }
}
#endif

// A target that is a device (here through a link) is refused; the device
// itself is never replaced.
TEST_F(TextWritersTest, DeviceTargetIsRefused) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The target door file name becomes full.smd, which is a link to the character device.
  std::filesystem::create_symlink("/dev/full", dir_ / "full.smd");
  auto written = write_model(dir_ / "full", small_model(), ModelFileType::Smd);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ModelWriteErrorKind::Io);
  EXPECT_EQ(written.error().io, std::errc::invalid_argument);
  // The link is still a link afterwards, so the writer did not replace it with a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "full.smd"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

TEST_F(TextWritersTest, CreationFailureIsAnError) {
  // The stem's parent directory does not exist, so the file cannot be created and the error
  // reports no_such_file_or_directory.
  auto written = write_model(dir_ / "missing" / "door", small_model(), ModelFileType::Smd);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ModelWriteErrorKind::Io);
  EXPECT_EQ(written.error().io, std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace ravlin::model
