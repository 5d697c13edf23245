/*
 * Tests the tesk writers for animations and worlds. Each test builds an Animation or a WorldScene,
 * writes it into a temporary folder, and reads the file back through testkit's tesk_dump, whose
 * text lines (node id, property, type, count, values) are matched. The animation tests cover node
 * order, the splitting of curves into one node per channel, node sizes and refused input. The
 * world tests cover instance and file nodes, position scaling, where files land under the output
 * directory, the relative reference back to the models folder, and refused names.
 */
#include "ravlin/animation/animation_file_type_tesk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/temp_dir.hpp"
#include "testkit/tesk_dump.hpp"

namespace {

using namespace ravlin::animation;
using ravlin::model::ModelError;
using ravlin::model::ModelErrorKind;
using ravlin::model::ModelWriteErrorKind;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// The parameter order (node, property, keys, mode) differs from AnimationCurve's field order
// (node, keys, mode, property).
AnimationCurve curve(std::string node, CurveProperty property, std::vector<Keyframe> keys,
                     CurveMode mode = CurveMode::Absolute) {
  return AnimationCurve{std::move(node), std::move(keys), mode, property};
}

// EXPECT rather than ASSERT, because the function returns a dump; a failed write then shows up as
// a dump that is not ok.
testkit::TeskDump write_and_dump(const Animation& animation, const testkit::TempDir& dir) {
  EXPECT_TRUE(write_animation_tesk(animation, dir.path(), "walk"));
  return testkit::tesk_dump(dir / "walk.tesk");
}

// A translation curve becomes three curv nodes, tx, ty and tz, each holding one component: keys
// (1,2,3) and (4,5,6) give "tx" values 1.0 4.0. A rotation stays a single rq node with v4 values.
// The kb type follows the frames: up to 7 as b, 300 as h, 65536 as i. Frames keep the given order
// (2 1, 5 1). The key-less "none" curve still yields three nodes with zero values.
TEST(TeskAnimationWriter, CurvesNotificationsAndOverrides) {
  Animation animation;
  animation.frame_rate = 30.0f;
  animation.looping = true;
  animation.up_axis = UpAxis::Y;
  animation.curves = {
      curve("fire", CurveProperty::Notification,
            {{5, 0.0f}, {1, 0.0f}}),  // first in the list, written after the curv nodes
      curve("hip", CurveProperty::Translation, {{0, Vec3{1, 2, 3}}, {300, Vec3{4, 5, 6}}}),
      curve("hip", CurveProperty::Rotation, {{0, Quaternion{0, 0, 0.5f, 1}}}, CurveMode::Additive),
      curve("hip", CurveProperty::Scale, {{7, Vec3{1, 1, 2}}}, CurveMode::Relative),
      curve("eye", CurveProperty::Visibility, {{2, true}, {1, false}}),
      curve("face", CurveProperty::BlendShape, {{65536, 0.5f}}),
      curve("none", CurveProperty::Translation, {}),
  };
  // The override's three flags show up as CMOV.ot 1, or 0 and os 1, and its mode as "additive".
  animation.mode_overrides.push_back({"hip", true, false, true, CurveMode::Additive});
  testkit::TempDir dir;
  const testkit::TeskDump dump = write_and_dump(animation, dir);
  ASSERT_TRUE(dump.ok) << dump.output;
  // Nodes 3–14 are the twelve channel nodes. The notification becomes an ntif after all of them,
  // and the mode override becomes the CMOV at the end.
  EXPECT_THAT(dump.node_ids(), ElementsAre("root", "meta", "anim", "curv", "curv", "curv", "curv", "curv", "curv",
                                           "curv", "curv", "curv", "curv", "curv", "curv", "ntif", "CMOV"));
  EXPECT_THAT(
      dump.starting_with("curv.kp"),
      ElementsAre(R"(curv.kp s[1] "tx")", R"(curv.kp s[1] "ty")", R"(curv.kp s[1] "tz")", R"(curv.kp s[1] "rq")",
                  R"(curv.kp s[1] "sx")", R"(curv.kp s[1] "sy")", R"(curv.kp s[1] "sz")", R"(curv.kp s[1] "vb")",
                  R"(curv.kp s[1] "bs")", R"(curv.kp s[1] "tx")", R"(curv.kp s[1] "ty")", R"(curv.kp s[1] "tz")"));
  EXPECT_THAT(
      dump.starting_with("curv.kv"),
      ElementsAre("curv.kv f[2] 1.0 4.0", "curv.kv f[2] 2.0 5.0", "curv.kv f[2] 3.0 6.0",
                  "curv.kv v4[1] (0.0, 0.0, 0.5, 1.0)", "curv.kv f[1] 1.0", "curv.kv f[1] 1.0", "curv.kv f[1] 2.0",
                  "curv.kv b[2] 1 0", "curv.kv f[1] 0.5", "curv.kv f[0]", "curv.kv f[0]", "curv.kv f[0]"));
  EXPECT_THAT(dump.starting_with("curv.kb"),
              ElementsAre("curv.kb h[2] 0 300", "curv.kb h[2] 0 300", "curv.kb h[2] 0 300", "curv.kb b[1] 0",
                          "curv.kb b[1] 7", "curv.kb b[1] 7", "curv.kb b[1] 7", "curv.kb b[2] 2 1",
                          "curv.kb i[1] 65536", "curv.kb b[0]", "curv.kb b[0]", "curv.kb b[0]"));
  // has only checks that each line is present; order among them is not checked here.
  for (const char* line : {R"(meta.up s[1] "y")", "anim.fr f[1] 30.0", "anim.lo b[1] 1", R"(curv.nn s[1] "hip")",
                           R"(curv.m s[1] "absolute")", R"(curv.m s[1] "additive")", R"(curv.m s[1] "relative")",
                           R"(ntif.n s[1] "fire")", "ntif.kb i[2] 5 1", R"(CMOV.nn s[1] "hip")",
                           R"(CMOV.m s[1] "additive")", "CMOV.ot b[1] 1", "CMOV.or b[1] 0", "CMOV.os b[1] 1"}) {
    EXPECT_TRUE(dump.has(line)) << line << "\n" << dump.output;
  }
  // A rotation key is 16 bytes: the rq node is 24 + nn 14 + m 18 + kp 13 + kb 11 + kv (8 + 2 + 16).
  EXPECT_TRUE(dump.has("#6 curv size=106 props=5 children=0")) << dump.output;
}

// With no curves the file holds just root, meta and anim. Looping keeps its default, written as 0,
// and anim's two properties make a size of 49.
TEST(TeskAnimationWriter, EmptyAnimationKeepsRateAndLooping) {
  Animation animation;
  animation.frame_rate = 24.0f;
  testkit::TempDir dir;
  const testkit::TeskDump dump = write_and_dump(animation, dir);
  ASSERT_TRUE(dump.ok) << dump.output;
  EXPECT_THAT(dump.node_ids(), ElementsAre("root", "meta", "anim"));
  EXPECT_TRUE(dump.has("#2 anim size=49 props=2 children=0")) << dump.output;
  EXPECT_TRUE(dump.has("anim.fr f[1] 24.0"));
  EXPECT_TRUE(dump.has("anim.lo b[1] 0"));
}

// Curve "b" is a rotation curve whose second key holds a Vec3. The error's 1, 1 matches curve
// index 1 and key index 1, and no file is left behind.
TEST(TeskAnimationWriter, Refusals) {
  testkit::TempDir dir;
  Animation mismatched;
  mismatched.curves = {curve("a", CurveProperty::Translation, {{0, Vec3{}}}),
                       curve("b", CurveProperty::Rotation, {{0, Quaternion{}}, {1, Vec3{}}})};
  auto kind = write_animation_tesk(mismatched, dir.path(), "bad");
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().kind, ModelWriteErrorKind::InvalidModel);
  EXPECT_EQ(kind.error().model, (ModelError{ModelErrorKind::KeyframeValueMismatch, 1, 1}));
  EXPECT_FALSE(fs::exists(dir / "bad.tesk"));

