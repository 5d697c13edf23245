#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "ravlin/model/model.hpp"
#include "ravlin/utils/memory_charge.hpp"
#include "testkit/recording_charger.hpp"
#include "testkit/sanitizer.hpp"
#include "testkit/thread_cpu_time.hpp"

namespace {

using namespace ravlin::model;

// Every vertex carries a tag in position.x (100 x source mesh + vertex) so
// the regrouped vertices can be traced back to their source.
Mesh tagged_mesh(int mesh_tag, int count, std::uint32_t uv_layers) {
  Mesh mesh;
  mesh.vertices = VertexBuffer::with_capacity(count, 0, uv_layers, 1);
  for (int v = 0; v < count; ++v) {
    const std::size_t index = mesh.vertices.push_zeroed();
    mesh.vertices.set_position(index, {float(mesh_tag * 100 + v), 0, 0});
    mesh.vertices.set_weight(index, 0, {std::uint16_t(v), 0.5f});
  }
  return mesh;
}

// mesh 0: tags 0..3, faces (0,1,2) (1,2,3), name "m0"
// mesh 1: tags 100..102, face (0,1,2), name "m1", quaternion skinning
// mesh 2: tags 200..201, two uv layers, no faces, no name
// materials by source name: 0 "skin", 1 "body", 2 "body", 3 "Head"
Model base_model() {
  Model model;
  model.meshes.push_back(tagged_mesh(0, 4, 1));
  model.meshes[0].faces = {{0, 1, 2}, {1, 2, 3}};
  model.meshes[0].name = "m0";
  model.meshes.push_back(tagged_mesh(1, 3, 1));
  model.meshes[1].faces = {{0, 1, 2}};
  model.meshes[1].name = "m1";
  model.meshes[1].skinning_method = SkinningMethod::Quaternion;
  model.meshes.push_back(tagged_mesh(2, 2, 2));
  for (const char* source : {"skin", "body", "body", "Head"}) {
    model.materials.emplace_back(std::string("mat_") + std::to_string(model.materials.size()), source);
  }
  return model;
}

void with_blend_shapes(Model& model) {
  model.meshes[0].faces.clear();
  model.meshes[1].faces.clear();
  model.meshes[0].blend_shapes = {
      BlendShape{"smile", {{1, Vec3{1, 0, 0}}}, 0.5f}, BlendShape{"frown", {{0, Vec3{0, 0, 1}}}, 0.25f},
      BlendShape{"wink", {{3, Vec3{1, 1, 1}}}, 1.0f},  // vertex 3 is never copied
  };
  model.meshes[1].blend_shapes = {BlendShape{"smile", {{0, Vec3{0, 1, 0}}, {2, Vec3{2, 2, 2}}}, 0.9f}};
}

struct ExpectedMesh {
  std::optional<std::string> name;
  std::vector<int> tags;
  std::vector<Face> faces;
  std::optional<std::size_t> material;
  std::vector<BlendShape> shapes = {};
  std::uint32_t uv_layers = 1;
  SkinningMethod skinning = SkinningMethod::Linear;
};

struct RegroupCase {
  const char* what;
  std::vector<MeshNameRange> ranges;
  std::vector<ExpectedMesh> meshes;
  void (*setup)(Model&) = nullptr;
};

std::vector<RegroupCase> regroup_cases() {
  const std::optional<std::string> m0 = "m0", m1 = "m1", none;
  const auto q = SkinningMethod::Quaternion;
  return {
      {"ranges naming only mesh 0 drop the other meshes; the first matching material wins",
       {{"body", 0, 0, 4}},
       {{m0, {0, 1, 2, 3}, {{0, 1, 2}, {1, 2, 3}}, 1}}},
      {"one name over two meshes: mesh 1's vertices follow mesh 0's; faces chain through shared corners",
       {{"body", 1, 0, 3}, {"body", 0, 0, 2}},
       {{m0, {0, 1, 2, 3, 100, 101, 102}, {{0, 1, 2}, {1, 2, 3}, {4, 5, 6}}, 1}}},
      {"one name over two uv layouts gives two meshes with the same material",
       {{"body", 0, 0, 1}, {"body", 2, 0, 2}},
       {{m0, {0, 1, 2, 3}, {{0, 1, 2}, {1, 2, 3}}, 1}, {none, {200, 201}, {}, 1, {}, 2}}},
      {"case-sensitive material match; an all-empty name still yields an empty mesh",
       {{"BODY", 1, 0, 3}, {"Head", 1, 0, 0}},
       {{m1, {100, 101, 102}, {{0, 1, 2}}, std::nullopt, {}, 1, q}, {m1, {}, {}, 3, {}, 1, q}}},
      {"meshes come in the order their names first appear",
       {{"zeta", 2, 0, 1}, {"alpha", 2, 1, 1}, {"zeta", 2, 1, 0}},
       {{none, {200}, {}, std::nullopt, {}, 2}, {none, {201}, {}, std::nullopt, {}, 2}}},
      {"a vertex in two ranges is copied twice and faces use the later copy",
       {{"skin", 0, 1, 1}, {"skin", 0, 1, 2}},
       {{m0, {1, 1, 2, 0, 3}, {{3, 1, 2}, {1, 2, 4}}, 0}}},
      {"a face with one corner in a range brings the other two in, in corner order",
       {{"skin", 1, 2, 1}},
       {{m1, {102, 100, 101}, {{1, 2, 0}}, 0, {}, 1, q}}},
      {"a face before the face that brings its corner in is not kept",
       {{"skin", 0, 0, 1}},
       {{m0, {0, 1, 2}, {{0, 1, 2}}, 0}},
       [](Model& m) {
         m.meshes[0].faces = {{2, 3, 1}, {0, 1, 2}};
       }},
      {"a corner repeated in a face is copied once per corner",
       {{"skin", 0, 3, 1}},
       {{m0, {3, 1, 1}, {{1, 2, 0}}, 0}},
       [](Model& m) {
         m.meshes[0].faces = {{1, 1, 3}};
       }},
      {"blend shapes: only copied targets, merged by name with the first target scale, in creation order",
       {{"body", 1, 0, 1}, {"body", 0, 0, 2}},
       {{m0,
         {0, 1, 100},
         {},
         1,
         {BlendShape{"frown", {{0, Vec3{0, 0, 1}}}, 0.25f},
          BlendShape{"smile", {{1, Vec3{1, 0, 0}}, {2, Vec3{0, 1, 0}}}, 0.5f}}}},
       with_blend_shapes},
  };
}

void expect_meshes(const Model& model, const std::vector<ExpectedMesh>& expected, const char* what) {
  ASSERT_EQ(model.meshes.size(), expected.size()) << what;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Mesh& mesh = model.meshes[i];
    const ExpectedMesh& e = expected[i];
    std::vector<int> tags;
    for (std::size_t v = 0; v < mesh.vertices.len(); ++v) tags.push_back(int(mesh.vertices.position(v).x));
    EXPECT_EQ(mesh.name, e.name) << what << ", mesh " << i;
    EXPECT_EQ(tags, e.tags) << what << ", mesh " << i;
    EXPECT_EQ(mesh.faces, e.faces) << what << ", mesh " << i;
    EXPECT_EQ(mesh.material_index, e.material) << what << ", mesh " << i;
    EXPECT_EQ(mesh.blend_shapes, e.shapes) << what << ", mesh " << i;
    EXPECT_EQ(mesh.vertices.layout(), (VertexLayout{0, e.uv_layers, 1})) << what << ", mesh " << i;
    EXPECT_EQ(mesh.skinning_method, e.skinning) << what << ", mesh " << i;
    // The whole record travels: the weight written from the source vertex index.
    for (std::size_t v = 0; v < mesh.vertices.len(); ++v) {
      EXPECT_EQ(mesh.vertices.weight(v, 0), (VertexWeight{std::uint16_t(tags[v] % 100), 0.5f})) << what;
    }
  }
}

