#include "kestrune/resources_container.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "asset_failures.hpp"
#include "kestrune/uninitialised_vector.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/utf8.hpp"

namespace kestrune {

namespace {

// What an entry record says of its type and name strings, kept until the
// strings are read; the entry itself is made as its record is read.
struct RecordNames {
  std::uint64_t type_index = 0;
  std::uint64_t name_index = 0;
  std::uint64_t identifier_base = 0;
  std::uint32_t name_slot = 0;  // the kept entry's name in the names table
  bool kept = false;            // the record has stored bytes, so an entry
};

template <class T, std::size_t N>
T field(const std::array<std::uint8_t, N>& bytes, std::size_t at) {
  return load_le<T>(bytes.data() + at);
}

using detail::invalid_data;

// Fails unless `count` items of `item_size` bytes fit in what remains of the file.
IoResult<void> check_fits(const StreamReader& reader, std::uint64_t count, std::uint64_t item_size) {
  if (count > reader.remaining() / item_size) return ravlin::Err{IoError::unexpected_eof()};
  return ravlin::ok;
}

// Bytes of string data read at a time while the strings are looked for,
// and at most in one read toward where they are expected to end.
constexpr std::uint64_t kStringChunk = std::uint64_t{4} << 20;
constexpr std::uint64_t kStringReadMost = std::uint64_t{64} << 20;

// The first `count` NUL-terminated strings from the reader's position, in
// one block: their characters with their NULs, and where each one starts
// (the last value is where the next string would start). The end of the file
// before the last NUL gives UnexpectedEof; a string that is not UTF-8 gives
// InvalidData (when it lies before that end: strings are read in order).
struct StringBlock {
  UninitialisedVector<char> text;
  std::vector<std::size_t> starts{0};

  std::string_view at(std::size_t i) const { return std::string_view(text.data() + starts[i], starts[i + 1] - starts[i] - 1); }
};

bool all_ascii(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080u) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Whether the strings [0, count) of the block are UTF-8, checked in parts on
// the pool. (A NUL never lies inside a UTF-8 sequence, so each part is
// checked as one text.)
bool strings_are_utf8(const StringBlock& block, std::size_t count) {
  constexpr std::size_t kPart = 8192;
  std::atomic<bool> valid{true};
  ravlin::threads::parallel_for_ranges(0, count, kPart, [&](std::size_t begin, std::size_t end) {
    const std::string_view part(block.text.data() + block.starts[begin], block.starts[end] - block.starts[begin]);
    if (!all_ascii(part) && !ravlin::utils::is_valid_utf8(part)) valid = false;
  });
  return valid;
}

// `expected_end` is where the strings probably end (the next table's offset):
// the first read goes that far when it is ahead and not too far away.
IoResult<StringBlock> read_strings(StreamReader& reader, std::uint64_t count, std::uint64_t expected_end) {
  StringBlock block;
  if (!ravlin::utils::try_allocate([&] { block.starts.reserve(static_cast<std::size_t>(count) + 1); })) {
    return ravlin::Err{IoError::out_of_memory()};
  }
  std::size_t scanned = 0;
  while (block.starts.size() <= count) {
    // Up to the expected end in one read while it lies ahead; then on in chunks.
    const std::uint64_t ahead = expected_end > reader.position() ? expected_end - reader.position() : 0;
    const std::uint64_t wanted = ahead != 0 ? std::min(ahead, kStringReadMost) : kStringChunk;
    const std::uint64_t chunk = std::min(reader.remaining(), wanted);
    if (chunk == 0) {
      // The file ends inside the strings: a string before that end that is
      // not UTF-8 fails first, as reading them one by one would.
      if (!strings_are_utf8(block, block.starts.size() - 1)) return ravlin::Err{IoError::invalid_data()};
      return ravlin::Err{IoError::unexpected_eof()};
    }
    const std::size_t before = block.text.size();
    if (!ravlin::utils::try_allocate([&] { block.text.resize(before + static_cast<std::size_t>(chunk)); })) {
      return ravlin::Err{IoError::out_of_memory()};
    }
    RAVLIN_TRY(reader.read_exact(std::span(reinterpret_cast<std::uint8_t*>(block.text.data()) + before,
                                           static_cast<std::size_t>(chunk))));
    const char* text = block.text.data();
    while (block.starts.size() <= count) {
      const void* nul = std::memchr(text + scanned, 0, block.text.size() - scanned);
      if (nul == nullptr) {
        scanned = block.text.size();
        break;
      }
      scanned = static_cast<std::size_t>(static_cast<const char*>(nul) - text) + 1;
      block.starts.push_back(scanned);
    }
  }
  block.text.resize(block.starts.back());  // what follows the last string is not part of them
  if (!strings_are_utf8(block, static_cast<std::size_t>(count))) return ravlin::Err{IoError::invalid_data()};
  return block;
}

// The place of strings[identifiers[base + index]], or none when any step is out of range.
std::optional<std::size_t> lookup(std::size_t string_count, const std::vector<std::uint64_t>& identifiers,
                                  std::uint64_t base, std::uint64_t index) {
  if (index > std::numeric_limits<std::uint64_t>::max() - base) return std::nullopt;
  const std::uint64_t slot = base + index;
  if (slot >= identifiers.size()) return std::nullopt;
  const std::uint64_t string = identifiers[static_cast<std::size_t>(slot)];
  if (string >= string_count) return std::nullopt;
  return static_cast<std::size_t>(string);
}

// Runs part(begin, end) over [0, count) in parts on the pool.
void for_parts(std::size_t count, const std::function<void(std::size_t, std::size_t)>& part) {
  ravlin::threads::parallel_for_ranges(0, count, 4096, part);
}

}  // namespace

namespace {

// What the reader of one ".resources" container had reached, for its failure.
// While the entry records are read, the part is named from the record's
// number only when a failure is described (not per record).
struct ResourcesReading {
  std::string part = "its " + std::to_string(kResourcesHeaderSize) + "-byte header";
  std::uint64_t position = 0;
  std::uint64_t record = 0;  // the entry record being read (from 1), or 0 for `part`
  std::uint64_t records = 0;

