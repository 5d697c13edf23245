/*
 * Tests of the skeleton helpers: asset-name sanitizing, bone construction defaults,
 * quaternion-to-matrix conversion, column-major matrix products, the world-transform pass and
 * bone-index validation. The world-transform pass derives each bone's world position, rotation and
 * scale by composing its parent's world values with its own local ones, so a parent must sit
 * earlier in the bone list than its child. A skeleton that breaks that order is refused before any
 * bone is written. Validation checks that IK handle and constraint bone indices fall inside the
 * bone list.
 */
#include "ravlin/model/skeleton.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ravlin::model;

// Compares within 1e-6 per component because positions rotated by 0.7071068 carry float rounding
// and cannot be matched exactly.
void expect_near(const Vec3& actual, const Vec3& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-6f);
  EXPECT_NEAR(actual.y, expected.y, 1e-6f);
  EXPECT_NEAR(actual.z, expected.z, 1e-6f);
}

// The cases show the rules: empty input and the exact lowercase "default" become "_default", while
// "Default" passes, so the match is case-sensitive. A leading digit gains a "_" prefix, a leading
// dot and every space or colon become "_", and "con" gains a prefix.
TEST(SanitizeAssetName, Cases) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "_default"},      {"default", "_default"}, {"Default", "Default"}, {"9mm", "_9mm"},
      {"a b", "a_b"},        {"2 arms", "_2_arms"},   {"a:b", "a_b"},         {"con", "_con"},
      {".hidden", "_hidden"}, {" ", "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_asset_name(c.in), c.out) << c.in;
}

// A named bone stores its name through sanitize_asset_name, so "upper arm" becomes "upper_arm". A
// null name stays absent, while an empty one becomes "_default".
TEST(Bone, NewBoneHasIdentityTransforms) {
  const Bone named(std::string_view("upper arm"), 3);
  EXPECT_EQ(named.name, "upper_arm");
  EXPECT_EQ(named.parent, 3);
  EXPECT_EQ(named.local_rotation, (Quaternion{0, 0, 0, 1}));
  EXPECT_EQ(named.local_scale, (Vec3{1, 1, 1}));
  EXPECT_EQ(named.world_position, (Vec3{0, 0, 0}));
  EXPECT_EQ(named.world_scale, (Vec3{1, 1, 1}));
  EXPECT_TRUE(named.segment_scale_compensate);
  EXPECT_FALSE(Bone(std::nullopt, -1).name.has_value());
  EXPECT_EQ(Bone(std::string_view(""), -1).name, "_default");
}

// The zero quaternion and the non-unit (0, 0, 0, 2) must both give the exact identity, not merely
// a near one.
TEST(QuaternionToMatrix, ZeroUnitAndLongIdentityQuaternionsGiveTheIdentity) {
  for (const Quaternion& q : {Quaternion{0, 0, 0, 0}, Quaternion{0, 0, 0, 1}, Quaternion{0, 0, 0, 2}}) {
    EXPECT_EQ(quaternion_to_matrix(q), identity_matrix);
  }
}

// at takes row then column, so at(m, 1, 0) is the Y component of column 0.
TEST(QuaternionToMatrix, QuarterTurnAboutZ) {
  // (0, 0, sin 45°, cos 45°): X goes to Y, Y to -X. Column 0 is the image of X.
  const Matrix4 m = quaternion_to_matrix({0, 0, 0.70710678f, 0.70710678f});
  EXPECT_NEAR(at(m, 0, 0), 0.0f, 1e-6f);
  EXPECT_NEAR(at(m, 1, 0), 1.0f, 1e-6f);
  EXPECT_NEAR(at(m, 0, 1), -1.0f, 1e-6f);
  EXPECT_NEAR(at(m, 2, 2), 1.0f, 1e-6f);
}

// Indices 12 to 14 are the translation column in column-major order. In A x B the scale acts first
// and leaves A's translation as it is. In B x A the translation is scaled: (1, 2, 3) x 2 = (2, 4,
// 6).
TEST(MatrixMultiply, ColumnMajorProduct) {
  // A translates by (1, 2, 3); B scales by 2. A x B applied to the origin
  // gives (1, 2, 3); B x A gives (2, 4, 6) in the translation column.
  Matrix4 a = identity_matrix;
  a[12] = 1, a[13] = 2, a[14] = 3;
  Matrix4 b = identity_matrix;
  b[0] = b[5] = b[10] = 2;
  const Matrix4 ab = matrix_multiply(a, b);
  const Matrix4 ba = matrix_multiply(b, a);
  EXPECT_EQ((Vec3{ab[12], ab[13], ab[14]}), (Vec3{1, 2, 3}));
  EXPECT_EQ(ab[0], 2.0f);
  EXPECT_EQ((Vec3{ba[12], ba[13], ba[14]}), (Vec3{2, 4, 6}));
}

// A root (parent -1) has nothing to compose with, so its world values equal its local ones
// exactly.
TEST(WorldTransforms, RootCopiesItsLocalTransform) {
  Skeleton skeleton;
  Bone& root = skeleton.bones.emplace_back(std::nullopt, -1);
  root.local_position = {1, 2, 3};
  root.local_rotation = {0.1f, 0.2f, 0.3f, 0.9f};
  root.local_scale = {2, 3, 4};
  ASSERT_TRUE(skeleton.generate_world_transforms());
  EXPECT_EQ(skeleton.bones[0].world_position, (Vec3{1, 2, 3}));
  EXPECT_EQ(skeleton.bones[0].world_rotation, (Quaternion{0.1f, 0.2f, 0.3f, 0.9f}));
  EXPECT_EQ(skeleton.bones[0].world_scale, (Vec3{2, 3, 4}));
}

