/*
 * Reads animation resources in three header layouts and turns them into keyframed curves for a
 * skeleton. read_animation_header picks the layout: a resource in a container has little-endian
 * fields, one that starts with the index magic has a block byte-swapped into big-endian order, and
 * any other uses a short big-endian block. The header's fixed size and texts then locate the body
 * block and its list base. decode_animation reads up to six joint lists, emits single-key constant
 * curves for lists 0-2, then walks each chunk's masks and keys for lists 3-5 through an
 * AnimationDecoder whose budgets bound the work by the resource's size. load_animation_skeleton
 * finds the skeleton or a joint-name list, and export_animation chains the steps to a sink.
 */
#include "kestrune/animation_asset.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "kestrune/asset_names.hpp"
#include "kestrune/skeleton_asset.hpp"

namespace kestrune {

namespace {

// Compared with the first four bytes of a resource outside a container.
constexpr std::array<std::uint8_t, 4> kModernIndexMagic = {0x32, 0x36, 0x41, 0x4D};  // "26AM"

// Offsets of the u16 fields inside each block layout, in AnimationHeader order
// from flags to skipped word count.
struct BlockFields {
  // One byte offset per header field, in the same order as take_fields' targets.
  std::array<std::size_t, 10> offsets;
};
constexpr BlockFields kResourcesBlock{{22, 24, 26, 28, 32, 34, 36, 38, 40, 144}};
constexpr BlockFields kIndexBlock{{14, 16, 18, 20, 24, 26, 28, 30, 32, 144}};
// The short layout puts skipped_word_count at 18, between frame fields and constant offsets.
constexpr BlockFields kShortBlock{{6, 8, 10, 12, 16, 20, 22, 24, 26, 18}};

// Two bytes in the machine's own order; memcpy avoids an unaligned load.
std::uint16_t host_u16(const std::uint8_t* p) {
  std::uint16_t value = 0;
  std::memcpy(&value, p, 2);
  return value;
}

// Read decodes one u16 at an address, so each layout chooses its byte order: load_le, load_be, or
// host_u16 after swap_animation_header.
template <std::size_t N, class Read>
void take_fields(AnimationHeader& header, const std::array<std::uint8_t, N>& block, const BlockFields& fields,
                 Read read) {
  std::uint16_t* targets[] = {&header.flags,
                              &header.frame_count,
                              &header.frame_rate,
                              &header.chunk_count,
                              &header.chunk_table_offset,
                              &header.constant_rotation_offset,
                              &header.constant_scale_offset,
                              &header.constant_translation_offset,
                              &header.spare_word,
                              &header.skipped_word_count};
  // Field i takes the u16 at offsets[i]; with kShortBlock, for example, frame_count comes from
  // bytes 8-9.
  for (std::size_t i = 0; i < fields.offsets.size(); ++i) *targets[i] = read(block.data() + fields.offsets[i]);
}

IoResult<void> read_texts(AnimationHeader& header, MemoryReader& reader) {
  // Skeleton reference first, then the second text; an error in either ends the read.
  RAVLIN_TRY_ASSIGN(header.skeleton_reference, read_sized_string(reader));
  RAVLIN_TRY_ASSIGN(header.second_text, read_sized_string(reader));
  return ravlin::ok;
}

void swap_bytes(std::uint8_t* p, std::size_t width) { std::reverse(p, p + width); }

}  // namespace

std::array<std::uint8_t, kAnimationBlockSize> swap_animation_header(
    const std::array<std::uint8_t, kAnimationBlockSize>& block) {
  std::array<std::uint8_t, kAnimationBlockSize> out = block;
  // Reverses 4 bytes at 8, every u16 in bytes 12-39 and the u16 at 144, so host_u16 on a
  // little-endian machine gives the big-endian values; a big-endian machine reads them unchanged.
  if constexpr (std::endian::native == std::endian::little) {
    swap_bytes(out.data() + 8, 4);
    for (std::size_t at = 12; at < 40; at += 2) swap_bytes(out.data() + at, 2);
    swap_bytes(out.data() + 144, 2);
  }
  return out;
}

AssetResult<AnimationHeader> read_animation_header(bool resources_style, MemoryReader& reader) {
  AnimationHeader header;
  if (resources_style) {
    RAVLIN_TRY(read_texts(header, reader));
    // Texts come first here, then 76 bytes are skipped before the field block; fixed_bytes records
    // those 76.
    RAVLIN_TRY(reader.seek_relative(76));
    std::array<std::uint8_t, kAnimationBlockSize> block{};
    RAVLIN_TRY(reader.read_exact(block));
    take_fields(header, block, kResourcesBlock, load_le<std::uint16_t>);
    header.fixed_bytes = 76;
    header.list_base_offset = 144;
    return header;
  }
  std::array<std::uint8_t, 4> magic{};
  RAVLIN_TRY(reader.read_exact(magic));
  // On a mismatch the four magic bytes stay consumed, so the 96-byte skip below also lands at byte
  // 100; the index layout lands at 4 + 100 = 104. These match fixed_bytes.
  if (magic == kModernIndexMagic) {
    RAVLIN_TRY(reader.seek_relative(100));
    RAVLIN_TRY(read_texts(header, reader));
    std::array<std::uint8_t, kAnimationBlockSize> block{};
    RAVLIN_TRY(reader.read_exact(block));
    take_fields(header, swap_animation_header(block), kIndexBlock, host_u16);
    header.fixed_bytes = 104;
    header.list_base_offset = 144;
    return header;
  }
  RAVLIN_TRY(reader.seek_relative(96));
  RAVLIN_TRY(read_texts(header, reader));
  std::array<std::uint8_t, kShortAnimationBlockSize> block{};
  RAVLIN_TRY(reader.read_exact(block));
  // Short layout: big-endian fields, and list offsets counted from the block start itself
  // (list_base_offset 0).
  take_fields(header, block, kShortBlock, load_be<std::uint16_t>);
  header.fixed_bytes = 100;
  header.list_base_offset = 0;
  return header;
}

IoResult<std::uint64_t> animation_block_start(const AnimationHeader& header) {
  // Fixed bytes plus 8 plus both texts' lengths: 100 fixed bytes with texts of 10 and 0 bytes
  // gives 118. A sum past 2^64 - 1 fails as an invalid seek.
  std::uint64_t start = header.fixed_bytes + 8;
  for (const std::uint64_t length :
       {std::uint64_t{header.skeleton_reference.size()}, std::uint64_t{header.second_text.size()}}) {
    if (start > std::numeric_limits<std::uint64_t>::max() - length) return ravlin::Err{IoError::invalid_seek()};
    start += length;
  }
  return start;
}

IoResult<std::uint64_t> animation_list_base(const AnimationHeader& header) {
  RAVLIN_TRY_ASSIGN(const std::uint64_t start, animation_block_start(header));
  if (start > std::numeric_limits<std::uint64_t>::max() - header.list_base_offset) {
    return ravlin::Err{IoError::invalid_seek()};
  }
  // List offsets count from here: 144 bytes past the block start, except in the short layout.
  return start + header.list_base_offset;
}

AssetResult<Asset> probe_animation_asset(ResourceEntry entry) {
  // Only the header is decoded; a frame count of zero marks the asset a placeholder.
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, true));
  RAVLIN_TRY_ASSIGN(const AnimationHeader header, read_animation_header(entry.in_container, reader));
  const AssetStatus status = header.frame_count == 0 ? AssetStatus::Placeholder : AssetStatus::Loaded;
  return Asset(std::move(entry), status, AnimationInfo{header.frame_rate, header.frame_count});
}