  for (const char* name : {"", ".", ".."}) {
    auto nameless = write_animation_tesk(Animation{}, dir.path(), name);
    ASSERT_FALSE(nameless) << name;
    EXPECT_EQ(nameless.error().kind, ModelWriteErrorKind::NoFileName) << name;
  }
  // The target folder is not created by the writer, so a missing folder is an Io error.
  auto missing = write_animation_tesk(Animation{}, dir / "missing", "walk");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ModelWriteErrorKind::Io);
}

// ---- worlds ----

ravlin::utils::Settings settings_for(const fs::path& root) {
  // Only the output directory is set; scaling and the rest keep their defaults.
  ravlin::utils::Settings settings;
  settings.output_directory = root;
  return settings;
}

// Every instance gets the same transform, so the dump lines for position, rotation and scale can
// be written out in advance.
WorldInstance instance(std::string path, std::optional<std::string> name = std::nullopt) {
  return WorldInstance{std::move(path), std::move(name), Vec3{1, 2, 3}, Quaternion{0, 0.5f, 0, 1}, Vec3{1, 1, 2}};
}

// The dump's line of a models folder reference given with '/': the writer
// joins it with the system's separator (a backslash on Windows, which the
// dump shows escaped).
std::string models_reference_line(std::string_view reference) {
  // On Windows "../models" becomes meta.sr s[1] "..\\models", a doubled backslash in the text. On
  // other systems the reference stays as given.
  std::string line = R"(meta.sr s[1] ")";
  for (const char c : reference) {
    if (c == '/' && std::filesystem::path::preferred_separator == '\\') {
      line += "\\\\";
    } else {
      line += c;
    }
  }
  return line + '"';
}

