#pragma once
// Writers of the two container formats and of a game folder that holds them.
//
// ".resources" (all little-endian): a 120-byte header, 144-byte entry
// records, a string table (count, offsets, NUL-terminated strings), a block
// of 32-bit values, the 64-bit identifiers, then the entries' data.
// ".index" (big-endian numbers, u32-LE-length strings): a 40-byte header and
// variable-length entries; the data lies in the sibling ".resources" file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/catalog/data_file.hpp"

namespace testkit::catalog {

// Header fields of a ".resources" container, for tests that alter them.
inline constexpr std::size_t kResourcesEntryCountAt = 0x28;
inline constexpr std::size_t kResourcesStringTableOffsetAt = 0x48;
inline constexpr std::size_t kResourcesEntryTableOffsetAt = 0x58;
inline constexpr std::size_t kResourcesHeaderSize = 120;
inline constexpr std::size_t kResourcesRecordSize = 144;
// Record fields, from the record's start.
inline constexpr std::size_t kRecordIdentifierBaseAt = 0x20;
inline constexpr std::size_t kRecordCompressionAt = 0x70;

struct ResourcesEntryDescription {
  std::string type;
  std::string name;
  ByteVec stored;  // the bytes as the container stores them
  std::uint64_t uncompressed_size = 0;
  std::uint16_t compression = 0;
  std::uint64_t revision = 0;
  std::uint64_t resource_hash = 0;
  std::uint32_t version = 0;

  // Stored as they are (equal sizes).
  static ResourcesEntryDescription plain(std::string type, std::string name, ByteVec data);
  // Raw deflate (code 1).
  static ResourcesEntryDescription deflated(std::string type, std::string name, const ByteVec& data);
};

struct ResourcesContainer {
  ByteVec magic = bytes_of("IDCL");  // the reader never checks it
  std::vector<ResourcesEntryDescription> entries;
  std::uint32_t skipped_values = 3;  // 32-bit values in the block before the identifiers

  // Each entry gets two identifiers of its own (type, name) at base 2k.
  ByteVec build() const;
  void write(const std::filesystem::path& path) const { write_file(path, build()); }
};

// A 24-byte stream record: the bank name (NUL-padded to 16 bytes), then the
// big-endian offset and size of the stream in the bank.
std::array<std::uint8_t, 24> stream_record(std::string_view bank, std::uint32_t offset = 0, std::uint32_t size = 0);

struct IndexEntryDescription {
  std::string type;
  std::string first_name;
  std::string second_name;
  ByteVec stored;  // the bytes in the sibling ".resources" file
  std::uint32_t uncompressed_size = 0;
  std::vector<std::array<std::uint8_t, 24>> stream_records;

  // Equal sizes: read as stored.
  static IndexEntryDescription plain(std::string type, std::string name, ByteVec data);
  // Raw deflate, as the index-style games store their data.
  static IndexEntryDescription deflated(std::string type, std::string name, const ByteVec& data);
};

struct IndexContainer {
  std::uint32_t has_assets = 1;  // the u32 at offset 4; zero: the container holds nothing
  std::vector<IndexEntryDescription> entries;

  // Writes `index_path` and its sibling ".resources" data file.
  void write(const std::filesystem::path& index_path) const;
};

// A game folder of one style: <root>/base with the file that marks the style
// (an empty base/chunk0.index, or an empty base/gameresources.resources).
class GameFolder {
 public:
  enum class Style { Index, Resources };
  GameFolder(std::filesystem::path root, Style style);
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path base() const { return root_ / "base"; }

 private:
  std::filesystem::path root_;
};

}  // namespace testkit::catalog
