/*
 * Builds a shared map from 64-bit texture keys to a file and offset, taken from every ".texdb"
 * file in the game's "base" folder, and reads entries back through it. Each file has a 32-byte
 * header whose little-endian 64-bit count at 0x18 is followed by 16-byte records of key then
 * offset. A key in a later file replaces the earlier record. read_texdb_entry opens the recorded
 * file, reads the stored bytes at the offset and decompresses them when the two sizes differ.
 */
#include "kestrune/texdb_cache.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "kestrune/decode_budget.hpp"
#include "kestrune/resource_file.hpp"
#include "platform/file_system.hpp"

namespace kestrune {

namespace {

namespace fs = std::filesystem;
using ravlin::Err;

constexpr std::uint64_t kTexdbHeaderBytes = 32;
constexpr std::uint64_t kTexdbCountOffset = 0x18;
constexpr std::uint64_t kTexdbRecordBytes = 16;

std::uint64_t le64(std::span<const std::uint8_t> bytes, std::size_t at) {
  return load_le<std::uint64_t>(bytes.data() + at);
}

// The files of `folder` whose extension is exactly "texdb", in listing order.
AssetResult<std::vector<fs::path>> list_texdb_files(const fs::path& folder) {
  std::error_code error;
  const std::vector<platform::FolderEntry> entries = platform::list_folder(folder, error);
  if (error) return Err{AssetError(IoError::os(error))};
  std::vector<fs::path> files;
  for (const platform::FolderEntry& entry : entries) {
    // The whole last extension is compared, so a name such as "a.texdb.bak" is skipped.
    if (entry.name.extension() == fs::path(".texdb")) files.push_back(folder / entry.name);
  }
  return files;
}

// Reads one texture database into the map (whose write lock the caller holds).
AssetResult<void> read_texdb_file(const std::shared_ptr<const fs::path>& file, TexdbMap& map) {
  RAVLIN_TRY_ASSIGN(StreamReader reader, StreamReader::open(*file));
  std::array<std::uint8_t, kTexdbHeaderBytes> header{};
  RAVLIN_TRY(reader.read_exact(header));
  const std::uint64_t count = le64(header, kTexdbCountOffset);
  // Room for the records the file can hold; a larger count ends at the file's end.
  map.reserve(map.size() + static_cast<std::size_t>(std::min(count, reader.remaining() / kTexdbRecordBytes)));
  std::array<std::uint8_t, kTexdbRecordBytes> record{};
  for (std::uint64_t i = 0; i < count; ++i) {
    RAVLIN_TRY(reader.read_exact(record));
    // Records of one file share a single path object rather than each holding a copy.
    map.insert_or_assign(le64(record, 0), TexdbRecord{file, le64(record, 8)});
  }
  return ravlin::ok;
}

}  // namespace

AssetResult<void> mount_texdb_cache(const fs::path& game_folder, const Shared<TexdbMap>& map) {
  // The map is emptied first; if a later file fails, records from files read before it stay in the
  // map.
  map->write()->clear();
  RAVLIN_TRY_ASSIGN(const std::vector<fs::path> files, list_texdb_files(game_folder / "base"));
  for (const fs::path& path : files) {
    const auto file = std::make_shared<const fs::path>(path);
    // The write lock is taken per file and released between files.
    const auto records = map->write();
    RAVLIN_TRY(read_texdb_file(file, *records));
  }
  return ravlin::ok;
}

AssetResult<MemoryReader> read_texdb_entry(const Shared<TexdbMap>& map, std::uint64_t key, std::uint32_t stored_size,
                                           std::uint32_t uncompressed_size, bool raw) {
  // The read guard lives until return, so the lock is held across the file read and decompression.
  const auto records = map->read();
  const auto found = records->find(key);
  if (found == records->end()) return Err{AssetError::not_found()};
  RAVLIN_TRY_ASSIGN(StreamReader reader, StreamReader::open(*found->second.file));
  RAVLIN_TRY(reader.seek(found->second.offset));
  if (reader.remaining() < stored_size) return Err{AssetError(IoError::unexpected_eof())};
  RAVLIN_TRY(charge_decoded(stored_size));
  RAVLIN_TRY_ASSIGN(Bytes stored, read_bytes_from_stream(reader, stored_size));
  // Raw reads, and entries whose sizes match, return the stored bytes as they are, charged once.
  if (raw || stored_size == uncompressed_size) return MemoryReader(std::move(stored));
  // A claimed size beyond what Oodle can produce from the stored size is refused before any output
  // buffer is allocated.
  if (uncompressed_size > oodle_decoded_bound(stored_size)) return Err{AssetError::decompression_failed(0)};
  RAVLIN_TRY(charge_decoded(uncompressed_size));
  RAVLIN_TRY_ASSIGN(Bytes decoded, try_zeroed_bytes(uncompressed_size));
  RAVLIN_TRY(decompress_oodle_owned(std::move(stored), decoded));
  return MemoryReader(std::move(decoded));
}

// The keys are distinct: when they outnumber the map it is cheaper to walk the map.
std::uint64_t count_texdb_keys(const TexdbMap& map, std::uint64_t base, std::uint32_t mips) {
  // The keys are base through base + mips, so mips 3 gives four keys.
  const std::uint64_t keys = std::uint64_t{mips} + 1;
  std::uint64_t count = 0;
  if (keys <= map.size()) {
    for (std::uint64_t n = 0; n < keys; ++n) count += map.contains(base + n) ? 1 : 0;
  } else {
    // For keys below base, key - base wraps to a huge value and fails the test: with base 100 and
    // mips 3, keys 100 to 103 count and 99 does not.
    for (const auto& [key, record] : map) count += key - base <= mips ? 1 : 0;
  }
  return count;
}

}  // namespace kestrune
