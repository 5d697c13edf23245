// The Maya ASCII scene and the MEL bind script. Every scene and script the
// tests write also goes through tests/tools/ma_check.py, a structural
// checker written from the file syntax, with the model's own f32 values as
// the expected numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ravlin/model/model_writer.hpp"
#include "ravlin/model/text_model_conventions.hpp"
#include "ravlin/utils/xxh3.hpp"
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

// The checker runs under this absolute interpreter path.
constexpr const char* kPython = "/usr/bin/python3";
// The mesh name hash of the stem "door": the low 32 bits of XXH3-64 ("door") = 4fce7f772e705d51.
constexpr const char* kDoorMesh = "RavlinMesh_2e705d51_";

// The expected values for the checker: node -> attribute -> f32 bits.
using Expectation = std::map<std::string, std::map<std::string, std::vector<float>>>;

// Appends x, y and z in that order.
void add_vec3(std::vector<float>& values, Vec3 v) { values.insert(values.end(), {v.x, v.y, v.z}); }

// Worked out from the model's records, value by value.
Expectation expected_values(const Model& model, const std::string& hash_prefix,
                            const std::map<std::size_t, std::string>& joint_names) {
  // Keys are Maya node names, then attribute names; std::map sorts both, so the JSON is written in
  // sorted order.
  Expectation expect;
  for (std::size_t i = 0; i < model.meshes.size(); ++i) {
    const Mesh& mesh = model.meshes[i];
    const VertexBuffer& vb = mesh.vertices;
    // Only meshes with both vertices and faces get a shape entry, named MeshShape_ plus the mesh
    // index.
    if (vb.len() > 0 && !mesh.faces.empty()) {
      auto& shape = expect["MeshShape_" + std::to_string(i)];
      for (std::size_t v = 0; v < vb.len(); ++v) add_vec3(shape[".vt"], vb.position(v));
      for (std::uint32_t k = 0; k < vb.uv_layer_count(); ++k) {
        auto& uvs = shape[".uvst[" + std::to_string(k) + "].uvsp"];
        // V is flipped: uv (0.25, 0.75) becomes 0.25 0.25.
        for (std::size_t v = 0; v < vb.len(); ++v) uvs.insert(uvs.end(), {vb.uv(v, k).x, 1.0f - vb.uv(v, k).y});
      }
      for (const Face& face : mesh.faces) {
        // Per-corner normals and colours are listed in c, b, a order, the reverse of the face's
        // own order.
        for (std::uint32_t corner : {face.c, face.b, face.a}) {
          add_vec3(shape[".n"], vb.normal(corner));
          for (std::uint32_t j = 0; j < vb.colour_layer_count(); ++j) {
            const Rgba8 c = vb.colour(corner, j);
            auto& colours = shape[".clst[" + std::to_string(j) + "].clsp"];
            // Each byte maps to the range 0 to 1, so 255 becomes 1.0 and 0 becomes 0.
            for (int byte : {c.r, c.g, c.b, c.a}) colours.push_back(static_cast<float>(byte) / 255.0f);
          }
        }
      }
    }
    // Skin weights are expected only when the skeleton has bones; the joint entries below do not
    // depend on this.
    if (model.skeleton.bones.empty()) continue;
    // Influences in first-seen order; a row per vertex.
    std::vector<std::uint16_t> influences;
    for (std::size_t v = 0; v < vb.len(); ++v) {
      for (std::uint32_t s = 0; s < vb.maximum_influence(); ++s) {
        const auto bone = vb.weight(v, s).bone;
        // Every slot counts, even one with weight 0, and the first-seen order of bones sets the
        // order of the matrix columns.
        if (std::find(influences.begin(), influences.end(), bone) == influences.end()) influences.push_back(bone);
      }
    }
    // A mesh with fewer than two distinct bones gets no weight matrix; in BindScript the
    // single-bone mesh writes no $WM line.
    if (influences.size() < 2) continue;
    // The matrix is checked on the mesh's transform node, named with the hash prefix and the mesh
    // index.
    auto& matrix = expect[hash_prefix + std::to_string(i)]["matrix"];
    for (std::size_t v = 0; v < vb.len(); ++v) {
      for (std::uint16_t bone : influences) {
        float sum = 0.0f;
        for (std::uint32_t s = 0; s < vb.maximum_influence(); ++s) {
          // Slots that repeat a bone add up: in BindScript vertex 2 has bone 1 at 0.25 and 0.75,
          // so its row is 1 for bone 1 and 0 for bone 2.
          if (vb.weight(v, s).bone == bone) sum = sum + vb.weight(v, s).value;
        }
        matrix.push_back(sum);
      }
    }
  }
  // Joint entries come only from the names the test passes, mapping a bone index to its Maya node
  // name.
  for (const auto& [index, name] : joint_names) {
    const Bone& bone = model.skeleton.bones[index];
    auto& joint = expect[name];
    add_vec3(joint[".t"], bone.local_position);
    const Vec3 angles = bone_euler_angles(bone.local_rotation);
    // Radians become degrees through multiplication by 180/pi rounded to f32, in f32 arithmetic.
    add_vec3(joint[".r"], {angles.x * 57.2957802f, angles.y * 57.2957802f, angles.z * 57.2957802f});
    add_vec3(joint[".scale"], bone.local_scale);
  }
  return expect;
}

