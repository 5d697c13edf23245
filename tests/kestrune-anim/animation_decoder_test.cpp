/*
 * Checks the animation decoder in stages: header offsets, 48-bit packed rotations, joint index
 * runs and key bitmasks, then whole decodes of streams built by the testkit writer. Last,
 * export_animation resolves a skeleton through a Catalogue and passes the result to a sink.
 * Helpers wrap bytes in a MemoryReader and build skeletons whose bones are named j0, j1 and so on.
 * Table-driven cases use SCOPED_TRACE, so a failure names its row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "anim_fixture.hpp"
#include "kestrune/animation_asset.hpp"
#include "ravlin/animation/animation_file_type_tesk.hpp"
#include "testkit/anim/anim_writer.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/tesk_dump.hpp"

namespace {

using namespace kestrune;
using ravlin::animation::Animation;
using ravlin::animation::AnimationCurve;
using ravlin::animation::CurveMode;
using ravlin::animation::CurveProperty;
using ravlin::animation::Keyframe;
using ravlin::model::Bone;
using ravlin::model::Quaternion;
using ravlin::model::Skeleton;
using ravlin::model::Vec3;
using ::testing::ElementsAre;
using testkit::anim::AnimChunk;
using testkit::anim::AnimLayout;
using testkit::anim::AnimDescription;
using testkit::anim::ByteVec;
using testkit::anim::pack_rotation;

// The unit values below are the extremes a packed component can take: 0 unpacks to -kH, and 0x4000
// unpacks to 0.
constexpr float kH = 0.70710677f;
constexpr float kQ = 0.35355339f;  // kH / 2

// The reader owns a copy of the bytes, so a temporary vector such as the result of build_md6anim
// may be destroyed after this returns.
MemoryReader reader_of(const ByteVec& bytes) {
  Bytes owned(bytes.begin(), bytes.end());
  return MemoryReader(std::move(owned));
}

// The name is built from '0' + i, so 3 bones give j0, j1, j2, each with parent -1. Past ten bones
// the last character leaves the digits.
Skeleton skeleton_of(std::size_t bones) {
  Skeleton skeleton;
  for (std::size_t i = 0; i < bones; ++i) {
    std::string name = "j";
    name += static_cast<char>('0' + i);
    skeleton.bones.emplace_back(name, -1);
  }
  return skeleton;
}

AssetResult<Animation> decode(const AnimDescription& desc, const Skeleton& skeleton, std::uint32_t version = 0) {
  MemoryReader reader = reader_of(testkit::anim::build_md6anim(desc));
  // Only the Resources layout selects the resources-style header; both index layouts pass false.
  return decode_animation(reader, desc.layout == AnimLayout::Resources, version, skeleton);
}

std::vector<std::uint32_t> frames_of(const AnimationCurve& curve) {
  std::vector<std::uint32_t> frames;
  for (const Keyframe& key : curve.keyframes) frames.push_back(key.frame);
  return frames;
}

void expect_quaternion(const Quaternion& q, float x, float y, float z, float w) {
  EXPECT_FLOAT_EQ(q.x, x);
  EXPECT_FLOAT_EQ(q.y, y);
  EXPECT_FLOAT_EQ(q.z, z);
  EXPECT_FLOAT_EQ(q.w, w);
}

TEST(AnimationHeader, BlockStartAndListBase) {
  struct Row {
    const char* name;
    ByteVec bytes;
    bool resources;
    std::uint64_t block, list;
  };
  const Row rows[] = {
      {"resources, t1 = 40", testkit::catalog::resources_animation_header(std::string(40, 'a'), "", 1, 30), true, 124,
       268},
      {"26AM", testkit::catalog::index_animation_header(true, "abc", "defg", 1, 30), false, 119, 263},
      {"older layout", testkit::catalog::index_animation_header(false, "", "", 1, 30), false, 108, 108},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryReader reader = reader_of(row.bytes);
    const auto header = read_animation_header(row.resources, reader);
    ASSERT_TRUE(header);
    const auto block = animation_block_start(*header);
    const auto list = animation_list_base(*header);
    ASSERT_TRUE(block && list);
    EXPECT_EQ(*block, row.block);
    EXPECT_EQ(*list, row.list);
  }
  AnimationHeader huge;
  // The fixed size sits within 8 of the 64-bit maximum, so adding the text length overflows. The
  // result must be InvalidInput rather than a wrapped offset.
  huge.fixed_bytes = ~std::uint64_t{0} - 8;
  huge.second_text = "x";
  const auto overflow = animation_block_start(huge);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind(), IoErrorKind::InvalidInput);
}

TEST(PackedRotation, ComponentsFollowTheSelector) {
  const Quaternion zeros = unpack_quaternion48({0, 0, 0}, false);
  // Each component is -kH, and -kH squared three times sums to 1.5. The derived w would be the
  // square root of 1 - 1.5, which is negative, so it comes out NaN.
  EXPECT_FLOAT_EQ(zeros.x, -kH);
  EXPECT_FLOAT_EQ(zeros.y, -kH);
  EXPECT_FLOAT_EQ(zeros.z, -kH);
  EXPECT_TRUE(std::isnan(zeros.w));
  expect_quaternion(unpack_quaternion48({0x4000, 0x4000, 0x4000}, false), 0, 0, 0, 1);

  // a = 0x6000 -> 0.5 kH, b = 0x4000 -> 0, c = 0x2000 -> -0.5 kH, d = sqrt(0.75).
  const float d = std::sqrt(0.75f);
  struct Row {
    unsigned k;
    float x, y, z, w;
  };
  // With a=kQ, b=0, c=-kQ and derived d, the selector rotates the placement. k=0 gives (a,b,c,d),
  // k=1 gives (b,c,d,a), k=2 gives (c,d,a,b) and k=3 gives (d,a,b,c).
  const Row rows[] = {{0, kQ, 0, -kQ, d}, {1, 0, -kQ, d, kQ}, {2, -kQ, d, kQ, 0}, {3, d, kQ, 0, -kQ}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.k);
    const auto words = pack_rotation(0x6000, 0x4000, 0x2000, row.k);
    expect_quaternion(unpack_quaternion48(words, false), row.x, row.y, row.z, row.w);
    std::array<std::uint16_t, 3> swapped{};
    // Swapping the two bytes of every word and passing true must decode to the same quaternion.
    for (std::size_t i = 0; i < 3; ++i) swapped[i] = static_cast<std::uint16_t>((words[i] >> 8) | (words[i] << 8));
    expect_quaternion(unpack_quaternion48(swapped, true), row.x, row.y, row.z, row.w);
  }
}

TEST(JointIndexRuns, CountsAndRuns) {
  struct Row {
    const char* name;
    ByteVec bytes;
    bool variable;
    std::vector<std::uint16_t> joints;
  };
  std::vector<std::uint16_t> first_133(133);
  for (std::uint16_t i = 0; i < 133; ++i) first_133[i] = i;
  // Each stream starts with a joint count, then (length, first joint) pairs read until the count
  // is reached. For {5,3,10,4,20}, run (3,10) gives 3 joints; 2 are still owed, so run (4,20) adds
  // four more, taken whole. With the variable flag, 0x85 0x01 is a base-128 count: 5 + 1*128 =
  // 133.
  const Row rows[] = {
      {"two runs", {5, 3, 10, 4, 20}, false, {10, 11, 12, 20, 21, 22, 23}},
      {"base-128 count", {0x85, 0x01, 133, 0}, true, first_133},
      {"empty run adds nothing, last run taken whole", {2, 0, 7, 3, 250}, false, {250, 251, 252}},
      {"joint numbers pass 255", {2, 2, 255}, false, {255, 256}},
      {"zero count", {0}, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryReader reader = reader_of(row.bytes);
    const auto joints = read_joint_index_runs(reader, row.variable);
    ASSERT_TRUE(joints);
    EXPECT_EQ(*joints, row.joints);
  }
  // Ten bytes of 0x80 never end a base-128 count, so the read must fail.
  MemoryReader endless = reader_of(ByteVec(10, 0x80));
  ASSERT_FALSE(read_joint_index_runs(endless, true));
  // The count is 4, but run (3,1) supplies only 3 joints. The next run is then missing, so the
  // read reports UnexpectedEof.
  MemoryReader cut = reader_of({4, 3, 1});
  const auto failed = read_joint_index_runs(cut, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), IoErrorKind::UnexpectedEof);
}

TEST(KeyBitmasks, MostSignificantBitFirstAndCheckedSizes) {
  // Two masks of 2 bytes give 16 flags each, high bit first. 0x80 0x81 sets flags 0, 8 and 15, and
  // 0x01 0x00 sets flag 7.
  MemoryReader reader = reader_of({0x80, 0x81, 0x01, 0x00});
  const auto masks = read_key_bitmasks(reader, 2, 2);
  ASSERT_TRUE(masks);
  EXPECT_THAT((*masks)[0], ElementsAre(1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1));
  EXPECT_THAT((*masks)[1], ElementsAre(0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0));
  MemoryReader short_reader = reader_of({0xFF, 0xFF, 0xFF});
  // The requested size far exceeds the 3 bytes present, and the read is refused with
  // UnexpectedEof.
  const auto refused = read_key_bitmasks(short_reader, 1u << 30, 4096);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), IoErrorKind::UnexpectedEof);
}

// Joints 0 and 1 animated: constants for joint 2, one chunk at frame 4 with
// n = 9 whose rotation mask of joint 0 is 0x80 0x80.
AnimDescription animated_spec(AnimLayout layout) {
  AnimDescription desc;
  desc.layout = layout;
  desc.flags = 0x0801;  // additive, looping
  desc.frame_count = 13;
  desc.frame_rate = 24;
  // The slots hold constant rotation, scale and translation runs, then animated rotation, scale
  // and translation runs. Joint 2 gets all three constants; joint 0 has an animated rotation and
  // joint 1 an animated translation.
  desc.runs = {{{{1, 2}}, {{1, 2}}, {{1, 2}}, {{1, 0}}, {}, {{1, 1}}}};
  desc.constant_rotations = {pack_rotation(0x4000, 0x4000, 0x4000, 0)};
  desc.constant_scales = {{1, 2, 3}};
  desc.constant_translations = {{4, 5, 6}};
  AnimChunk chunk;
  chunk.first_frame = 4;
  chunk.frame_count = 9;
  // Flags 0 and 8 put keys at frames 4 and 12, after the first-frame key at 4. That gives the 4,
  // 4, 12 checked below.
  chunk.masks[0] = {{0x80, 0x80}};
  chunk.masks[2] = {{0x40, 0x01}};  // frame 5, and flag 15 past n: read, unused
  chunk.first_rotations = {pack_rotation(0x6000, 0x4000, 0x4000, 0)};
  // Masked values are taken in flag order: the first goes to flag 0 and the second to flag 8.
  chunk.masked_rotations = {pack_rotation(0x4000, 0x6000, 0x4000, 0), pack_rotation(0x4000, 0x4000, 0x6000, 0)};
  chunk.first_translations = {{1, 1, 1}};
  // {9,9,9} belongs to flag 15, which lies past n, so it is consumed but produces no key.
  chunk.masked_translations = {{2, 2, 2}, {9, 9, 9}};
  desc.chunks = {chunk};
  return desc;
}

TEST(AnimationDecoder, ConstantAndChunkCurvesInEveryLayout) {
  for (const AnimLayout layout : {AnimLayout::Resources, AnimLayout::IndexModern, AnimLayout::IndexOld}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const auto animation = decode(animated_spec(layout), skeleton_of(3));
    ASSERT_TRUE(animation);
    EXPECT_FLOAT_EQ(animation->frame_rate, 24.0f);
    EXPECT_TRUE(animation->looping);
    // Three constant curves, then two animated ones.
    ASSERT_EQ(animation->curves.size(), 5u);
    const auto& c = animation->curves;
    EXPECT_EQ(c[0].property, CurveProperty::Rotation);
    EXPECT_EQ(c[1].property, CurveProperty::Scale);
    EXPECT_EQ(c[2].property, CurveProperty::Translation);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(c[i].node_name, "j2");
      // Each constant is a single key at frame 0, in the order rotation, scale, translation.
      EXPECT_THAT(frames_of(c[i]), ElementsAre(0));
    }
    EXPECT_EQ(std::get<Vec3>(c[1].keyframes[0].value), (Vec3{1, 2, 3}));
    EXPECT_EQ(std::get<Vec3>(c[2].keyframes[0].value), (Vec3{4, 5, 6}));
    // Animated curves in first-use order: rotation of j0, then translation of j1.
    EXPECT_EQ(c[3].node_name, "j0");
    EXPECT_EQ(c[3].property, CurveProperty::Rotation);
    EXPECT_THAT(frames_of(c[3]), ElementsAre(4, 4, 12));
    // 0x6000 unpacks to kQ, and w is sqrt(1 - kQ*kQ) = sqrt(1 - 0.125).
    expect_quaternion(std::get<Quaternion>(c[3].keyframes[0].value), kQ, 0, 0, std::sqrt(1 - 0.125f));
    expect_quaternion(std::get<Quaternion>(c[3].keyframes[2].value), 0, 0, kQ, std::sqrt(1 - 0.125f));
    EXPECT_EQ(c[4].node_name, "j1");
    EXPECT_THAT(frames_of(c[4]), ElementsAre(4, 5));
    EXPECT_EQ(std::get<Vec3>(c[4].keyframes[1].value), (Vec3{2, 2, 2}));
    for (const auto& curve : c) EXPECT_EQ(curve.mode, CurveMode::Additive);
  }
}

TEST(AnimationDecoder, FrameCountZeroReadsOnlyConstants) {
  AnimDescription desc = animated_spec(AnimLayout::Resources);
  desc.frame_count = 0;
  desc.chunks.clear();
  ByteVec bytes = testkit::anim::build_md6anim(desc);
  const auto info = testkit::anim::md6anim_layout(desc);
  // Three 16-bit slots in the body block are set to 0xFFFF. The decode must still succeed with
  // only the three constant curves, so with zero frames nothing may depend on those slots.
  for (const std::size_t slot : {8, 10, 12}) bytes[info.body_block + slot] = bytes[info.body_block + slot + 1] = 0xFF;
  MemoryReader reader = reader_of(bytes);
  const auto animation = decode_animation(reader, true, 0, skeleton_of(3));
  ASSERT_TRUE(animation);
  ASSERT_EQ(animation->curves.size(), 3u);
  for (const auto& curve : animation->curves) EXPECT_THAT(frames_of(curve), ElementsAre(0));
}

TEST(AnimationDecoder, JointBeyondTheBonesKeepsLaterValuesAligned) {
  AnimDescription desc;
  desc.frame_count = 0;
  // Joint 9 produces no curve, but its value is still consumed, so joint 2 receives {2,2,2} and
  // not {9,9,9}.
  desc.runs[2] = {{1, 1}, {1, 9}, {1, 2}};  // joint 9 is not a bone
  desc.constant_translations = {{1, 1, 1}, {9, 9, 9}, {2, 2, 2}};
  const auto animation = decode(desc, skeleton_of(3));
  ASSERT_TRUE(animation);
  ASSERT_EQ(animation->curves.size(), 2u);
  EXPECT_EQ(animation->curves[1].node_name, "j2");
  EXPECT_EQ(std::get<Vec3>(animation->curves[1].keyframes[0].value), (Vec3{2, 2, 2}));
}

TEST(AnimationDecoder, RestPoseOnlyWithFlagBit8) {
  Skeleton skeleton = skeleton_of(1);
  skeleton.bones[0].local_rotation = Quaternion{0, 0, kH, kH};
  skeleton.bones[0].local_position = Vec3{1, 2, 3};
  skeleton.bones[0].local_scale = Vec3{2, 2, 2};
  AnimDescription desc;
  desc.frame_count = 0;
  // The rotation, scale and translation slots each hold one constant for joint 0.
  desc.runs[0] = desc.runs[1] = desc.runs[2] = {{1, 0}};
  desc.constant_rotations = {pack_rotation(0x6000, 0x4000, 0x4000, 0)};  // (kQ, 0, 0, sqrt(7/8))
  desc.constant_scales = {{1, 2, 3}};
  desc.constant_translations = {{1, 1, 1}};
  struct Row {
    std::uint16_t flags;
    Quaternion rotation;
    Vec3 scale, translation;
  };
  const float w = std::sqrt(1 - 0.125f);
  // (kQ, 0, 0, w) x (0, 0, kH, kH) by the Hamilton product.
  const Row rows[] = {{0, Quaternion{kQ, 0, 0, w}, Vec3{1, 2, 3}, Vec3{1, 1, 1}},
                      {0x100, Quaternion{kQ * kH, -kQ * kH, w * kH, w * kH}, Vec3{2, 4, 6}, Vec3{2, 3, 4}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.flags);
    desc.flags = row.flags;
    const auto animation = decode(desc, skeleton);
    ASSERT_TRUE(animation);
    const Quaternion q = std::get<Quaternion>(animation->curves[0].keyframes[0].value);
    expect_quaternion(q, row.rotation.x, row.rotation.y, row.rotation.z, row.rotation.w);
    EXPECT_EQ(std::get<Vec3>(animation->curves[1].keyframes[0].value), row.scale);
    EXPECT_EQ(std::get<Vec3>(animation->curves[2].keyframes[0].value), row.translation);
    EXPECT_EQ(animation->curves[0].mode, CurveMode::Absolute);
  }
}

// The chunk table's 16-bit offset and count live in the block header. Repointing them at 60000
// copies of one chunk's entry must give InvalidData, not keys decoded 60000 times.
TEST(AnimationDecoder, ChunksSharingBytesCannotMultiplyKeys) {
  AnimDescription desc = animated_spec(AnimLayout::Resources);
  ByteVec bytes = testkit::anim::build_md6anim(desc);
  const auto info = testkit::anim::md6anim_layout(desc);
  // A table of 60000 entries at the end, all naming the one chunk.
  std::uint32_t chunk_value = 0;
  const std::uint16_t table_offset =
      static_cast<std::uint16_t>(bytes[info.block_start + 32] | bytes[info.block_start + 33] << 8);
  std::memcpy(&chunk_value, bytes.data() + info.block_start + table_offset, 4);
  const std::size_t new_table = bytes.size() - info.block_start;
  // The new table offset has to fit the 16-bit field written below.
  ASSERT_LT(new_table, 0x10000u);
  for (int i = 0; i < 60000; ++i) testkit::catalog::put_u32le(bytes, chunk_value);
  bytes[info.block_start + 32] = static_cast<std::uint8_t>(new_table);
  bytes[info.block_start + 33] = static_cast<std::uint8_t>(new_table >> 8);
  bytes[info.block_start + 28] = 0x60;  // 60000 = 0xEA60
  bytes[info.block_start + 29] = 0xEA;
  MemoryReader reader = reader_of(bytes);
  const auto animation = decode_animation(reader, true, 0, skeleton_of(3));
  ASSERT_FALSE(animation);
  ASSERT_NE(animation.error().io(), nullptr);
  EXPECT_EQ(animation.error().io()->kind(), IoErrorKind::InvalidData);
}

// ---- export_animation with the skeleton from the catalogue ----

struct Recorded {
  Animation animation;
  float scale = 0.0f;
  int calls = 0;
};

// The sink captures out by reference, so the Recorded must outlive every call through it.
AnimationSink recording(Recorded& out) {
  return [&out](Animation& animation, float scale) -> AssetResult<void> {
    out.animation = animation;
    out.scale = scale;
    ++out.calls;
    return ravlin::ok;
  };
}

TEST(ExportAnimation, ResourcesStyleUsesTheSubstitutedSkeleton) {
  anim_test::Catalogue catalogue(true);
  // Only this skeleton is in the catalogue, yet the animation names a different path below.
  catalogue.add("models/characters/elite/elite.md6skl", testkit::catalog::resources_skeleton(3), SkeletonInfo{});
  AnimDescription desc = animated_spec(AnimLayout::Resources);
  desc.skeleton = "models/characters/zerstorer/zerstorer.md6skl";
  const ResourceEntry entry =
      catalogue.add("anims/walk.md6anim", testkit::anim::build_md6anim(desc), AnimationInfo{24, 13});
  Recorded recorded;
  ASSERT_TRUE(export_animation(entry, catalogue.assets(), recording(recorded)));
  EXPECT_EQ(recorded.calls, 1);
  EXPECT_FLOAT_EQ(recorded.scale, 100.0f);
  ASSERT_EQ(recorded.animation.curves.size(), 5u);
  // Bone names come from the catalogue's skeleton, so joint 2 shows up as bone2 rather than j2.
  EXPECT_EQ(recorded.animation.curves[0].node_name, "bone2");
  EXPECT_EQ(recorded.animation.curves[4].node_name, "bone1");
}

TEST(ExportAnimation, IndexStyleJointConversionListAndVersion23Counts) {
  anim_test::Catalogue catalogue(false);
  // The joint conversion list is stored as a raw jointconversion file under the skeleton's name.
  // Joint 3's name is empty.
  catalogue.add("soldier", testkit::anim::joint_conversion_list({"hip", "spine", "neck", ""}),
                RawFileInfo{"jointconversion", false});
  AnimDescription desc;
  desc.layout = AnimLayout::IndexModern;
  desc.skeleton = "soldier";
  desc.variable_length_counts = true;
  desc.frame_count = 0;
  // Constant translations for joints 2 and 3.
  desc.runs[2] = {{2, 2}};
  desc.constant_translations = {{1, 0, 0}, {0, 1, 0}};
  // Version 23 together with variable-length counts.
  const ResourceEntry entry = catalogue.add("anims/idle", testkit::anim::build_md6anim(desc), AnimationInfo{}, 23);
  Recorded recorded;
  ASSERT_TRUE(export_animation(entry, catalogue.assets(), recording(recorded)));
  EXPECT_FLOAT_EQ(recorded.scale, 2.0f);
  ASSERT_EQ(recorded.animation.curves.size(), 2u);
  EXPECT_EQ(recorded.animation.curves[0].node_name, "neck");
  // Joint 3 has an empty name in the list, so its curve is named by its number.
  EXPECT_EQ(recorded.animation.curves[1].node_name, "3");

  // Written as a tesk file and read back by the independent reader.
  const AnimationSink to_tesk = [&](Animation& animation, float) -> AssetResult<void> {
    // A failed write turns into an unsupported error, so the ASSERT below catches it.
    if (!ravlin::animation::write_animation_tesk(animation, catalogue.dir().path(), "idle")) {
      return ravlin::Err{AssetError::unsupported()};
    }
    return ravlin::ok;
  };
  ASSERT_TRUE(export_animation(entry, catalogue.assets(), to_tesk));
  const testkit::TeskDump dump = testkit::tesk_dump(catalogue.dir() / "idle.tesk");
  ASSERT_TRUE(dump.ok) << dump.output;
  // A translation curve is written as three curv nodes (tx, ty, tz).
  EXPECT_THAT(dump.starting_with("curv.nn"),
              ElementsAre(R"(curv.nn s[1] "neck")", R"(curv.nn s[1] "neck")", R"(curv.nn s[1] "neck")",
                          R"(curv.nn s[1] "3")", R"(curv.nn s[1] "3")", R"(curv.nn s[1] "3")"));
  // The value comes from the constant translation {1,0,0} on joint 2.
  EXPECT_TRUE(dump.has("curv.kv f[1] 1.0")) << dump.output;
}

TEST(ExportAnimation, FailuresReachNoSink) {
  anim_test::Catalogue catalogue(true);
  catalogue.add("models/characters/elite/elite.md6skl", testkit::catalog::resources_skeleton(3), SkeletonInfo{});
  // The entry is a world asset, so looking it up as a skeleton must fail with the same message as
  // a missing one.
  catalogue.add("models/wrong.md6skl", {1, 2, 3}, WorldInfo{});  // same key, another kind
  AnimDescription desc = animated_spec(AnimLayout::Resources);
  ByteVec truncated = testkit::anim::build_md6anim(desc);
  // Cutting 5 bytes off the end makes the decode fail with an Io error.
  truncated.resize(truncated.size() - 5);
  AnimDescription missing = desc;
  missing.skeleton = "models/nobody.md6skl";
  AnimDescription wrong_kind = desc;
  wrong_kind.skeleton = "models/wrong.md6skl";
  // An index-style animation whose skeleton has no joint conversion list.
  anim_test::Catalogue index_catalogue(false);
  AnimDescription unconverted;
  unconverted.layout = AnimLayout::IndexModern;
  unconverted.skeleton = "nobody";
  struct Row {
    const char* name;
    anim_test::Catalogue* catalogue;
    ByteVec bytes;
    AssetError::Kind kind;
    std::string cause;  // in the failure's description
  };
  const Row rows[] = {
      {"truncated", &catalogue, truncated, AssetError::Kind::Io, "failed to fill whole buffer"},
      {"missing skeleton", &catalogue, testkit::anim::build_md6anim(missing), AssetError::Kind::Failed,
       "its skeleton \"models/nobody.md6skl\" is not in the loaded files"},
      {"skeleton of another kind", &catalogue, testkit::anim::build_md6anim(wrong_kind), AssetError::Kind::Failed,
       "its skeleton \"models/wrong.md6skl\" is not in the loaded files"},
      {"no joint conversion list", &index_catalogue, testkit::anim::build_md6anim(unconverted),
       AssetError::Kind::Failed, "no joint conversion list \"jointconversion/nobody\" for its skeleton"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string name = "anims/";
    name += row.name;
    // Prefixing anims/ to the row name keeps each entry's name distinct in the shared catalogue.
    const ResourceEntry entry = row.catalogue->add(name, row.bytes, AnimationInfo{});
    Recorded recorded;
    const auto result = export_animation(entry, row.catalogue->assets(), recording(recorded));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), row.kind);
    EXPECT_NE(describe(result.error()).find(row.cause), std::string::npos) << describe(result.error());
    // A failure must be reported before the sink is ever called.
    EXPECT_EQ(recorded.calls, 0);
  }
}

}  // namespace