// A World scene goes under worlds/, one folder below the root, hence "../models". The up axis
// written here is z.
TEST(TeskWorldWriter, EmptySceneHasRootAndMeta) {
  testkit::TempDir dir;
  ASSERT_TRUE(write_world_tesk(settings_for(dir.path()), "level1", WorldScene{}, {}));
  const testkit::TeskDump dump = testkit::tesk_dump(dir / "worlds" / "level1.tesk");
  ASSERT_TRUE(dump.ok) << dump.output;
  EXPECT_THAT(dump.node_ids(), ElementsAre("root", "meta"));
  EXPECT_THAT(dump.starting_with("meta."),
              ElementsAre(R"(meta.a s[1] "Halvgrim")", R"(meta.s s[1] "Exported by RavlinLib")",
                          models_reference_line("../models"), R"(meta.up s[1] "z")"));
}

// WorldEntities goes under world_entities/. The name's two folders add two levels, so the
// reference climbs three. Nodes are numbered root #0, meta #1, inst #2, file #3, inst #4, file #5,
// so each inst.rf points at the file node right after it. Only the named instance gets an inst.n.
TEST(TeskWorldWriter, InstancesAndTheirFileNodes) {
  testkit::TempDir dir;
  WorldScene scene;
  scene.instances = {instance("models/crate.tesk"), instance("models/door.tesk", "door_1")};
  scene.kind = WorldKind::WorldEntities;
  ASSERT_TRUE(write_world_tesk(settings_for(dir.path()), "maps/level1/e1m1", scene, {}));
  const testkit::TeskDump dump = testkit::tesk_dump(dir / "world_entities" / "maps" / "level1" / "e1m1.tesk");
  ASSERT_TRUE(dump.ok) << dump.output;
  EXPECT_THAT(dump.node_ids(), ElementsAre("root", "meta", "inst", "file", "inst", "file"));
  EXPECT_THAT(dump.starting_with("inst.rf"), ElementsAre("inst.rf l[1] #3", "inst.rf l[1] #5"));
  EXPECT_THAT(dump.starting_with("inst.n"), ElementsAre(R"(inst.n s[1] "door_1")"));
  EXPECT_THAT(dump.starting_with("file.p"),
              ElementsAre(R"(file.p s[1] "models/crate.tesk")", R"(file.p s[1] "models/door.tesk")"));
  EXPECT_TRUE(dump.has("#2 inst size=160 props=4 children=1")) << dump.output;
  EXPECT_TRUE(dump.has(models_reference_line("../../../models"))) << dump.output;
}

