// The shared conventions of the text model writers: number notations, name
// escaping, file names, the vertex weight map and the Euler angles of a bone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ravlin/model/text_model_conventions.hpp"

namespace ravlin::model {
namespace {

// Both signs of NaN and both infinities are tested because the writers print these as words, not
// digits.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each helper appends to a fresh string, so a case sees only its own output.
std::string fixed6(float value) {
  std::string text;
  append_fixed6(text, value);
  return text;
}

std::string shortest(float value) {
  std::string text;
  append_shortest(text, value);
  return text;
}

// Exact ties go to the even last digit, so 0.0078125 drops to 0.007812. Negative zero keeps its
// sign, while NaN loses its sign.
TEST(TextNumbers, FixedSix) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.000000"},
      {-0.25f, "-0.250000"},
      {-0.0f, "-0.000000"},
      {0.0078125f, "0.007812"},
      {0.0234375f, "0.023438"},  // a tie rounded up to the even digit
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {16777216.0f, "16777216.000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(fixed6(c.value), c.text) << c.text;
}

// No case uses exponent notation: 1e-7 prints as "0.0000001" and 1e10 in full. Whole values drop
// the decimal point.
TEST(TextNumbers, Shortest) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1"},     {0.5f, "0.5"}, {1e-7f, "0.0000001"}, {-0.0f, "-0"},     {kInf, "inf"},
      {-kInf, "-inf"}, {kNaN, "NaN"}, {0.1f, "0.1"},        {-2.75f, "-2.75"}, {1e10f, "10000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest(c.value), c.text) << c.text;
  // The smallest subnormal still fits the buffer and reads back.
  const float tiny = std::numeric_limits<float>::denorm_min();
  EXPECT_EQ(std::strtof(shortest(tiny).c_str(), nullptr), tiny);
}

// Results are in radians: 1.570796 is a quarter turn. The zero quaternion yields a negative-zero
// Y.
TEST(TextNumbers, BoneEulerAngles) {
  const struct {
    Quaternion rotation;
    const char* text;
  } cases[] = {
      {{}, "0.000000 -0.000000 0.000000"},
      {{0.0f, 0.0f, 0.7071068f, 0.7071068f}, "0.000000 -0.000000 1.570796"},
      // c falls below 0.00016: X from the second formula, Z = 0.
      {{0.0f, 0.7071068f, 0.0f, 0.7071068f}, "-0.000000 1.570796 0.000000"},
      // 90 degrees about X.
      {{0.7071068f, 0.0f, 0.0f, 0.7071068f}, "1.570796 -0.000000 0.000000"},
  };
  for (const auto& c : cases) {
    const Vec3 angles = bone_euler_angles(c.rotation);
    EXPECT_EQ(fixed6(angles.x) + " " + fixed6(angles.y) + " " + fixed6(angles.z), c.text);
  }
}

// The three escapers differ only in what they keep. The bare token turns spaces and tabs into "_".
// The quoted name keeps spaces but turns tabs and double quotes into "_". The line value keeps
// spaces and quotes. All three turn CR, LF, DEL and the two-byte control into "_", replace the
// invalid byte 0xFF with the replacement character's UTF-8 bytes, and pass valid UTF-8 through.
TEST(TextNames, OneHelperPerPosition) {
  const struct {
    std::string name;
    const char* bare;
    const char* quoted;
    const char* line;
  } cases[] = {
      {"plain_name", "plain_name", "plain_name", "plain_name"},
      {"a b\tc", "a_b_c", "a b_c", "a b_c"},
      {"say \"hi\"", "say_\"hi\"", "say _hi_", "say \"hi\""},
      {"two\r\nlines", "two__lines", "two__lines", "two__lines"},
      {"del\x7f"
       "c1\xc2\x85",
       "del_c1_", "del_c1_", "del_c1_"},
      {"bad\xff", "bad\xef\xbf\xbd", "bad\xef\xbf\xbd", "bad\xef\xbf\xbd"},
      {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    std::string bare, quoted, line;
    append_bare_token(bare, c.name);
    append_quoted_name(quoted, c.name);
    append_line_value(line, c.name);
    EXPECT_EQ(bare, c.bare) << c.name;
    EXPECT_EQ(quoted, c.quoted) << c.name;
    EXPECT_EQ(line, c.line) << c.name;
  }
}

// Whatever sanitize_asset_name produces passes all three escapers unchanged, so sanitized names
// never need further escaping.
TEST(TextNames, SanitisedAssetNamesPassUnchanged) {
  for (const char* raw : {"Door Frame.01", "wall\tpanel \"old\"", "a/b\\c:d", "9lives", "default", "caf\xc3\xa9"}) {
    const std::string name = sanitize_asset_name(raw);
    std::string bare, quoted, line;
    append_bare_token(bare, name);
    append_quoted_name(quoted, name);
    append_line_value(line, name);
    EXPECT_EQ(bare, name);
    EXPECT_EQ(quoted, name);
    EXPECT_EQ(line, name);
  }
}

// A bone with no name is written as "ravlin_bone_" followed by its index.
TEST(TextNames, BoneNames) {
  Skeleton skeleton;
  skeleton.bones = {Bone("root", -1), Bone(std::nullopt, 0)};
  EXPECT_EQ(bone_name(skeleton, 0), "root");
  EXPECT_EQ(bone_name(skeleton, 1), "ravlin_bone_1");
}

// The extension replaces the name's last dot suffix ("a.b" becomes "a.obj"), but a leading dot
// does not count as a suffix. A multi-part extension is appended as given.
TEST(TextFiles, ExtensionRule) {
  const struct {
    const char* path;
    const char* extension;
    const char* result;
  } cases[] = {
      {"door", "obj", "door.obj"},
      {"out/door", "mesh.ascii", "out/door.mesh.ascii"},
      {"out/door", "xmodel_export", "out/door.xmodel_export"},
      {"a.b", "obj", "a.obj"},
      {"door.old", "xmodel_export", "door.xmodel_export"},
      {".hidden", "smd", ".hidden.smd"},
  };
  for (const auto& c : cases) {
    auto path = text_file_path(c.path, c.extension);
    ASSERT_TRUE(path) << c.path;
    EXPECT_EQ(path.value(), std::filesystem::path(c.result));
  }
  // Empty paths, paths ending in a separator, "." and ".." have no file name to extend, so each is
  // refused.
  for (const char* path : {"", "out/", ".", "out/.."}) {
    auto result = text_file_path(path, "obj");
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind, ModelWriteErrorKind::NoFileName);
  }
}

// Slots for the same bone are summed, and the entries are sorted by bone index. Empty slots count
// as bone 0 with weight 0.
TEST(TextWeights, SlotsSummedPerBoneInBoneOrder) {
  using Entries = std::vector<std::pair<std::uint16_t, float>>;
  const struct {
    std::vector<VertexWeight> slots;
    Entries entries;
  } cases[] = {
      {{{3, 0.25f}, {3, 0.5f}}, {{3, 0.75f}}},
      // Empty slots (bone 0, value 0) count.
      {{{5, 1.0f}, {}, {}, {}}, {{0, 0.0f}, {5, 1.0f}}},
      {{{9, 0.5f}, {2, 0.25f}, {4, 0.25f}}, {{2, 0.25f}, {4, 0.25f}, {9, 0.5f}}},
      {{}, {}},
  };
  // One map is reused across the cases, so build must replace earlier entries; the last case
  // expects none.
  VertexWeightMap map;
  for (const auto& c : cases) {
    VertexBuffer vertices({.maximum_influence = static_cast<std::uint32_t>(c.slots.size())});
    vertices.push_zeroed();
    for (std::uint32_t j = 0; j < c.slots.size(); ++j) vertices.set_weight(0, j, c.slots[j]);
    map.build(vertices, 0);
    EXPECT_EQ(map.entries(), c.entries);
  }
}

}  // namespace
}  // namespace ravlin::model
