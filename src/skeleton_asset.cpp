/*
 * Decodes a skeleton resource into bones with local rotation, translation and scale, from one of
 * two layouts: container entries use little-endian offsets at fixed header positions, and the
 * others are big-endian and find a joint block after a length field whose position depends on the
 * magic. A layout function first gathers the joint count and the starts of the rotation, parent
 * and name arrays. parse_skeleton then reads the arrays for the joint count rounded up to a
 * multiple of eight, and builds bones only for the real count. skeleton_joint_count reads just
 * enough of the entry to return the count.
 */
#include "kestrune/skeleton_asset.hpp"

#include <array>
#include <bit>
#include <utility>
#include <vector>

namespace kestrune {

namespace {

using ravlin::model::Bone;
using ravlin::model::Quaternion;
using ravlin::model::Skeleton;
using ravlin::model::Vec3;

// Where the arrays of one layout lie.
struct SkeletonLayout {
  // The count of bones to build, not the padded count that the arrays are stored for; the offsets
  // below are absolute positions in the entry's bytes.
  std::uint16_t joint_count = 0;
  std::uint64_t rotation_start = 0;
  std::uint64_t parent_start = 0;
  std::uint64_t names_start = 0;
  // Picks the byte order for every number that ArrayReader, u16_at and u32_at read for this
  // layout; only the index-style layout sets it.
  bool big_endian = false;
};

// Reads consecutive values from the borrowed reader's current position, in the byte order given at
// construction. Each call advances that reader, so callers must position it first, and the reader
// must outlive this object.
class ArrayReader {
 public:
  ArrayReader(MemoryReader& reader, bool big_endian) : reader_(reader), big_endian_(big_endian) {}

  IoResult<std::uint32_t> u32() { return big_endian_ ? reader_.read_u32_be() : reader_.read_u32(); }
  // Floats are stored as their 32-bit pattern and reinterpreted bit for bit, with no numeric
  // conversion.
  IoResult<float> f32() {
    RAVLIN_TRY_ASSIGN(const std::uint32_t bits, u32());
    return std::bit_cast<float>(bits);
  }
  IoResult<std::int16_t> i16() {
    std::array<std::uint8_t, 2> raw{};
    RAVLIN_TRY(reader_.read_exact(raw));
    return static_cast<std::int16_t>(big_endian_ ? load_be<std::uint16_t>(raw.data())
                                                 : load_le<std::uint16_t>(raw.data()));
  }
  IoResult<Vec3> vec3() {
    Vec3 v;
    RAVLIN_TRY_ASSIGN(v.x, f32());
    RAVLIN_TRY_ASSIGN(v.y, f32());
    RAVLIN_TRY_ASSIGN(v.z, f32());
    return v;
  }
  IoResult<Quaternion> quaternion() {
    Quaternion q;
    RAVLIN_TRY_ASSIGN(q.x, f32());
    RAVLIN_TRY_ASSIGN(q.y, f32());
    RAVLIN_TRY_ASSIGN(q.z, f32());
    RAVLIN_TRY_ASSIGN(q.w, f32());
    return q;
  }