  std::string describe(std::uint64_t length) const {
    const std::string what =
        record == 0 ? part : "entry record " + std::to_string(record) + " of " + std::to_string(records);
    return what + ", at byte " + std::to_string(position) + " of " + std::to_string(length);
  }
};

AssetResult<std::vector<TypedEntry>> read_resources_body(std::shared_ptr<const std::filesystem::path> path,
                                                         StreamReader& reader, ResourcesReading& reading);

}  // namespace

AssetResult<std::vector<TypedEntry>> read_resources_container(std::shared_ptr<const std::filesystem::path> path) {
  auto opened = StreamReader::open(*path);
  if (!opened) return ravlin::Err{AssetError(opened.error()).in_file(*path)};
  StreamReader reader = std::move(opened).value();
  return read_resources_container(std::move(path), reader);
}

AssetResult<std::vector<TypedEntry>> read_resources_container(std::shared_ptr<const std::filesystem::path> path,
                                                              StreamReader& reader) {
  ResourcesReading reading;
  reading.position = reader.position();
  const std::filesystem::path file = *path;
  auto entries = read_resources_body(std::move(path), reader, reading);
  if (!entries) return ravlin::Err{std::move(entries).error().in_file(file, reading.describe(reader.length()))};
  return entries;
}

namespace {

AssetResult<std::vector<TypedEntry>> read_resources_body(std::shared_ptr<const std::filesystem::path> path,
                                                         StreamReader& reader, ResourcesReading& reading) {
  std::array<std::uint8_t, kResourcesHeaderSize> header{};
  RAVLIN_TRY(reader.read_exact(header));
  const auto entry_count = field<std::uint32_t>(header, 0x28);
  const auto skipped_count = field<std::uint32_t>(header, 0x30);
  const auto identifier_count = field<std::uint32_t>(header, 0x34);
  const auto string_table_offset = field<std::uint64_t>(header, 0x48);
  const auto entry_table_offset = field<std::uint64_t>(header, 0x58);
  const auto skipped_offset = field<std::uint64_t>(header, 0x68);
  if (entry_table_offset != reader.position()) {
    return ravlin::Err{AssetError::unsupported("the entry table offset is " + std::to_string(entry_table_offset) +
                                          ", not " + std::to_string(reader.position()) + " (right after the header)")};
  }

  reading.part = "the table of " + std::to_string(entry_count) + " entry records its header declares";
  RAVLIN_TRY(check_fits(reader, entry_count, kResourcesRecordSize));
  std::vector<RecordNames> records;
  records.reserve(entry_count);
  std::vector<TypedEntry> entries;
  entries.reserve(entry_count);
  reading.records = entry_count;
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    reading.record = std::uint64_t{i} + 1;
    reading.position = reader.position();
    std::array<std::uint8_t, kResourcesRecordSize> raw{};
    RAVLIN_TRY(reader.read_exact(raw));
    const auto code = field<std::uint16_t>(raw, 0x70);
    const auto compression = resource_compression_from_code(code);
    if (!compression) return ravlin::Err{AssetError::unsupported("unknown compression code " + std::to_string(code))};
    const auto stored_size = field<std::uint64_t>(raw, 0x40);
    records.push_back(RecordNames{field<std::uint64_t>(raw, 0x00), field<std::uint64_t>(raw, 0x08),
                                  field<std::uint64_t>(raw, 0x20), 0, stored_size != 0});
    if (stored_size == 0) continue;
    ResourceEntry& entry = entries.emplace_back().entry;
    entry.container = path;
    entry.offset = field<std::uint64_t>(raw, 0x38);
    entry.stored_size = stored_size;
    entry.uncompressed_size = field<std::uint64_t>(raw, 0x48);
    entry.revision = field<std::uint64_t>(raw, 0x58);
    entry.resource_hash = field<std::uint64_t>(raw, 0x60);
    entry.version = field<std::uint32_t>(raw, 0x68);
    entry.compression = *compression;
    entry.in_container = true;
  }
  reading.record = 0;
  reading.position = reader.position();
  reading.part = "the string table";
  if (string_table_offset != reader.position()) {
    return ravlin::Err{AssetError::unsupported("the string table offset is " + std::to_string(string_table_offset) +
                                          ", not " + std::to_string(reader.position()) + " (right after the entry records)")};
  }