// What the new meshes are charged: each vertex record, each face, and 64
// bytes (a map node) for each blend-shape target.
std::uint64_t charged_bytes(const std::vector<ExpectedMesh>& meshes) {
  std::uint64_t bytes = 0;
  for (const ExpectedMesh& mesh : meshes) {
    bytes += mesh.tags.size() * VertexLayout{0, mesh.uv_layers, 1}.stride() + mesh.faces.size() * sizeof(Face);
    for (const BlendShape& shape : mesh.shapes) bytes += 64 * shape.target_offsets.size();
  }
  return bytes;
}

TEST(RegroupMeshesByName, Cases) {
  for (const RegroupCase& c : regroup_cases()) {
    Model model = base_model();
    if (c.setup) c.setup(model);
    const Model before = model;
    {
      // Counted before they are built: the charge is what they hold.
      const testkit::RecordingCharger charger(std::uint64_t{1} << 20);
      ASSERT_TRUE(model.regroup_meshes_by_name(c.ranges)) << c.what;
      EXPECT_EQ(charger.held(), charged_bytes(c.meshes)) << c.what;
    }
    expect_meshes(model, c.meshes, c.what);
    EXPECT_EQ(model.materials, before.materials) << c.what;
    EXPECT_TRUE(model.validate()) << c.what;

    Model again = before;  // the same input always gives the same output
    ASSERT_TRUE(again.regroup_meshes_by_name(c.ranges));
    EXPECT_EQ(again.meshes, model.meshes) << c.what;
  }
}

