/*
 * Writes hand-built models with write_model_tesk or write_model, reads the resulting .tesk file
 * back through testkit::tesk_dump, and checks the dump's text lines. Node ids in the expected
 * lines (#0, #4, …) follow write order, so their numbers count root, meta and modl first, then the
 * nodes under modl in the order NodeOrderUnderModl fixes. The table-driven cases each need a fresh
 * Model from their build function, so they can share one temp folder and overwrite the same file.
 * The remaining tests pin the texture property naming, the dispatch path and the refusals that
 * must leave no file behind.
 */
#include "ravlin/model/model_file_type_tesk.hpp"

#include "ravlin/model/model_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mesh_fixtures.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/tesk_dump.hpp"

namespace {

using namespace ravlin::model;
using U = MaterialTextureUsage;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

using model_test::mesh_with_vertices;

// Appends `count` bones named "b0", "b1", … that all have parent -1; the dump shows that parent as
// 4294967295, the same bits read back unsigned.
void add_bones(Model& model, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) model.skeleton.bones.emplace_back("b" + std::to_string(i), -1);
}

// One table row: `lines` must each match a whole dump line, and no dump line may start with any of
// `absent_prefixes`.
struct ModelCase {
  const char* name;
  std::function<Model()> build;
  std::vector<std::string> lines;            // every one must be in the dump
  std::vector<std::string> absent_prefixes;  // no line may start with these
};

