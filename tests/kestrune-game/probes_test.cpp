/*
 * Tests the asset probes and the skeleton and animation header readers against hand-built headers.
 * The ProbeTest fixture appends each case's bytes to one data file in a temporary directory and
 * returns a ResourceEntry that points at them. Most tests are tables of cases: each case is
 * wrapped by entry(), probed, and checked first for the expected error kind, then for the info
 * fields and the load status. The skeleton and animation tests also read through a deflated entry
 * or directly from memory, so the header readers are checked apart from the file path.
 */
#include <gtest/gtest.h>

#include "kestrune/animation_asset.hpp"
#include "kestrune/image_asset.hpp"
#include "kestrune/model_asset.hpp"
#include "kestrune/skeleton_asset.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

namespace tk = testkit::catalog;

// Entries over one data file, stored as they are.
class ProbeTest : public ::testing::Test {
 protected:
  // Each call gives a fresh name from count_ and sets the stored size equal to the uncompressed
  // size, so the bytes are read back exactly as given; version is copied as is for the model probe
  // to use.
  ResourceEntry entry(const tk::ByteVec& data, bool in_container, std::uint32_t version = 0) {
    ResourceEntry e;
    e.name = "entry" + std::to_string(count_++);
    e.container = container_;
    e.offset = builder_.add(data, 2);
    e.stored_size = e.uncompressed_size = data.size();
    e.in_container = in_container;
    e.version = version;
    // The builder is written to the container after every add, so the entry returned here is
    // already on disk when the probe opens it.
    builder_.write(*container_);
    return e;
  }

  // dir_ must stay declared before container_: members are initialised in declaration order, and
  // container_'s initialiser uses dir_.
  testkit::TempDir dir_;
  std::shared_ptr<const std::filesystem::path> container_ =
      std::make_shared<const std::filesystem::path>(dir_ / "data.resources");
  tk::DataFileBuilder builder_;
  int count_ = 0;
};

// Folds success into nullopt, so one ASSERT_EQ against a case's optional error checks both that a
// good case succeeded and that a bad case failed with the right kind.
std::optional<AssetError::Kind> failure(const AssetResult<Asset>& r) {
  if (r) return std::nullopt;
  return r.error().kind();
}