// The factor is default_scale 2 when automatic scaling is on and no custom scale is set. A custom
// 3 overrides it, and with automatic scaling off the factor is 1 even when a custom scale is
// given. Rotation and scale stay unchanged in all three cases.
TEST(TeskWorldWriter, ScalingMovesPositionsOnly) {
  struct Row {
    const char* name;
    bool auto_scale;
    std::optional<float> custom_scale;
    std::string position;
  };
  const Row rows[] = {
      {"factor of the options", true, std::nullopt, "inst.p v3[1] (2.0, 4.0, 6.0)"},
      {"custom scale wins", true, 3.0f, "inst.p v3[1] (3.0, 6.0, 9.0)"},
      {"automatic scaling off", false, 3.0f, "inst.p v3[1] (1.0, 2.0, 3.0)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testkit::TempDir dir;
    ravlin::utils::Settings settings = settings_for(dir.path());
    settings.auto_scale = row.auto_scale;
    settings.custom_scale = row.custom_scale;
    WorldScene scene;
    scene.instances = {instance("m")};
    ASSERT_TRUE(write_world_tesk(settings, "w", scene, WorldWriteOptions{.default_scale = 2.0f}));
    const testkit::TeskDump dump = testkit::tesk_dump(dir / "worlds" / "w.tesk");
    ASSERT_TRUE(dump.ok) << dump.output;
    EXPECT_TRUE(dump.has(row.position)) << dump.output;
    EXPECT_TRUE(dump.has("inst.r v4[1] (0.0, 0.5, 0.0, 1.0)")) << dump.output;
    EXPECT_TRUE(dump.has("inst.s v3[1] (1.0, 1.0, 2.0)")) << dump.output;
  }
}

// The suffix joins with an underscore, and ".entities" is replaced by .tesk. Each ".." becomes
// "__" and a leading "/" is dropped. The reference climbs once per folder below the root:
// worlds/__/__/x gives three.
TEST(TeskWorldWriter, FileNamesAndFolders) {
  testkit::TempDir dir;
  const fs::path root = dir / "export";
  const ravlin::utils::Settings settings = settings_for(root);
  struct Row {
    std::string name;
    WorldKind kind;
    const char* suffix;  // none when null
    fs::path file;       // under the export root
    std::string models;
  };
  const Row rows[] = {
      {"maps/e1m1", WorldKind::World, nullptr, "worlds/maps/e1m1.tesk", "../../models"},
      {"maps/e1m1", WorldKind::WorldEntities, nullptr, "world_entities/maps/e1m1.tesk", "../../models"},
      {"maps/e1m1", WorldKind::World, "part", "worlds/maps/e1m1_part.tesk", "../../models"},
      {"e1m1.entities", WorldKind::World, nullptr, "worlds/e1m1.tesk", "../models"},
      // Names from game data cannot climb out of the export root.
      {"../../x", WorldKind::World, nullptr, "worlds/__/__/x.tesk", "../../../models"},
      {"/abs/x", WorldKind::World, nullptr, "worlds/abs/x.tesk", "../../models"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WorldScene scene;
    scene.kind = row.kind;
    WorldWriteOptions options;
    if (row.suffix != nullptr) options.name_suffix = row.suffix;
    ASSERT_TRUE(write_world_tesk(settings, row.name, scene, options));
    const testkit::TeskDump dump = testkit::tesk_dump(root / row.file);
    ASSERT_TRUE(dump.ok) << dump.output;
    EXPECT_TRUE(dump.has(models_reference_line(row.models))) << dump.output;
  }
  // Nothing was written beside the export root.
  EXPECT_THAT(std::vector<fs::path>(fs::directory_iterator(dir.path()), {}), ElementsAre(root));
}

TEST(TeskWorldWriter, Refusals) {
  testkit::TempDir dir;
  const fs::path root = dir / "export";
  // All five names are refused before anything is made, so the export root never comes to exist.
  for (const char* name : {"", ".", "..", "x/..", "/"}) {
    auto written = write_world_tesk(settings_for(root), name, WorldScene{}, {});
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error().kind, ModelWriteErrorKind::NoFileName) << name;
  }
  EXPECT_FALSE(fs::exists(root));

  // The export root is a file: the folder cannot be made.
  std::ofstream(dir / "file") << "x";
  // The output directory is a regular file, so the folders beneath it cannot be created and the
  // write fails with Io.
  auto blocked = write_world_tesk(settings_for(dir / "file"), "w", WorldScene{}, {});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ModelWriteErrorKind::Io);
}

}  // namespace
