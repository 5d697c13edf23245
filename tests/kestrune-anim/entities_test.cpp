/*
 * Tests the reading of entities maps and their export as two world scenes. The checks cover
 * splitting map text into top-level blocks, building a rotation from three orientation rows, and
 * reading vectors from declaration blocks. They then cover export_world, which resolves each
 * placed entity to a catalogue model and sorts it by class into a World scene and a WorldEntities
 * scene. Each scene and its scale go to a callback. run_export connects the callbacks to a
 * WorldRun, so a test can inspect the scenes, the scales, the queued models and the dependency
 * keys after one call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "anim_fixture.hpp"
#include "kestrune/entities_asset.hpp"
#include "platform/file.hpp"
#include "ravlin/app/export_dependencies.hpp"
#include "ravlin/animation/animation_file_type_tesk.hpp"
#include "testkit/anim/anim_writer.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/tesk_dump.hpp"

namespace {

using namespace kestrune;
using ravlin::animation::WorldKind;
using ravlin::animation::WorldScene;
using ravlin::model::Quaternion;
using ravlin::model::Vec3;
using ::testing::ElementsAre;
using testkit::anim::map_entity;
using testkit::catalog::bytes_of;

// Each row is parsed on its own. Only rows expected to parse also check their block count. The
// 16-byte rule fails on "entityentityentity1", which is 19 bytes long.
TEST(MapText, TopLevelTokens) {
  struct Row {
    const char* name;
    std::string text;
    bool ok;
    std::size_t blocks;
  };
  const Row rows[] = {
      {"versions only", "Version 7\nHierarchyVersion 3\n", true, 0},
      {"unknown token", "Version 7\nfoo\n", false, 0},
      {"properties skipped", "properties { a b }\n" + map_entity("idMover", "m") + "{ x = 1; }", true, 2},
      {"token over 16 bytes", "entityentityentity1 { }", false, 0},
      {"unclosed block", "entity { entityDef e { class = \"idMover\"; }", false, 0},
      {"empty", "", true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto blocks = parse_map_text(row.text);
    // This is an ASSERT so that a failed parse stops the row before the next line dereferences
    // blocks.
    ASSERT_EQ(blocks.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(blocks->size(), row.blocks);
    }
  }
}

// A negative dot product means got lies on the opposite hemisphere, so it is flipped before the
// comparison. For example, got (0,0,-0.707,-0.707) against want (0,0,0.707,0.707) gives a dot of
// -1 and a sign of -1, and then every component matches.
void expect_same_rotation(const Quaternion& got, const Quaternion& want) {
  // q and -q are the same rotation.
  const float sign = (got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(sign * got.x, want.x, 1e-5f);
  EXPECT_NEAR(sign * got.y, want.y, 1e-5f);
  EXPECT_NEAR(sign * got.z, want.z, 1e-5f);
  EXPECT_NEAR(sign * got.w, want.w, 1e-5f);
}

TEST(RotationFromRows, ExamplesAndMatrixColumns) {
  expect_same_rotation(rotation_from_rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), Quaternion{0, 0, 0, 1});
  // These rows form a 90° turn about z. Its quaternion is (0, 0, sin 45°, cos 45°), and both of
  // those values are 0.7071068.
  expect_same_rotation(rotation_from_rows({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}), Quaternion{0, 0, 0.7071068f, 0.7071068f});
  // Negative determinant: r0 is negated to (1, 0, 0).
  expect_same_rotation(rotation_from_rows({-1, 0, 0}, {0, 1, 0}, {0, 0, 1}), Quaternion{0, 0, 0, 1});
  // Unnormalised rows give the same rotation.
  expect_same_rotation(rotation_from_rows({0, 3, 0}, {-2, 0, 0}, {0, 0, 5}), Quaternion{0, 0, 0.7071068f, 0.7071068f});

  // The fixed seed makes all 200 cases repeat from run to run. Normalising four normal samples
  // gives unit quaternions spread evenly over all directions.
  std::mt19937 random(7);
  std::normal_distribution<float> normal;
  for (int i = 0; i < 200; ++i) {
    Quaternion q{normal(random), normal(random), normal(random), normal(random)};
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = Quaternion{q.x / length, q.y / length, q.z / length, q.w / length};
    const auto m = ravlin::model::quaternion_to_matrix(q);
    auto column = [&](std::size_t c) {
      return Vec3{ravlin::model::at(m, 0, c), ravlin::model::at(m, 1, c), ravlin::model::at(m, 2, c)};
    };
    SCOPED_TRACE(i);
    // The columns of q's matrix go in as the three rows. Getting q back, up to sign, ties
    // rotation_from_rows to that column layout.
    expect_same_rotation(rotation_from_rows(column(0), column(1), column(2)), q);
  }
}

TEST(DeclVector, DefaultsAndNumbers) {
  // This block holds a partial vector s, a vector p with one quoted number, a plain number n, and
  // no field named missing.
  const auto parsed = parse_decl_block(std::nullopt, R"({ s = { y = 2; } p = { x = "5"; z = 1.5; } n = 3; })", false);
  ASSERT_TRUE(parsed);
  const DeclValue node = parsed->block;
  // Only y is present in s, so x and z keep their defaults of 1.
  EXPECT_EQ(read_decl_vector(node, "s", {1, 1, 1}), (Vec3{1, 2, 1}));
  // The quoted "5" is not read as a number, so x keeps its default of 0.
  EXPECT_EQ(read_decl_vector(node, "p", {0, 0, 0}), (Vec3{0, 0, 1.5f}));
  // n holds a number rather than a block, so every default is kept.
  EXPECT_EQ(read_decl_vector(node, "n", {7, 8, 9}), (Vec3{7, 8, 9}));
  EXPECT_EQ(read_decl_vector(node, "missing", {7, 8, 9}), (Vec3{7, 8, 9}));
  // A node that is not a block at all also yields the defaults.
  EXPECT_EQ(read_decl_vector(DeclValue(std::uint64_t{4}), "s", {7, 8, 9}), (Vec3{7, 8, 9}));
}

// The callbacks of run_export append to these fields in call order. dependencies is filled through
// push_to_shared_list.
struct WorldRun {
  std::vector<WorldScene> scenes;
  std::vector<float> scales;
  std::vector<std::string> queued;
  DependencySet dependencies;
};

// Each model's output path is its catalogue name plus ".tesk". Every queued model is recorded by
// name and pushed into the dependency set. Every scene is stored with its scale, and the scene
// callback always succeeds.
AssetResult<void> run_export(const ResourceEntry& map, const AssetMap& assets, WorldRun& run) {
  return export_world(
      map, assets, [](const ResourceEntry& model) -> AssetResult<std::string> { return model.name + ".tesk"; },
      [&](const ResourceEntry& model) {
        run.queued.push_back(model.name);
        push_to_shared_list(&run.dependencies, model);
      },
      [&](WorldScene scene, float scale) -> AssetResult<void> {
        run.scenes.push_back(std::move(scene));
        run.scales.push_back(scale);
        return ravlin::ok;
      });
}

// Catalogue(false) gives the index style. Here the entity of class idUnknownClass, the WorldInfo
// entry named like a model, and the model with no catalogue entry are all left out. Only the crate
// and lamp (static) and the barrel placed twice (movers) remain.
TEST(ExportWorld, IndexStyleNamesClassesAndPlacements) {
  anim_test::Catalogue catalogue(false);
  catalogue.add("models/barrel.bmodel", {0}, ModelInfo{});
  catalogue.add("models/crate.bmodel$static_instance=1", {0}, ModelInfo{});
  catalogue.add("models/lamp.lwo", {0}, ModelInfo{});
  catalogue.add("models/notamodel.bmodel", {0}, WorldInfo{});
  const std::string text =
      "Version 7\nHierarchyVersion 3\n" +
      map_entity("idMover", "Models/Barrel",
                 "spawnPosition = { x = \"5\"; y = 2; z = 3.5; }\n"
                 "spawnOrientation = { mat = { mat[0] = { x = 0; y = 1; z = 0; } mat[1] = { x = -1; y = 0; z = 0; } "
                 "} }",
                 "scale = { y = 2; }") +
      map_entity("idStaticEntity", "models/crate") + map_entity("idStaticEntity", "models/lamp.lwo") +
      map_entity("idUnknownClass", "models/barrel") + map_entity("idMover", "models/notamodel") +
      map_entity("idMover", "models/missing") + map_entity("idMover", "models/barrel");
  const ResourceEntry map = catalogue.add("maps/e1m1.entities", bytes_of(text), WorldInfo{});
  WorldRun run;
  ASSERT_TRUE(run_export(map, catalogue.assets(), run));
  ASSERT_EQ(run.scenes.size(), 2u);
  // Both scenes of this style carry scale 2.
  EXPECT_THAT(run.scales, ElementsAre(2.0f, 2.0f));
  EXPECT_EQ(run.scenes[0].kind, WorldKind::World);
  EXPECT_EQ(run.scenes[1].kind, WorldKind::WorldEntities);
  // Static entities first by class order; the static crate is found under its instance name.
  ASSERT_EQ(run.scenes[0].instances.size(), 2u);
  EXPECT_EQ(run.scenes[0].instances[0].model_path, "models/crate.bmodel$static_instance=1.tesk");
  EXPECT_EQ(run.scenes[0].instances[1].model_path, "models/lamp.lwo.tesk");
  ASSERT_EQ(run.scenes[1].instances.size(), 2u);
  const auto& barrel = run.scenes[1].instances[0];
  EXPECT_EQ(barrel.model_path, "models/barrel.bmodel.tesk");
  // The quoted x of "5" leaves x at 0, while y=2 and z=3.5 are taken as written.
  EXPECT_EQ(barrel.position, (Vec3{0, 2, 3.5f}));
  EXPECT_EQ(barrel.scale, (Vec3{1, 2, 1}));
  expect_same_rotation(barrel.rotation, Quaternion{0, 0, 0.7071068f, 0.7071068f});
  // The second barrel has no orientation or scale fields, so it gets the identity rotation and a
  // unit scale.
  EXPECT_EQ(run.scenes[1].instances[1].rotation, (Quaternion{0, 0, 0, 1}));
  EXPECT_EQ(run.scenes[1].instances[1].scale, (Vec3{1, 1, 1}));
  // The barrel placed twice is queued twice and kept once.
  EXPECT_THAT(run.queued, ElementsAre("models/crate.bmodel$static_instance=1", "models/lamp.lwo",
                                      "models/barrel.bmodel", "models/barrel.bmodel"));
  // There are four queued names but three keys: crate, lamp and barrel. The second barrel push
  // does not add a key.
  EXPECT_EQ(run.dependencies.keys.size(), 3u);
}

// Catalogue(true) gives the resources style. Here the box entity names an idasset declaration, and
// its CRLF-separated sourceModel value, written in mixed case, leads to the static-instance entry.
TEST(ExportWorld, ResourcesStyleIdassetThroughItsDeclaration) {
  anim_test::Catalogue catalogue(true);
  catalogue.add("props/box.idasset", bytes_of("{\r\n  sourceModel = \"Props/Box.bmodel\";\r\n}\r\n"),
                RawFileInfo{"modelAsset", false});
  catalogue.add("props/box.bmodel$static_instance=1", {0}, ModelInfo{});
  catalogue.add("props/door.bmodel", {0}, ModelInfo{});
  const std::string text = map_entity("idStaticInstanceEntity", "props/box.idasset") +
                           map_entity("idDynamicEntity", "props/door") +
                           map_entity("idStaticEntity", "props/door");  // not a class of this style
  const ResourceEntry map =
      catalogue.add("generated/entitesfiles/maps/m.entities", testkit::anim::compfile_payload(text), WorldInfo{});
  WorldRun run;
  ASSERT_TRUE(run_export(map, catalogue.assets(), run));
  ASSERT_EQ(run.scenes.size(), 2u);
  // This style passes scale 100 for both scenes, against 2 for the index style.
  EXPECT_THAT(run.scales, ElementsAre(100.0f, 100.0f));
  ASSERT_EQ(run.scenes[0].instances.size(), 1u);
  EXPECT_EQ(run.scenes[0].instances[0].model_path, "props/box.bmodel$static_instance=1.tesk");
  ASSERT_EQ(run.scenes[1].instances.size(), 1u);
  EXPECT_EQ(run.scenes[1].instances[0].model_path, "props/door.bmodel.tesk");
}

// Entities that all place one declaration read it once: the export of a
// map that places it four times opens no more files than one placing it once.
TEST(ExportWorld, ADeclarationPlacedManyTimesIsReadOnce) {
  anim_test::Catalogue catalogue(true);
  catalogue.add("props/box.idasset", bytes_of("sourceModel = \"props/box.bmodel\";\n"),
                RawFileInfo{"modelAsset", false});
  catalogue.add("props/box.bmodel$static_instance=1", {0}, ModelInfo{});
  std::vector<std::uint64_t> opens;
  // The same catalogue is exported once with one placement and once with four. Each run gets its
  // own map name so that the second add does not reuse the first map.
  for (const std::size_t placed : {1, 4}) {
    SCOPED_TRACE(placed);
    std::string text;
    for (std::size_t i = 0; i < placed; ++i) text += map_entity("idStaticInstanceEntity", "props/box.idasset");
    const ResourceEntry map = catalogue.add("generated/entitesfiles/maps/m" + std::to_string(placed) + ".entities",
                                            testkit::anim::compfile_payload(text), WorldInfo{});
    WorldRun run;
    // Only the files opened during the export itself are counted.
    const std::uint64_t before = platform::File::opened_count();
    ASSERT_TRUE(run_export(map, catalogue.assets(), run));
    opens.push_back(platform::File::opened_count() - before);
    ASSERT_EQ(run.scenes.size(), 2u);
    ASSERT_EQ(run.scenes[0].instances.size(), placed);
    for (const auto& instance : run.scenes[0].instances) {
      EXPECT_EQ(instance.model_path, "props/box.bmodel$static_instance=1.tesk");
    }
  }
  // Equal counts for one and four placements show that the declaration is opened once per export,
  // not once per entity.
  EXPECT_EQ(opens[0], opens[1]);
}

TEST(ExportWorld, FailuresWriteNothing) {
  anim_test::Catalogue catalogue(true);
  struct Row {
    const char* name;
    testkit::catalog::ByteVec bytes;
  };
  testkit::catalog::ByteVec short_stream = testkit::anim::compfile_payload("Version 7\n");
  // Dropping the last byte cuts the compressed stream short.
  short_stream.resize(short_stream.size() - 1);
  testkit::catalog::ByteVec huge_raw = testkit::anim::compfile_payload("Version 7\n");
  // The first eight bytes are overwritten with 0xFF. The row name ties this to a raw size too
  // large to allocate.
  for (int i = 0; i < 8; ++i) huge_raw[i] = 0xFF;
  const Row rows[] = {
      {"unclosed block", testkit::anim::compfile_payload("entity { entityDef e {")},
      {"cut stream", short_stream},
      {"raw size beyond memory", huge_raw},
      {"no sizes", {1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string name = "maps/";
    name += row.name;
    const ResourceEntry map = catalogue.add(name, row.bytes, WorldInfo{});
    WorldRun run;
    EXPECT_FALSE(run_export(map, catalogue.assets(), run));
    // On every failure the scene callback is never reached, so no scene is written.
    EXPECT_TRUE(run.scenes.empty());
  }
}

// A map with only version lines still produces both scenes, in World then WorldEntities order.
TEST(ExportWorld, VersionsOnlyGiveTwoEmptyScenes) {
  anim_test::Catalogue catalogue(false);
  const ResourceEntry map = catalogue.add("maps/bare", bytes_of("Version 7\nHierarchyVersion 3\n"), WorldInfo{});
  WorldRun run;
  ASSERT_TRUE(run_export(map, catalogue.assets(), run));
  ASSERT_EQ(run.scenes.size(), 2u);
  EXPECT_EQ(run.scenes[0].kind, WorldKind::World);
  EXPECT_EQ(run.scenes[1].kind, WorldKind::WorldEntities);
  EXPECT_TRUE(run.scenes[0].instances.empty());
  EXPECT_TRUE(run.scenes[1].instances.empty());
}

// The scene callback fails on its first call. Because calls stays at 1, the second scene is never
// asked for. The callback's error kind comes back unchanged as the result.
TEST(ExportWorld, AFailedFirstSceneStopsTheSecond) {
  anim_test::Catalogue catalogue(false);
  const ResourceEntry map = catalogue.add("maps/empty", bytes_of("Version 7\n"), WorldInfo{});
  int calls = 0;
  const auto result = export_world(
      map, catalogue.assets(), [](const ResourceEntry& m) -> AssetResult<std::string> { return m.name; },
      [](const ResourceEntry&) {},
      [&](WorldScene, float) -> AssetResult<void> {
        ++calls;
        return ravlin::Err{AssetError::unsupported()};
      });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AssetError::Kind::Unsupported);
  EXPECT_EQ(calls, 1);
}

TEST(ExportWorld, BothScenesWrittenAsTeskFiles) {
  anim_test::Catalogue catalogue(false);
  catalogue.add("models/rock.bmodel", {0}, ModelInfo{});
  // Each rock is offset by 1 along one axis.
  const std::string text = map_entity("idStaticEntity", "models/rock", "spawnPosition = { x = 1; }") +
                           map_entity("idStaticEntity", "models/rock", "spawnPosition = { y = 1; }");
  const ResourceEntry map = catalogue.add("maps/e1m1", bytes_of(text), WorldInfo{});
  ravlin::utils::Settings settings;
  settings.output_directory = catalogue.dir() / "out";
  settings.auto_scale = true;
  settings.custom_scale = std::nullopt;
  const auto written = export_world(
      map, catalogue.assets(),
      [](const ResourceEntry& model) -> AssetResult<std::string> { return model.name + ".tesk"; },
      [](const ResourceEntry&) {},
      [&](WorldScene scene, float scale) -> AssetResult<void> {
        // The scene's scale from export_world, which is 2 for this index-style catalogue, becomes
        // the default scale. The positions of 1 are therefore written as 2, as the inst.p check
        // below expects.
        if (!ravlin::animation::write_world_tesk(settings, "maps/e1m1", std::move(scene), {.default_scale = scale})) {
          return ravlin::Err{AssetError::unsupported()};
        }
        return ravlin::ok;
      });
  ASSERT_TRUE(written);
  // The World scene goes under worlds/ and the WorldEntities scene under world_entities/, each at
  // the map's path.
  const testkit::TeskDump world = testkit::tesk_dump(catalogue.dir() / "out" / "worlds" / "maps" / "e1m1.tesk");
  ASSERT_TRUE(world.ok) << world.output;
  EXPECT_THAT(world.starting_with("file.p"),
              ElementsAre(R"(file.p s[1] "models/rock.bmodel.tesk")", R"(file.p s[1] "models/rock.bmodel.tesk")"));
  EXPECT_THAT(world.starting_with("inst.p"),
              ElementsAre("inst.p v3[1] (2.0, 0.0, 0.0)", "inst.p v3[1] (0.0, 2.0, 0.0)"));
  const testkit::TeskDump entities =
      testkit::tesk_dump(catalogue.dir() / "out" / "world_entities" / "maps" / "e1m1.tesk");
  ASSERT_TRUE(entities.ok) << entities.output;
  // No movers are placed, so the entities file holds only its root and meta nodes.
  EXPECT_THAT(entities.node_ids(), ElementsAre("root", "meta"));
}

}  // namespace