TEST(TeskModelWriter, NodeTreeThroughTheIndependentReader) {
  const std::vector<ModelCase> cases = {
      {"empty model: root, meta and an empty modl",
       [] { return Model{}; },
       {"#0 root size=133 props=0 children=2", R"(meta.a s[1] "Halvgrim")", R"(meta.s s[1] "Exported by RavlinLib")",
        R"(meta.up s[1] "z")", "#2 modl size=24 props=0 children=0"},
       {"#3"}},
      {"no bones: no skel, no weights, even with weight slots; bytes c, b, a",
       [] {
         // The layout asks for two weight slots, but with no bones the writer leaves out the skel
         // node and the mesh.wb/mesh.wv arrays; face {0, 1, 2} comes back reversed as 2 1 0, and
         // three vertices fit byte indices.
         Model model;
         model.up_axis = UpAxis::Y;
         Mesh mesh = mesh_with_vertices(3, {.maximum_influence = 2});
         mesh.faces.push_back({0, 1, 2});
         model.meshes.push_back(std::move(mesh));
         return model;
       },
       {R"(meta.up s[1] "y")", "mesh.f b[3] 2 1 0", "mesh.mi b[1] 2", R"(mesh.sm s[1] "linear")"},
       {"#3 skel", "mesh.wb", "mesh.wv", "mesh.m ", "mesh.n "}},
      {"300 vertices: faces in 16 bits",
       [] {
         Model model;
         // Index 299 cannot fit in a byte, so the face array switches to 16-bit "h" values, still
         // in reversed order.
         Mesh mesh = mesh_with_vertices(300);
         mesh.faces.push_back({0, 1, 299});
         model.meshes.push_back(std::move(mesh));
         return model;
       },
       {"mesh.f h[3] 299 1 0"},
       {}},
      {"300 bones: weight bones in 16 bits",
       [] {
         Model model;
         // 300 bones push bone indices past a byte, so mesh.wb uses "h" while the weights stay
         // floats; with no faces the face array is written empty as b[0].
         add_bones(model, 300);
         Mesh mesh = mesh_with_vertices(1, {.maximum_influence = 2});
         mesh.vertices.set_weight(0, 0, {299, 0.75f});
         mesh.vertices.set_weight(0, 1, {5, 0.25f});
         model.meshes.push_back(std::move(mesh));
         return model;
       },
       {"mesh.wb h[2] 299 5", "mesh.wv f[2] 0.75 0.25", "mesh.f b[0]"},
       {}},
      {"bones: unnamed bone, parents, transforms; byte weights for 8 bones",
       [] {
         // Seven named bones plus one unnamed bone at index 7, which is written as
         // "ravlin_bone_7"; it becomes node #11 (root 0, meta 1, modl 2, skel 3, bones 4 to 11),
         // with eight properties and an identity world rotation.
         Model model;
         add_bones(model, 7);
         Bone& bone = model.skeleton.bones.emplace_back(std::nullopt, 0);
         bone.local_position = {1, 2, 3};
         bone.local_rotation = {0, 0, 0.6f, 0.8f};
         bone.world_position = {4, 5, 6};
         bone.local_scale = {2, 2, 2};
         bone.world_scale = {9, 9, 9};  // not written
         bone.segment_scale_compensate = false;
         Mesh mesh = mesh_with_vertices(1, {.maximum_influence = 1});
         // Bone index 7 still fits a byte, so mesh.wb stays "b" here.
         mesh.vertices.set_weight(0, 0, {7, 1.0f});
         model.meshes.push_back(std::move(mesh));
         return model;
       },
       {R"(bone.n s[1] "b0")", "bone.p i[1] 4294967295", R"(bone.n s[1] "ravlin_bone_7")", "bone.p i[1] 0",
        "bone.ssc b[1] 0", "bone.lp v3[1] (1.0, 2.0, 3.0)",
        "bone.lr v4[1] (0.0, 0.0, 0.6000000238418579, 0.800000011920929)", "bone.wp v3[1] (4.0, 5.0, 6.0)",
        "bone.wr v4[1] (0.0, 0.0, 0.0, 1.0)", "bone.s v3[1] (2.0, 2.0, 2.0)", "#11 bone size=189 props=8 children=0",
        "mesh.wb b[1] 7", "mesh.wv f[1] 1.0"},
       {}},
      {"IK handle and constraint refer to bone nodes by hash",
       [] {
         // With two bones at nodes #4 and #5, start/pole bone 0 links to #4 and end bone 1 to #5;
         // the unset target bone, target offset and pole vector write nothing, hence the absent
         // prefixes.
         Model model;
         add_bones(model, 2);
         model.skeleton.ik_handles.push_back(
             IkHandle{.name = "leg", .start_bone = 0, .end_bone = 1, .pole_bone = 0, .use_target_rotation = true});
         model.skeleton.constraints.push_back(Constraint{.constraint_type = ConstraintType::Orient,
                                                         .constraint_bone = 1,
                                                         .target_bone = 0,
                                                         .offset = Quaternion{0, 0, 0, 1},
                                                         .weight = 0.5f,
                                                         .skip_y = true});
         // A default constraint with a MaintainOffset offset is written as type "pt" with mo set
         // to 1.
         model.skeleton.constraints.push_back(Constraint{.offset = MaintainOffset{}});
         return model;
       },
       {R"(ikhd.n s[1] "leg")", "ikhd.sb l[1] #4", "ikhd.eb l[1] #5", "ikhd.pb l[1] #4", "ikhd.tr b[1] 1",
        R"(cnst.ct s[1] "or")", "cnst.cb l[1] #5", "cnst.tb l[1] #4", "cnst.co v4[1] (0.0, 0.0, 0.0, 1.0)",
        "cnst.wt f[1] 0.5", "cnst.sx b[1] 0", "cnst.sy b[1] 1", "cnst.mo b[1] 1", R"(cnst.ct s[1] "pt")"},
       {"ikhd.tb", "ikhd.to", "ikhd.pv"}},
      {"materials: slot names start again per material; meshes point at their material",
       [] {
         // The Albedo texture is expected as node #4 even though it is inserted second; the two
         // Unknown textures get extra0 and extra1. The text-only value adds no node, and neither
         // colour takes a usage name (albedo is already taken), so they become extra2 and extra3
         // and no matl.normal line appears.
         Model model;
         Material first("metal_a", "metal_a");
         first.insert_texture({"u1.png", "", 1, U::Unknown});
         first.insert_texture({"a.png", "", 2, U::Albedo});
         first.insert_texture({"u2.png", "", 3, U::Unknown});
         first.values.push_back({U::Albedo, LinearColour{{1.0f, 0.5f, 0.25f, 1.0f}}});
         first.values.push_back({U::Normal, std::string("text only")});
         first.values.push_back({U::Normal, SrgbColour{{0.0f, 0.0f, 1.0f, 1.0f}}});
         // The second material's unknown texture is named extra0 again, so the extra counter
         // starts over per material.
         Material second("b", "b");
         second.insert_texture({"u3.png", "", 4, U::Unknown});
         model.materials = {first, second};
         model.meshes.push_back(mesh_with_vertices(0));
         model.meshes.back().material_index = 1;
         return model;
       },
       // root 0, meta 1, modl 2, matl 3 (files 4 to 6, colours 7 and 8), matl 9 (file 10), mesh 11
       {R"(matl.n s[1] "metal_a")", R"(matl.t s[1] "pbr")", R"(file.p s[1] "a.png")", "matl.albedo l[1] #4",
        "matl.extra0 l[1] #5", "matl.extra1 l[1] #6", "matl.extra2 l[1] #7", "matl.extra3 l[1] #8",
        R"(colr.cs s[1] "linear")", "colr.rgba v4[1] (1.0, 0.5, 0.25, 1.0)", R"(colr.cs s[1] "srgb")",
        "matl.extra0 l[1] #10", "mesh.m l[1] #9"},
       {"matl.normal"}},
      {"vertex layers, blend shape at base + offset, hair",
       [] {
         // Positions run (1,2,3), (4,5,6), (7,8,9). The blend shape stores absolute targets sorted
         // by vertex: vertex 0 gives (1,2,3) + (0.5,0,0) = (1.5,2,3), and vertex 2 gives (7,9,9)…
         // rather (7,8,9) + (0,0,-1) = (7,8,8); blsh.b links to the base mesh, node #3.
         Model model;
         Mesh mesh = mesh_with_vertices(3, {.colour_layers = 2, .uv_layers = 1});
         mesh.name = "body";
         mesh.skinning_method = SkinningMethod::Quaternion;
         for (std::size_t v = 0; v < 3; ++v) {
           const float f = static_cast<float>(3 * v);
           mesh.vertices.set_position(v, {f + 1, f + 2, f + 3});
           mesh.vertices.set_normal(v, {0, 0, 1});
           mesh.vertices.set_uv(v, 0, {0.25f, 0.75f});
           mesh.vertices.set_colour(v, 0, {1, 2, 3, 4});
           mesh.vertices.set_colour(v, 1, {255, 0, 0, 128});
         }
         mesh.blend_shapes.push_back(BlendShape{"smile", {{2, Vec3{0, 0, -1}}, {0, Vec3{0.5f, 0, 0}}}, 0.5f});
         mesh.blend_shapes.push_back(BlendShape{"none", {}, 1.0f});
         model.meshes.push_back(std::move(mesh));
         // The hair has strands of 1 and 2 segments and five particles; it has no material, so no
         // hair.m line is written. The default Hair is still written, with empty arrays.
         model.hairs.push_back(
             Hair{"fur", std::nullopt, {1, 2}, {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}}});
         model.hairs.push_back(Hair{});
         return model;
       },
       {R"(mesh.n s[1] "body")", "mesh.ul b[1] 1", "mesh.mi b[1] 0", "mesh.cl b[1] 2", R"(mesh.sm s[1] "quaternion")",
        "mesh.vp v3[3] (1.0, 2.0, 3.0) (4.0, 5.0, 6.0) (7.0, 8.0, 9.0)",
        // R, G, B, A bytes read back as one little-endian u32: 0x04030201, 0x800000FF
        "mesh.c0 i[3] 67305985 67305985 67305985", "mesh.c1 i[3] 2147483903 2147483903 2147483903",
        "mesh.u0 v2[3] (0.25, 0.75) (0.25, 0.75) (0.25, 0.75)", R"(blsh.n s[1] "smile")", "blsh.b l[1] #3",
        "blsh.ts f[1] 0.5", "blsh.vi b[2] 0 2", "blsh.vp v3[2] (1.5, 2.0, 3.0) (7.0, 8.0, 8.0)", "blsh.vi b[0]",
        "blsh.vp v3[0]", R"(hair.n s[1] "fur")", "hair.se b[2] 1 2",
        "hair.pt v3[5] (0.0, 0.0, 0.0) (0.0, 0.0, 1.0) (1.0, 0.0, 0.0) (1.0, 0.0, 1.0) (1.0, 0.0, 2.0)", "hair.se b[0]",
        "hair.pt v3[0]"},
       {"hair.m "}},
  };
  // Every case writes to "model" in the same folder, and the reader opens "model.tesk", so the
  // writer appends the extension.
  testkit::TempDir dir;
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "model";
    // ASSERT stops at the first case that fails to write or read; line mismatches after that only
    // EXPECT, so all missing lines get reported.
    ASSERT_TRUE(write_model_tesk(c.build(), path));
    const testkit::TeskDump dump = testkit::tesk_dump(dir / "model.tesk");
    ASSERT_TRUE(dump.ok) << dump.output;
    for (const std::string& line : c.lines) EXPECT_TRUE(dump.has(line)) << line << "\n" << dump.output;
    for (const std::string& prefix : c.absent_prefixes) {
      EXPECT_THAT(dump.starting_with(prefix), IsEmpty()) << prefix;
    }
  }
}

