#pragma once
// md6anim resources in their three header layouts with a whole body (joint
// lists, constant values, chunk table, chunks with key masks and values),
// joint conversion lists, and map entity texts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testkit/catalog/data_file.hpp"

namespace testkit::anim {

using catalog::ByteVec;

enum class AnimLayout { Resources, IndexModern, IndexOld };

using PackedRotation = std::array<std::uint16_t, 3>;  // the three words as the decoder sees them
using Vec3f = std::array<float, 3>;

struct AnimChunk {
  std::uint16_t first_frame = 0;
  std::uint16_t frame_count = 1;
  // Per property (rotation, scale, translation): one mask per animated joint
  // of that property, ceil(frame_count / 8) bytes each.
  std::array<std::vector<ByteVec>, 3> masks;
  std::vector<PackedRotation> first_rotations, masked_rotations;
  std::vector<Vec3f> first_scales, masked_scales;
  std::vector<Vec3f> first_translations, masked_translations;
};

struct AnimDescription {
  AnimLayout layout = AnimLayout::Resources;
  std::string skeleton = "models/characters/elite/elite.md6skl";
  std::string second = "anim";
  std::uint16_t flags = 0;
  std::uint16_t frame_count = 1;
  std::uint16_t frame_rate = 30;
  std::uint16_t skipped_words = 0;
  bool variable_length_counts = false;  // list counts as base-128 numbers (version 23)
  // Lists 0-5 (constant rotation, scale, translation; animated rotation,
  // scale, translation) as (run length, first joint); the count is the sum.
  std::array<std::vector<std::pair<std::uint8_t, std::uint8_t>>, 6> runs;
  std::vector<PackedRotation> constant_rotations;
  std::vector<Vec3f> constant_scales, constant_translations;
  std::vector<AnimChunk> chunks;
};

// The whole resource. Numbers little-endian for Resources, big-endian else.
ByteVec build_md6anim(const AnimDescription& desc);

// Offsets inside a built resource, for tests that damage it.
struct AnimLayoutInfo {
  std::size_t block_start = 0;
  std::size_t list_base = 0;
  std::size_t body_block = 0;  // the 16-byte body block
};
AnimLayoutInfo md6anim_layout(const AnimDescription& desc);

// Packed words from the three 15-bit values and the component selector k.
PackedRotation pack_rotation(std::uint16_t a, std::uint16_t b, std::uint16_t c, unsigned k);

// A joint conversion list: 10 bytes, the count (big-endian), then each name
// with a little-endian u32 length.
ByteVec joint_conversion_list(const std::vector<std::string>& names);

// An entity of a map text: entityDef with the class, an "edit" block with
// renderModelInfo { model; <render_extra> } and `edit_extra` entries.
std::string map_entity(std::string_view class_name, std::string_view model, std::string_view edit_extra = "",
                       std::string_view render_extra = "");

// The payload of a resources-style map file: u64 raw size, u64 stored size,
// an Oodle stream of stored blocks.
ByteVec compfile_payload(std::string_view text);

}  // namespace testkit::anim