 private:
  MemoryReader& reader_;
  bool big_endian_;
};

// Moves the shared reader to the absolute offset `at` before reading, so sequential reads
// afterwards continue just past these two bytes.
IoResult<std::uint16_t> u16_at(MemoryReader& reader, std::uint64_t at, bool big_endian) {
  reader.set_position(at);
  std::array<std::uint8_t, 2> raw{};
  RAVLIN_TRY(reader.read_exact(raw));
  return big_endian ? load_be<std::uint16_t>(raw.data()) : load_le<std::uint16_t>(raw.data());
}

IoResult<std::uint32_t> u32_at(MemoryReader& reader, std::uint64_t at, bool big_endian) {
  reader.set_position(at);
  return big_endian ? reader.read_u32_be() : reader.read_u32();
}

// Container-style header: a 32-bit names offset at 4, the joint count at 16, and 16-bit rotation
// and parent offsets at 30 and 32, all little-endian; each offset is taken 4 bytes further on.
AssetResult<SkeletonLayout> resources_layout(MemoryReader& reader) {
  SkeletonLayout layout;
  RAVLIN_TRY_ASSIGN(const std::uint32_t names, u32_at(reader, 4, false));
  RAVLIN_TRY_ASSIGN(layout.joint_count, u16_at(reader, 16, false));
  RAVLIN_TRY_ASSIGN(const std::uint16_t rotations, u16_at(reader, 30, false));
  RAVLIN_TRY_ASSIGN(const std::uint16_t parents, u16_at(reader, 32, false));
  layout.rotation_start = static_cast<std::uint16_t>(rotations + 4);
  layout.parent_start = static_cast<std::uint16_t>(parents + 4);
  layout.names_start = static_cast<std::uint32_t>(names + 4);
  return layout;
}

// Where the joint block of an index-style skeleton starts, from the bytes
// before it: its magic and block length.
AssetResult<std::uint64_t> index_joint_block(MemoryReader& reader) {
  reader.set_position(0);
  std::array<std::uint8_t, 4> magic{};
  RAVLIN_TRY(reader.read_exact(magic));
  std::uint64_t length_at = 0;
  // Only these two magics are accepted, and they differ only in where the block length lies: at 20
  // for the first and at 276 for the second.
  if (magic == std::array<std::uint8_t, 4>{0x0B, 0x36, 0x53, 0x4D}) {
    length_at = 20;
  } else if (magic == std::array<std::uint8_t, 4>{0x0D, 0x36, 0x53, 0x4D}) {
    length_at = 276;
  } else {
    return ravlin::Err{AssetError::unsupported()};
  }
  RAVLIN_TRY_ASSIGN(const std::uint32_t block_length, u32_at(reader, length_at, false));
  // The block starts right after the length field plus the length: a length of 100 read at 20 puts
  // it at 20 + 4 + 100 = 124.
  return length_at + 4 + std::uint64_t{block_length};
}

// The count and the rotation and parent offsets sit at base + 2, + 8 and + 14. Those offsets, and
// the names offset read at absolute 12, are all relative to the joint block's start.
AssetResult<SkeletonLayout> index_layout(MemoryReader& reader) {
  SkeletonLayout layout;
  layout.big_endian = true;
  RAVLIN_TRY_ASSIGN(const std::uint64_t base, index_joint_block(reader));
  RAVLIN_TRY_ASSIGN(const std::uint32_t names, u32_at(reader, 12, true));
  RAVLIN_TRY_ASSIGN(layout.joint_count, u16_at(reader, base + 2, true));
  RAVLIN_TRY_ASSIGN(const std::uint16_t rotations, u16_at(reader, base + 8, true));
  RAVLIN_TRY_ASSIGN(const std::uint16_t parents, u16_at(reader, base + 14, true));
  layout.rotation_start = base + rotations;
  layout.parent_start = base + parents;
  layout.names_start = static_cast<std::uint32_t>(base + names);
  return layout;
}

// A joint count near 65535 wraps its stored count ((J + 7) & 0xFFF8) below it.
AssetResult<std::uint16_t> stored_joints(std::uint16_t joints) {
  // Rounds up to a multiple of eight, so 13 joints give 16. For 65530, 65537 & 0xFFF8 is 0, which
  // is below the count, so the error is returned.
  const auto stored = static_cast<std::uint16_t>((joints + 7) & 0xFFF8);
  if (stored < joints) return ravlin::Err{AssetError(IoError::invalid_data())};
  return stored;
}

// A skeleton's bytes are floats, parent numbers and names: no encoder makes
// them more than this many times smaller, and an entry that claims more
// (beyond kSkeletonAnySize) is refused before its bytes are decoded.
constexpr std::uint64_t kSkeletonMaxRatio = 64;
constexpr std::uint64_t kSkeletonAnySize = std::uint64_t{1} << 20;

AssetResult<void> check_plausible_size(const ResourceEntry& entry) {
  // An entry stored uncompressed, or decoding to at most 1 MiB, is never refused here.
  if (entry.stored_size == entry.uncompressed_size || entry.uncompressed_size <= kSkeletonAnySize) return ravlin::ok;
  // Example: 2 MiB claimed from 10000 stored bytes gives 2097152 / 64 = 32768 > 10000, so the
  // entry is refused.
  if (entry.uncompressed_size / kSkeletonMaxRatio > entry.stored_size) {
    return ravlin::Err{AssetError(IoError::invalid_data())};
  }
  return ravlin::ok;
}

}  // namespace

// Returns the joint count without decoding the arrays, and rejects counts whose padded size wraps,
// as parse_skeleton would.
AssetResult<std::uint16_t> skeleton_joint_count(const ResourceEntry& entry) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, true));
  std::uint16_t joints = 0;
  if (entry.in_container) {
    RAVLIN_TRY_ASSIGN(joints, u16_at(reader, 16, false));
  } else {
    RAVLIN_TRY_ASSIGN(const std::uint64_t base, index_joint_block(reader));
    const std::uint64_t wanted = base + 4;
    // The first read may stop before the joint block, and reading the count needs base + 4 bytes.
    if (wanted > reader.size()) {
      // A joint block past every header read: the whole skeleton tells.
      if (wanted > kHeaderOnlyOodleLimit) {
        RAVLIN_TRY_ASSIGN(const Skeleton skeleton, parse_skeleton(entry));
        return static_cast<std::uint16_t>(skeleton.bones.size());
      }
      // Replaces the reader with one holding the first `wanted` bytes, enough to reach base + 2.
      RAVLIN_TRY_ASSIGN(reader, read_resource_header(entry, wanted));
    }
    RAVLIN_TRY_ASSIGN(joints, u16_at(reader, base + 2, true));
  }
  RAVLIN_TRY(stored_joints(joints));
  return joints;
}