TEST_F(ProbeTest, Images) {
  struct Case {
    const char* what;
    tk::ByteVec data;
    bool in_container;
    bool decal;
    std::optional<AssetError::Kind> error;
    ImageInfo info;
    AssetStatus status;
  };
  // Truncates a header to a given length so the cases can find the shortest input the probe
  // accepts.
  auto cut = [](tk::ByteVec v, std::size_t size) {
    v.resize(size);
    return v;
  };
  // Starts from a valid version 14 header and changes one byte; the probe must then refuse it as
  // Unsupported rather than fail with Io.
  tk::ByteVec refused = tk::resources_image_header(0x0E, 4, 4);
  refused[4] = 3;
  tk::ByteVec index_refused = tk::index_image_header(4, 4);
  index_refused[32] = 0x01;
  index_refused[35] = 0x12;
  // Despite its name, this is the "unknown version" case: only the version argument differs from a
  // good header.
  tk::ByteVec bad_magic = tk::resources_image_header(0x0F, 4, 4);
  // Only 0 x 0 gives Placeholder, while 0 x 7 is Loaded. 82 bytes of a version 13 header are
  // enough and 81 give Io, so the probe needs exactly the first 82 bytes. A plain image probed as
  // a decal atlas is Unsupported.
  const Case cases[] = {
      {"version 13", tk::resources_image_header(0x0D, 64, 32), true, false, {}, {64, 32, false, false},
       AssetStatus::Loaded},
      {"version 14", tk::resources_image_header(0x0E, 64, 32), true, false, {}, {64, 32, false, false},
       AssetStatus::Loaded},
      {"version 16", tk::resources_image_header(0x10, 8, 8), true, false, {}, {8, 8, true, false},
       AssetStatus::Loaded},
      {"decal atlas", tk::resources_image_header(0x0D, 16, 2, true), true, true, {}, {16, 2, false, true},
       AssetStatus::Loaded},
      {"0 x 0", tk::resources_image_header(0x0D, 0, 0), true, false, {}, {0, 0, false, false},
       AssetStatus::Placeholder},
      {"0 x 7", tk::resources_image_header(0x0D, 0, 7), true, false, {}, {0, 7, false, false}, AssetStatus::Loaded},
      {"82 bytes suffice", cut(tk::resources_image_header(0x0D, 5, 6), 82), true, false, {}, {5, 6, false, false},
       AssetStatus::Loaded},
      {"81 bytes fail", cut(tk::resources_image_header(0x0D, 5, 6), 81), true, false, AssetError::Kind::Io, {}, {}},
      {"49 bytes fail", cut(tk::resources_image_header(0x0D, 5, 6), 49), true, false, AssetError::Kind::Io, {}, {}},
      {"unknown version", bad_magic, true, false, AssetError::Kind::Unsupported, {}, {}},
      {"refused texture type", refused, true, false, AssetError::Kind::Unsupported, {}, {}},
      {"image read as a decal atlas", tk::resources_image_header(0x0D, 5, 6), true, true,
       AssetError::Kind::Unsupported, {}, {}},
      {"index", tk::index_image_header(640, 480), false, false, {}, {640, 480, false, false}, AssetStatus::Loaded},
      {"index decal atlas", tk::index_image_header(1, 2), false, true, {}, {1, 2, false, true}, AssetStatus::Loaded},
      {"index 51 bytes", cut(tk::index_image_header(1, 2), 51), false, false, AssetError::Kind::Io, {}, {}},
      {"index magic", cut(tk::resources_image_header(0x0D, 1, 1), 60), false, false, AssetError::Kind::Unsupported,
       {}, {}},
      {"index refused", index_refused, false, false, AssetError::Kind::Unsupported, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto probed = probe_image_asset(entry(c.data, c.in_container), c.decal);
    ASSERT_EQ(failure(probed), c.error);
    // On an expected failure the error kind was already matched above, and there is no info to
    // compare.
    if (!probed) continue;
    // std::get throws if the probe stored another info type, and the test reports that as a
    // failure.
    const auto& info = std::get<ImageInfo>(probed->info);
    EXPECT_EQ(info.width, c.info.width);
    EXPECT_EQ(info.height, c.info.height);
    EXPECT_EQ(info.version16, c.info.version16);
    EXPECT_EQ(info.decal_atlas, c.info.decal_atlas);
    EXPECT_EQ(probed->status.load(), c.status);
  }
}

TEST_F(ProbeTest, Models) {
  // Index-style skinned models find their skeleton by path in this map. The second name maps to a
  // non-skeleton info, so the lookup must check the info type and not just whether the name
  // exists.
  AssetNameMap skeletons;
  const ResourceEntry skeleton_entry = entry(tk::index_skeleton(5), false);
  skeletons.emplace("models/a.md6skl", Asset(skeleton_entry, AssetStatus::Loaded, SkeletonInfo{}));
  skeletons.emplace("models/not_a_skeleton", Asset(skeleton_entry, AssetStatus::Loaded, MaterialInfo{}));

  struct Case {
    const char* what;
    tk::ByteVec data;
    bool in_container;
    std::uint32_t version;
    bool skinned;
    std::optional<AssetError::Kind> error;
    std::uint32_t meshes;
    std::uint16_t bones;
    AssetStatus status;
  };
  // Counts alone decide Placeholder: bones with no meshes still load, and only zero bones and zero
  // meshes give Placeholder. A version 62 static header with a nonzero second argument is
  // NotSupported and reports zero counts.
  const Case cases[] = {
      {"resources skinned", tk::resources_skinned_model_header(30, 0, "s.md6skl", 3, 2, 4), true, 30, true, {}, 4, 3,
       AssetStatus::Loaded},
      {"resources skinned v35 with flag", tk::resources_skinned_model_header(35, 1, "s.md6skl", 70, 1, 2), true, 35,
       true, {}, 2, 70, AssetStatus::Loaded},
      {"resources skinned v35 without flag", tk::resources_skinned_model_header(35, 0, "s", 1, 0, 1), true, 35, true,
       {}, 1, 1, AssetStatus::Loaded},
      {"skinned with bones but no meshes", tk::resources_skinned_model_header(30, 0, "s", 3, 0, 0), true, 30, true,
       {}, 0, 3, AssetStatus::Loaded},
      {"skinned with nothing", tk::resources_skinned_model_header(30, 0, "s", 0, 0, 0), true, 30, true, {}, 0, 0,
       AssetStatus::Placeholder},
      {"resources static", tk::resources_static_model_header(44, 0, 2, 9), true, 44, false, {}, 9, 0,
       AssetStatus::Loaded},
      {"resources static without meshes", tk::resources_static_model_header(44, 0, 0, 0), true, 44, false, {}, 0, 0,
       AssetStatus::Placeholder},
      {"static v62", tk::resources_static_model_header(62, 0, 1, 3), true, 62, false, {}, 3, 0, AssetStatus::Loaded},
      {"static v62 variant", tk::resources_static_model_header(62, 5, 1, 3), true, 62, false, {}, 0, 0,
       AssetStatus::NotSupported},
      {"index static", tk::index_static_model_header(6), false, 0, false, {}, 6, 0, AssetStatus::Loaded},
      {"index skinned", tk::index_skinned_model_header("models/a.md6skl", 5, 2), false, 0, true, {}, 2, 5,
       AssetStatus::Loaded},
      {"index skinned, unknown skeleton", tk::index_skinned_model_header("models/b.md6skl", 5, 2), false, 0, true,
       AssetError::Kind::Unsupported, 0, 0, {}},
      {"index skinned, not a skeleton", tk::index_skinned_model_header("models/not_a_skeleton", 5, 2), false, 0, true,
       AssetError::Kind::Unsupported, 0, 0, {}},
      {"truncated", tk::ByteVec(10, 0), true, 44, false, AssetError::Kind::Io, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto probed = probe_model_asset(entry(c.data, c.in_container, c.version), c.skinned, skeletons);
    ASSERT_EQ(failure(probed), c.error);
    if (!probed) continue;
    const auto& info = std::get<ModelInfo>(probed->info);
    EXPECT_EQ(info.mesh_count, c.meshes);
    EXPECT_EQ(info.bone_count, c.bones);
    EXPECT_EQ(info.skinned, c.skinned);
    EXPECT_EQ(probed->status.load(), c.status);
  }
  // With an empty skeleton map, even the path that resolves above is Unsupported.
  EXPECT_EQ(failure(probe_model_asset(entry(tk::index_skinned_model_header("models/a.md6skl", 5, 2), false), true,
                                      AssetNameMap{})),
            AssetError::Kind::Unsupported);
}

TEST_F(ProbeTest, Skeletons) {
  for (bool in_container : {true, false}) {
    for (int version : {11, 13}) {
      // Resources skeletons are built at one version only, so this skip leaves three runs:
      // resources, index v11 and index v13.
      if (in_container && version == 13) continue;
      SCOPED_TRACE(in_container ? "resources" : ("index v" + std::to_string(version)).c_str());
      const auto data = in_container ? tk::resources_skeleton(5) : tk::index_skeleton(5, version);
      auto skeleton = parse_skeleton(entry(data, in_container));
      ASSERT_TRUE(skeleton);
      ASSERT_EQ(skeleton->bones.size(), 5u);
      EXPECT_EQ(skeleton->bones[0].parent, -1);
      EXPECT_EQ(skeleton->bones[4].parent, 3);
      EXPECT_EQ(skeleton->bones[2].name, "bone2");
      EXPECT_EQ(skeleton->bones[4].local_position.z, 1.0f);
      // Bones 0 to 4 form a chain, each bone the parent of the next, and each has a local z of 1,
      // so bone 4's world z is 1 + 1 + 1 + 1 + 1 = 5.
      EXPECT_EQ(skeleton->bones[4].world_position.z, 5.0f);  // a chain of unit steps
      EXPECT_EQ(skeleton->bones[1].local_rotation.w, 1.0f);
    }
  }
  // A skeleton with zero bones parses to an empty list, not an error.
  auto empty = parse_skeleton(entry(tk::index_skeleton(0), false));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bones.empty());
  tk::ByteVec bad = tk::index_skeleton(2);
  // Changing only the first byte makes the data Unsupported.
  bad[0] = 0x0C;
  EXPECT_EQ(parse_skeleton(entry(bad, false)).error().kind(), AssetError::Kind::Unsupported);
  // The mapping sends one skeleton path to another and returns the target path unchanged.
  EXPECT_EQ(substitute_skeleton_path("models/characters/zerstorer/zerstorer.md6skl"),
            "models/characters/elite/elite.md6skl");
  EXPECT_EQ(substitute_skeleton_path("models/characters/elite/elite.md6skl"), "models/characters/elite/elite.md6skl");
}

// The joint count comes from the skeleton's header: a joint block beyond the
// first 2 KiB of a deflated skeleton is read on to, one beyond 256 KiB is
// found by the whole parse; a skeleton that claims far more than its stored
// bytes can hold still gives its count, while parsing it is refused.
TEST_F(ProbeTest, SkeletonJointCountFromTheHeader) {
  // Index style, version 11: the block length L at 20, the block from 24.
  const auto with_block = [](tk::ByteVec data, std::uint32_t extra) {
    // Pads the joint block with zeros and rewrites its length as 8 plus the padding, little-endian
    // in bytes 20 to 22. For padding 10'000 the length is 10'008 = 0x2718, so the bytes are 0x18,
    // 0x27, 0x00. Byte 23 is left alone, so lengths stay below 2^24.
    data.insert(data.begin() + 24, extra, 0);
    data[20] = static_cast<std::uint8_t>(8 + extra);
    data[21] = static_cast<std::uint8_t>((8 + extra) >> 8);
    data[22] = static_cast<std::uint8_t>((8 + extra) >> 16);
    return data;
  };
  const auto deflated = [&](const tk::ByteVec& data, std::uint64_t claimed) {
    // entry() sets both sizes to the deflated length. The uncompressed size is then replaced by
    // the claim and the compression is set afterwards, so the entry is inflated rather than read
    // as stored bytes.
    ResourceEntry e = entry(tk::deflate_raw(data), false);
    e.uncompressed_size = claimed;
    e.compression = ResourceCompression::Deflate;
    return e;
  };
  // 10'000 bytes of padding put the joint block past the first 2 KiB; 300'000 put it past 256 KiB.
  const tk::ByteVec near_block = with_block(tk::index_skeleton(7), 10'000);
  const tk::ByteVec far_block = with_block(tk::index_skeleton(5), 300'000);
  const struct {
    const char* what;
    ResourceEntry entry;
    std::uint16_t joints;
    std::optional<AssetError::Kind> parse_error;
  } cases[] = {
      {"resources", entry(tk::resources_skeleton(3), true), 3, {}},
      {"index v13", entry(tk::index_skeleton(5, 13), false), 5, {}},
      {"joint block past 2 KiB", deflated(near_block, near_block.size()), 7, {}},
      {"joint block past 256 KiB", deflated(far_block, far_block.size()), 5, {}},
      {"claims 1 GiB", deflated(tk::index_skeleton(5), std::uint64_t{1} << 30), 5, AssetError::Kind::Io},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto joints = skeleton_joint_count(c.entry);
    // Prints the error kind as a number, so a failed count shows why it failed.
    ASSERT_TRUE(joints) << static_cast<int>(joints.error().kind());
    EXPECT_EQ(*joints, c.joints);
    const auto parsed = parse_skeleton(c.entry);
    if (c.parse_error) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().kind(), *c.parse_error);
      // A claim the stored bytes cannot fill is an Io error whose inner I/O error is InvalidData.
      EXPECT_EQ(parsed.error().io()->kind(), IoErrorKind::InvalidData);
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->bones.size(), c.joints);
    }
  }
}

