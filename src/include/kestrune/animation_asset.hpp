#pragma once
// md6anim resources (type "anim"): the header in its three layouts, the
// mount-time probe, and the decoder that turns a resource into an Animation
// for the export.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/asset_records.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/animation/animation.hpp"
#include "ravlin/model/math.hpp"
#include "ravlin/model/skeleton.hpp"

namespace kestrune {

inline constexpr std::size_t kAnimationBlockSize = 146;
inline constexpr std::size_t kShortAnimationBlockSize = 128;

struct AnimationHeader {
  std::string skeleton_reference;
  std::string second_text;
  std::uint64_t fixed_bytes = 0;       // 76, 104 or 100
  std::uint64_t list_base_offset = 0;  // 144, or 0 for the 128-byte block
  std::uint16_t flags = 0;
  std::uint16_t frame_count = 0;
  std::uint16_t frame_rate = 0;
  std::uint16_t chunk_count = 0;
  std::uint16_t chunk_table_offset = 0;
  std::uint16_t constant_rotation_offset = 0;
  std::uint16_t constant_scale_offset = 0;
  std::uint16_t constant_translation_offset = 0;
  std::uint16_t spare_word = 0;
  std::uint16_t skipped_word_count = 0;
};

// Block start B (fixed bytes + 8 + both text lengths) and list base
// L = B + list base offset, each addition checked; an overflow is the
// invalid-seek I/O error.
IoResult<std::uint64_t> animation_block_start(const AnimationHeader& header);
IoResult<std::uint64_t> animation_list_base(const AnimationHeader& header);

// Reads the header from the reader's position; on success the reader stands
// just after the header block.
AssetResult<AnimationHeader> read_animation_header(bool resources_style, MemoryReader& reader);

// Brings an index-style 146-byte block from big-endian to host order.
std::array<std::uint8_t, kAnimationBlockSize> swap_animation_header(
    const std::array<std::uint8_t, kAnimationBlockSize>& block);

// Reads the header (header only) and gives the Animation asset; Placeholder
// when the frame count is 0.
AssetResult<Asset> probe_animation_asset(ResourceEntry entry);

// One joint list: a count (one byte, or with `variable_length_count` a
// base-128 number of at most 10 bytes whose low 16 bits count) and runs of
// (length, first joint) bytes until the lengths reach the count.
IoResult<std::vector<std::uint16_t>> read_joint_index_runs(MemoryReader& reader, bool variable_length_count);

// `count` key masks of `mask_bytes` bytes each, expanded to 8 flags (0 or 1)
// per byte, most significant bit first. The bytes are checked against what
// remains before anything is allocated.
IoResult<std::vector<std::vector<std::uint8_t>>> read_key_bitmasks(MemoryReader& reader, std::uint64_t count,
                                                                   std::uint16_t mask_bytes);

// A 48-bit packed rotation as three u16 words in file order (each
// byte-swapped first when `byte_swap` is set).
ravlin::model::Quaternion unpack_quaternion48(const std::array<std::uint16_t, 3>& packed, bool byte_swap);

// The scale factor the export applies to translations: 100 for
// resources-style animations, 2 for index-style ones.
float animation_scale_factor(bool resources_style);

// Decodes a whole md6anim resource (the reader at its start) against
// `skeleton`: its bones give the curve names and, with flag bit 8, the rest
// pose. Joint lists use the base-128 count when `version` is 23.
AssetResult<ravlin::animation::Animation> decode_animation(MemoryReader& reader, bool resources_style,
                                                           std::uint32_t version,
                                                           const ravlin::model::Skeleton& skeleton);

// The skeleton an animation drives: resources-style, the md6skl asset named
// by the (substituted) skeleton reference; index-style, the Raw File
// "jointconversion/<reference>". Missing or of another kind: Unsupported.
// `held_assets` is the asset map whose read lock the caller holds.
AssetResult<ravlin::model::Skeleton> load_animation_skeleton(const AssetMap& held_assets, bool resources_style,
                                                             std::string_view skeleton_reference);

// Receives the decoded animation and its scale factor and writes its files.
using AnimationSink = std::function<AssetResult<void>(ravlin::animation::Animation&, float scale_factor)>;

// Reads the entry, finds its skeleton in `held_assets` (the caller holds the
// asset map's read lock; nothing here locks it again), decodes the animation
// and hands it to `sink`. Nothing reaches the sink on any failure; the
// sink's own failure is returned unchanged.
AssetResult<void> export_animation(const ResourceEntry& entry, const AssetMap& held_assets, const AnimationSink& sink);

}  // namespace kestrune
