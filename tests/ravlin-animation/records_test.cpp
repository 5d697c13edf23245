/*
 * Checks the fixed text each enumeration value maps to, and which alternative of the keyframe
 * value variant each payload type lands in.
 */
#include <gtest/gtest.h>

#include "ravlin/animation/animation.hpp"
#include "ravlin/animation/world_scene.hpp"

namespace {

using namespace ravlin::animation;

TEST(AnimationRecords, TextsOfTheEnumerations) {
  EXPECT_EQ(to_text(CurveMode::Absolute), "absolute");
  EXPECT_EQ(to_text(CurveMode::Additive), "additive");
  EXPECT_EQ(to_text(CurveMode::Relative), "relative");
  EXPECT_EQ(folder_name(WorldKind::World), "worlds");
  EXPECT_EQ(folder_name(WorldKind::WorldEntities), "world_entities");
  EXPECT_EQ(folder_name(WorldKind::WorldPrefabs), "world_prefabs");
  // UpAxis text comes from ravlin::model's to_text, not from the animation one.
  EXPECT_EQ(ravlin::model::to_text(UpAxis::X), "x");
  EXPECT_EQ(ravlin::model::to_text(UpAxis::Z), "z");
}

// These pin the variant's alternative order: Vec3 is 0, Quaternion 1, bool 2, float 3, so
// reordering its types fails here.
TEST(AnimationRecords, KeyframeValueKindsFollowTheirNumbers) {
  const Keyframe rotation{0, Quaternion{0, 0, 0, 1}};
  EXPECT_EQ(rotation.value.index(), 1u);
  EXPECT_EQ(KeyframeValue(Vec3{}).index(), 0u);
  EXPECT_EQ(KeyframeValue(true).index(), 2u);
  EXPECT_EQ(KeyframeValue(0.5f).index(), 3u);
}

}  // namespace
