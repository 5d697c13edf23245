#pragma once
// md6anim resources (type "anim"): the header in its three layouts and the
// mount-time probe.

#include <array>
#include <cstdint>
#include <string>

#include "kestrune/asset_error.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/resource_file.hpp"
#include "kestrune/wolf.hpp"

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

// Reads the header from the reader's position; on success the reader stands
// just after the header block.
AssetResult<AnimationHeader> read_animation_header(bool resources_style, MemoryReader& reader);

// Brings an index-style 146-byte block from big-endian to host order.
std::array<std::uint8_t, kAnimationBlockSize> swap_animation_header(
    const std::array<std::uint8_t, kAnimationBlockSize>& block);

// Reads the header (header only) and gives the Animation asset; Placeholder
// when the frame count is 0.
AssetResult<Asset> probe_animation_asset(ResourceEntry entry);

}  // namespace kestrune
