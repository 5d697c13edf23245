// The FBX model writer, read back through the independent record reader of
// testkit-fbx. Expected values are worked out by hand from the object
// layout (names, ids in creation order, links, arrays).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/model/model_file_type_fbx.hpp"
#include "ravlin/model/model_writer.hpp"
#include "testkit/fbx/fbx_fixtures.hpp"
#include "testkit/fbx/fbx_reader.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/sanitizer.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/textmodels/text_model_fixtures.hpp"
#include "testkit/thread_cpu_time.hpp"

namespace ravlin::model {
namespace {

using testkit::fbx::File;
using testkit::fbx::Node;
using testkit::fbx::object_name;
using Link = File::Link;

File write_and_read(const Model& model, const std::filesystem::path& stem) {
  const auto written = write_model(stem, model, ModelFileType::Fbx);
  EXPECT_TRUE(written) << (written ? "" : describe(written.error()));
  auto path = stem;
  path.replace_extension("fbx");
  auto read = testkit::fbx::read_fbx(path);
  EXPECT_TRUE(read.file) << read.error;
  return read.file ? *read.file : File{};
}

std::vector<std::string> object_names(const File& file) {
  std::vector<std::string> names;
  for (const Node& o : file.top_node("Objects").children) names.push_back(o.object_name());
  return names;
}

// The values of the "P" record `name` of a Properties70 table.
const testkit::fbx::Node* p_record(const Node& object, std::string_view name) {
  for (const Node* p : object.child("Properties70").all("P")) {
    if (!p->properties.empty() && p->properties[0].text == name) return p;
  }
  return nullptr;
}

std::vector<double> doubles(const Node& node) {
  return node.properties.empty() ? std::vector<double>{} : node.properties[0].numbers;
}

Mesh triangle_mesh(VertexLayout layout, std::size_t vertices = 3) {
  Mesh mesh;
  mesh.vertices = VertexBuffer(layout);
  for (std::size_t i = 0; i < vertices; ++i) {
    const std::size_t v = mesh.vertices.push_zeroed();
    mesh.vertices.set_position(v, {static_cast<float>(i), 0.5f, -1.0f});
    mesh.vertices.set_normal(v, {0, 0, 1});
  }
  mesh.faces = {{0, 1, 2}};
  return mesh;
}

TEST(FbxWriter, ObjectOrderAndIds) {
  testkit::TempDir dir("fbx-order");
  // An empty model: the root null model (id 1) and its link to the scene root.
  const File empty = write_and_read(Model{}, dir / "empty");
  EXPECT_EQ(object_names(empty), std::vector<std::string>{object_name("empty", "Model")});
  EXPECT_EQ(empty.top_node("Objects").children[0].id(), 1);
  EXPECT_EQ(empty.top_node("Objects").children[0].properties[2].text, "Null");
  EXPECT_EQ(empty.links(), (std::vector<Link>{{"OO", 1, 0, ""}}));
  const Node& root = empty.top_node("Objects").children[0];
  EXPECT_EQ(p_record(root, "PreRotation")->properties[4].numbers[0], -90.0);

  // No bones: the materials come first, then the root, then per mesh its model and geometry.
  Model plain;
  plain.materials = {Material("stone", "stone")};
  plain.meshes.push_back(triangle_mesh({}));
  plain.meshes[0].material_index = 0;
  const File no_bones = write_and_read(plain, dir / "plain");
  EXPECT_EQ(object_names(no_bones),
            (std::vector<std::string>{object_name("stone", "Material"), object_name("plain", "Model"),
                                      object_name("RavlinMesh0", "Model"), object_name("RavlinMesh0", "Geometry")}));
  // material 1, root 2, mesh model 3, geometry 4.
  EXPECT_EQ(no_bones.links(),
            (std::vector<Link>{{"OO", 2, 0, ""}, {"OO", 3, 2, ""}, {"OO", 4, 3, ""}, {"OO", 1, 3, ""}}));

  // Bones: "Joints", then per bone its attribute and model; unnamed bone 7 is ravlin_bone_7.
  Model rig;
  for (int i = 0; i < 8; ++i) {
    std::string name = "b";
    name.append(std::to_string(i));
    rig.skeleton.bones.emplace_back(i == 7 ? std::nullopt : std::optional<std::string_view>(name), i == 0 ? -1 : i - 1);
  }
  const File bones = write_and_read(rig, dir / "rig");
  const auto names = object_names(bones);
  ASSERT_EQ(names.size(), 1u + 16u + 1u);
  EXPECT_EQ(names[0], object_name("Joints", "Model"));
  EXPECT_EQ(names[1], object_name("", "NodeAttribute"));
  EXPECT_EQ(names[2], object_name("b0", "Model"));
  EXPECT_EQ(names[16], object_name("ravlin_bone_7", "Model"));
  EXPECT_EQ(bones.top_node("Objects").children[16].properties[2].text, "LimbNode");
  // Joints 1 -> root 0; attribute 2 -> bone 3; bone 3 -> Joints 1; attribute 4 -> bone 5; bone 5 -> bone 3.
  const auto links = bones.links();
  ASSERT_GE(links.size(), 5u);
  EXPECT_EQ(
      std::vector<Link>(links.begin(), links.begin() + 5),
      (std::vector<Link>{{"OO", 1, 0, ""}, {"OO", 2, 3, ""}, {"OO", 3, 1, ""}, {"OO", 4, 5, ""}, {"OO", 5, 3, ""}}));
}

TEST(FbxWriter, EulerAnglesAndMatrices) {
  const struct {
    const char* what;
    Quaternion q;
    float x, y, z;
  } cases[] = {
      {"identity", {0, 0, 0, 1}, 0.0f, -0.0f, 0.0f},
      {"90 about x", {0.70710677f, 0, 0, 0.70710677f}, 90.0f, -0.0f, 0.0f},
      {"zero", {0, 0, 0, 0}, 0.0f, -0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    const auto e = fbx_euler_degrees(c.q);
    EXPECT_NEAR(e[0], c.x, 1e-4) << c.what;
    EXPECT_EQ(e[1], c.y) << c.what;
    EXPECT_EQ(std::signbit(e[1]), std::signbit(c.y)) << c.what;
    EXPECT_EQ(e[2], c.z) << c.what;
    EXPECT_FALSE(std::signbit(e[2])) << c.what;
  }

  Bone bone("b", -1);
  bone.world_position = {1, 2, 3};
  EXPECT_EQ(bone.world_matrix(), (Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}));
  EXPECT_EQ(fbx_matrix_inverse(bone.world_matrix()), (Matrix4{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1}));
  // Turned by -90 degrees about x: y takes z and z takes -y.
  EXPECT_EQ(fbx_scene_matrix(bone.world_matrix()), (Matrix4{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 1, 3, -2, 1}));
  // 180 degrees about x, scale 2: rows times their axis scale.
  bone.world_rotation = {1, 0, 0, 0};
  bone.world_scale = {2, 2, 2};
  EXPECT_EQ(bone.world_matrix(), (Matrix4{2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -2, 0, 1, 2, 3, 1}));
  EXPECT_EQ(fbx_matrix_inverse(Matrix4{2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1}),
            (Matrix4{0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1}));
  // No inverse: a zero scale, or one so small that the inverse overflows.
  EXPECT_EQ(fbx_matrix_inverse(Matrix4{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}), std::nullopt);
  EXPECT_EQ(fbx_matrix_inverse(Matrix4{1e-39f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), std::nullopt);
}

TEST(FbxWriter, BoneProperties) {
  testkit::TempDir dir("fbx-bone");
  Model model;
  Bone bone("arm", -1);
  bone.local_position = {1.5f, -2, 3};
  bone.local_scale = {2, 2, 2};
  model.skeleton.bones = {bone};
  const File file = write_and_read(model, dir / "bone");
  const Node* arm = file.object(object_name("arm", "Model"));
  ASSERT_NE(arm, nullptr);
  const Node* rotation = p_record(*arm, "Lcl Rotation");
  ASSERT_NE(rotation, nullptr);
  ASSERT_EQ(rotation->properties.size(), 7u);
  EXPECT_EQ(rotation->properties[3].text, "A");
  const std::vector<std::uint8_t> negative_zero = {0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(rotation->properties[4].raw, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(rotation->properties[5].raw, negative_zero);
  EXPECT_EQ(rotation->properties[6].raw, std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(p_record(*arm, "Lcl Translation")->properties[4].numbers[0], 1.5);
  EXPECT_EQ(p_record(*arm, "Lcl Scaling")->properties[6].numbers[0], 2.0);
  EXPECT_EQ(p_record(*arm, "lockInfluenceWeights")->properties[3].text, "A+U");
  const Node* attribute = file.object(object_name("", "NodeAttribute"));
  ASSERT_NE(attribute, nullptr);
  EXPECT_EQ(p_record(*attribute, "Size")->properties[4].numbers[0], 33.333333333333336);
  EXPECT_EQ(attribute->child("TypeFlags").properties[0].text, "Skeleton");
}

TEST(FbxWriter, MaterialsTexturesAndNames) {
  testkit::TempDir dir("fbx-materials");
  Model model;
  Material material("wall", "wall");
  material.insert_texture({.file_name = "d.png", .usage = MaterialTextureUsage::Diffuse});
  material.insert_texture({.file_name = "n1.png", .usage = MaterialTextureUsage::Normal});
  material.insert_texture({.file_name = "n2.png", .usage = MaterialTextureUsage::Normal});
  material.insert_texture({.file_name = "images\\wall_d.png", .usage = MaterialTextureUsage::Albedo});
  model.materials = {material};
  std::filesystem::create_directories(dir / "out");
  const File file = write_and_read(model, dir / "out" / "chair.tesk");
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "chair.fbx"));
  // material 1, albedo texture 2, normal texture 3, root 4.
  EXPECT_EQ(object_names(file),
            (std::vector<std::string>{object_name("wall", "Material"), object_name("wall_d", "Texture"),
                                      object_name("n1", "Texture"), object_name("chair", "Model")}));
  EXPECT_EQ(file.links(),
            (std::vector<Link>{{"OP", 2, 1, "DiffuseColor"}, {"OP", 3, 1, "NormalMap"}, {"OO", 4, 0, ""}}));
  const Node& texture = *file.object(object_name("wall_d", "Texture"));
  EXPECT_EQ(texture.child("TextureName").properties[0].text, object_name("wall_d", "Texture"));
  EXPECT_EQ(texture.child("Media").properties[0].text, object_name("wall_d", "Video"));
  EXPECT_EQ(texture.child("FileName").properties[0].text, "images/wall_d.png");
  EXPECT_EQ(texture.child("RelativeFilename").properties[0].text, "images\\wall_d.png");
  EXPECT_EQ(p_record(texture, "UVSet")->properties[4].text, "map1");
  const Node& mat = *file.object(object_name("wall", "Material"));
  EXPECT_EQ(mat.child("ShadingModel").properties[0].text, "Lambert");
  EXPECT_TRUE(mat.child("Properties70").name.empty());

  // A path without an extension gets ".fbx" too.
  write_and_read(Model{}, dir / "out" / "table");
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "table.fbx"));
  // 0x00 and 0x01 inside a name cannot split the name from its class.
  EXPECT_EQ(fbx_object_name(std::string("a\0b\x01", 4), "Material"), object_name("a_b_", "Material"));
}

TEST(FbxWriter, GeometryArrays) {
  testkit::TempDir dir("fbx-geometry");
  Model model;
  Mesh mesh = triangle_mesh({.colour_layers = 2, .uv_layers = 1}, 6);
  mesh.faces = {{0, 1, 2}, {5, 3, 4}};
  mesh.vertices.set_uv(0, 0, {0.25f, 0.25f});
  mesh.vertices.set_uv(1, 0, {0.5f, 1.0f});
  mesh.vertices.set_colour(0, 0, {255, 0, 128, 1});
  mesh.vertices.set_colour(0, 1, {7, 8, 9, 10});
  model.meshes = {mesh};
  const File file = write_and_read(model, dir / "geo");
  const Node& geometry = *file.object(object_name("RavlinMesh0", "Geometry"));
  EXPECT_EQ(geometry.properties[2].text, "Mesh");
  EXPECT_EQ(geometry.properties[0].integers[0], 3);  // root 1, model 2
  EXPECT_EQ(geometry.child("PolygonVertexIndex").properties[0].type, 'i');
  EXPECT_EQ(geometry.child("PolygonVertexIndex").properties[0].integers,
            (std::vector<std::int64_t>{2, 1, -1, 4, 3, -6}));
  const auto vertices = doubles(geometry.child("Vertices"));
  ASSERT_EQ(vertices.size(), 18u);
  EXPECT_EQ(std::vector<double>(vertices.begin() + 3, vertices.begin() + 6), (std::vector<double>{1.0, 0.5, -1.0}));
  const auto uv = doubles(geometry.child("LayerElementUV").child("UV"));
  ASSERT_EQ(uv.size(), 12u);
  EXPECT_EQ(std::vector<double>(uv.begin(), uv.begin() + 4), (std::vector<double>{0.25, 0.75, 0.5, 0.0}));
  const auto colours = geometry.all("LayerElementColor");
  ASSERT_EQ(colours.size(), 2u);
  const auto c0 = doubles(colours[0]->child("Colors"));
  ASSERT_EQ(c0.size(), 24u);
  EXPECT_EQ(std::vector<double>(c0.begin(), c0.begin() + 4), (std::vector<double>{1.0, 0.0, 128 / 255.0, 1 / 255.0}));
  const auto c1 = doubles(colours[1]->child("Colors"));
  EXPECT_EQ(std::vector<double>(c1.begin(), c1.begin() + 4),
            (std::vector<double>{7 / 255.0, 8 / 255.0, 9 / 255.0, 10 / 255.0}));
  EXPECT_EQ(colours[1]->child("Name").properties[0].text, "colorSet1");
  EXPECT_EQ(doubles(geometry.child("LayerElementNormal").child("Normals")).size(), 18u);
  EXPECT_TRUE(geometry.child("Properties70").properties.empty());
  EXPECT_TRUE(geometry.child("Properties70").has_null_end);
  EXPECT_EQ(geometry.child("GeometryVersion").properties[0].integers[0], 124);

  const Node& mesh_model = *file.object(object_name("RavlinMesh0", "Model"));
  EXPECT_EQ(mesh_model.child("Shading").properties[0].type, 'C');
  EXPECT_EQ(mesh_model.child("Culling").properties[0].text, "CullingOff");
}

// Per Layer record: its LayerElement types with typed index.
std::vector<std::vector<std::string>> layer_layout(const Node& geometry) {
  std::vector<std::vector<std::string>> layers;
  for (const Node* layer : geometry.all("Layer")) {
    std::vector<std::string> elements;
    for (const Node* e : layer->all("LayerElement")) {
      std::string element = e->child("Type").properties[0].text;
      element.append(std::to_string(e->child("TypedIndex").properties[0].integers[0]));
      elements.push_back(element);
    }
    layers.push_back(elements);
  }
  return layers;
}

TEST(FbxWriter, LayerLayouts) {
  testkit::TempDir dir("fbx-layers");
  const struct {
    const char* what;
    VertexLayout layout;
    bool material;
    std::vector<std::vector<std::string>> layers;
    std::vector<std::string> element_names;  // UV then colour layer names
  } cases[] = {
      {"bare", {}, false, {{"LayerElementNormal0"}}, {}},
      {"2 uv 1 colour, material",
       {.colour_layers = 1, .uv_layers = 2},
       true,
       {{"LayerElementNormal0", "LayerElementMaterial0", "LayerElementUV0", "LayerElementColor0"}, {"LayerElementUV1"}},
       {"map1", "map2", "colorSet0"}},
      {"3 colours",
       {.colour_layers = 3},
       false,
       {{"LayerElementNormal0", "LayerElementColor0"}, {"LayerElementColor1"}, {"LayerElementColor2"}},
       {"colorSet0", "colorSet1", "colorSet2"}},
  };
  for (const auto& c : cases) {
    Model model;
    model.materials = {Material("m", "m")};
    model.meshes = {triangle_mesh(c.layout)};
    if (c.material) model.meshes[0].material_index = 0;
    const File file = write_and_read(model, dir / "layers");
    const Node& geometry = *file.object(object_name("RavlinMesh0", "Geometry"));
    EXPECT_EQ(layer_layout(geometry), c.layers) << c.what;
    std::vector<std::string> names;
    for (const char* element : {"LayerElementUV", "LayerElementColor"}) {
      for (const Node* e : geometry.all(element)) names.push_back(e->child("Name").properties[0].text);
    }
    EXPECT_EQ(names, c.element_names) << c.what;
    const Node& material_element = geometry.child("LayerElementMaterial");
    EXPECT_EQ(!material_element.name.empty(), c.material) << c.what;
    if (c.material) {
      EXPECT_EQ(material_element.child("MappingInformationType").properties[0].text, "AllSame");
      EXPECT_EQ(material_element.child("Materials").properties[0].integers, std::vector<std::int64_t>{0});
    }
  }
}

// Bones: 0 root, 1 "a" under 0, 2 "b" under 1, 3..5 roots; world position of bone i = (i, 2i, 3i).
Model skin_model() {
  Model model;
  const int parents[] = {-1, 0, 1, -1, -1, -1};
  for (int i = 0; i < 6; ++i) {
    std::string name = "bone";
    name.append(std::to_string(i));
    Bone bone(name, parents[i]);
    bone.world_position = {static_cast<float>(i), 2.0f * static_cast<float>(i), 3.0f * static_cast<float>(i)};
    model.skeleton.bones.push_back(bone);
  }
  return model;
}

struct ClusterView {
  std::vector<std::int64_t> indexes;
  std::vector<double> weights;
};

ClusterView cluster(const File& file, std::size_t mesh, std::size_t bone) {
  std::string name = "RavlinMesh";
  name.append(std::to_string(mesh)).append("_Bone").append(std::to_string(bone));
  const Node* node = file.object(object_name(name, "SubDeformer"));
  if (!node) return {{-1}, {}};
  return {node->child("Indexes").properties[0].integers, doubles(node->child("Weights"))};
}

TEST(FbxWriter, SkinClustersAndPose) {
  testkit::TempDir dir("fbx-skin");
  Model model = skin_model();
  // Mesh 0: vertex 0 has bone 1 twice (0.25 + 0.5) and bone 5; vertex 1 bone 5 then an empty slot.
  Mesh first = triangle_mesh({.maximum_influence = 3});
  first.vertices.set_weight(0, 0, {1, 0.25f});
  first.vertices.set_weight(0, 1, {5, 0.25f});
  first.vertices.set_weight(0, 2, {1, 0.5f});
  first.vertices.set_weight(1, 0, {5, 1.0f});
  first.vertices.set_weight(2, 0, {5, 1.0f});
  // Mesh 1: weighted only to bone 2, whose chain is 2 -> 1 -> 0, and to bone 5.
  Mesh second = triangle_mesh({.maximum_influence = 1});
  for (std::size_t v = 0; v < 3; ++v)
    second.vertices.set_weight(v, 0, {static_cast<std::uint16_t>(v == 0 ? 5 : 2), 1.0f});
  // Mesh 2: one root bone.
  Mesh third = triangle_mesh({.maximum_influence = 1});
  for (std::size_t v = 0; v < 3; ++v) third.vertices.set_weight(v, 0, {3, 1.0f});
  model.meshes = {first, second, third};
  const File file = write_and_read(model, dir / "skin");

  // Mesh 0, bone 0: every empty slot counts (weight 0).
  const ClusterView b0 = cluster(file, 0, 0);
  EXPECT_EQ(b0.indexes, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(b0.weights, (std::vector<double>{0.0, 0.0}));
  const ClusterView b1 = cluster(file, 0, 1);
  EXPECT_EQ(b1.indexes, std::vector<std::int64_t>{0});
  EXPECT_EQ(b1.weights, std::vector<double>{0.75});
  EXPECT_EQ(cluster(file, 0, 5).indexes, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(cluster(file, 1, 5).indexes, std::vector<std::int64_t>{0});
  EXPECT_EQ(cluster(file, 1, 2).indexes, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(cluster(file, 1, 1).indexes, std::vector<std::int64_t>{-1});  // an ancestor only: no cluster

  // Pose of mesh 1: bones 0, 1, 2 (chain) and 5, then the mesh: 5 nodes.
  const Node* pose = file.object(object_name("Pose", "skinCluster2"));
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->properties[2].text, "BindPose");
  EXPECT_EQ(pose->child("NbPoseNodes").properties[0].integers[0], 5);
  const auto pose_nodes = pose->all("PoseNode");
  ASSERT_EQ(pose_nodes.size(), 5u);
  // Bone models: Joints 1, then bone i's model is 3 + 2i.
  std::vector<std::int64_t> nodes;
  for (const Node* n : pose_nodes) nodes.push_back(n->child("Node").id());
  const std::int64_t mesh1_model = file.object(object_name("RavlinMesh1", "Model"))->id();
  EXPECT_EQ(nodes, (std::vector<std::int64_t>{3, 5, 7, 13, mesh1_model}));
  // Bind matrices in the scene: turned by the null models' -90 degrees about
  // x, so the mesh's is that turn and bone 1 at (1, 2, 3) sits at (1, 3, -2).
  EXPECT_EQ(doubles(pose_nodes[4]->child("Matrix")),
            (std::vector<double>{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(doubles(pose_nodes[1]->child("Matrix")),
            (std::vector<double>{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 1, 3, -2, 1}));
  // Mesh 2 weighted to one root bone: 2 pose nodes.
  EXPECT_EQ(file.object(object_name("Pose", "skinCluster3"))->child("NbPoseNodes").properties[0].integers[0], 2);

  // Bind matrices of bone 1 at (1, 2, 3).
  const Node* c = file.object(object_name("RavlinMesh0_Bone1", "SubDeformer"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->properties[2].text, "Cluster");
  EXPECT_EQ(doubles(c->child("TransformLink")),
            (std::vector<double>{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 1, 3, -2, 1}));
  EXPECT_EQ(doubles(c->child("Transform")), (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1}));

  // Objects of mesh 0 after its model and geometry: skin, pose, clusters in bone order.
  const auto names = object_names(file);
  const auto at = std::find(names.begin(), names.end(), object_name("RavlinMesh0", "Geometry")) - names.begin();
  EXPECT_EQ(std::vector<std::string>(names.begin() + at + 1, names.begin() + at + 6),
            (std::vector<std::string>{object_name("RavlinMesh0", "Deformer"), object_name("Pose", "skinCluster1"),
                                      object_name("RavlinMesh0_Bone0", "SubDeformer"),
                                      object_name("RavlinMesh0_Bone1", "SubDeformer"),
                                      object_name("RavlinMesh0_Bone5", "SubDeformer")}));
  // Links: skin -> geometry, then per cluster: cluster -> skin, bone model -> cluster.
  const std::int64_t skin = file.object(object_name("RavlinMesh0", "Deformer"))->id();
  const std::int64_t geometry = file.object(object_name("RavlinMesh0", "Geometry"))->id();
  const auto links = file.links();
  const auto skin_link = std::find(links.begin(), links.end(), Link{"OO", skin, geometry, ""});
  ASSERT_NE(skin_link, links.end());
  EXPECT_EQ(*(skin_link + 1), (Link{"OO", c->id() - 1, skin, ""}));  // bone 0's cluster
  EXPECT_EQ(*(skin_link + 2), (Link{"OO", 3, c->id() - 1, ""}));
  EXPECT_EQ(*(skin_link + 3), (Link{"OO", c->id(), skin, ""}));
  EXPECT_EQ(*(skin_link + 4), (Link{"OO", 5, c->id(), ""}));
}

TEST(FbxWriter, SoundBehaviour) {
  testkit::TempDir dir("fbx-sound");
  // Weight slots without bones: no skin.
  Model unboned;
  unboned.meshes = {triangle_mesh({.maximum_influence = 2})};
  const File file = write_and_read(unboned, dir / "unboned");
  EXPECT_EQ(object_names(file).size(), 3u);  // root, mesh model, geometry

  // An invalid model: no file at all.
  Model broken;
  broken.meshes = {triangle_mesh({})};
  broken.meshes[0].faces = {{0, 1, 3}};
  const auto refused = write_model(dir / "broken", broken, ModelFileType::Fbx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ModelWriteErrorKind::InvalidModel);
  EXPECT_FALSE(std::filesystem::exists(dir / "broken.fbx"));

  // The public skin builder refuses a weight bone that has no bone model.
  fbx::FbxDocument document = fbx::FbxDocument::create();
  Model rig = skin_model();
  Mesh mesh = triangle_mesh({.maximum_influence = 1});
  mesh.vertices.set_weight(1, 0, {4, 1.0f});
  const std::int64_t ids[] = {1, 2, 3};
  const std::uint64_t frame_bytes = document.record_bytes();
  const auto skin = fbx_add_skin(document, mesh, 0, 10, 11, rig.skeleton, ids);
  ASSERT_FALSE(skin);
  EXPECT_EQ(skin.error().kind, ModelWriteErrorKind::InvalidModel);
  EXPECT_EQ(document.record_bytes(), frame_bytes);

  // A weighted bone of world scale 0 has no inverse bind matrix: refused
  // before anything is added, rather than writing inf and NaN. (A scale of
  // 0 on one axis only is non-uniform: the file then carries the bones
  // without scale, and is written.)
  Model flat = skin_model();
  flat.skeleton.bones[2].world_scale = {0, 0, 0};
  Mesh flat_mesh = triangle_mesh({.maximum_influence = 1});
  flat_mesh.vertices.set_weight(1, 0, {2, 1.0f});
  fbx::FbxDocument flat_document = fbx::FbxDocument::create();
  const auto singular = fbx_add_skin(flat_document, flat_mesh, 0, 10, 11, flat.skeleton, ids);
  ASSERT_FALSE(singular);
  EXPECT_EQ(singular.error().model, (ModelError{ModelErrorKind::BindMatrixSingular, 0, 2}));
  EXPECT_EQ(flat_document.record_bytes(), frame_bytes);
  flat.meshes = {flat_mesh};
  const auto flat_write = write_model(dir / "flat", flat, ModelFileType::Fbx);
  ASSERT_FALSE(flat_write);
  EXPECT_EQ(describe(flat_write.error()),
            "invalid model: mesh 0 is skinned to bone 2, whose world matrix cannot be inverted (a world scale of 0)");
  EXPECT_FALSE(std::filesystem::exists(dir / "flat.fbx"));
  flat.skeleton.bones[2].world_scale = {1, 0, 1};
  ASSERT_TRUE(write_model(dir / "flat", flat, ModelFileType::Fbx));
  const auto flat_pose = testkit::run_tool("python3", {FBX_RECORDS_SCRIPT, "--bind-pose", (dir / "flat.fbx").string()});
  EXPECT_EQ(flat_pose.exit_code, 0) << flat_pose.output;

  // A directory where the file should go: an I/O error.
  std::filesystem::create_directories(dir / "taken.fbx");
  const auto taken = write_model(dir / "taken", Model{}, ModelFileType::Fbx);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ModelWriteErrorKind::Io);
}

// tests/tools/fbx_records.py --bind-pose rebuilds every node's global
// transform from its Lcl and PreRotation properties and compares the
// clusters' TransformLink and the bind pose matrices with them.
// `count` meshes of three vertices and one face, each on one material.
Model many_small_meshes(std::size_t count) {
  Model model;
  model.materials.emplace_back("m", "m");
  model.meshes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    model.meshes.push_back(triangle_mesh({}));
    model.meshes.back().material_index = 0;
  }
  return model;
}

// A skinned model of `bones` bones in a chain and `meshes` meshes of
// `vertices` vertices, four weight slots each, spread over the bones.
Model skinned_model(std::size_t bones, std::size_t meshes, std::size_t vertices) {
  Model model;
  for (std::size_t b = 0; b < bones; ++b) {
    Bone& bone = model.skeleton.bones.emplace_back("joint" + std::to_string(b), static_cast<std::int32_t>(b) - 1);
    bone.local_position = {0.0f, 1.0f, 0.0f};
    bone.world_position = {0.0f, static_cast<float>(b), 0.0f};
  }
  for (std::size_t m = 0; m < meshes; ++m) {
    Mesh mesh = triangle_mesh({.uv_layers = 1, .maximum_influence = 4}, vertices);
    for (std::size_t v = 0; v < vertices; ++v) {
      for (std::uint32_t k = 0; k < 4; ++k) {
        mesh.vertices.set_weight(v, k, {static_cast<std::uint16_t>((v + k * 5 + m) % bones), 0.25f});
      }
    }
    model.meshes.push_back(std::move(mesh));
  }
  return model;
}

// The document holds its records in the file's form: about the bytes it
// writes (a tree of records held some seven times as many), and never more
// than the writer charges for it before building it, whatever the parts:
// thousands of small meshes, layers, skins, long names.
TEST(FbxWriter, DocumentHoldsAboutWhatItWritesWithinItsCharge) {
  testkit::TempDir dir("fbx-held");
  Model layered;
  for (int m = 0; m < 40; ++m) layered.meshes.push_back(triangle_mesh({.colour_layers = 2, .uv_layers = 3}, 500));
  Model named = skinned_model(3, 1, 3);
  named.skeleton.bones[1].name = std::string(3'000, 'b');
  Material& material = named.materials.emplace_back(std::string(20'000, 'n'), "n");
  // Bytes that are not UTF-8 are written as U+FFFD, three bytes each.
  material.insert_texture({.file_name = std::string(9'000, '\xFF'), .usage = MaterialTextureUsage::Albedo});
  material.insert_texture(
      {.file_name = "images/" + std::string(300, 't') + ".png", .usage = MaterialTextureUsage::Normal});
  named.meshes[0].material_index = 0;
  const struct {
    const char* what;
    Model model;
  } cases[] = {
      {"2,000 small meshes", many_small_meshes(2'000)},
      {"uv and colour layers", std::move(layered)},
      {"skinned", skinned_model(60, 4, 4'000)},
      {"long names", std::move(named)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.model.validate()) << c.what;
    const std::uint64_t charge = fbx_document_charge(c.model, "held");
    auto document = fbx_build_document(c.model, "held");
    ASSERT_TRUE(document) << c.what;
    ASSERT_TRUE(document->write_file(dir / "held.fbx")) << c.what;
    const std::uint64_t held = document->held_bytes();
    const std::uint64_t written = std::filesystem::file_size(dir / "held.fbx");
    EXPECT_LE(held, charge) << c.what;
    EXPECT_LE(held, written + written / 4 + (std::uint64_t{256} << 10)) << c.what << ": " << written << " written";
  }
}

// 20,000 meshes of one face (34 MB of file) are written within 1.5 s of
// processor time: a mesh costs about the bytes it writes (the tree of
// records took 2.4 to 2.8 s and 220 MB here).
TEST(FbxWriter, TwentyThousandMeshesCostWhatTheyWrite) {
  testkit::TempDir dir("fbx-many");
  const Model model = many_small_meshes(20'000);
  const std::optional<double> start = testkit::thread_cpu_seconds();
  ASSERT_TRUE(write_model(dir / "many", model, ModelFileType::Fbx));
  const std::optional<double> end = testkit::thread_cpu_seconds();
  if (start && end) {
    EXPECT_LT(*end - *start, 1.5 * testkit::kSlowdownFactor);
  }
}

TEST(FbxWriter, BindPoseAgreesWithNodes) {
  ASSERT_TRUE(testkit::tool_available("python3"));
  testkit::TempDir dir("fbx-bind");
  for (const auto& c : testkit::fbx::skinned_models()) {
    ASSERT_TRUE(write_model(dir / c.name, c.model, ModelFileType::Fbx)) << c.name;
    const auto run =
        testkit::run_tool("python3", {FBX_RECORDS_SCRIPT, "--bind-pose", (dir / c.name).string() + ".fbx"});
    EXPECT_EQ(run.exit_code, 0) << c.name << "\n" << run.output;
  }
}

TEST(FbxWriter, RecordReaderAcceptsWholeModel) {
  ASSERT_TRUE(testkit::tool_available("python3"));
  testkit::TempDir dir("fbx-records");
  ASSERT_TRUE(write_model(dir / "small", testkit::textmodels::small_model(), ModelFileType::Fbx));
  const auto run = testkit::run_tool("python3", {FBX_RECORDS_SCRIPT, (dir / "small.fbx").string()});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("RavlinMesh0_Bone1\\x00\\x01SubDeformer"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("PolygonVertexIndex: i[3] 2, 1, -1"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace ravlin::model