namespace {

using ravlin::animation::Animation;
using ravlin::animation::AnimationCurve;
using ravlin::animation::CurveMode;
using ravlin::animation::CurveProperty;
using ravlin::animation::Keyframe;
using ravlin::animation::KeyframeValue;
using ravlin::model::Bone;
using ravlin::model::Quaternion;
using ravlin::model::Skeleton;
using ravlin::model::Vec3;

constexpr std::uint16_t kFlagAdditive = 0x0001;
constexpr std::uint16_t kFlagRestPose = 0x0100;
constexpr std::uint16_t kFlagLooping = 0x0800;
// A variable-length count that has not ended after 10 bytes is invalid data.
constexpr std::size_t kMaxCountBytes = 10;
// 19 u16 words, read in the body's byte order.
constexpr std::size_t kChunkHeaderSize = 38;

// Moves the reader to base + offset; a sum past 2^64 - 1 is the invalid seek.
IoResult<void> seek_from(MemoryReader& reader, std::uint64_t base, std::uint64_t offset) {
  if (base > std::numeric_limits<std::uint64_t>::max() - offset) return ravlin::Err{IoError::invalid_seek()};
  reader.set_position(base + offset);
  return ravlin::ok;
}

// Without variable_length the count is one byte. With it, each byte gives 7 bits, low group first,
// and a set top bit means another byte follows: 0x85 0x01 gives 5 + (1 << 7) = 133.
IoResult<std::uint16_t> read_count(MemoryReader& reader, bool variable_length) {
  if (!variable_length) {
    RAVLIN_TRY_ASSIGN(const std::uint8_t count, reader.read_u8());
    return std::uint16_t{count};
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kMaxCountBytes; ++i) {
    RAVLIN_TRY_ASSIGN(const std::uint8_t byte, reader.read_u8());
    // Only the low 16 bits count, so groups beyond the third are read and dropped.
    if (i < 3) value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) return static_cast<std::uint16_t>(value & 0xFFFF);
  }
  return ravlin::Err{IoError::invalid_data()};
}