TEST_F(ProbeTest, Animations) {
  struct Case {
    const char* what;
    tk::ByteVec data;
    bool in_container;
    std::uint16_t frames;
    std::uint16_t rate;
    std::uint64_t fixed;
    std::uint64_t block_end;
  };
  const std::string ref40(40, 'r');
  // block_end is where the reader stands after the header. With a 40-byte first name it is 124 +
  // 146, and with a 1-byte name it is 85 + 146, so the block moves one byte per name byte. The
  // older index layout ends with 128 bytes where the others end with 146.
  const Case cases[] = {
      {"resources, block at 124", tk::resources_animation_header(ref40, "", 30, 24), true, 30, 24, 76, 124 + 146},
      {"index 26AM", tk::index_animation_header(true, "jc", "x", 12, 60), false, 12, 60, 104, 112 + 3 + 146},
      {"index older layout", tk::index_animation_header(false, "jc", "", 7, 15), false, 7, 15, 100, 108 + 2 + 128},
      {"no frames", tk::resources_animation_header("s", "", 0, 30), true, 0, 30, 76, 85 + 146},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The header reader is run on memory first so its position can be checked. The probe below
    // then reads the same bytes through a file entry.
    MemoryReader reader(Bytes(c.data.begin(), c.data.end()));
    auto header = read_animation_header(c.in_container, reader);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame_count, c.frames);
    EXPECT_EQ(header->frame_rate, c.rate);
    EXPECT_EQ(header->fixed_bytes, c.fixed);
    EXPECT_EQ(reader.position(), c.block_end);
    auto probed = probe_animation_asset(entry(c.data, c.in_container));
    ASSERT_TRUE(probed);
    EXPECT_EQ(std::get<AnimationInfo>(probed->info).frame_count, c.frames);
    EXPECT_EQ(std::get<AnimationInfo>(probed->info).frame_rate, c.rate);
    // The status follows the frame count alone: zero frames gives Placeholder.
    EXPECT_EQ(probed->status.load(), c.frames == 0 ? AssetStatus::Placeholder : AssetStatus::Loaded);
  }
  tk::ByteVec cut = tk::resources_animation_header("s", "", 1, 1);
  // Dropping the last byte cuts the fixed block short, so the probe fails with a short-read I/O
  // error.
  cut.resize(cut.size() - 1);
  auto short_block = probe_animation_asset(entry(cut, true));
  ASSERT_FALSE(short_block);
  EXPECT_EQ(describe(*short_block.error().io()), "failed to fill whole buffer");
}

TEST(AnimationHeader, SwapOfTheIndexBlock) {
  std::array<std::uint8_t, kAnimationBlockSize> block{};
  // Each byte holds its own index, so every output byte shows where it came from: bytes 8 to 11
  // come out reversed, 12 and 13 change places, as do 38 and 39 and 144 and 145, while bytes 0 and
  // 40 stay put.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
  const auto swapped = swap_animation_header(block);
  EXPECT_EQ(swapped[0], 0);
  EXPECT_EQ(swapped[8], 11);
  EXPECT_EQ(swapped[11], 8);
  EXPECT_EQ(swapped[12], 13);
  EXPECT_EQ(swapped[39], 38);
  EXPECT_EQ(swapped[40], 40);
  EXPECT_EQ(swapped[144], 145);
}

}  // namespace
}  // namespace kestrune