AssetResult<Skeleton> parse_skeleton(const ResourceEntry& entry) {
  // The size check runs before anything is read, so an implausible expansion is refused before
  // decoding.
  RAVLIN_TRY(check_plausible_size(entry));
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, false));
  // Each layout read moves the reader, so the array reads below set its position again explicitly.
  RAVLIN_TRY_ASSIGN(const SkeletonLayout layout, entry.in_container ? resources_layout(reader) : index_layout(reader));
  const std::uint16_t joints = layout.joint_count;
  RAVLIN_TRY_ASSIGN(const std::uint16_t stored, stored_joints(joints));

  std::vector<Quaternion> rotations;
  std::vector<Vec3> scales;
  std::vector<Vec3> translations;
  std::vector<std::int16_t> parents;
  ArrayReader arrays(reader, layout.big_endian);
  if (joints > 0) {
    // Each padded joint takes 40 bytes from rotation_start (16 for a quaternion, 12 each for scale
    // and translation) and 2 bytes from parent_start. Dividing rather than multiplying keeps the
    // checks from overflowing.
    if (reader.size() < layout.rotation_start || (reader.size() - layout.rotation_start) / 40 < stored ||
        reader.size() < layout.parent_start || (reader.size() - layout.parent_start) / 2 < stored) {
      return ravlin::Err{AssetError(IoError::unexpected_eof())};
    }
    // Rotations, scales and translations lie back to back, each an array of `stored` entries, so
    // reading them in this order follows the file.
    reader.set_position(layout.rotation_start);
    rotations.reserve(stored);
    scales.reserve(stored);
    translations.reserve(stored);
    for (std::uint16_t i = 0; i < stored; ++i) {
      RAVLIN_TRY_ASSIGN(Quaternion q, arrays.quaternion());
      rotations.push_back(q);
    }
    for (std::uint16_t i = 0; i < stored; ++i) {
      RAVLIN_TRY_ASSIGN(Vec3 s, arrays.vec3());
      scales.push_back(s);
    }
    for (std::uint16_t i = 0; i < stored; ++i) {
      RAVLIN_TRY_ASSIGN(Vec3 t, arrays.vec3());
      translations.push_back(t);
    }
    reader.set_position(layout.parent_start);
    parents.reserve(stored);
    for (std::uint16_t i = 0; i < stored; ++i) {
      RAVLIN_TRY_ASSIGN(std::int16_t parent, arrays.i16());
      parents.push_back(parent);
    }
  }

  // With zero joints the arrays stay empty and the name loop does not run, so the empty vectors
  // are never indexed.
  reader.set_position(layout.names_start);
  // The index-style name list begins with one extra sized string, which is read and dropped so
  // that the next string is the first bone name.
  if (layout.big_endian) RAVLIN_TRY(read_sized_string(reader));
  Skeleton skeleton = Skeleton::with_capacity(joints);
  // Bones are built only for the real count; padded entries read past it are dropped, and parent
  // numbers are passed on as read.
  for (std::uint16_t k = 0; k < joints; ++k) {
    RAVLIN_TRY_ASSIGN(const std::string name, read_sized_string(reader));
    Bone bone(name.empty() ? std::nullopt : std::optional<std::string_view>(name), parents[k]);
    bone.local_rotation = rotations[k];
    bone.local_position = translations[k];
    bone.local_scale = scales[k];
    skeleton.bones.push_back(std::move(bone));
  }
  // When world transforms cannot be generated, the whole skeleton is refused as invalid data.
  if (!skeleton.generate_world_transforms()) return ravlin::Err{AssetError(IoError::invalid_data())};
  return skeleton;
}

// Returns the paired path when `path` exactly matches one of six fixed paths, else the input
// unchanged; the result views either static storage or the caller's string.
std::string_view substitute_skeleton_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSubstitutes = {{
      {"models/characters/soldier_venus/soldier_venus.md6skl", "models/characters/soldier/soldier.md6skl"},
      {"models/characters/elite/elite_venus.md6skl", "models/characters/elite/elite.md6skl"},
      {"models/characters/zerstorer/zerstorer.md6skl", "models/characters/elite/elite.md6skl"},
      {"models/characters/anya/anya_xxx.md6skl", "models/characters/anya/anya.md6skl"},
      {"models/characters/ubercommander/ubercommander_atom.md6skl",
       "models/characters/ubercommander/ubercommander.md6skl"},
      {"models/characters/commander/venus_commander.md6skl", "models/characters/commander/commander.md6skl"},
  }};
  for (const auto& [from, to] : kSubstitutes) {
    if (path == from) return to;
  }
  return path;
}

}  // namespace kestrune