// The numbers of one resource, in its byte order.
struct BodyReader {
  MemoryReader& reader;
  // Set for every layout but the resources one; it picks the reader's big- or little-endian calls.
  bool big_endian;

  IoResult<std::uint16_t> u16() { return big_endian ? reader.read_u16_be() : reader.read_u16(); }
  IoResult<std::uint32_t> u32() { return big_endian ? reader.read_u32_be() : reader.read_u32(); }
  IoResult<float> f32() {
    RAVLIN_TRY_ASSIGN(const std::uint32_t bits, u32());
    return std::bit_cast<float>(bits);
  }
  IoResult<Vec3> vec3() {
    Vec3 v;
    RAVLIN_TRY_ASSIGN(v.x, f32());
    RAVLIN_TRY_ASSIGN(v.y, f32());
    RAVLIN_TRY_ASSIGN(v.z, f32());
    return v;
  }
  // The words are read with read_u16 whatever the order; unpack_quaternion48 swaps them when
  // big_endian is set.
  IoResult<Quaternion> packed_rotation() {
    std::array<std::uint16_t, 3> words{};
    for (auto& word : words) {
      RAVLIN_TRY_ASSIGN(word, reader.read_u16());
    }
    return unpack_quaternion48(words, big_endian);
  }
};

struct CurveTarget {
  std::uint16_t joint;
  CurveProperty property;
};

// Everything one decode shares: the skeleton, the flags and the work bound.
class AnimationDecoder {
 public:
  // The budgets are shared by the whole decode: a 600-byte resource allows 100 values and 600 mask
  // bytes in all.
  AnimationDecoder(MemoryReader& reader, bool big_endian, std::uint16_t flags, const Skeleton& skeleton)
      : body_{reader, big_endian},
        flags_(flags),
        skeleton_(skeleton),
        // Every real value occupies at least 6 bytes of its own, every mask
        // byte one; chunks that share bytes cannot multiply the work beyond this.
        value_budget_(reader.size() / 6),
        mask_budget_(reader.size()) {}

  BodyReader& body() { return body_; }

  // Reads one value of the property for `joint`; gives the key value when
  // the joint is a bone, or none when the value is only read and dropped.
  IoResult<std::optional<KeyframeValue>> read_value(std::uint16_t joint, CurveProperty property) {
    // Every value, kept or dropped, uses one unit; running out fails as invalid data.
    if (value_budget_ == 0) return ravlin::Err{IoError::invalid_data()};
    --value_budget_;
    // A joint past the skeleton's bones is still read, so the stream stays in step, but it gives
    // no value.
    const bool is_bone = joint < skeleton_.bones.size();
    // With the rest-pose flag, the value is combined with the bone's local pose: a rotation is
    // multiplied by its rotation, a scale is scaled per axis, and a translation is offset by its
    // position.
    const bool rest = is_bone && (flags_ & kFlagRestPose) != 0;
    switch (property) {
      case CurveProperty::Rotation: {
        RAVLIN_TRY_ASSIGN(Quaternion q, body_.packed_rotation());
        if (!is_bone) return std::optional<KeyframeValue>{};
        if (rest) q = ravlin::model::quaternion_multiply(q, skeleton_.bones[joint].local_rotation);
        return std::optional<KeyframeValue>{q};
      }
      case CurveProperty::Scale: {
        RAVLIN_TRY_ASSIGN(Vec3 v, body_.vec3());
        if (!is_bone) return std::optional<KeyframeValue>{};
        if (rest) {
          const Vec3& s = skeleton_.bones[joint].local_scale;
          v = Vec3{v.x * s.x, v.y * s.y, v.z * s.z};
        }
        return std::optional<KeyframeValue>{v};
      }
      // Translation, and any property other than rotation and scale.
      default: {
        RAVLIN_TRY_ASSIGN(Vec3 v, body_.vec3());
        if (!is_bone) return std::optional<KeyframeValue>{};
        if (rest) {
          const Vec3& p = skeleton_.bones[joint].local_position;
          v = Vec3{v.x + p.x, v.y + p.y, v.z + p.z};
        }
        return std::optional<KeyframeValue>{v};
      }
    }
  }