TEST(RegroupMeshesByName, EmptyRangeListChangesNothing) {
  Model model = base_model();
  ASSERT_TRUE(model.regroup_meshes_by_name({}));
  EXPECT_EQ(model.meshes, base_model().meshes);
}

TEST(RegroupMeshesByName, BadInputIsRefusedBeforeAnythingChanges) {
  using K = ModelErrorKind;
  const struct {
    std::vector<MeshNameRange> ranges;
    ModelError error;
    void (*setup)(Model&) = nullptr;
  } cases[] = {
      {{{"body", 0, 0, 1}, {"body", 3, 0, 0}}, {K::RangeMeshOutOfRange, 1, 3}},
      {{{"body", 0, 2, 3}}, {K::RangeVerticesOutOfRange, 0, 2}},
      {{{"body", 0, 5, 0}}, {K::RangeVerticesOutOfRange, 0, 5}},
      {{{"body", 0, 1, SIZE_MAX}}, {K::RangeVerticesOutOfRange, 0, 1}},
      {{{"body", 1, 0, 1}},
       {K::FaceVertexOutOfRange, 1, 7},
       [](Model& m) {
         m.meshes[1].faces.push_back({0, 7, 1});
       }},
  };
  for (const auto& c : cases) {
    Model model = base_model();
    if (c.setup) c.setup(model);
    const Model before = model;
    const auto result = model.regroup_meshes_by_name(c.ranges);
    ASSERT_FALSE(result) << describe(c.error);
    EXPECT_EQ(result.error(), c.error) << describe(result.error());
    EXPECT_EQ(model.meshes, before.meshes);
  }
  // A bad face in a mesh that no range names does not matter: that mesh is dropped.
  Model model = base_model();
  model.meshes[2].faces.push_back({9, 9, 9});
  EXPECT_TRUE(model.regroup_meshes_by_name({{"body", 0, 0, 1}}));
}

// A copied vertex costs its own blend-shape targets, not the mesh's shape
// count: 40,000 shapes of one target each over 65,536 vertices regroup
// within a second, also on a busy machine (looking in every
// shape for every copied vertex took about 7 s), each target on its vertex's
// new index.
TEST(RegroupMeshesByName, ManyBlendShapesCostTheTargetsOfCopiedVertices) {
  constexpr std::uint32_t kVertices = 65'536;
  constexpr std::uint32_t kShapes = 40'000;
  constexpr std::uint32_t kFirst = 1'000;  // shapes on vertices below it are dropped
  Model model;
  model.meshes.push_back(tagged_mesh(0, kVertices, 1));
  for (std::uint32_t s = 0; s < kShapes; ++s) {
    model.meshes[0].blend_shapes.push_back(
        BlendShape{"shape" + std::to_string(s), {{s + kFirst / 2, Vec3{float(s), 1, 2}}}, 0.5f});
  }
  const std::optional<double> start = testkit::thread_cpu_seconds();
  ASSERT_TRUE(model.regroup_meshes_by_name({{"all", 0, kFirst, kVertices - kFirst}}));
  const std::optional<double> end = testkit::thread_cpu_seconds();

  ASSERT_EQ(model.meshes.size(), 1u);
  const Mesh& mesh = model.meshes[0];
  EXPECT_EQ(mesh.vertices.len(), kVertices - kFirst);
  // Shape s moves its vertex s + 500 to s + 500 - 1,000; shapes first
  // receive a target in vertex order.
  ASSERT_EQ(mesh.blend_shapes.size(), kShapes - kFirst / 2);
  for (std::uint32_t i = 0; i < mesh.blend_shapes.size(); ++i) {
    const std::uint32_t s = i + kFirst / 2;
    ASSERT_EQ(mesh.blend_shapes[i], (BlendShape{"shape" + std::to_string(s), {{i, Vec3{float(s), 1, 2}}}, 0.5f}))
        << "shape " << s;
  }
  if (start && end) {
    EXPECT_LT(*end - *start, 1.0 * testkit::kSlowdownFactor);
  }
}