// Writes a JSON object of node to attribute to an array of strings, with names written unescaped
// and each float as its eight hex digit IEEE bit pattern, so 1.0f is "3f800000" and the checker
// compares exact bits.
void write_expectation(const std::filesystem::path& path, const Expectation& expect) {
  std::ofstream out(path);
  out << "{";
  bool first_node = true;
  for (const auto& [node, attributes] : expect) {
    out << (first_node ? "" : ",") << "\"" << node << "\":{";
    first_node = false;
    bool first_attribute = true;
    for (const auto& [attribute, values] : attributes) {
      out << (first_attribute ? "" : ",") << "\"" << attribute << "\":[";
      first_attribute = false;
      for (std::size_t i = 0; i < values.size(); ++i) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", std::bit_cast<std::uint32_t>(values[i]));
        out << (i ? "," : "") << "\"" << hex << "\"";
      }
      out << "]";
    }
    out << "}";
  }
  out << "}";
}

// Each test gets its own temporary directory; write() and check() put every file there, and each
// check overwrites expect.json.
class MayaWriterTest : public ::testing::Test {
 protected:
  // Writes STEM.ma (and the script), runs the checker on both and returns the scene's lines.
  std::vector<std::string> write(const Model& model, const std::string& stem = "door",
                                 const std::map<std::size_t, std::string>& joint_names = {}) {
    // The path has no extension; the scene is then read from the stem plus ".ma".
    const auto path = dir_ / stem;
    auto written = write_model(path, model, ModelFileType::Maya);
    // The check still runs after a failed write, so a write error also shows as a checker failure.
    EXPECT_TRUE(written) << (written ? "" : describe(written.error()));
    check(path, model, joint_names);
    return read_lines(dir_ / (stem + ".ma"));
  }

  void check(const std::filesystem::path& path, const Model& model,
             const std::map<std::size_t, std::string>& joint_names) {
    // The mesh name prefix is recomputed from the file name in hex from the low 32 bits of
    // XXH3-64, which gives kDoorMesh for "door".
    char hash[16];
    std::snprintf(hash, sizeof hash, "%02x",
                  static_cast<unsigned>(utils::xxh3_64(path.filename().string()) & 0xFFFFFFFFu));
    const std::string hash_prefix = "RavlinMesh_" + std::string(hash) + "_";
    const auto expect = dir_ / "expect.json";
    write_expectation(expect, expected_values(model, hash_prefix, joint_names));
    std::vector<std::string> arguments = {MA_CHECK_SCRIPT, path.string() + ".ma", "--expect", expect.string()};
    // The bind script is passed only for a model with bones, the same condition under which the
    // tests expect the script file to exist.
    if (!model.skeleton.bones.empty()) arguments.insert(arguments.end(), {"--script", path.string() + "_BIND.mel"});
    const auto run = testkit::run_tool(kPython, arguments);
    // On failure the path and the checker's full output are printed.
    EXPECT_EQ(run.exit_code, 0) << path << ":\n" << run.output;
  }

  testkit::TempDir dir_{"maya-writer"};
};