  IoResult<std::vector<std::vector<std::uint8_t>>> masks(std::uint64_t count, std::uint16_t mask_bytes) {
    const std::uint64_t bytes = count * mask_bytes;  // both below 2^17: no overflow
    // Charged before reading: 40 joints at 4 mask bytes each use 160 of the budget.
    if (bytes > mask_budget_) return ravlin::Err{IoError::invalid_data()};
    mask_budget_ -= bytes;
    return read_key_bitmasks(body_.reader, count, mask_bytes);
  }

  AnimationCurve new_curve(std::uint16_t joint, CurveProperty property) const {
    AnimationCurve curve;
    // joint must be a bone; callers reach here only after read_value returned a value for it.
    const auto& name = skeleton_.bones[joint].name;
    if (name && !name->empty()) {
      curve.node_name = *name;
    } else {
      char digits[8];
      // A bone with no name or an empty name is named by its index, so joint 12 gives "12"; eight
      // characters hold any u16.
      const auto end = std::to_chars(digits, digits + sizeof digits, joint).ptr;
      curve.node_name.assign(digits, end);
    }
    curve.mode = (flags_ & kFlagAdditive) != 0 ? CurveMode::Additive : CurveMode::Absolute;
    curve.property = property;
    return curve;
  }

  // The animated curve of (joint, property), created on first use.
  AnimationCurve& animated_curve(std::uint16_t joint, CurveProperty property) {
    // Joint in the upper bits and property in the low 8: joint 3 with property value p gives (3 <<
    // 8) | p.
    const std::uint32_t key = (std::uint32_t{joint} << 8) | static_cast<std::uint32_t>(property);
    // A new key gets the next index in animated_, so curves keep their first-use order.
    const auto [it, added] = animated_index_.try_emplace(key, animated_.size());
    if (added) animated_.push_back(new_curve(joint, property));
    // The reference is invalidated when the next new curve is pushed, so callers use it at once.
    return animated_[it->second];
  }

  // Moves the curves out; call it once, after every chunk has been read.
  std::vector<AnimationCurve> take_animated() { return std::move(animated_); }

 private:
  BodyReader body_;
  std::uint16_t flags_;
  const Skeleton& skeleton_;
  std::uint64_t value_budget_;
  std::uint64_t mask_budget_;
  std::unordered_map<std::uint32_t, std::size_t> animated_index_;
  std::vector<AnimationCurve> animated_;  // in first-use order
};

// Each bone joint in the list gets one curve with a single key at frame 0; non-bone joints are
// read and skipped.
IoResult<void> read_constant_curves(AnimationDecoder& decoder, const std::vector<std::uint16_t>& joints,
                                    CurveProperty property, std::vector<AnimationCurve>& curves) {
  for (const std::uint16_t joint : joints) {
    RAVLIN_TRY_ASSIGN(auto value, decoder.read_value(joint, property));
    if (!value) continue;
    AnimationCurve curve = decoder.new_curve(joint, property);
    curve.keyframes.push_back(Keyframe{0, *value});
    curves.push_back(std::move(curve));
  }
  return ravlin::ok;
}

struct ChunkHeader {
  std::array<std::uint16_t, 3> first_key_offsets{};
  std::array<std::uint16_t, 3> masked_offsets{};
  std::array<std::uint16_t, 3> mask_offsets{};
  std::uint16_t first_frame = 0;
  std::uint16_t frame_count = 0;
};

