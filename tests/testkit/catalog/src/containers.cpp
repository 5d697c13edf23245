/*
 * Assembles whole container files from entry descriptions. ResourcesContainer::build makes one
 * little-endian file: header, fixed-size records, a string table, zeroed skipped values, an
 * identifier list, then each entry's stored bytes. IndexContainer::write makes a big-endian index
 * file plus a sibling ".resources" data file, whose offsets come from DataFileBuilder. The entry
 * factories store either the raw bytes or a raw deflate stream, together with the uncompressed
 * size. GameFolder creates its base directory and writes an empty container of the chosen style
 * there.
 */
#include "testkit/catalog/containers.hpp"

#include <cstring>
#include <stdexcept>

#include "testkit/catalog/asset_headers.hpp"

namespace testkit::catalog {

namespace {

// Overwrites 8 existing bytes little-endian; the caller must ensure that at + 8 <= out.size().
void patch_u64le(ByteVec& out, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// Grows by 8 zero bytes, then patches the new tail.
void put_u64le(ByteVec& out, std::uint64_t v) {
  out.resize(out.size() + 8);
  patch_u64le(out, out.size() - 8, v);
}

}  // namespace

// Stored bytes are the data itself, so stored and uncompressed sizes match; compression is not set
// here.
ResourcesEntryDescription ResourcesEntryDescription::plain(std::string type, std::string name, ByteVec data) {
  ResourcesEntryDescription entry_description;
  entry_description.type = std::move(type);
  entry_description.name = std::move(name);
  entry_description.uncompressed_size = data.size();
  entry_description.stored = std::move(data);
  return entry_description;
}

// Stores the deflate_raw output, takes the size from the input and marks compression 1.
ResourcesEntryDescription ResourcesEntryDescription::deflated(std::string type, std::string name, const ByteVec& data) {
  ResourcesEntryDescription entry_description;
  entry_description.type = std::move(type);
  entry_description.name = std::move(name);
  entry_description.stored = deflate_raw(data);
  entry_description.uncompressed_size = data.size();
  entry_description.compression = 1;
  return entry_description;
}

// Sections are appended in file order, and each record is patched only once everything before its
// payload exists, so the data offsets are the real positions in the file.
ByteVec ResourcesContainer::build() const {
  // Strings: every type and name, in entry order; identifiers 2k and 2k+1 name them.
  std::vector<std::string> strings;
  for (const auto& e : entries) {
    strings.push_back(e.type);
    strings.push_back(e.name);
  }
  ByteVec out(kResourcesHeaderSize, 0);
  // Copies at most 40 bytes of magic; the rest of the header stays zero until the counts are
  // patched in at the end.
  std::memcpy(out.data(), magic.data(), std::min<std::size_t>(magic.size(), 40));
  const std::size_t records_at = out.size();
  // Records start zeroed and are filled in by the loop below.
  out.resize(records_at + entries.size() * kResourcesRecordSize, 0);
  const std::size_t string_table = out.size();
  // A count, then one u64 offset per string relative to the first character, then the
  // NUL-terminated strings; for "img" and "x" the offsets are 0 and 4.
  put_u64le(out, strings.size());
  std::uint64_t string_offset = 0;
  for (const auto& s : strings) {
    put_u64le(out, string_offset);
    string_offset += s.size() + 1;
  }
  for (const auto& s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
  }
  const std::size_t skipped_at = out.size();
  // `skipped_values` 4-byte zeros, then one u64 identifier per string, from 0 to the string count
  // minus one.
  put_zeros(out, 4 * std::size_t{skipped_values});
  for (std::size_t i = 0; i < strings.size(); ++i) put_u64le(out, i);

  for (std::size_t k = 0; k < entries.size(); ++k) {
    const auto& e = entries[k];
    const std::size_t r = records_at + k * kResourcesRecordSize;
    // Every record stores the same indices 0 and 1; only the base at kRecordIdentifierBaseAt
    // differs, for example 4 for the third entry.
    patch_u64le(out, r + 0x00, 0);  // type index
    patch_u64le(out, r + 0x08, 1);  // name index
    patch_u64le(out, r + kRecordIdentifierBaseAt, 2 * k);
    // The current end, so payloads follow in entry order with no gaps.
    patch_u64le(out, r + 0x38, out.size());
    patch_u64le(out, r + 0x40, e.stored.size());
    patch_u64le(out, r + 0x48, e.uncompressed_size);
    patch_u64le(out, r + 0x58, e.revision);
    patch_u64le(out, r + 0x60, e.resource_hash);
    // Version as 4 little-endian bytes; compression as 2 little-endian bytes.
    for (int i = 0; i < 4; ++i) out[r + 0x68 + i] = static_cast<std::uint8_t>(e.version >> (8 * i));
    out[r + kRecordCompressionAt] = static_cast<std::uint8_t>(e.compression);
    out[r + kRecordCompressionAt + 1] = static_cast<std::uint8_t>(e.compression >> 8);
    out.insert(out.end(), e.stored.begin(), e.stored.end());
  }

  // Counts go in last, as little-endian u32 values: entries, skipped values at 0x30, strings at
  // 0x34. The three section offsets are then written as u64.
  for (int i = 0; i < 4; ++i) out[kResourcesEntryCountAt + i] = static_cast<std::uint8_t>(entries.size() >> (8 * i));
  for (int i = 0; i < 4; ++i) out[0x30 + i] = static_cast<std::uint8_t>(skipped_values >> (8 * i));
  for (int i = 0; i < 4; ++i) out[0x34 + i] = static_cast<std::uint8_t>(strings.size() >> (8 * i));
  patch_u64le(out, kResourcesStringTableOffsetAt, string_table);
  patch_u64le(out, kResourcesEntryTableOffsetAt, records_at);
  patch_u64le(out, 0x68, skipped_at);
  return out;
}

// The bank name is cut to 16 bytes and zero-padded by record{}, then offset and size go big-endian
// at 16 and 20; offset 0x1234 becomes 00 00 12 34.
std::array<std::uint8_t, 24> stream_record(std::string_view bank, std::uint32_t offset, std::uint32_t size) {
  std::array<std::uint8_t, 24> record{};
  std::memcpy(record.data(), bank.data(), std::min<std::size_t>(bank.size(), 16));
  for (int i = 0; i < 4; ++i) {
    record[16 + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
    record[20 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  }
  return record;
}

IndexEntryDescription IndexEntryDescription::plain(std::string type, std::string name, ByteVec data) {
  IndexEntryDescription entry_description;
  entry_description.type = std::move(type);
  // Copied before the move on the next line, so both names hold the same text.
  entry_description.first_name = name;
  entry_description.second_name = std::move(name);
  entry_description.uncompressed_size = static_cast<std::uint32_t>(data.size());
  entry_description.stored = std::move(data);
  return entry_description;
}

IndexEntryDescription IndexEntryDescription::deflated(std::string type, std::string name, const ByteVec& data) {
  // Goes through plain with empty data so the names are set the same way, then replaces the stored
  // bytes.
  IndexEntryDescription entry_description = plain(std::move(type), std::move(name), {});
  entry_description.stored = deflate_raw(data);
  entry_description.uncompressed_size = static_cast<std::uint32_t>(data.size());
  return entry_description;
}

// The header is 40 bytes, with has_assets big-endian at 4 and the entry count big-endian at 0x24.
// Each entry is then a zero u32, three sized strings (their lengths little-endian), four
// big-endian u32 values, the stream records and 5 zero bytes.
void IndexContainer::write(const std::filesystem::path& index_path) const {
  ByteVec index(40, 0);
  index[4] = static_cast<std::uint8_t>(has_assets >> 24);
  index[5] = static_cast<std::uint8_t>(has_assets >> 16);
  index[6] = static_cast<std::uint8_t>(has_assets >> 8);
  index[7] = static_cast<std::uint8_t>(has_assets);
  for (int i = 0; i < 4; ++i) index[0x24 + i] = static_cast<std::uint8_t>(entries.size() >> (24 - 8 * i));
  DataFileBuilder data;
  for (const auto& e : entries) {
    // Padding 1 puts one filler byte before every payload, so the first offset is 1 and the second
    // is 1 + size1 + 1.
    const std::uint64_t offset = data.add(e.stored, 1);
    put_u32be(index, 0);
    put_sized_string(index, e.type);
    put_sized_string(index, e.first_name);
    put_sized_string(index, e.second_name);
    put_u32be(index, static_cast<std::uint32_t>(offset));
    put_u32be(index, e.uncompressed_size);
    put_u32be(index, static_cast<std::uint32_t>(e.stored.size()));
    put_u32be(index, static_cast<std::uint32_t>(e.stream_records.size()));
    for (const auto& record : e.stream_records) index.insert(index.end(), record.begin(), record.end());
    put_zeros(index, 5);
  }
  write_file(index_path, index);
  // Copied because replace_extension changes its path in place; "chunk0.index" becomes
  // "chunk0.resources".
  std::filesystem::path data_path = index_path;
  data.write(data_path.replace_extension("resources"));
}

// Creates the directories of base(), then writes an empty container there: an index file or a
// resources file, depending on the style.
GameFolder::GameFolder(std::filesystem::path root, Style style) : root_(std::move(root)) {
  std::filesystem::create_directories(base());
  if (style == Style::Index) {
    IndexContainer{}.write(base() / "chunk0.index");
  } else {
    ResourcesContainer{}.write(base() / "gameresources.resources");
  }
}

}  // namespace testkit::catalog