// A count of 0 or 1 gives "0", and any larger count n gives "0:" followed by n - 1.
TEST(MayaIndexRange, Counts) {
  const struct {
    std::uint64_t count;
    const char* text;
  } cases[] = {{0, "0"}, {1, "0"}, {2, "0:1"}, {300, "0:299"}};
  for (const auto& c : cases) EXPECT_EQ(maya_index_range(c.count), c.text);
}

// The scene must begin byte for byte with the preamble from the data directory; after that, each
// listed line is looked for among the scene's lines.
TEST_F(MayaWriterTest, SceneOfTheSmallModel) {
  const Model model = small_model();
  const auto lines = write(model, "door", {{0, "root"}, {1, "ravlin_bone_1"}});
  const std::string preamble = read_text(std::filesystem::path(TEXT_MODEL_DATA_DIR) / "maya_preamble.ma");
  // An empty preamble would make the prefix comparison pass without checking anything.
  ASSERT_FALSE(preamble.empty());
  EXPECT_EQ(read_text(dir_ / "door.ma").substr(0, preamble.size()), preamble);
  const std::string mesh0 = std::string(kDoorMesh) + "0";
  for (const std::string& line : {
           std::string("createNode transform -n \"door\";"),
           "createNode transform -n \"" + mesh0 + "\" -p \"door\";",
           "createNode mesh -n \"MeshShape_0\" -p \"" + mesh0 + "\";",
           std::string("\tsetAttr -s 2 \".uvst\";"),
           std::string("\tsetAttr \".uvst[1].uvsn\" -type \"string\" \"map2\";"),
           // uv (0.25, 0.75) gives 0.25 0.25; 1.0 gives 1.
           std::string("\tsetAttr -s 3 \".uvst[0].uvsp[0:2]\" -type \"float2\" 0 1 1 1 0 0;"),
           std::string("\tsetAttr -s 3 \".uvst[1].uvsp[0:2]\" -type \"float2\" 0.5 0.5 0.25 0.25 0.125 0.5;"),
           std::string("\tsetAttr -s 3 \".clst[0].clsp\";"),
           std::string("\tsetAttr \".vt[0:2]\" 0 0 0 1 0 0 0 1 0;"),
           std::string("\tsetAttr \".ed[0:2]\" 2 1 0 1 0 0 0 2 0;"),
           std::string(
               "\tsetAttr -s 1 \".fc[0]\" -type \"polyFaces\" f 3 0 1 2 mu 0 3 2 1 0 mu 1 3 2 1 0 mc 0 3 0 1 2;"),
           std::string("\tsetAttr \".ftn\" -type \"string\" \"textures/door a.png\";"),
           // Link indices 2 and 3.
           std::string("connectAttr \"door_matSG.msg\" \"lightLinker1.lnk[2].olnk\";"),
           std::string("connectAttr \"glassSG.msg\" \"lightLinker1.slnk[3].solk\";"),
           std::string("connectAttr \"door_matFILE.msg\" \":defaultTextureList1.tx\" -na;"),
           std::string("connectAttr \"glassP2DT.msg\" \":defaultRenderUtilityList1.u\" -na;"),
           std::string("connectAttr \"MeshShape_0.iog\" \"door_matSG.dsm\" -na;"),
           std::string("createNode joint -n \"root\" -p \"Joints\";"),
           std::string("createNode joint -n \"ravlin_bone_1\" -p \"root\";"),
           // Identity rotation: the Y angle is a negative zero.
           std::string("\tsetAttr \".r\" -type \"double3\" 0 -0 0;"),
           std::string("\tsetAttr \".t\" -type \"double3\" 1 2 3;"),
       }) {
    EXPECT_TRUE(has_line(lines, line)) << line;
  }
  // A material without texture: no file node and no file connections.
  for (const char* absent :
       {"createNode file -n \"glassFILE\";", "connectAttr \"glassFILE.msg\" \":defaultTextureList1.tx\" -na;",
        "connectAttr \"glassP2DT.c\" \"glassFILE.c\";"}) {
    EXPECT_FALSE(has_line(lines, absent)) << absent;
  }
  // Mesh 1 has no uv layer: no shading group membership.
  EXPECT_FALSE(has_line(lines, "connectAttr \"MeshShape_1.iog\" \"door_matSG.dsm\" -na;"));
  // The small model has bones, so the bind script exists next to the scene.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "door_BIND.mel"));
}