// Words 0-2, 4-6 and 8-10 hold the per-property offsets, 17 the first frame and 18 the frame
// count; the other words are read but not kept.
IoResult<ChunkHeader> read_chunk_header(BodyReader& body) {
  std::array<std::uint16_t, kChunkHeaderSize / 2> words{};
  for (auto& word : words) {
    RAVLIN_TRY_ASSIGN(word, body.u16());
  }
  ChunkHeader header;
  for (std::size_t i = 0; i < 3; ++i) {
    header.first_key_offsets[i] = words[i];
    header.masked_offsets[i] = words[4 + i];
    header.mask_offsets[i] = words[8 + i];
  }
  header.first_frame = words[17];
  header.frame_count = words[18];
  return header;
}

// One property of one chunk: masks, first keys, then the masked keys.
IoResult<void> read_chunk_property(AnimationDecoder& decoder, std::uint64_t chunk_start, const ChunkHeader& chunk,
                                   std::size_t slot, const std::vector<std::uint16_t>& joints, CurveProperty property) {
  MemoryReader& reader = decoder.body().reader;
  // One bit per frame, rounded up to whole bytes: 13 frames need 2 mask bytes, which give 16
  // flags.
  const auto mask_bytes = static_cast<std::uint16_t>((std::uint32_t{chunk.frame_count} + 7) / 8);
  // Each section is found by seeking from the chunk start, so masks, first keys and masked keys
  // need not follow each other in the data.
  RAVLIN_TRY(seek_from(reader, chunk_start, chunk.mask_offsets[slot]));
  RAVLIN_TRY_ASSIGN(const auto masks, decoder.masks(joints.size(), mask_bytes));

  RAVLIN_TRY(seek_from(reader, chunk_start, chunk.first_key_offsets[slot]));
  for (const std::uint16_t joint : joints) {
    // Every joint in the list has a first key, at the chunk's first frame.
    RAVLIN_TRY_ASSIGN(auto value, decoder.read_value(joint, property));
    if (value) decoder.animated_curve(joint, property).keyframes.push_back(Keyframe{chunk.first_frame, *value});
  }

  RAVLIN_TRY(seek_from(reader, chunk_start, chunk.masked_offsets[slot]));
  for (std::size_t j = 0; j < joints.size(); ++j) {
    const auto& mask = masks[j];
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (mask[i] == 0) continue;
      // Flags at or past the chunk's frame count still own a stored value.
      RAVLIN_TRY_ASSIGN(auto value, decoder.read_value(joints[j], property));
      // With 13 frames and 2 mask bytes, set flags 13-15 still consume a value each, but add no
      // key.
      if (!value || i >= chunk.frame_count) continue;
      const auto frame = static_cast<std::uint32_t>(chunk.first_frame + i);
      decoder.animated_curve(joints[j], property).keyframes.push_back(Keyframe{frame, *value});
    }
  }
  return ravlin::ok;
}

}  // namespace

// Reads (length, first joint) byte pairs until the lengths reach count: count 5 with runs (3, 10)
// and (2, 40) gives 10, 11, 12, 40, 41. A last run that passes count is kept whole.
IoResult<std::vector<std::uint16_t>> read_joint_index_runs(MemoryReader& reader, bool variable_length_count) {
  RAVLIN_TRY_ASSIGN(const std::uint16_t count, read_count(reader, variable_length_count));
  std::vector<std::uint16_t> joints;
  std::uint32_t total = 0;
  while (total < count) {
    RAVLIN_TRY_ASSIGN(const std::uint8_t length, reader.read_u8());
    RAVLIN_TRY_ASSIGN(const std::uint8_t first, reader.read_u8());
    for (std::uint16_t i = 0; i < length; ++i) joints.push_back(static_cast<std::uint16_t>(first + i));
    total += length;
  }
  return joints;
}