  // String table: a count, that many offsets (passed over), then the strings in file order.
  RAVLIN_TRY_ASSIGN(const std::uint64_t string_count, reader.read_u64());
  RAVLIN_TRY(check_fits(reader, string_count, 8));
  RAVLIN_TRY(reader.skip(string_count * 8));
  RAVLIN_TRY(check_fits(reader, string_count, 1));  // every string holds at least its NUL
  RAVLIN_TRY_ASSIGN(StringBlock strings, read_strings(reader, string_count, skipped_offset));
  const auto texts = static_cast<std::size_t>(string_count);

  // Identifiers follow the skipped block of 32-bit values.
  reading.position = reader.position();
  reading.part = "the " + std::to_string(identifier_count) + " identifiers its header declares";
  const std::uint64_t skipped_bytes = std::uint64_t{skipped_count} * 4;
  if (skipped_offset > std::numeric_limits<std::uint64_t>::max() - skipped_bytes) {
    return ravlin::Err{AssetError(IoError::invalid_seek())};
  }
  RAVLIN_TRY(reader.seek(skipped_offset + skipped_bytes));
  RAVLIN_TRY(check_fits(reader, identifier_count, 8));
  std::vector<std::uint64_t> identifiers(identifier_count);
  RAVLIN_TRY(reader.read_exact(std::span(reinterpret_cast<std::uint8_t*>(identifiers.data()), identifiers.size() * 8)));
  if constexpr (std::endian::native != std::endian::little) {
    for (std::uint64_t& identifier : identifiers) {
      identifier = load_le<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(&identifier));
    }
  }

  // Each record's type and name strings, checked (every record's, kept or
  // not). The strings that name a kept entry go into one table, shared by
  // every entry that names them; a type is made once per distinct text (a
  // file may give every record a string of its own for the same type).
  // Records, and so kept names and distinct types, number below 2^32.
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> name_slot(texts, kNone);
  std::vector<std::uint32_t> type_made(texts, kNone);
  std::vector<SharedText> types{SharedText()};  // [0]: the empty type
  std::unordered_map<std::string_view, std::uint32_t> type_of_text;
  std::vector<std::string_view> name_texts;
  reading.part = "the names of the entry records";
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    RecordNames& record = records[i];
    const auto type = lookup(texts, identifiers, record.identifier_base, record.type_index);
    const auto name = lookup(texts, identifiers, record.identifier_base, record.name_index);
    if (!type || !name) {
      return ravlin::Err{AssetError(invalid_data())
                             .in_file(*path, "entry record " + std::to_string(i + 1) +
                                                 " names a string or identifier past the tables")};
    }
    if (!record.kept) continue;
    if (name_slot[*name] == kNone) {
      name_slot[*name] = static_cast<std::uint32_t>(name_texts.size());
      name_texts.push_back(strings.at(*name));
    }
    if (type_made[*type] == kNone) {
      const std::string_view text = strings.at(*type);
      type_made[*type] = 0;
      if (!text.empty()) {
        const auto [known, fresh] = type_of_text.try_emplace(text, static_cast<std::uint32_t>(types.size()));
        if (fresh) types.emplace_back(text);
        type_made[*type] = known->second;
      }
    }
    entries[kept++].type = types[type_made[*type]];
    record.name_slot = name_slot[*name];
  }
  // The names stay where they were read (each is followed by its NUL there)
  // when they make up most of the string data; otherwise only they are
  // kept, copied together.
  std::size_t name_bytes = 0;
  for (const std::string_view text : name_texts) name_bytes += text.size() + 1;
  const SharedTextTable names = 2 * name_bytes >= strings.text.capacity()
                                    ? SharedTextTable(std::move(strings.text), name_texts, for_parts)
                                    : SharedTextTable(name_texts, for_parts);

  kept = 0;
  for (const RecordNames& record : records) {
    if (record.kept) entries[kept++].entry.name = names.at(record.name_slot);
  }
  return entries;
}

}  // namespace

}  // namespace kestrune