// The child's local (1, 0, 0) turned a quarter about Z lands at (0, 1, 0), and its identity local
// rotation leaves it with the parent's world rotation.
TEST(WorldTransforms, RotatedParentTurnsTheChild) {
  Skeleton skeleton = Skeleton::with_capacity(2);
  skeleton.bones.emplace_back(std::nullopt, -1).local_rotation = {0, 0, 0.7071068f, 0.7071068f};
  skeleton.bones.emplace_back(std::nullopt, 0).local_position = {1, 0, 0};
  ASSERT_TRUE(skeleton.generate_world_transforms());
  expect_near(skeleton.bones[1].world_position, {0, 1, 0});
  EXPECT_EQ(skeleton.bones[1].world_rotation, skeleton.bones[0].world_rotation);
}

// Position is the parent's position plus the parent's scale times the local offset: (5, 0, 0) + (2
// x 1, 1 x 1, 0) = (7, 1, 0). Scales multiply per axis: (2 x 3, 1 x 4, 1 x 5).
TEST(WorldTransforms, ScaledParentStretchesTheChild) {
  Skeleton skeleton;
  Bone& root = skeleton.bones.emplace_back(std::nullopt, -1);
  root.local_position = {5, 0, 0};
  root.local_scale = {2, 1, 1};
  Bone& child = skeleton.bones.emplace_back(std::nullopt, 0);
  child.local_position = {1, 1, 0};
  child.local_scale = {3, 4, 5};
  ASSERT_TRUE(skeleton.generate_world_transforms());
  EXPECT_EQ(skeleton.bones[1].world_position, (Vec3{7, 1, 0}));  // (2, 1, 0) from the parent
  EXPECT_EQ(skeleton.bones[1].world_scale, (Vec3{6, 4, 5}));
}

// The grandchild's (1, 0, 0) is turned by the half turn to (-1, 0, 0).
TEST(WorldTransforms, ChainsComposeRotations) {
  // Two quarter turns about Z: the grandchild's world rotation is a half turn.
  Skeleton skeleton;
  const Quaternion quarter{0, 0, 0.7071068f, 0.7071068f};
  skeleton.bones.emplace_back(std::nullopt, -1).local_rotation = quarter;
  skeleton.bones.emplace_back(std::nullopt, 0).local_rotation = quarter;
  skeleton.bones.emplace_back(std::nullopt, 1).local_position = {1, 0, 0};
  ASSERT_TRUE(skeleton.generate_world_transforms());
  const Quaternion half = skeleton.bones[1].world_rotation;
  EXPECT_NEAR(half.z, 1.0f, 1e-6f);
  EXPECT_NEAR(half.w, 0.0f, 1e-6f);
  expect_near(skeleton.bones[2].world_position, {-1, 0, 0});
}

// The zero X scale wipes out the child's X offset of 4: (1 + 0 x 4, 2 + 5, 3 + 6) = (1, 7, 9),
// with no division by the zero scale.
TEST(WorldTransforms, ZeroParentScaleStaysFinite) {
  Skeleton skeleton;
  Bone& root = skeleton.bones.emplace_back(std::nullopt, -1);
  root.local_position = {1, 2, 3};
  root.local_scale = {0, 1, 1};
  skeleton.bones.emplace_back(std::nullopt, 0).local_position = {4, 5, 6};
  ASSERT_TRUE(skeleton.generate_world_transforms());
  EXPECT_EQ(skeleton.bones[1].world_position, (Vec3{1, 7, 9}));
}

// Parent 1 is the bone itself, 2 is a later bone (a third bone is added so it exists) and 7 lies
// past the end. Each is reported as bone 1 with that parent index.
TEST(WorldTransforms, ParentsThatAreNotEarlierBonesAreRefused) {
  for (std::int32_t parent : {1, 2, 7}) {
    Skeleton skeleton;
    skeleton.bones.emplace_back(std::nullopt, -1).local_position = {1, 0, 0};
    skeleton.bones.emplace_back(std::nullopt, parent);
    if (parent == 2) skeleton.bones.emplace_back(std::nullopt, -1);
    const auto result = skeleton.generate_world_transforms();
    ASSERT_FALSE(result) << parent;
    EXPECT_EQ(result.error(), (ModelError{ModelErrorKind::BoneParentOutOfRange, 1, std::size_t(parent)}));
    EXPECT_EQ(skeleton.bones[0].world_position, (Vec3{0, 0, 0}));  // nothing changed
  }
}

// target_bone is optional: an out-of-range value reports handle 0 and bone 2, and reset() clears
// it so the constraint check is reached.
TEST(Skeleton, ValidateChecksIkAndConstraintBones) {
  Skeleton skeleton;
  skeleton.bones.emplace_back(std::nullopt, -1);
  skeleton.bones.emplace_back(std::nullopt, 0);
  skeleton.ik_handles.push_back(IkHandle{.start_bone = 0, .end_bone = 1, .pole_bone = 1});
  skeleton.constraints.push_back(Constraint{.constraint_bone = 1, .target_bone = 0});
  EXPECT_TRUE(skeleton.validate());

  skeleton.ik_handles[0].target_bone = 2;
  EXPECT_EQ(skeleton.validate().error(), (ModelError{ModelErrorKind::IkHandleBoneOutOfRange, 0, 2}));
  skeleton.ik_handles[0].target_bone.reset();
  skeleton.constraints[0].target_bone = 5;
  EXPECT_EQ(skeleton.validate().error(), (ModelError{ModelErrorKind::ConstraintBoneOutOfRange, 0, 5}));
}

}  // namespace