// A fan of 1,000 faces (0, f + 1, f + 2) around vertex 0, each name
// naming one vertex k + 1. Name k keeps faces k - 1 to 999 (0 to 999 for
// k = 0) and copies its vertex, the two other corners of its first face
// and one new corner per later face. Every walk reaches vertex 0 and its
// 1,000 faces, and from face k on stands where the first name's walk stood,
// so the later names' counts take the rest from that walk: the charge is
// still what the new meshes hold.
TEST(RegroupMeshesByName, NamesOverOneFanAreChargedWhatTheyHold) {
  constexpr std::uint32_t kFaces = 1'000;
  Model model;
  model.meshes.push_back(tagged_mesh(0, kFaces + 2, 1));
  for (std::uint32_t f = 0; f < kFaces; ++f) model.meshes[0].faces.push_back({0, f + 1, f + 2});
  const std::uint32_t names[] = {0, 1, 2, 63, 64, 65, 200, 998};
  std::vector<MeshNameRange> ranges;
  for (std::uint32_t k : names) ranges.push_back({"name" + std::to_string(k), 0, k + 1, 1});
  const testkit::RecordingCharger charger(std::uint64_t{1} << 30);
  ASSERT_TRUE(model.regroup_meshes_by_name(ranges));

  ASSERT_EQ(model.meshes.size(), std::size(names));
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < std::size(names); ++i) {
    const std::uint32_t k = names[i];
    const std::size_t vertices = k == 0 ? kFaces + 2 : kFaces - k + 3;
    const std::size_t faces = k == 0 ? kFaces : kFaces - k + 1;
    EXPECT_EQ(model.meshes[i].vertices.len(), vertices) << "name " << k;
    EXPECT_EQ(model.meshes[i].faces.size(), faces) << "name " << k;
    bytes += vertices * VertexLayout{0, 1, 1}.stride() + faces * sizeof(Face);
  }
  EXPECT_EQ(charger.held(), bytes);
  // Name 998: vertex 999, then 0 and 998 from face 997, 1000 and 1001 from faces 998 and 999.
  const Mesh& last = model.meshes.back();
  std::vector<int> tags;
  for (std::size_t v = 0; v < last.vertices.len(); ++v) tags.push_back(int(last.vertices.position(v).x));
  EXPECT_EQ(tags, (std::vector<int>{999, 0, 998, 1000, 1001}));
  EXPECT_EQ(last.faces, (std::vector<Face>{{1, 2, 0}, {1, 0, 3}, {1, 3, 4}}));
}

// The new meshes' buffers are charged before they are made: what stays
// charged covers what they hold.
TEST(RegroupMeshesByName, NewMeshesAreChargedAsTheyGrow) {
  Model model = base_model();
  const testkit::RecordingCharger charger(std::uint64_t{1} << 20);
  ASSERT_TRUE(model.regroup_meshes_by_name({{"body", 0, 0, 2}, {"skin", 1, 0, 3}}));
  std::uint64_t held = 0;
  for (const Mesh& mesh : model.meshes) held += mesh.vertices.bytes().size() + mesh.faces.size() * sizeof(Face);
  EXPECT_GE(charger.held(), held);
  EXPECT_EQ(charger.held(), charger.peak());  // nothing charged and given back on the way
}

// One mesh named under many names whose ranges reach its faces: each name
// copies the whole mesh. Under a budget the copies pass, the regrouping is
// refused and the model left as it was, every charge given back; the same
// names within the budget regroup.
TEST(RegroupMeshesByName, ManyNamesOverOneMeshStopAtTheBudget) {
  const struct {
    const char* what;
    std::size_t vertices, faces, names, first, count;
  } cases[] = {
      {"2,000 names of one vertex, each reaching 10,000 faces", 3, 10'000, 2'000, 0, 1},
      {"1,000 names of all 65,536 vertices", 65'536, 0, 1'000, 0, 65'536},
  };
  for (const auto& c : cases) {
    Model model;
    model.meshes.push_back(tagged_mesh(0, static_cast<int>(c.vertices), 1));
    model.meshes[0].faces.assign(c.faces, Face{0, 1, 2});
    std::vector<MeshNameRange> ranges;
    for (std::size_t n = 0; n < c.names; ++n) ranges.push_back({"name" + std::to_string(n), 0, c.first, c.count});
    const Model before = model;
    {
      const testkit::RecordingCharger charger(std::uint64_t{16} << 20);
      const auto result = model.regroup_meshes_by_name(ranges);
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error().kind, ModelErrorKind::RegroupOverBudget) << c.what;
      EXPECT_EQ(result.error().item, c.names) << c.what;
      EXPECT_EQ(model.meshes, before.meshes) << c.what;
      EXPECT_EQ(charger.held(), 0u) << c.what;
      EXPECT_LE(charger.peak(), std::uint64_t{16} << 20) << c.what;
    }
    // A hundredth of the names fits a budget four times as large.
    ranges.resize(c.names / 100);
    const testkit::RecordingCharger charger(std::uint64_t{64} << 20);
    const auto result = model.regroup_meshes_by_name(ranges);
    ASSERT_TRUE(result) << c.what << ": " << describe(result.error());
    EXPECT_EQ(model.meshes.size(), c.names / 100) << c.what;
  }
}

}  // namespace