IoResult<std::vector<std::vector<std::uint8_t>>> read_key_bitmasks(MemoryReader& reader, std::uint64_t count,
                                                                   std::uint16_t mask_bytes) {
  // When mask_bytes is nonzero, a count the remaining bytes cannot hold fails before anything is
  // reserved, and the reader is moved to its end.
  if (mask_bytes != 0 && count > reader.remaining() / mask_bytes) {
    reader.set_position(reader.size());
    return ravlin::Err{IoError::unexpected_eof()};
  }
  std::vector<std::vector<std::uint8_t>> masks;
  masks.reserve(count);
  std::vector<std::uint8_t> bytes(mask_bytes);
  for (std::uint64_t j = 0; j < count; ++j) {
    RAVLIN_TRY(reader.read_exact(bytes));
    std::vector<std::uint8_t> flags(std::size_t{8} * mask_bytes);
    // Each byte gives 8 flags, most significant bit first: 0xA0 gives 1, 0, 1, 0, 0, 0, 0, 0.
    for (std::size_t i = 0; i < flags.size(); ++i) flags[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
    masks.push_back(std::move(flags));
  }
  return masks;
}

Quaternion unpack_quaternion48(const std::array<std::uint16_t, 3>& packed, bool byte_swap) {
  constexpr float kHalfSqrt2 = 0.70710677f;
  std::array<std::uint16_t, 3> words = packed;
  if (byte_swap) {
    for (auto& w : words) w = static_cast<std::uint16_t>((w >> 8) | (w << 8));
  }
  std::array<float, 3> abc{};
  for (std::size_t i = 0; i < 3; ++i) {
    // The low 15 bits map 0..32767 to about -1..1, then scale by 1/sqrt(2): 16384 gives 0, and
    // 32767 gives about 0.7071.
    abc[i] = (static_cast<float>(words[i] & 0x7FFF) * (1.0f / 16384.0f) - 1.0f) * kHalfSqrt2;
  }
  // The missing component is rebuilt so that the quaternion has unit length.
  const float d = std::sqrt(1.0f - abc[0] * abc[0] - abc[1] * abc[1] - abc[2] * abc[2]);
  // The top bits of the first two words give k (0-3). The rebuilt component goes to index 3 - k
  // and the stored three follow it cyclically: k = 0 puts d last and a, b, c at 0, 1, 2.
  const unsigned k = (words[0] >> 15) + 2u * (words[1] >> 15);
  const unsigned m = 3 - k;
  std::array<float, 4> c{};
  c[m] = d;
  for (unsigned i = 0; i < 3; ++i) c[(m + 1 + i) % 4] = abc[i];
  return Quaternion{c[0], c[1], c[2], c[3]};
}

float animation_scale_factor(bool resources_style) { return resources_style ? 100.0f : 2.0f; }

AssetResult<Animation> decode_animation(MemoryReader& reader, bool resources_style, std::uint32_t version,
                                        const Skeleton& skeleton) {
  // Rereads the header from the start, so a reader already moved, as in export_animation, still
  // decodes.
  reader.set_position(0);
  RAVLIN_TRY_ASSIGN(const AnimationHeader header, read_animation_header(resources_style, reader));
  RAVLIN_TRY_ASSIGN(const std::uint64_t block_start, animation_block_start(header));
  RAVLIN_TRY_ASSIGN(const std::uint64_t list_base, animation_list_base(header));
  // Only version 23 uses variable-length joint counts; every other version uses one byte.
  const bool variable_counts = version == 23;

  AnimationDecoder decoder(reader, !resources_style, header.flags, skeleton);
  BodyReader& body = decoder.body();
  // Skips the header's extra words, then reads eight list offsets, each counted from list_base.
  RAVLIN_TRY(reader.seek_relative(2 * static_cast<std::int64_t>(header.skipped_word_count)));
  std::array<std::uint16_t, 8> list_offsets{};
  for (auto& offset : list_offsets) {
    RAVLIN_TRY_ASSIGN(offset, body.u16());
  }

  // Lists 0-2 at offsets 0-2 of the body block, lists 3-5 at 4-6.
  std::array<std::vector<std::uint16_t>, 6> lists;
  // With no frames, only the three constant lists are read, and the chunk lists stay empty.
  const std::size_t list_count = header.frame_count == 0 ? 3 : 6;
  for (std::size_t i = 0; i < list_count; ++i) {
    RAVLIN_TRY(seek_from(reader, list_base, list_offsets[i < 3 ? i : i + 1]));
    RAVLIN_TRY_ASSIGN(lists[i], read_joint_index_runs(reader, variable_counts));
  }

  Animation animation;
  constexpr std::array<CurveProperty, 3> kProperties = {CurveProperty::Rotation, CurveProperty::Scale,
                                                        CurveProperty::Translation};
  const std::array<std::uint16_t, 3> constant_offsets = {header.constant_rotation_offset, header.constant_scale_offset,
                                                         header.constant_translation_offset};
  // Constant curves come first in animation.curves, in rotation, scale, translation order;
  // animated curves are appended after them.
  for (std::size_t i = 0; i < 3; ++i) {
    RAVLIN_TRY(seek_from(reader, block_start, constant_offsets[i]));
    RAVLIN_TRY(read_constant_curves(decoder, lists[i], kProperties[i], animation.curves));
  }

  RAVLIN_TRY(seek_from(reader, block_start, header.chunk_table_offset));
  // chunk_count is a u16, so there are at most 65535 positions.
  std::vector<std::uint32_t> chunk_positions(header.chunk_count);
  for (auto& position : chunk_positions) {
    RAVLIN_TRY_ASSIGN(position, body.u32());
  }
  for (const std::uint32_t position : chunk_positions) {
    // Positions are in 16-byte units from the block start: position 3 is 48 bytes in.
    RAVLIN_TRY(seek_from(reader, block_start, std::uint64_t{16} * position));
    const std::uint64_t chunk_start = reader.position();
    RAVLIN_TRY_ASSIGN(const ChunkHeader chunk, read_chunk_header(body));
    for (std::size_t i = 0; i < 3; ++i) {
      // Chunk lists 3, 4 and 5 carry the rotation, scale and translation keys.
      RAVLIN_TRY(read_chunk_property(decoder, chunk_start, chunk, i, lists[3 + i], kProperties[i]));
    }
  }

  for (auto& curve : decoder.take_animated()) animation.curves.push_back(std::move(curve));
  animation.frame_rate = static_cast<float>(header.frame_rate);
  animation.looping = (header.flags & kFlagLooping) != 0;
  animation.up_axis = ravlin::model::UpAxis::Z;
  return animation;
}

AssetResult<Skeleton> load_animation_skeleton(const AssetMap& held_assets, bool resources_style,
                                              std::string_view skeleton_reference) {
  // The resources layout needs a held Skeleton asset at the substituted path. The others need a
  // raw joint-conversion file, whose names form a skeleton with no poses.
  if (resources_style) {
    const auto it = held_assets.find(key_hash(substitute_skeleton_path(skeleton_reference)));
    if (it == held_assets.end() || it->second.kind() != AssetKind::Skeleton) {
      return ravlin::Err{AssetError::failed("its skeleton \"" + std::string(skeleton_reference) +
                                            "\" is not in the loaded files")};
    }
    return parse_skeleton(it->second.entry);
  }
  std::string key_text = "jointconversion/";
  key_text += skeleton_reference;
  const auto it = held_assets.find(key_hash(key_text));
  if (it == held_assets.end() || it->second.kind() != AssetKind::RawFile) {
    return ravlin::Err{AssetError::failed("no joint conversion list \"" + key_text +
                                          "\" for its skeleton is in the loaded files")};
  }
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(it->second.entry, false));
  // 10 bytes are skipped before a big-endian count of names.
  RAVLIN_TRY(reader.seek_relative(10));
  RAVLIN_TRY_ASSIGN(const std::uint32_t count, reader.read_u32_be());
  // Each name takes at least its 4-byte length.
  if (count > reader.remaining() / 4) {
    reader.set_position(reader.size());
    return ravlin::Err{AssetError(IoError::unexpected_eof())};
  }
  Skeleton skeleton = Skeleton::with_capacity(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    RAVLIN_TRY_ASSIGN(const std::string name, read_sized_string(reader));
    // An empty name becomes no name, so new_curve names that joint by its index.
    skeleton.bones.emplace_back(name.empty() ? std::nullopt : std::optional<std::string_view>(name), -1);
  }
  return skeleton;
}

AssetResult<void> export_animation(const ResourceEntry& entry, const AssetMap& held_assets, const AnimationSink& sink) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, false));
  // This header read only supplies the skeleton reference; decode_animation rereads the header
  // from the start of the same reader.
  RAVLIN_TRY_ASSIGN(const AnimationHeader header, read_animation_header(entry.in_container, reader));
  RAVLIN_TRY_ASSIGN(const Skeleton skeleton,
                    load_animation_skeleton(held_assets, entry.in_container, header.skeleton_reference));
  RAVLIN_TRY_ASSIGN(Animation animation, decode_animation(reader, entry.in_container, entry.version, skeleton));
  // The sink gets the decoded animation with a scale factor of 100 for the resources layout, 2
  // otherwise.
  return sink(animation, animation_scale_factor(entry.in_container));
}

}  // namespace kestrune
