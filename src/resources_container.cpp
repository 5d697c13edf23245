#include "kestrune/resources_container.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kestrune {

namespace {

struct Record {
  std::uint64_t type_index = 0;
  std::uint64_t name_index = 0;
  std::uint64_t identifier_base = 0;
  std::uint64_t offset = 0;
  std::uint64_t stored_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t revision = 0;
  std::uint64_t resource_hash = 0;
  std::uint32_t version = 0;
  ResourceCompression compression = ResourceCompression::Stored;
};

template <class T, std::size_t N>
T field(const std::array<std::uint8_t, N>& bytes, std::size_t at) {
  return load_le<T>(bytes.data() + at);
}

AssetError invalid_data() { return AssetError(IoError::invalid_data()); }

// Fails unless `count` items of `item_size` bytes fit in what remains of the file.
IoResult<void> check_fits(const StreamReader& reader, std::uint64_t count, std::uint64_t item_size) {
  if (count > reader.remaining() / item_size) return ravlin::Err{IoError::unexpected_eof()};
  return ravlin::ok;
}

// The place of strings[identifiers[base + index]], or none when any step is out of range.
std::optional<std::size_t> lookup(const std::vector<std::string>& strings, const std::vector<std::uint64_t>& identifiers,
                                  std::uint64_t base, std::uint64_t index) {
  if (index > std::numeric_limits<std::uint64_t>::max() - base) return std::nullopt;
  const std::uint64_t slot = base + index;
  if (slot >= identifiers.size()) return std::nullopt;
  const std::uint64_t string = identifiers[static_cast<std::size_t>(slot)];
  if (string >= strings.size()) return std::nullopt;
  return static_cast<std::size_t>(string);
}

}  // namespace

AssetResult<std::vector<TypedEntry>> read_resources_container(std::shared_ptr<const std::filesystem::path> path) {
  RAVLIN_TRY_ASSIGN(StreamReader reader, StreamReader::open(*path));
  return read_resources_container(std::move(path), reader);
}

AssetResult<std::vector<TypedEntry>> read_resources_container(std::shared_ptr<const std::filesystem::path> path,
                                                              StreamReader& reader) {
  std::array<std::uint8_t, kResourcesHeaderSize> header{};
  RAVLIN_TRY(reader.read_exact(header));
  const auto entry_count = field<std::uint32_t>(header, 0x28);
  const auto skipped_count = field<std::uint32_t>(header, 0x30);
  const auto identifier_count = field<std::uint32_t>(header, 0x34);
  const auto string_table_offset = field<std::uint64_t>(header, 0x48);
  const auto entry_table_offset = field<std::uint64_t>(header, 0x58);
  const auto skipped_offset = field<std::uint64_t>(header, 0x68);
  if (entry_table_offset != reader.position()) return ravlin::Err{AssetError::unsupported()};

  RAVLIN_TRY(check_fits(reader, entry_count, kResourcesRecordSize));
  std::vector<Record> records;
  records.reserve(entry_count);
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    std::array<std::uint8_t, kResourcesRecordSize> raw{};
    RAVLIN_TRY(reader.read_exact(raw));
    const auto compression = resource_compression_from_code(field<std::uint16_t>(raw, 0x70));
    if (!compression) return ravlin::Err{AssetError::unsupported()};
    records.push_back(Record{field<std::uint64_t>(raw, 0x00), field<std::uint64_t>(raw, 0x08),
                             field<std::uint64_t>(raw, 0x20), field<std::uint64_t>(raw, 0x38),
                             field<std::uint64_t>(raw, 0x40), field<std::uint64_t>(raw, 0x48),
                             field<std::uint64_t>(raw, 0x58), field<std::uint64_t>(raw, 0x60),
                             field<std::uint32_t>(raw, 0x68), *compression});
  }
  if (string_table_offset != reader.position()) return ravlin::Err{AssetError::unsupported()};

  // String table: a count, that many offsets (passed over), then the strings in file order.
  RAVLIN_TRY_ASSIGN(const std::uint64_t string_count, reader.read_u64());
  RAVLIN_TRY(check_fits(reader, string_count, 8));
  RAVLIN_TRY(reader.skip(string_count * 8));
  RAVLIN_TRY(check_fits(reader, string_count, 1));  // every string holds at least its NUL
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(string_count));
  for (std::uint64_t i = 0; i < string_count; ++i) {
    RAVLIN_TRY_ASSIGN(std::string text, read_cstring(reader));
    texts.push_back(std::move(text));
  }

  // Identifiers follow the skipped block of 32-bit values.
  const std::uint64_t skipped_bytes = std::uint64_t{skipped_count} * 4;
  if (skipped_offset > std::numeric_limits<std::uint64_t>::max() - skipped_bytes) {
    return ravlin::Err{AssetError(IoError::invalid_seek())};
  }
  RAVLIN_TRY(reader.seek(skipped_offset + skipped_bytes));
  RAVLIN_TRY(check_fits(reader, identifier_count, 8));
  std::vector<std::uint64_t> identifiers;
  identifiers.reserve(identifier_count);
  for (std::uint32_t i = 0; i < identifier_count; ++i) {
    RAVLIN_TRY_ASSIGN(const std::uint64_t identifier, reader.read_u64());
    identifiers.push_back(identifier);
  }

  // Each record's type and name strings, checked (every record's, kept or
  // not). The strings that name a kept entry go into one table, shared by
  // every entry that names them; a type is made once per distinct text (a
  // file may give every record a string of its own for the same type).
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<std::pair<std::size_t, std::size_t>> refs(records.size());  // (type, name)
  std::vector<std::size_t> name_slot(texts.size(), kNone);
  std::vector<SharedText> type_text(texts.size());
  std::unordered_map<std::string_view, SharedText> types;
  std::size_t name_count = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    const auto type = lookup(texts, identifiers, record.identifier_base, record.type_index);
    const auto name = lookup(texts, identifiers, record.identifier_base, record.name_index);
    if (!type || !name) return ravlin::Err{invalid_data()};
    refs[i] = {*type, *name};
    if (record.stored_size == 0) continue;
    if (name_slot[*name] == kNone) name_slot[*name] = name_count++;
    if (type_text[*type].empty() && !texts[*type].empty()) {
      const auto [known, fresh] = types.try_emplace(texts[*type]);
      if (fresh) known->second = SharedText(texts[*type]);
      type_text[*type] = known->second;
    }
  }
  types.clear();  // its keys view the texts about to move
  std::vector<std::string> name_texts(name_count);
  for (std::size_t string = 0; string < texts.size(); ++string) {
    if (name_slot[string] != kNone) name_texts[name_slot[string]] = std::move(texts[string]);
  }
  const SharedTextTable names(std::move(name_texts));

  std::vector<TypedEntry> entries;
  entries.reserve(name_count == 0 ? 0 : records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& record = records[i];
    if (record.stored_size == 0) continue;
    ResourceEntry entry;
    entry.name = names.at(name_slot[refs[i].second]);
    entry.container = path;
    entry.offset = record.offset;
    entry.stored_size = record.stored_size;
    entry.uncompressed_size = record.uncompressed_size;
    entry.revision = record.revision;
    entry.resource_hash = record.resource_hash;
    entry.version = record.version;
    entry.compression = record.compression;
    entry.in_container = true;
    entries.push_back(TypedEntry{std::move(entry), type_text[refs[i].first]});
  }
  return entries;
}

}  // namespace kestrune