// Under modl the writer emits skel with its bones, then IK handles, constraints, materials, each
// mesh followed by its own blend shapes, and hairs last.
TEST(TeskModelWriter, NodeOrderUnderModl) {
  Model model;
  add_bones(model, 1);
  model.skeleton.ik_handles.push_back(IkHandle{});
  model.skeleton.constraints.push_back(Constraint{});
  model.materials.emplace_back("m", "m");
  for (int i = 0; i < 2; ++i) {
    model.meshes.push_back(mesh_with_vertices(1));
    model.meshes.back().blend_shapes.push_back(BlendShape{"s", {{0, Vec3{}}}, 1.0f});
  }
  model.hairs.push_back(Hair{});
  testkit::TempDir dir;
  ASSERT_TRUE(write_model_tesk(model, dir / "order.obj"));  // the extension is replaced
  const testkit::TeskDump dump = testkit::tesk_dump(dir / "order.tesk");
  ASSERT_TRUE(dump.ok) << dump.output;
  EXPECT_THAT(dump.node_ids(), ElementsAre("root", "meta", "modl", "skel", "bone", "ikhd", "cnst", "matl", "mesh",
                                           "blsh", "mesh", "blsh", "hair"));
  // Counting root 0 to blsh 9, the second mesh is node #10, so its blend shape must link there and
  // not to the first mesh.
  EXPECT_TRUE(dump.has("blsh.b l[1] #10")) << dump.output;  // the second mesh
}