// Mesh 0 has one vertex and one uv layer but no face, mesh 1 has no faces, and mesh 2 has two
// colour layers.
TEST_F(MayaWriterTest, MeshesWithoutGeometryGetOnlyTheirNodeLines) {
  Model model;
  model.meshes.push_back(strip_mesh(0, {.uv_layers = 1}));
  model.meshes[0].vertices.push_zeroed();  // a vertex, no face
  model.meshes.push_back(strip_mesh(0, {}));
  model.meshes.back().faces.clear();
  model.meshes.push_back(strip_mesh(1, {.colour_layers = 2}));
  const auto lines = write(model);
  const auto first =
      std::find(lines.begin(), lines.end(), "createNode transform -n \"" + std::string(kDoorMesh) + "0\" -p \"door\";");
  // This guards the offsets used below; if the transform line is missing, first is the end and the
  // assertion fails.
  ASSERT_LE(first + 16, lines.end());
  // A mesh without geometry takes eight lines ending with its uv set count, so mesh 1's transform
  // comes at offset 8 and mesh 2's at offset 16.
  EXPECT_EQ(first[7], "\tsetAttr -s 1 \".uvst\";");
  EXPECT_EQ(first[8], "createNode transform -n \"" + std::string(kDoorMesh) + "1\" -p \"door\";");
  EXPECT_EQ(first[16], "createNode transform -n \"" + std::string(kDoorMesh) + "2\" -p \"door\";");
  // With two colour layers, the .ccls attribute names colorSet2.
  EXPECT_TRUE(has_line(lines, "\tsetAttr \".ccls\" -type \"string\" \"colorSet2\";"));
  // No bones: no joints and no script.
  EXPECT_FALSE(has_line(lines, "createNode transform -n \"Joints\";"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "door_BIND.mel"));
}

// A backslash and a quote are escaped, a newline becomes \n and a tab becomes an underscore.
TEST_F(MayaWriterTest, TexturePathsAsStringLiterals) {
  const struct {
    const char* path;
    const char* literal;
  } cases[] = {
      {"images\\a.png", "images\\\\a.png"},
      {"say \"x\".png", "say \\\"x\\\".png"},
      {"two\nlines\t.png", "two\\nlines_.png"},
  };
  for (const auto& c : cases) {
    Model model;
    Material material("m", "m");
    // The model has only this material and no meshes.
    material.insert_texture({.file_name = c.path, .texture_key = 1, .usage = MaterialTextureUsage::Albedo});
    model.materials.push_back(material);
    const auto lines = write(model);
    EXPECT_TRUE(has_line(lines, std::string("\tsetAttr \".ftn\" -type \"string\" \"") + c.literal + "\";")) << c.path;
  }
}

