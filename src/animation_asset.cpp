#include "kestrune/animation_asset.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrune {

namespace {

constexpr std::array<std::uint8_t, 4> kModernIndexMagic = {0x32, 0x36, 0x41, 0x4D};  // "26AM"

// Offsets of the u16 fields inside each block layout, in AnimationHeader order
// from flags to skipped word count.
struct BlockFields {
  std::array<std::size_t, 10> offsets;
};
constexpr BlockFields kResourcesBlock{{22, 24, 26, 28, 32, 34, 36, 38, 40, 144}};
constexpr BlockFields kIndexBlock{{14, 16, 18, 20, 24, 26, 28, 30, 32, 144}};
constexpr BlockFields kShortBlock{{6, 8, 10, 12, 16, 20, 22, 24, 26, 18}};

std::uint16_t host_u16(const std::uint8_t* p) {
  std::uint16_t value = 0;
  std::memcpy(&value, p, 2);
  return value;
}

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
  for (std::size_t i = 0; i < fields.offsets.size(); ++i) *targets[i] = read(block.data() + fields.offsets[i]);
}

IoResult<void> read_texts(AnimationHeader& header, MemoryReader& reader) {
  RAVLIN_TRY_ASSIGN(header.skeleton_reference, read_sized_string(reader));
  RAVLIN_TRY_ASSIGN(header.second_text, read_sized_string(reader));
  return ravlin::ok;
}

void swap_bytes(std::uint8_t* p, std::size_t width) { std::reverse(p, p + width); }

}  // namespace

std::array<std::uint8_t, kAnimationBlockSize> swap_animation_header(
    const std::array<std::uint8_t, kAnimationBlockSize>& block) {
  std::array<std::uint8_t, kAnimationBlockSize> out = block;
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
  take_fields(header, block, kShortBlock, load_be<std::uint16_t>);
  header.fixed_bytes = 100;
  header.list_base_offset = 0;
  return header;
}

AssetResult<Asset> probe_animation_asset(ResourceEntry entry) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, true));
  RAVLIN_TRY_ASSIGN(const AnimationHeader header, read_animation_header(entry.in_container, reader));
  const AssetStatus status = header.frame_count == 0 ? AssetStatus::Placeholder : AssetStatus::Loaded;
  return Asset(std::move(entry), status, AnimationInfo{header.frame_rate, header.frame_count});
}

}  // namespace kestrune
