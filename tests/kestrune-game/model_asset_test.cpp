/*
 * Tests the decoding of game model files: first the helpers that unpack normals, bone weights,
 * half floats and quantised values and that normalise megatexture material names, then whole
 * skinned and static models. Each round trip writes a temporary game folder through the testkit
 * writers, a skeleton entry first, loads it into a GameAssetManager with load_files, finds the
 * model's entry by name and parses it with parse_base_model or parse_model. Fixtures describe
 * models as plain structs that tests edit before writing, so one field change yields a failure
 * case. The last test feeds malformed files and bounds each parse by wall time and by peak
 * resident memory read from /proc.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "kestrune/game_loading.hpp"
#include "kestrune/model_asset.hpp"
#include "kestrune/wolf.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/model/model_writer.hpp"
#include "testkit/sanitizer.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

namespace tk = testkit::catalog;
namespace mk = testkit::model;
namespace fs = std::filesystem;
using ravlin::model::Face;
using ravlin::model::Model;
using ravlin::model::Vec2;
using ravlin::model::Vec3;
using ravlin::model::VertexWeight;

// Default skeleton path of every folder; the skinned fixtures ask for this same path unless a test
// changes it.
constexpr const char* kSkeletonPath = "models/characters/soldier/soldier.md6skl";

// ---------------------------------------------------------------------------
// Packed data helpers.

TEST(ModelPackedData, Normals) {
  struct Case {
    std::uint32_t packed;
    Vec3 expected;
  };
  // The cases imply x from the low byte and z from the third, each mapped as (b - 128) / 128: 255
  // gives 0.9921875 and 0 gives -1, so (0, 0, 0) becomes (-1, -1, -1) normalised to -0.57735 per
  // axis.
  const Case cases[] = {
      {0xFF8080, {0, 0, 1}},      // (128, 128, 255): 0.9921875 before normalisation
      {0x808080, {0, 0, 0}},      // zero stays zero
      {0x8080FF, {1, 0, 0}},      // x = 0.9921875 normalised
      {0x000000, {-0.57735026f, -0.57735026f, -0.57735026f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed);
    const Vec3 n = unpack_normal(c.packed);
    EXPECT_FLOAT_EQ(n.x, c.expected.x);
    EXPECT_FLOAT_EQ(n.y, c.expected.y);
    EXPECT_FLOAT_EQ(n.z, c.expected.z);
  }
}

TEST(ModelPackedData, BoneWeights) {
  struct Case {
    std::uint64_t packed;
    std::array<float, 4> expected;
  };
  // The cases show both weight bytes zero putting all weight on the first bone, w0 clamped at 0,
  // and bit 63 ignored so 0x80 in byte 7 acts as zero; the second case's bytes match the skinned
  // fixture's FF and 7F.
  const Case cases[] = {
      {0x00AABBCC'00808080ull, {1, 0, 0, 0}},                            // byte 3 = 0, byte 7 = 0
      {0x7F000000'FF000000ull, {0, 0.5f, 1.0f / 3.0f, 0.25f}},           // w0 clamped from below 0
      {0x80000000'10000000ull, {0.9777778f, 0, 1.0f / 45.0f, 0}},        // bit 63 is not read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed);
    const auto w = unpack_bone_weights(c.packed);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(w[k], c.expected[k]) << k;
  }
}

TEST(ModelPackedData, MegaMaterialNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // In these cases paths under maps/ lose ".decl" and, for a file name beginning with mega or
  // cutmega, any suffix after it; the path under textures/ is left as is.
  const Case cases[] = {
      {"maps/game/a/megatrans.decl", "maps/game/a/mega"},
      {"maps/game/a/cutmegatrans.decl", "maps/game/a/cutmega"},
      {"maps/game/a/mega.decl", "maps/game/a/mega"},
      {"maps/game/b/megaanimbumptrans.decl", "maps/game/b/mega"},
      {"maps/game/c/megablended.decl", "maps/game/c/mega"},
      {"textures/mega.decl", "textures/mega.decl"},
      {"maps/game/a/mega", "maps/game/a/mega"},
      {"maps/gamemega.decl", "maps/gamemega"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_mega_material_name(c.in), c.out) << c.in;

  // Only the exact name "mega" three directories below maps/ counts; a longer name or a shallower
  // path does not.
  EXPECT_TRUE(is_mega_material("maps/game/x/mega"));
  EXPECT_FALSE(is_mega_material("maps/game/x/megab"));
  EXPECT_FALSE(is_mega_material("maps/mega"));
  // These expected values are what megatexture meshes' first uv layer must show later in the file.
  const Vec2 uv = mega_uv({0.25f, 0.95f});
  EXPECT_FLOAT_EQ(uv.x, 2.5f);
  EXPECT_FLOAT_EQ(uv.y, 0.5f);
}

TEST(ModelPackedData, Dequantisation) {
  // Signed values are divided by 32767 before scale and offset: 32767 gives 1 x 2 + 1 = 3, -32767
  // gives -1; unsigned values by 65535, so 32768 gives 0.50000763.
  EXPECT_FLOAT_EQ(dequantize_i16(32767, 2.0f, 1.0f), 3.0f);
  EXPECT_FLOAT_EQ(dequantize_i16(-32767, 2.0f, 1.0f), -1.0f);
  EXPECT_FLOAT_EQ(dequantize_i16(0, 2.0f, 1.0f), 1.0f);
  EXPECT_FLOAT_EQ(dequantize_u16(65535, 4.0f, -1.0f), 3.0f);
  EXPECT_FLOAT_EQ(dequantize_u16(32768, 1.0f, 0.0f), 0.50000763f);
}

TEST(ModelPackedData, HalfFloats) {
  struct Case {
    std::uint16_t half;
    float expected;
  };
  // Covers IEEE half precision: 0x0001 is the smallest subnormal 2^-24, 0x03FF the largest
  // subnormal, 0x0400 the smallest normal 2^-14, 0x7BFF the largest finite value, and the two
  // infinities.
  const Case cases[] = {
      {0x3C00, 1.0f},         {0xC000, -2.0f},         {0x7BFF, 65504.0f},     {0x3555, 0.33325195f},
      {0x0001, 5.9604645e-8f}, {0x03FF, 6.0975552e-5f}, {0x8001, -5.9604645e-8f}, {0x0400, 6.1035156e-5f},
      {0x7C00, std::numeric_limits<float>::infinity()}, {0xFC00, -std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(half_to_f32(c.half), c.expected) << std::hex << c.half;
  // Both a quiet NaN and a NaN with the sign bit and a low payload bit must come out as NaN.
  EXPECT_TRUE(std::isnan(half_to_f32(0x7E00)));
  EXPECT_TRUE(std::isnan(half_to_f32(0xFC01)));
  // Negative zero must keep its sign bit while comparing equal to zero.
  EXPECT_TRUE(std::signbit(half_to_f32(0x8000)));
  EXPECT_EQ(half_to_f32(0x8000), 0.0f);
}

// ---------------------------------------------------------------------------
// Fixtures: a game folder of one style with a skeleton and the model files.

mk::Vertex vertex(float x, float y, float z) {
  mk::Vertex v;
  v.position = {x, y, z};
  return v;
}

// Gives nullopt on success, so an EXPECT_EQ against a failure kind also fails when a hostile model
// parses.
std::optional<AssetError::Kind> failure_kind(const AssetResult<Model>& r) {
  if (r) return std::nullopt;
  return r.error().kind();
}

// Gives nullopt both on success and for errors that carry no I/O error.
std::optional<IoErrorKind> io_kind(const AssetResult<Model>& r) {
  if (r || r.error().io() == nullptr) return std::nullopt;
  return r.error().io()->kind();
}

// Owns the temporary folder and the manager, so entries and contexts taken from it are only usable
// while it lives.
class ModelFolder {
 public:
  // Writes the folder (skeleton of `bones` bones first) and loads it.
  ModelFolder(mk::Style style, std::vector<mk::FolderEntry> entries, std::uint16_t bones = 3,
              std::string skeleton = kSkeletonPath) {
    std::vector<mk::FolderEntry> all;
    all.push_back({"skeleton", skeleton,
                   style == mk::Style::Index ? tk::index_skeleton(bones) : tk::resources_skeleton(bones), 0});
    for (auto& e : entries) all.push_back(std::move(e));
    const fs::path container = mk::write_game_folder(dir_ / "game", style, all);
    (void)load_files(manager_, ravlin::utils::Settings{}, {container});
  }

  AssetContext context() const { return asset_context(manager_, nullptr); }

  // The entry of the asset of that name.
  ResourceEntry entry(const std::string& name) const {
    const auto assets = manager_.asset_map()->read();
    // Linear search by name; a missing name records a test failure and returns a default entry, so
    // the parse that follows fails too.
    for (const auto& [key, asset] : *assets) {
      if (asset.entry.name == name) return asset.entry;
    }
    ADD_FAILURE() << "no asset " << name;
    return {};
  }

  AssetResult<Model> skinned(const std::string& name = "models/a.bmd6model") const {
    return parse_base_model(entry(name), context(), std::nullopt);
  }
  AssetResult<Model> static_model(const std::string& name = "models/b.lwo") const {
    return parse_model(entry(name), context(), std::nullopt);
  }

 private:
  testkit::TempDir dir_;
  GameAssetManager manager_;
};

// The stream entry is added only when the writer produced stream bytes, and it is always last,
// which the Failures test relies on when removing it.
std::vector<mk::FolderEntry> skinned_entries(const mk::SkinnedModel& model, const std::string& name = "models/a.bmd6model") {
  const mk::SkinnedFiles files = mk::write_skinned_model(model);
  std::vector<mk::FolderEntry> entries = {{"baseModel", name, files.model, model.version}};
  if (!files.stream.empty()) entries.push_back({"rs_emb_sfile", mk::stream_entry_name(name), files.stream, 0});
  return entries;
}

AssetResult<Model> parse_skinned(const mk::SkinnedModel& model, std::uint16_t bones = 3) {
  const ModelFolder folder(model.style, skinned_entries(model), bones);
  return folder.skinned();
}

AssetResult<Model> parse_static(const mk::StaticModel& model) {
  const ModelFolder folder(model.style, {{"model", "models/b.lwo", mk::write_static_model(model), model.version}});
  return folder.static_model();
}

// A three-vertex, one-triangle skinned mesh with one blend shape moving
// vertex 1, its vertices using bone bytes 0, 1, 2, 0 and the second weight
// set (bytes 3 = FF and 7 = 7F).
mk::SkinnedMesh skinned_mesh() {
  // Every vertex carries both float and quantised positions and uvs; which set the parser uses
  // depends on version and layout, as the tests below show.
  mk::SkinnedMesh mesh;
  for (int i = 0; i < 3; ++i) {
    mk::Vertex v = vertex(static_cast<float>(i), 2.0f, -1.0f);
    v.qposition = {32767, 0, -32767};
    v.uv = {0.25f, 0.95f};
    v.quv = {16384, 0, 65535, 0};
    // (128, 128, 255) decodes to the normal (0, 0, 1), as in the Normals case.
    v.normal = {128, 128, 255};
    v.skin_byte3 = 0xFF;
    v.skin_byte7 = 0x7F;
    v.bones = {0, 1, 2, 0};
    mesh.vertices.push_back(v);
  }
  mesh.dequantisation.position_scale = {2, 2, 2};
  mesh.dequantisation.position_offset = {1, 1, 1};
  mesh.faces = {{0, 1, 2}};
  mesh.shapes = {{"smile", 0}};
  // Half floats 0x3C00 and 0xC000 are 1 and -2.
  mesh.deltas = {{0x3C00, 0x0000, 0xC000}};  // (1, 0, -2)
  // Mask bit 1 set, so in group 0 only vertex 1 has a delta.
  mesh.groups = {{0, {0x02}}};               // vertex 1
  return mesh;
}

mk::SkinnedModel skinned_model(mk::Style style, std::uint32_t version) {
  mk::SkinnedModel model;
  model.style = style;
  model.version = version;
  // [2, 0, 1] gives the remap [1, 2, 0]; index style stores 8 entries.
  model.bone_table = {2, 0, 1};
  if (style == mk::Style::Index) model.bone_table = {2, 0, 1, 3, 4, 5, 6, 7};
  model.meshes = {skinned_mesh()};
  // Range "body" covers vertices 0 to 2 of mesh 0, the whole mesh.
  model.ranges = {{"body", 0, 0, 2}};
  return model;
}

void expect_vec3(Vec3 actual, Vec3 expected) {
  EXPECT_FLOAT_EQ(actual.x, expected.x);
  EXPECT_FLOAT_EQ(actual.y, expected.y);
  EXPECT_FLOAT_EQ(actual.z, expected.z);
}

// The skinned fixture's vertex 1 after decoding; uv of layer 0 as given.
void expect_skinned_mesh(const Model& model, Vec3 position, Vec2 uv) {
  // Shared by several tests, so every caller's model must name one material "not_found" for source
  // "body" and use a four-influence layout.
  ASSERT_TRUE(model.validate());
  EXPECT_EQ(model.skeleton.bones.size(), 3u);
  ASSERT_GE(model.materials.size(), 1u);
  EXPECT_EQ(model.materials[0].name, "not_found");
  EXPECT_EQ(model.materials[0].source_name, "body");
  ASSERT_GE(model.meshes.size(), 1u);
  const auto& mesh = model.meshes[0];
  EXPECT_EQ(mesh.material_index, std::optional<std::size_t>(0));
  ASSERT_EQ(mesh.vertices.len(), 3u);
  EXPECT_EQ(mesh.vertices.maximum_influence(), 4u);
  expect_vec3(mesh.vertices.position(1), position);
  expect_vec3(mesh.vertices.normal(1), {0, 0, 1});
  EXPECT_FLOAT_EQ(mesh.vertices.uv(1, 0).x, uv.x);
  EXPECT_FLOAT_EQ(mesh.vertices.uv(1, 0).y, uv.y);
  // Bone bytes 0, 1, 2, 0 through remap [1, 2, 0].
  const std::array<VertexWeight, 4> weights = {VertexWeight{1, 0.0f}, VertexWeight{2, 0.5f},
                                               VertexWeight{0, 1.0f / 3.0f}, VertexWeight{1, 0.25f}};
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(mesh.vertices.weight(1, k).bone, weights[k].bone) << k;
    EXPECT_FLOAT_EQ(mesh.vertices.weight(1, k).value, weights[k].value) << k;
  }
  EXPECT_EQ(mesh.faces, (std::vector<Face>{{0, 1, 2}}));
}

// ---------------------------------------------------------------------------
// Skinned round trips.

TEST(SkinnedModel, ResourcesVersion35Quantized) {
  const auto model = parse_skinned(skinned_model(mk::Style::Resources, 35));
  ASSERT_TRUE(model) << static_cast<int>(model.error().kind());
  // i16 (32767, 0, -32767) x (1/32767) x 2 + 1; uv 16384 / 32767.
  expect_skinned_mesh(*model, {3, 1, -1}, {0.50001526f, 0});
  // The single delta lands on vertex 1, the one bit in the fixture's group mask.
  const auto& shapes = model->meshes[0].blend_shapes;
  ASSERT_EQ(shapes.size(), 1u);
  EXPECT_EQ(shapes[0].name, "smile");
  EXPECT_EQ(shapes[0].target_scale, 1.0f);
  ASSERT_EQ(shapes[0].target_offsets.size(), 1u);
  expect_vec3(shapes[0].target_offsets.at(1), {1, 0, -2});
}

TEST(SkinnedModel, LayoutsAndUvForms) {
  struct Case {
    const char* what;
    std::uint32_t version;
    std::uint32_t layout;
    std::uint32_t uv_layers;
    std::uint32_t expected_layers;
    Vec2 layer0;
    std::optional<Vec2> layer1;
  };
  // 16384 / 65535 gives 0.25000381 and 65535 / 65535 gives 1, since the dequantisation block is
  // reset to scale 1 and offset 0.
  const Case cases[] = {
      // Version 35, 48 bytes: u16 pairs, dequantised with the block (scale 1).
      {"35 u16 two layers", 35, mk::kSkinned48, 2, 2, {0.25000381f, 0}, Vec2{1, 0}},
      {"35 u16 one layer", 35, mk::kSkinned48, 1, 1, {0.25000381f, 0}, std::nullopt},
      // Other versions: one layer holds f32, two layers u16 / 65535.
      {"30 f32", 30, 0, 1, 1, {0.25f, 0.95f}, std::nullopt},
      {"30 uv count 0 counts as 1", 30, 0, 0, 1, {0.25f, 0.95f}, std::nullopt},
      {"30 u16 two layers", 30, 0, 2, 2, {0.25000381f, 0}, Vec2{1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto desc = skinned_model(mk::Style::Resources, c.version);
    desc.meshes[0].layout = c.layout;
    desc.meshes[0].uv_layers = c.uv_layers;
    // Reset so the u16 uvs decode with scale 1 and offset 0 and the expected values stay plain
    // ratios.
    desc.meshes[0].dequantisation = {};
    for (auto& v : desc.meshes[0].vertices) v.quv = {16384, 0, 65535, 0};
    const auto model = parse_skinned(desc);
    ASSERT_TRUE(model);
    // f32 positions as stored.
    expect_skinned_mesh(*model, {1, 2, -1}, c.layer0);
    const auto& vertices = model->meshes[0].vertices;
    EXPECT_EQ(vertices.uv_layer_count(), c.expected_layers);
    if (c.layer1) {
      EXPECT_FLOAT_EQ(vertices.uv(1, 1).x, c.layer1->x);
      EXPECT_FLOAT_EQ(vertices.uv(1, 1).y, c.layer1->y);
    }
  }
}

// A second mesh and range let the test stream one mesh while keeping the other inline.
TEST(SkinnedModel, StreamedGeometryEqualsInline) {
  auto inline_desc = skinned_model(mk::Style::Resources, 35);
  inline_desc.meshes.push_back(skinned_mesh());
  inline_desc.ranges.push_back({"head", 1, 0, 2});
  const auto expected = parse_skinned(inline_desc);
  ASSERT_TRUE(expected);

  struct Case {
    const char* what;
    bool first_streamed;
    bool second_streamed;
  };
  // Every mix of streamed and inline meshes must decode to the same meshes as the fully inline
  // file.
  for (const Case c : {Case{"both", true, true}, Case{"second only", false, true}, Case{"none", false, false}}) {
    SCOPED_TRACE(c.what);
    auto desc = inline_desc;
    desc.streamed = true;
    desc.meshes[0].streamed = c.first_streamed;
    desc.meshes[1].streamed = c.second_streamed;
    const auto model = parse_skinned(desc);
    ASSERT_TRUE(model) << static_cast<int>(model.error().kind());
    EXPECT_EQ(model->meshes, expected->meshes);
  }

  // A streamed model without blend shapes stores no delta or group count.
  auto plain = inline_desc;
  plain.streamed = true;
  for (auto& mesh : plain.meshes) {
    mesh.streamed = true;
    mesh.shapes.clear();
    mesh.deltas.clear();
    mesh.groups.clear();
  }
  const auto model = parse_skinned(plain);
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->meshes[0].blend_shapes.empty());
}

// Runs with and without the first word that asks for an extra byte; the writer adds that byte only
// when the word is set.
TEST(SkinnedModel, IndexStyle) {
  for (const bool extra_byte : {false, true}) {
    SCOPED_TRACE(extra_byte);
    auto desc = skinned_model(mk::Style::Index, 0);
    if (extra_byte) desc.first_word = {0x29, 0x36, 0x4D, 0x4D};
    desc.meshes.push_back(skinned_mesh());
    // Mesh 1's uvs must follow the megatexture rule, matching the mega_uv case (2.5, 0.5).
    desc.meshes[1].material = "maps/game/x/megatrans.decl";  // megatexture uv rule
    desc.meshes[1].t = 2;
    desc.meshes[1].flags = 1;
    desc.meshes[1].morphs = 2;
    desc.extra_blocks = 2;
    desc.ranges.push_back({"face", 1, 0, 2});
    const auto model = parse_skinned(desc);
    ASSERT_TRUE(model) << static_cast<int>(model.error().kind());
    ASSERT_EQ(model->meshes.size(), 2u);
    expect_skinned_mesh(*model, {1, 2, -1}, {0.25f, 0.95f});
    // Mesh 0 carries the fixture's blend shape, yet index style yields none.
    EXPECT_TRUE(model->meshes[0].blend_shapes.empty());
    EXPECT_FLOAT_EQ(model->meshes[1].vertices.uv(0, 0).x, 2.5f);
    EXPECT_FLOAT_EQ(model->meshes[1].vertices.uv(0, 0).y, 0.5f);
  }

  // Written without the extra byte, but the first word asks for it: the records shift.
  auto files = mk::write_skinned_model(skinned_model(mk::Style::Index, 0));
  // Only the first four bytes change, so the records after them are read one byte off and parsing
  // must fail.
  for (std::size_t i = 0; i < 4; ++i) files.model[i] = std::array<std::uint8_t, 4>{0x29, 0x36, 0x4D, 0x4D}[i];
  const ModelFolder folder(mk::Style::Index, {{"baseModel", "models/a.bmd6model", files.model, 0}});
  EXPECT_FALSE(folder.skinned());
}

TEST(SkinnedModel, BlendShapeGroups) {
  auto desc = skinned_model(mk::Style::Resources, 35);
  mk::SkinnedMesh& mesh = desc.meshes[0];
  const mk::Vertex v = mesh.vertices[0];
  // One hundred vertices make group 0 (vertices 0 to 95) and group 1 (96 to 99).
  mesh.vertices.assign(100, v);  // two groups: 96 + 4
  desc.ranges = {{"body", 0, 0, 99}};
  // Deltas 1 to 5 on x.
  mesh.deltas = {{0x3C00, 0, 0}, {0x4000, 0, 0}, {0x4200, 0, 0}, {0x4400, 0, 0}, {0x4500, 0, 0}};
  // Each record's set bits take deltas in order from its first delta: record 0 gives vertex 0
  // delta 1; record 1 gives 97 and 99 deltas 2 and 3 (byte 11's 0x80 would be vertex 191); record
  // 2, mask 0x09, gives 0 and 3 deltas 4 and 5.
  mesh.groups = {
      {0, {0x01}},                                          // "a" group 0: vertex 0
      {1, {0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},      // "a" group 1: 97, 99; bit 95 lies past V
      {3, {0x09}},                                          // "b" group 0: vertices 0, 3
  };
  // Shapes start at records 0, 2 and 3; with two groups per shape, "a" reads records 0 and 1, "b"
  // reads 2 and the missing 3, and "none" finds nothing.
  mesh.shapes = {{"a", 0}, {"b", 2}, {"none", 3}};
  const auto model = parse_skinned(desc);
  ASSERT_TRUE(model) << static_cast<int>(model.error().kind());
  const auto& shapes = model->meshes[0].blend_shapes;
  // Shapes without targets are dropped by the regrouping.
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].name, "a");
  ASSERT_EQ(shapes[0].target_offsets.size(), 3u);
  EXPECT_EQ(shapes[0].target_offsets.at(0).x, 1.0f);
  EXPECT_EQ(shapes[0].target_offsets.at(97).x, 2.0f);
  EXPECT_EQ(shapes[0].target_offsets.at(99).x, 3.0f);
  EXPECT_EQ(shapes[1].name, "b");
  // Record 2 is group 0 of "b": bits 0 and 3; its group 1 would be record 3, which does not exist.
  ASSERT_EQ(shapes[1].target_offsets.size(), 2u);
  EXPECT_EQ(shapes[1].target_offsets.at(0).x, 4.0f);
  EXPECT_EQ(shapes[1].target_offsets.at(3).x, 5.0f);
}

TEST(SkinnedModel, VariantSkeletonPath) {
  auto desc = skinned_model(mk::Style::Resources, 35);
  desc.skeleton = "models/characters/zerstorer/zerstorer.md6skl";
  // The model asks for a skeleton path that the folder does not hold, yet it still resolves to the
  // folder's three-bone skeleton.
  const ModelFolder folder(mk::Style::Resources, skinned_entries(desc), 3, "models/characters/elite/elite.md6skl");
  const auto model = folder.skinned();
  ASSERT_TRUE(model);
  EXPECT_EQ(model->skeleton.bones.size(), 3u);

  // The variant itself is not a skeleton of this folder.
  desc.skeleton = "models/characters/elite/elite_other.md6skl";
  const ModelFolder missing(mk::Style::Resources, skinned_entries(desc), 3, "models/characters/elite/elite.md6skl");
  EXPECT_EQ(failure_kind(missing.skinned()), AssetError::Kind::Unsupported);
}

TEST(SkinnedModel, MaterialsInOrderOfFirstAppearance) {
  auto desc = skinned_model(mk::Style::Resources, 35);
  // Material b's ranges cover vertices 0 and 2, a's covers vertex 1, so first appearance orders
  // them b, a.
  desc.ranges = {{"b", 0, 0, 0}, {"a", 0, 1, 1}, {"b", 0, 2, 2}};
  const ModelFolder folder(mk::Style::Resources, skinned_entries(desc));
  std::vector<std::string> seen;
  // Replaces the default material lookup and records the names it is asked for.
  const MaterialResolver resolver = [&](const std::vector<std::string>& names, const AssetMap& assets,
                                        const std::optional<fs::path>& folder_path, const AssetContext&) {
    seen = names;
    EXPECT_FALSE(folder_path.has_value());
    EXPECT_FALSE(assets.empty());
    std::vector<ravlin::model::Material> out;
    for (const auto& n : names) out.emplace_back("mat_" + n, n);
    return out;
  };
  const auto model = parse_base_model(folder.entry("models/a.bmd6model"), folder.context(), std::nullopt, resolver);
  ASSERT_TRUE(model);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a"}));
  ASSERT_EQ(model->materials.size(), 2u);
  EXPECT_EQ(model->materials[0].name, "mat_b");
  ASSERT_EQ(model->meshes.size(), 2u);
  EXPECT_EQ(model->meshes[0].vertices.len(), 3u);  // b: vertices 0 and 2, and 1 through the face
  EXPECT_EQ(model->meshes[0].material_index, std::optional<std::size_t>(0));
  EXPECT_EQ(model->meshes[1].material_index, std::optional<std::size_t>(1));
}

TEST(SkinnedModel, Failures) {
  struct Case {
    const char* what;
    mk::SkinnedModel desc;
    std::uint16_t bones;
    AssetError::Kind kind;
    std::optional<IoErrorKind> io;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, mk::Style style, auto edit, AssetError::Kind kind,
                 std::optional<IoErrorKind> io = std::nullopt, std::uint16_t bones = 3) {
    // Index models are written as version 0 and resources models as 35, matching the skinned
    // fixture's defaults.
    auto desc = skinned_model(style, style == mk::Style::Index ? 0 : 35);
    edit(desc);
    cases.push_back({what, desc, bones, kind, io});
  };
  const auto io = AssetError::Kind::Io;
  const auto invalid = IoErrorKind::InvalidData;
  add("unknown layout", mk::Style::Resources, [](auto& s) { s.meshes[0].layout = 0x1801F; },
      AssetError::Kind::Unsupported);
  add("reserved word", mk::Style::Resources, [](auto& s) { s.meshes[0].reserved = 1; }, AssetError::Kind::Unsupported);
  add("missing skeleton", mk::Style::Resources, [](auto& s) { s.skeleton = "models/other.md6skl"; },
      AssetError::Kind::Unsupported);
  // Entry 3 in a three-entry table with a three-bone skeleton is out of range.
  add("bone table entry out of range", mk::Style::Resources, [](auto& s) { s.bone_table = {0, 3, 1}; }, io, invalid);
  add("index bone table entry out of range", mk::Style::Index, [](auto& s) { s.bone_table[7] = 8; }, io, invalid);
  add("bone base past the table", mk::Style::Resources, [](auto& s) { s.meshes[0].bone_base = 1; }, io, invalid);
  add("remapped bone past the skeleton", mk::Style::Index,
      [](auto& s) { s.meshes[0].vertices[2].bones[0] = 4; }, io, invalid);
  add("face index past V", mk::Style::Resources, [](auto& s) { s.meshes[0].faces = {{0, 1, 3}}; }, io, invalid);
  add("index face index past V", mk::Style::Index, [](auto& s) { s.meshes[0].faces = {{3, 1, 0}}; }, io, invalid);
  add("delta index past D", mk::Style::Resources, [](auto& s) { s.meshes[0].groups[0].first_delta = 1; }, io,
      invalid);
  // Mask 0x03 sets two bits but only one delta exists.
  add("more bits than deltas", mk::Style::Resources, [](auto& s) { s.meshes[0].groups[0].mask[0] = 0x03; }, io,
      invalid);
  add("range past its mesh", mk::Style::Resources, [](auto& s) { s.ranges[0].last = 3; }, io, invalid);
  add("range of a missing mesh", mk::Style::Resources, [](auto& s) { s.ranges[0].mesh = 1; }, io, invalid);
  // Claims two ranges while writing one, so the reader runs off the end of the file.
  add("truncated", mk::Style::Resources, [](auto& s) { s.stored_range_count = 2; }, io,
      IoErrorKind::UnexpectedEof);
  add("streamed, no stream file", mk::Style::Resources, [](auto& s) { s.streamed = true; },
      AssetError::Kind::Unsupported);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<mk::FolderEntry> entries = skinned_entries(c.desc);
    // Drops the stream entry that skinned_entries appends last, leaving a streamed model with no
    // stream file.
    if (std::string_view(c.what) == "streamed, no stream file") entries.pop_back();
    const ModelFolder folder(c.desc.style, entries, c.bones);
    const auto model = folder.skinned();
    EXPECT_EQ(failure_kind(model), c.kind);
    if (c.io) {
      EXPECT_EQ(io_kind(model), c.io);
    }
  }
}

TEST(SkinnedModel, StreamFailures) {
  auto desc = skinned_model(mk::Style::Resources, 35);
  desc.streamed = true;
  desc.meshes[0].streamed = true;
  const mk::SkinnedFiles files = mk::write_skinned_model(desc);
  // Offset into the written model file where the four-byte patches below begin.
  const std::size_t trailer = files.model.size() - 24 - 48;
  // Writes value little-endian into a copy, so each case patches the pristine file independently.
  auto patch = [](mk::ByteVec bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
  };
  // Adding 1 to this in the first case makes the compressed length run one byte past the stream
  // file.
  const std::uint32_t compressed = static_cast<std::uint32_t>(files.stream.size() - 5);
  struct Case {
    const char* what;
    mk::ByteVec model;
    mk::ByteVec stream;
    AssetError::Kind kind;
  };
  // Low 16 bits of the u32 at offset 8 after the trailer start.
  const std::uint32_t raw_size = files.model[trailer + 8] | (files.model[trailer + 9] << 8);
  const Case cases[] = {
      {"compressed bytes past the stream file", patch(files.model, trailer + 4, compressed + 1), files.stream,
       AssetError::Kind::Io},
      {"stream offset past the stream file", patch(files.model, trailer, 0xFFFFFFF0), files.stream,
       AssetError::Kind::Io},
      {"decodes to fewer bytes than its raw size", patch(files.model, trailer + 8, raw_size + 100), files.stream,
       AssetError::Kind::DecompressionFailed},
      {"mesh offset past the stream", patch(files.model, trailer + 48, raw_size), files.stream, AssetError::Kind::Io},
      {"stream of noise", files.model, tk::noise_bytes(files.stream.size()), AssetError::Kind::DecompressionFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ModelFolder folder(mk::Style::Resources,
                             {{"baseModel", "models/a.bmd6model", c.model, 35},
                              {"rs_emb_sfile", mk::stream_entry_name("models/a.bmd6model"), c.stream, 0}});
    EXPECT_EQ(failure_kind(folder.skinned()), c.kind);
  }
}

// ---------------------------------------------------------------------------
// Static round trips.

mk::StaticMesh static_mesh(std::uint32_t layout) {
  // Four vertices with float and quantised data that decode to different positions and uvs, so
  // each layout case can tell which set was read.
  mk::StaticMesh mesh;
  mesh.layout = layout;
  for (int i = 0; i < 4; ++i) {
    mk::Vertex v = vertex(static_cast<float>(i), 0.5f, 2.0f);
    v.qposition = {-32767, 32767, 0};
    v.uv = {0.25f, 0.95f};
    v.material_uv = {0.75f, 0.125f};
    v.quv = {32767, static_cast<std::uint16_t>(-32767), 0, 0};
    v.normal = {128, 255, 128};
    v.colour = {10, 20, 30, static_cast<std::uint8_t>(40 + i)};
    mesh.vertices.push_back(v);
  }
  mesh.dequantisation.position_scale = {1, 2, 4};
  mesh.dequantisation.position_offset = {0, 0, 1};
  mesh.dequantisation.uv_scale = {1, 1};
  mesh.dequantisation.uv_offset = {0, 1};
  mesh.indices = {0, 1, 2, 2, 1, 3};
  return mesh;
}

TEST(StaticModel, ResourcesLayouts) {
  struct Case {
    const char* what;
    std::uint32_t version;
    std::uint32_t layout;
    std::vector<std::string> materials;
    Vec3 position;
    Vec2 uv;
  };
  // The 40-byte layout decodes quantised values: positions (-1 x 1 + 0, 1 x 2 + 0, 0 x 4 + 1) =
  // (-1, 2, 1) and uv (1, -1 + 1) = (1, 0); with at least one material name the uv comes from
  // material_uv (0.75, 0.125).
  const Case cases[] = {
      {"48 bytes, m = 0", 0, mk::kStatic48, {}, {1, 0.5f, 2}, {0.25f, 0.95f}},
      {"48 bytes, m = 1", 0, mk::kStatic48, {"stone"}, {1, 0.5f, 2}, {0.75f, 0.125f}},
      {"40 bytes, m = 0", 0, mk::kStatic40, {}, {-1, 2, 1}, {1, 0}},
      {"40 bytes, m = 1", 0, mk::kStatic40, {"stone", "moss"}, {-1, 2, 1}, {0.75f, 0.125f}},
      {"version 44", 44, mk::kStatic48, {"stone"}, {1, 0.5f, 2}, {0.75f, 0.125f}},
      {"version 62", 62, mk::kStatic40, {"stone"}, {-1, 2, 1}, {0.75f, 0.125f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mk::StaticModel desc;
    desc.version = c.version;
    desc.meshes = {static_mesh(c.layout)};
    desc.meshes[0].materials = c.materials;
    desc.ranges = {{"surface", 0, 0, 3}};
    // Level blocks: one skipped whole (f = 0), one empty (f = 1).
    desc.meshes[0].levels = {{0, {"lod1"}, 2, 3}, {1, {}, 0, 0}};
    const auto model = parse_static(desc);
    ASSERT_TRUE(model) << static_cast<int>(model.error().kind());
    ASSERT_TRUE(model->validate());
    ASSERT_EQ(model->meshes.size(), 1u);
    const auto& vertices = model->meshes[0].vertices;
    ASSERT_EQ(vertices.len(), 4u);
    EXPECT_EQ(vertices.colour_layer_count(), 1u);
    EXPECT_EQ(vertices.maximum_influence(), 0u);
    expect_vec3(vertices.position(1), c.position);
    expect_vec3(vertices.normal(1), {0, 1, 0});
    EXPECT_FLOAT_EQ(vertices.uv(1, 0).x, c.uv.x);
    EXPECT_FLOAT_EQ(vertices.uv(1, 0).y, c.uv.y);
    // Vertex 3's alpha is 40 + 3.
    EXPECT_EQ(vertices.colour(3, 0), (ravlin::model::Rgba8{10, 20, 30, 43}));
    EXPECT_EQ(model->meshes[0].faces, (std::vector<Face>{{0, 1, 2}, {2, 1, 3}}));
    // Range names and all mesh material names, in order of first appearance.
    std::vector<std::string> names;
    for (const auto& m : model->materials) names.push_back(m.source_name);
    std::vector<std::string> expected = {"surface"};
    expected.insert(expected.end(), c.materials.begin(), c.materials.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(model->meshes[0].material_index, std::optional<std::size_t>(0));
  }
}

TEST(StaticModel, WholeMeshRangesAndNames) {
  // Resources style without ranges: mesh k is named after its first material.
  mk::StaticModel desc;
  desc.meshes = {static_mesh(mk::kStatic48), static_mesh(mk::kStatic48)};
  desc.meshes[0].materials = {"rock"};
  desc.meshes[1].materials = {"sand", "rock"};
  auto model = parse_static(desc);
  ASSERT_TRUE(model);
  ASSERT_EQ(model->meshes.size(), 2u);
  EXPECT_EQ(model->materials[*model->meshes[0].material_index].source_name, "rock");
  EXPECT_EQ(model->materials[*model->meshes[1].material_index].source_name, "sand");
  EXPECT_EQ(model->meshes[1].vertices.len(), 4u);

  // A mesh without a material name leaves the list short: invalid.
  desc.meshes[1].materials.clear();
  EXPECT_EQ(io_kind(parse_static(desc)), IoErrorKind::InvalidData);

  // Index style: X = 0 gives no colour and a whole-mesh range beside the file's ranges.
  mk::StaticModel index;
  index.style = mk::Style::Index;
  // The mega name is normalised for the list but mesh 0 uses range "part"; mesh names come before
  // range names in the material list.
  index.mesh_names = {"maps/game/x/mega.decl", "plain"};
  index.meshes = {static_mesh(0), static_mesh(0)};
  index.meshes[1].colour = false;
  index.ranges = {{"part", 0, 0, 1}};
  model = parse_static(index);
  ASSERT_TRUE(model) << static_cast<int>(model.error().kind());
  ASSERT_EQ(model->meshes.size(), 2u);
  EXPECT_EQ(model->materials[*model->meshes[0].material_index].source_name, "part");
  EXPECT_EQ(model->meshes[0].vertices.colour_layer_count(), 1u);
  // Range 0..1, then the faces (0, 1, 2) and (2, 1, 3) bring vertices 2 and 3 in.
  EXPECT_EQ(model->meshes[0].vertices.len(), 4u);
  EXPECT_FLOAT_EQ(model->meshes[0].vertices.uv(0, 0).x, 2.5f);  // the megatexture rule
  EXPECT_FLOAT_EQ(model->meshes[0].vertices.uv(0, 0).y, 0.5f);
  EXPECT_EQ(model->materials[*model->meshes[1].material_index].source_name, "plain");
  EXPECT_EQ(model->meshes[1].vertices.colour_layer_count(), 0u);
  EXPECT_EQ(model->meshes[1].vertices.len(), 4u);
  std::vector<std::string> names;
  for (const auto& m : model->materials) names.push_back(m.source_name);
  EXPECT_EQ(names, (std::vector<std::string>{"maps/game/x/mega", "plain", "part"}));

  // Index style: a mesh with vertices needs its name.
  index.mesh_names.pop_back();
  EXPECT_EQ(io_kind(parse_static(index)), IoErrorKind::InvalidData);
}

TEST(StaticModel, IndexFaces) {
  struct Case {
    const char* what;
    std::uint32_t layout;
    std::vector<std::uint16_t> indices;
    std::vector<Face> faces;
  };
  // Strips alternate winding and 0xFFFF restarts a strip, so strips shorter than three indices
  // give no face; a list's leftover index after full triangles is dropped.
  const Case cases[] = {
      {"I = 7", mk::kTriangleList, {0, 1, 2, 3, 2, 1, 0}, {{0, 1, 2}, {3, 2, 1}}},
      {"strips", mk::kTriangleStrips, {0, 1, 2, 3, 0xFFFF, 4, 5, 6}, {{0, 1, 2}, {3, 2, 1}, {4, 5, 6}}},
      {"strip ending in FFFF", mk::kTriangleStrips, {6, 5, 4, 0xFFFF}, {{6, 5, 4}}},
      {"short strips", mk::kTriangleStrips, {0, 1, 0xFFFF, 2, 0xFFFF, 0xFFFF}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mk::StaticModel desc;
    desc.style = mk::Style::Index;
    desc.mesh_names = {"m"};
    desc.meshes = {static_mesh(0)};
    // Seven vertices, so every index up to 6 in the cases is in range.
    desc.meshes[0].vertices.resize(7, desc.meshes[0].vertices[0]);
    desc.meshes[0].face_layout = c.layout;
    desc.meshes[0].indices = c.indices;
    const auto model = parse_static(desc);
    ASSERT_TRUE(model) << static_cast<int>(model.error().kind());
    EXPECT_EQ(model->meshes[0].faces, c.faces);
  }
}

TEST(StaticModel, Failures) {
  struct Case {
    const char* what;
    mk::StaticModel desc;
    AssetError::Kind kind;
    std::optional<IoErrorKind> io;
  };
  auto resources = [] {
    mk::StaticModel s;
    s.meshes = {static_mesh(mk::kStatic48)};
    s.ranges = {{"r", 0, 0, 3}};
    return s;
  };
  auto index = [] {
    mk::StaticModel s;
    s.style = mk::Style::Index;
    s.mesh_names = {"m"};
    s.meshes = {static_mesh(0)};
    return s;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, mk::StaticModel s, auto edit, AssetError::Kind kind,
                 std::optional<IoErrorKind> io = std::nullopt) {
    edit(s);
    cases.push_back({what, std::move(s), kind, io});
  };
  const auto io = AssetError::Kind::Io;
  add("unknown layout", resources(), [](auto& s) { s.meshes[0].layout = 0x18C5F; }, AssetError::Kind::Unsupported);
  add("unknown face layout", index(), [](auto& s) { s.meshes[0].face_layout = 0x20; }, AssetError::Kind::Unsupported);
  // Zero levels leave the reader expecting data past the end, reported as UnexpectedEof.
  add("A = 0", resources(), [](auto& s) { s.level_count = 0; }, io, IoErrorKind::UnexpectedEof);
  add("face index past V", resources(), [](auto& s) { s.meshes[0].indices[5] = 4; }, io, IoErrorKind::InvalidData);
  add("strip index past V", index(),
      [](auto& s) {
        s.meshes[0].face_layout = mk::kTriangleStrips;
        s.meshes[0].indices = {0, 1, 4};
      },
      io, IoErrorKind::InvalidData);
  add("range past its mesh", resources(), [](auto& s) {
        s.ranges[0].first = 2;
        s.ranges[0].last = 4;
      }, io,
      IoErrorKind::InvalidData);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto model = parse_static(c.desc);
    EXPECT_EQ(failure_kind(model), c.kind);
    if (c.io) {
      EXPECT_EQ(io_kind(model), c.io);
    }
  }
}

// ---------------------------------------------------------------------------
// Hostile files: each fails fast and small.

// Peak resident memory of the process in KiB, reset first where the system allows.
bool reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // std::stol skips the spaces after the field name and stops at the " kB" unit; a field that is
    // not found gives 0.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string_view(field).size()));
  }
  return 0;
}

TEST(HostileModel, FailFastAndSmall) {
  struct Case {
    const char* what;
    mk::Style style;
    mk::ByteVec model;
    bool skinned;
    std::uint32_t version;
  };
  std::vector<Case> cases;
  auto skinned = [&](const char* what, mk::Style style, auto edit) {
    auto desc = skinned_model(style, style == mk::Style::Index ? 0 : 35);
    edit(desc);
    cases.push_back({what, style, mk::write_skinned_model(desc).model, true, desc.version});
  };
  // Each of these counts claims far more entries than the file holds, so a parser that allocated
  // from the count first would exceed the limits below.
  skinned("huge mesh count", mk::Style::Resources, [](auto& s) { s.stored_mesh_count = 0xFFFFFFFF; });
  skinned("huge vertex count", mk::Style::Resources, [](auto& s) { s.meshes[0].stored_vertex_count = 0xFFFFFFFF; });
  skinned("huge index vertex count", mk::Style::Index, [](auto& s) { s.meshes[0].stored_vertex_count = 0x10000000; });
  skinned("huge shape count", mk::Style::Resources, [](auto& s) { s.meshes[0].stored_shape_count = 0xFFFFFFFF; });
  skinned("huge range count", mk::Style::Resources, [](auto& s) { s.stored_range_count = 0xFFFFFFFF; });
  skinned("bone table entry out of range", mk::Style::Resources, [](auto& s) { s.bone_table = {0xFFFF, 0, 1}; });
  skinned("t x V far past the data", mk::Style::Index, [](auto& s) {
    s.meshes[0].vertices.resize(2000, s.meshes[0].vertices[0]);
    s.meshes[0].stored_t = 0xFFFFFFFF;
  });
  skinned("trailer before the data", mk::Style::Resources, [](auto& s) {
    s.streamed = true;
    s.meshes[0].vertices.resize(200, s.meshes[0].vertices[0]);
    const std::size_t size = mk::write_skinned_model(s).model.size();
    // The mesh count is derived from the file size so that the count-based read overlaps the
    // written data.
    s.stored_mesh_count = static_cast<std::uint32_t>((size - 200) / 16);
  });
  // Every mask bit is set across 100 groups of 96, so each of the 100,000 shapes starting at
  // record 0 would expand to 9,600 targets.
  skinned("100,000 shape heads on record 0", mk::Style::Resources, [](auto& s) {
    // 9,600 vertices in 100 full groups: each head alone would make 9,600 targets.
    auto& mesh = s.meshes[0];
    mesh.vertices.resize(9600, mesh.vertices[0]);
    mesh.deltas.assign(9600, {0x3C00, 0, 0});
    mesh.groups.clear();
    for (std::uint32_t g = 0; g < 100; ++g) {
      mk::GroupRecord record{96 * g, {}};
      record.mask.fill(0xFF);
      mesh.groups.push_back(record);
    }
    mesh.shapes.assign(100000, {"s", 0});
  });
  {
    mk::StaticModel desc;
    desc.meshes = {static_mesh(mk::kStatic48)};
    desc.meshes[0].materials = {"m"};
    desc.meshes[0].vertices.resize(1000, desc.meshes[0].vertices[0]);
    // Ten thousand ranges each covering all 1,000 vertices.
    desc.ranges.assign(10000, {"whole", 0, 0, 999});
    cases.push_back({"whole-mesh range 10,000 times", mk::Style::Resources, mk::write_static_model(desc), false, 0});
    desc.ranges.clear();
    desc.stored_mesh_count = 0xFFFFFFFF;
    cases.push_back({"huge static mesh count", mk::Style::Resources, mk::write_static_model(desc), false, 0});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ModelFolder folder(c.style, {{c.skinned ? "baseModel" : "model", "models/h", c.model, c.version}});
    const ResourceEntry entry = folder.entry("models/h");
    const AssetContext context = folder.context();
    // When the reset works, current RSS is the new peak baseline; otherwise the previous peak is
    // used.
    const bool reset = reset_peak_memory();
    const long before = reset ? status_kib("VmRSS:") : status_kib("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    const auto model = c.skinned ? parse_base_model(entry, context, std::nullopt) : parse_model(entry, context, std::nullopt);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(model);
    // The one-second bound is scaled by testkit::kSlowdownFactor.
    EXPECT_LT(elapsed, std::chrono::seconds(1) * testkit::kSlowdownFactor);
    // Peak growth is limited to 64 MiB, expressed in KiB to match /proc.
    EXPECT_LT(status_kib("VmHWM:") - before, 64 * 1024) << "KiB";
  }
}

}  // namespace
}  // namespace kestrune