// write_model with ModelFileType::Tesk takes a path with no extension and must produce the same
// face bytes as write_model_tesk.
TEST(TeskModelWriter, DispatchWritesTesk) {
  Model model;
  model.meshes.push_back(mesh_with_vertices(3));
  model.meshes.back().faces.push_back({0, 1, 2});
  testkit::TempDir dir;
  ASSERT_TRUE(write_model(dir / "crate", model, ModelFileType::Tesk));
  const testkit::TeskDump dump = testkit::tesk_dump(dir / "crate.tesk");
  ASSERT_TRUE(dump.ok) << dump.output;
  EXPECT_TRUE(dump.has("mesh.f b[3] 2 1 0")) << dump.output;
}

TEST(TeskModelWriter, TexturePropertyNames) {
  struct Row {
    U usage;
    const char* name;
  };
  // Each of these 13 usages has its own property name the first time it appears, and giving those
  // names out does not advance the counter.
  const Row own[] = {{U::Albedo, "albedo"},
                     {U::Diffuse, "diffuse"},
                     {U::Specular, "specular"},
                     {U::Normal, "normal"},
                     {U::Emissive, "emissive"},
                     {U::EmissiveMask, "emask"},
                     {U::EmissiveStrength, "estrength"},
                     {U::Gloss, "gloss"},
                     {U::Roughness, "roughness"},
                     {U::AmbientOcclusion, "ao"},
                     {U::Anisotropy, "aniso"},
                     {U::Cavity, "cavity"},
                     {U::Metalness, "metal"}};
  // `counter` and `used` carry naming state across calls for one material; the transparent
  // std::less<> lets `used` be searched without building a std::string.
  std::uint32_t counter = 0;
  std::set<std::string, std::less<>> used;
  for (const Row& row : own) EXPECT_EQ(tesk_texture_property_name(counter, used, row.usage), row.name);
  EXPECT_EQ(counter, 0u);
  // Repeats and the usages without a name of their own share one counter.
  EXPECT_EQ(tesk_texture_property_name(counter, used, U::Albedo), "extra0");
  EXPECT_EQ(tesk_texture_property_name(counter, used, U::Unknown), "extra1");
  EXPECT_EQ(tesk_texture_property_name(counter, used, U::Count), "extra2");
  EXPECT_EQ(counter, 3u);
}