TEST_F(MayaWriterTest, BindScript) {
  Model model;
  model.skeleton.bones = {Bone("hips", -1), Bone("left", 0), Bone("right", 0)};
  // Vertex 0 weights bones 1 and 2 at 0.5 each, and vertex 1 gives bone 2 weight 1.0 and bone 1
  // weight 0.0.
  Mesh two;  // slots (1, 0.5), (2, 0.5) and (2, 1.0), (1, 0.0)
  two.vertices = VertexBuffer({.maximum_influence = 2});
  for (auto [a, b] : {std::pair<VertexWeight, VertexWeight>{{1, 0.5f}, {2, 0.5f}}, {{2, 1.0f}, {1, 0.0f}}}) {
    const auto v = two.vertices.push_zeroed();
    two.vertices.set_weight(v, 0, a);
    two.vertices.set_weight(v, 1, b);
  }
  // The third vertex names bone 1 in both slots, so its matrix row is 1 then 0.
  two.vertices.push_zeroed();
  two.vertices.set_weight(2, 0, {1, 0.25f});
  two.vertices.set_weight(2, 1, {1, 0.75f});
  two.faces = {{0, 1, 2}};
  // This mesh uses only bone 0, so its bind function gets a skin cluster but no weight matrix or
  // loop.
  Mesh single = strip_mesh(1, {.maximum_influence = 1});  // every slot bone 0
  model.meshes = {two, single};
  write(model, "door", {{0, "hips"}, {1, "left"}, {2, "right"}});

  const auto script = read_lines(dir_ / "door_BIND.mel");
  const std::string m0 = std::string(kDoorMesh) + "0";
  const std::string m1 = std::string(kDoorMesh) + "1";
  // Each mesh selects only the bones its weights use, in first-seen order: left and right for mesh
  // 0, hips for mesh 1.
  const std::vector<std::string> expected = {
      "/*",
      "* Autodesk Maya Bind Script",
      "* Exported by RavlinLib",
      "*/",
      "",
      "global proc " + m0 + "_BindFunc()",
      "{",
      "\tselect -r " + m0 + ";",
      "\tselect -add left;",
      "\tselect -add right;",
      "\tnewSkinCluster \"-toSelectedBones -mi 2 -omi true -dr 5.0 -rui false\";",
      "\tstring $clu = findRelatedSkinCluster(\"" + m0 + "\");",
      "\tmatrix $WM[3][2] = <<0.5,0.5;0,1;1,0>>;",
      "\tfor ($i = 0; $i < 3; $i++) { setAttr($clu + \".weightList[\" + $i + \"].weights[0:1]\") $WM[$i][0] "
      "$WM[$i][1]; }",
      "}",
      "",
      "global proc " + m1 + "_BindFunc()",
      "{",
      "\tselect -r " + m1 + ";",
      "\tselect -add hips;",
      "\tnewSkinCluster \"-toSelectedBones -mi 1 -omi true -dr 5.0 -rui false\";",
      "\tstring $clu = findRelatedSkinCluster(\"" + m1 + "\");",
      "}",
      "",
      "global proc RunAdvancedScript()",
      "{",
      "\tcatch(" + m0 + "_BindFunc());",
      "\tcatch(" + m1 + "_BindFunc());",
      "}",
  };
  // Only the leading lines are compared exactly; the final line is checked on its own.
  ASSERT_GE(script.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(script.begin(), script.begin() + expected.size()), expected);
  EXPECT_EQ(script.back(), "print(\"The model has been binded.\\n\");");
}

// Clashing names get a _1 suffix, dots, spaces and $ become underscores, and a name that starts
// with a digit gets a leading underscore; "persp" is suffixed even though no other material uses
// it.
TEST_F(MayaWriterTest, HostileNamesGetDistinctMayaNames) {
  Model model = small_model();
  model.skeleton.bones[0].name = "Joints";
  model.skeleton.bones[1].name = "hand.L";
  model.skeleton.bones.emplace_back("9lives", 1);
  model.skeleton.bones.back().parent = -3;  // any negative parent is a root
  model.materials = {Material("a.b c", "a.b c"), Material("not_found", "x"), Material("not_found", "y"),
                     Material("a_b", "a_b"), Material("persp", "persp")};
  // Only the first "not_found" has a texture, so the file node takes the unsuffixed name.
  model.materials[1].insert_texture({.file_name = "t.png", .texture_key = 1});
  // Meshes 0 and 1 point at the two "not_found" materials, so each shading group connection shows
  // whether the suffix was carried over.
  model.meshes[0].material_index = 1;
  model.meshes[1].material_index = 2;
  // The uv layer puts mesh 1 into its shading group, and every one of its vertices is weighted to
  // bone 2.
  model.meshes[1].vertices = VertexBuffer({.uv_layers = 1, .maximum_influence = 1});
  for (int v = 0; v < 3; ++v) {
    model.meshes[1].vertices.push_zeroed();
    model.meshes[1].vertices.set_weight(v, 0, {2, 1.0f});
  }
  // The stem "a$b" becomes the transform "a_b", while the file names keep "a$b", as the script
  // path below shows.
  const auto lines = write(model, "a$b", {{0, "Joints_1"}, {1, "hand_L"}, {2, "_9lives"}});
  for (const char* line : {
           "createNode transform -n \"a_b\";",
           "createNode lambert -n \"a_b_c\";",
           "createNode lambert -n \"not_found\";",
           "createNode lambert -n \"not_found_1\";",
           "createNode lambert -n \"a_b_1\";",
           "createNode lambert -n \"persp_1\";",
           "createNode file -n \"not_foundFILE\";",
           "connectAttr \"MeshShape_0.iog\" \"not_foundSG.dsm\" -na;",
           "connectAttr \"MeshShape_1.iog\" \"not_found_1SG.dsm\" -na;",
           "createNode joint -n \"Joints_1\" -p \"Joints\";",
           "createNode joint -n \"hand_L\" -p \"Joints_1\";",
           "createNode joint -n \"_9lives\" -p \"Joints\";",
       }) {
    EXPECT_TRUE(has_line(lines, line)) << line;
  }
  const auto script = read_lines(dir_ / "a$b_BIND.mel");
  for (const char* line : {"\tselect -add Joints_1;", "\tselect -add hand_L;", "\tselect -add _9lives;"}) {
    EXPECT_TRUE(has_line(script, line)) << line;
  }
}

