#include "kestrune/image_asset.hpp"

#include <array>
#include <cstring>

namespace kestrune {

namespace {

constexpr std::uint64_t kResourcesHeaderBytes = 50;
constexpr std::uint64_t kMipRecordBytes = 32;
constexpr std::uint64_t kIndexHeaderBytes = 52;

bool bytes_are(const std::uint8_t* p, std::array<std::uint8_t, 4> expected) {
  return std::memcmp(p, expected.data(), 4) == 0;
}

}  // namespace

AssetResult<Asset> probe_image_asset(ResourceEntry entry, bool decal_atlas) {
  RAVLIN_TRY_ASSIGN(const MemoryReader reader, read_resource_entry(entry, true));
  const Bytes& data = reader.bytes();
  ImageInfo info;
  info.decal_atlas = decal_atlas;
  if (entry.in_container) {
    const std::uint64_t p = decal_atlas ? 4 : 0;
    if (data.size() < p || data.size() - p < kResourcesHeaderBytes)
      return ravlin::Err{AssetError(IoError::unexpected_eof())};
    const std::uint8_t* header = data.data() + p;
    if (header[0] != 'B' || header[1] != 'I' || header[2] != 'M' ||
        (header[3] != 0x0D && header[3] != 0x0E && header[3] != 0x10)) {
      return ravlin::Err{AssetError::unsupported()};
    }
    if (bytes_are(header + 4, {0x03, 0x00, 0x00, 0x00})) return ravlin::Err{AssetError::unsupported()};
    if (data.size() - p - kResourcesHeaderBytes < kMipRecordBytes) {
      return ravlin::Err{AssetError(IoError::unexpected_eof())};
    }
    info.width = load_le<std::uint32_t>(header + kResourcesHeaderBytes + 8);
    info.height = load_le<std::uint32_t>(header + kResourcesHeaderBytes + 12);
    info.version16 = header[3] == 0x10;
  } else {
    if (data.size() < kIndexHeaderBytes) return ravlin::Err{AssetError(IoError::unexpected_eof())};
    if (!bytes_are(data.data() + 4, {0x09, 0x4D, 0x49, 0x42})) return ravlin::Err{AssetError::unsupported()};
    if (bytes_are(data.data() + 32, {0x01, 0x00, 0x00, 0x12})) return ravlin::Err{AssetError::unsupported()};
    info.width = load_be<std::uint32_t>(data.data() + 12);
    info.height = load_be<std::uint32_t>(data.data() + 16);
  }
  const AssetStatus status = info.width == 0 && info.height == 0 ? AssetStatus::Placeholder : AssetStatus::Loaded;
  return Asset(std::move(entry), status, info);
}

}  // namespace kestrune
