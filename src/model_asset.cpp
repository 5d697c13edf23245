#include "kestrune/model_asset.hpp"

#include <array>
#include <cstdint>

#include "kestrune/skeleton_asset.hpp"

namespace kestrune {

namespace {

constexpr std::uint32_t kNewSkinnedVersion = 35;
constexpr std::uint32_t kStaticVariantVersion = 62;

IoResult<void> skip(MemoryReader& reader, std::uint64_t count) {
  if (count > static_cast<std::uint64_t>(INT64_MAX)) return ravlin::Err{IoError::invalid_seek()};
  return reader.seek_relative(static_cast<std::int64_t>(count));
}

// Passes over a sized string: u32 LE length, that many bytes.
IoResult<void> skip_sized_string(MemoryReader& reader) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t length, reader.read_u32());
  return skip(reader, length);
}

// Passes over `count` named vertex ranges: a sized string and 12 bytes each.
IoResult<void> skip_ranges(MemoryReader& reader, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    RAVLIN_TRY(skip_sized_string(reader));
    RAVLIN_TRY(skip(reader, 12));
  }
  return ravlin::ok;
}

struct Counts {
  std::uint32_t meshes = 0;
  std::uint16_t bones = 0;
  bool not_supported = false;
};

IoResult<Counts> resources_skinned(MemoryReader& reader, std::uint32_t version) {
  if (version == kNewSkinnedVersion) {
    RAVLIN_TRY_ASSIGN(const std::uint8_t flag, reader.read_u8());
    if (flag != 0) RAVLIN_TRY(skip(reader, 4));
  }
  RAVLIN_TRY(read_sized_string(reader));  // skeleton path
  RAVLIN_TRY(skip(reader, 25));
  Counts counts;
  std::array<std::uint8_t, 2> raw{};
  RAVLIN_TRY(reader.read_exact(raw));
  counts.bones = static_cast<std::uint16_t>(raw[0] | (raw[1] << 8));
  RAVLIN_TRY(skip(reader, 2 * std::uint64_t{counts.bones} + 24));
  RAVLIN_TRY_ASSIGN(const std::uint32_t strings, reader.read_u32());
  for (std::uint32_t i = 0; i < strings; ++i) RAVLIN_TRY(skip_sized_string(reader));
  RAVLIN_TRY(skip(reader, 8));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32());
  return counts;
}

IoResult<Counts> resources_static(MemoryReader& reader, std::uint32_t version) {
  Counts counts;
  if (version == kStaticVariantVersion) {
    RAVLIN_TRY(skip(reader, 1));
    RAVLIN_TRY_ASSIGN(const std::uint32_t variant, reader.read_u32());
    RAVLIN_TRY(skip(reader, 12 + 24));
    RAVLIN_TRY_ASSIGN(const std::uint32_t ranges, reader.read_u32());
    RAVLIN_TRY(skip_ranges(reader, ranges));
    if (variant != 0) {
      counts.not_supported = true;
      return counts;
    }
  } else {
    RAVLIN_TRY(skip(reader, 12));
    RAVLIN_TRY_ASSIGN(const std::uint32_t ranges, reader.read_u32());
    RAVLIN_TRY(skip_ranges(reader, ranges));
  }
  RAVLIN_TRY(skip(reader, 4));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32());
  return counts;
}

AssetResult<Counts> index_skinned(MemoryReader& reader, const AssetNameMap& skeletons) {
  RAVLIN_TRY(skip(reader, 12));
  RAVLIN_TRY_ASSIGN(const std::string skeleton_path, read_sized_string(reader));
  const auto found = skeletons.find(skeleton_path);
  if (found == skeletons.end() || found->second.kind() != AssetKind::Skeleton) {
    return ravlin::Err{AssetError::unsupported()};
  }
  RAVLIN_TRY_ASSIGN(const ravlin::model::Skeleton skeleton, parse_skeleton(found->second.entry));
  Counts counts;
  counts.bones = static_cast<std::uint16_t>(skeleton.bones.size());
  const auto table = static_cast<std::uint16_t>((counts.bones + 7) & 0xFFF8);
  RAVLIN_TRY(skip(reader, 29 + std::uint64_t{table} + 24));
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32_be());
  return counts;
}

IoResult<Counts> index_static(MemoryReader& reader) {
  RAVLIN_TRY(skip(reader, 8));
  Counts counts;
  RAVLIN_TRY_ASSIGN(counts.meshes, reader.read_u32_be());
  return counts;
}

}  // namespace

AssetResult<Asset> probe_model_asset(ResourceEntry entry, bool skinned, const AssetNameMap& skeletons) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, true));
  Counts counts;
  if (entry.in_container) {
    RAVLIN_TRY_ASSIGN(counts,
                      skinned ? resources_skinned(reader, entry.version) : resources_static(reader, entry.version));
  } else if (skinned) {
    RAVLIN_TRY_ASSIGN(counts, index_skinned(reader, skeletons));
  } else {
    RAVLIN_TRY_ASSIGN(counts, index_static(reader));
  }
  AssetStatus status = AssetStatus::Loaded;
  if (counts.not_supported) {
    status = AssetStatus::NotSupported;
  } else if (counts.meshes == 0 && (!skinned || counts.bones == 0)) {
    status = AssetStatus::Placeholder;
  }
  return Asset(std::move(entry), status, ModelInfo{counts.meshes, counts.bones, skinned});
}

}  // namespace kestrune