// Each break replaces the first match in a valid scene and must make the checker exit with 1; the
// unbroken scene must still pass at the end.
TEST_F(MayaWriterTest, CheckerRefusesBrokenScenes) {
  ASSERT_TRUE(write_model(dir_ / "door", small_model(), ModelFileType::Maya));
  const std::string scene = read_text(dir_ / "door.ma");
  const struct {
    const char* what;
    std::string from;
    std::string to;
  } breaks[] = {
      {"duplicate node", "createNode lambert -n \"glass\";", "createNode lambert -n \"door_mat\";"},
      {"missing parent", "-p \"door\";", "-p \"nowhere\";"},
      {"edge out of range", " 2 1 0 1 0 0 0 2 0;", " 2 1 0 1 0 0 0 3 0;"},
      {"vertex count", "\".vt[0:2]\" 0 0 0 1 0 0 0 1 0;", "\".vt[0:2]\" 0 0 0 1 0 0 0 1;"},
      {"size against range", "\tsetAttr -s 3 \".ed\";", "\tsetAttr -s 4 \".ed\";"},
      {"unknown connection", "\"door_matSG.msg\" \"lightLinker1.lnk[2].olnk\"",
       "\"door_matXX.msg\" \"lightLinker1.lnk[2].olnk\""},
      {"open quote", "\"map1\";", "\"map1;"},
  };
  for (const auto& b : breaks) {
    std::string broken = scene;
    const auto at = broken.find(b.from);
    // If the writer's output no longer contains the pattern, the test fails instead of checking an
    // unbroken scene.
    ASSERT_NE(at, std::string::npos) << b.what;
    broken.replace(at, b.from.size(), b.to);
    const auto path = dir_ / "broken.ma";
    // Binary mode writes the bytes exactly as they are.
    std::ofstream(path, std::ios::binary) << broken;
    const auto run = testkit::run_tool(kPython, {MA_CHECK_SCRIPT, path.string()});
    EXPECT_EQ(run.exit_code, 1) << b.what << "\n" << run.output;
  }
  // The valid scene and its script pass, so the earlier failures come from the edits alone.
  const auto run = testkit::run_tool(
      kPython, {MA_CHECK_SCRIPT, (dir_ / "door.ma").string(), "--script", (dir_ / "door_BIND.mel").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// Writing through a link to /dev/full fails; the error kind is Io with invalid_argument.
TEST_F(MayaWriterTest, ScriptFailureIsTheResult) {
  // A script path that is a link to a device is refused; the scene is still written.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::filesystem::create_symlink("/dev/full", dir_ / "door_BIND.mel");
  auto written = write_model(dir_ / "door", small_model(), ModelFileType::Maya);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ModelWriteErrorKind::Io);
  EXPECT_EQ(written.error().io, std::errc::invalid_argument);
  // The scene file is written through to its final line even though the script write failed.
  EXPECT_EQ(read_lines(dir_ / "door.ma").back(), "\tsetAttr \".scale\" -type \"double3\" 2 2 2;");

  // The same link in place of the scene gives the same error, even for an empty model.
  std::filesystem::create_symlink("/dev/full", dir_ / "full.ma");
  written = write_model(dir_ / "full", Model{}, ModelFileType::Maya);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().io, std::errc::invalid_argument);
  // /dev/full is still a character device afterwards.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

}  // namespace
}  // namespace ravlin::model