TEST(TeskModelWriter, RefusalsCreateNoFile) {
  testkit::TempDir dir;
  struct Row {
    const char* name;
    std::function<Model()> build;
    ModelWriteErrorKind kind;
  };
  // Each build breaks one rule: end bone 2 with only bones 0 and 1, target bone 5 with one bone,
  // vertex 2 in a two-vertex mesh, and 256 uv layers against a one-byte layer count whose largest
  // value is 255.
  const Row rows[] = {
      {"IK handle on a missing bone",
       [] {
         Model model;
         add_bones(model, 2);
         model.skeleton.ik_handles.push_back(IkHandle{.start_bone = 0, .end_bone = 2});
         return model;
       },
       ModelWriteErrorKind::InvalidModel},
      {"constraint on a missing bone",
       [] {
         Model model;
         add_bones(model, 1);
         model.skeleton.constraints.push_back(Constraint{.target_bone = 5});
         return model;
       },
       ModelWriteErrorKind::InvalidModel},
      {"face outside its mesh",
       [] {
         Model model;
         model.meshes.push_back(mesh_with_vertices(2));
         model.meshes.back().faces.push_back({0, 1, 2});
         return model;
       },
       ModelWriteErrorKind::InvalidModel},
      {"256 uv layers do not fit the one-byte count",
       [] {
         Model model;
         model.meshes.push_back(mesh_with_vertices(0, {.uv_layers = 256}));
         return model;
       },
       ModelWriteErrorKind::TooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto written = write_model_tesk(row.build(), dir / "bad");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, row.kind);
    // Refusals must be detected before anything is opened, since not even a partial bad.tesk may
    // exist.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.tesk"));
  }
  // The wrapped ModelError names IK handle 0 and the out-of-range bone 2, so the model's own
  // validation error is kept.
  auto ik = write_model_tesk(rows[0].build(), dir / "bad");
  EXPECT_EQ(ik.error().model, (ModelError{ModelErrorKind::IkHandleBoneOutOfRange, 0, 2}));

  // A path ending in a separator has no file name and is refused before any I/O is attempted.
  auto no_name = write_model_tesk(Model{}, dir.path() / "");
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().kind, ModelWriteErrorKind::NoFileName);
  // A parent folder that does not exist surfaces as an Io error carrying the system's
  // no_such_file_or_directory code.
  auto missing_folder = write_model_tesk(Model{}, dir / "missing" / "m");
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().kind, ModelWriteErrorKind::Io);
  EXPECT_EQ(missing_folder.error().io, std::errc::no_such_file_or_directory);
}

}  // namespace
