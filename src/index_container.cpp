/*
 * Reads the entry table of a ".index" container into typed resource entries, and finds and
 * inspects the streamed sound data those entries point at. read_index_container opens the file and
 * passes the stream to read_index_entries, which keeps an IndexReading current so that a failure
 * can say where reading stopped. An entry with stream records becomes one TypedEntry per record,
 * and all of them share one name and type. The sound helpers read a sound resource's header and
 * choose its bank file from the record's first four bytes.
 */
#include "kestrune/index_container.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "platform/file_system.hpp"

namespace kestrune {

namespace {

constexpr std::uint64_t kStreamRecordSize = 24;
constexpr std::uint64_t kSoundRecordSize = 24;
constexpr std::size_t kSoundFormatSize = 42;
// Smallest entry: 4 unused bytes, three empty strings, four u32s, 5 skipped bytes.
constexpr std::uint64_t kMinIndexEntrySize = 4 + 3 * 4 + 4 * 4;

}  // namespace

// The match is exact and case-sensitive. Types in this list take their display name from an
// entry's first name, and every other type uses the second.
bool index_type_uses_first_name(std::string_view type) {
  static constexpr std::array<std::string_view, 7> kFirstNameTypes = {
      "image", "model", "anim", "sample", "skeleton", "baseModel", "jointconversion"};
  return std::find(kFirstNameTypes.begin(), kFirstNameTypes.end(), type) != kFirstNameTypes.end();
}

namespace {

// What the reader of one ".index" container had reached, for its failure.
struct IndexReading {
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  std::optional<std::uint32_t> entry;  // none: the header
  std::uint32_t entry_count = 0;

  // Entries are counted from 1 in the message, so index 0 reads as "entry 1". With no entry set,
  // the failure happened in the header.
  std::string describe() const {
    if (!entry) return "its " + std::to_string(kIndexHeaderSize) + "-byte header, in a file of " + std::to_string(length) + " bytes";
    return "entry " + std::to_string(std::uint64_t{*entry} + 1) + " of the " + std::to_string(entry_count) +
           " its header declares, at byte " + std::to_string(position) + " of " + std::to_string(length);
  }
};

AssetResult<std::vector<TypedEntry>> read_index_entries(const std::shared_ptr<const std::filesystem::path>& path,
                                                        StreamReader& reader, IndexReading& reading);

}  // namespace

// The file named master.index gives an empty list and is never opened. A read failure gets the
// path and the position text from IndexReading, and the length is stored before reading so that
// even a header failure can report it.
AssetResult<std::vector<TypedEntry>> read_index_container(std::shared_ptr<const std::filesystem::path> path) {
  if (path->filename() == "master.index") return std::vector<TypedEntry>{};
  auto opened = StreamReader::open(*path);
  if (!opened) return ravlin::Err{AssetError(opened.error()).in_file(*path)};
  StreamReader reader = std::move(opened).value();
  IndexReading reading;
  reading.length = reader.length();
  auto entries = read_index_entries(path, reader, reading);
  if (!entries) return ravlin::Err{std::move(entries).error().in_file(*path, reading.describe())};
  return entries;
}

namespace {

AssetResult<std::vector<TypedEntry>> read_index_entries(const std::shared_ptr<const std::filesystem::path>& path,
                                                        StreamReader& reader, IndexReading& reading) {
  std::vector<TypedEntry> entries;
  std::array<std::uint8_t, kIndexHeaderSize> header{};
  RAVLIN_TRY(reader.read_exact(header));
  // A zero in the big-endian u32 at byte 4 ends the read with no entries, and the count at 0x24 is
  // never looked at.
  if (load_be<std::uint32_t>(&header[4]) == 0) return entries;
  const std::uint32_t entry_count = load_be<std::uint32_t>(&header[0x24]);
  reading.entry_count = entry_count;

  // The reservation is capped by how many smallest-possible entries the remaining bytes could
  // hold, so a huge declared count cannot force a huge allocation. For example, with 3200 bytes
  // left and a count of 1,000,000, only 100 slots are reserved.
  entries.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(entry_count, reader.remaining() / kMinIndexEntrySize)));
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    // Recorded before any of this entry's reads, so a failure anywhere inside it reports the
    // entry's starting byte.
    reading.entry = i;
    reading.position = reader.position();
    RAVLIN_TRY(reader.skip(4));
    RAVLIN_TRY_ASSIGN(std::string type, read_sized_string_from_stream(reader));
    RAVLIN_TRY_ASSIGN(std::string first_name, read_sized_string_from_stream(reader));
    RAVLIN_TRY_ASSIGN(std::string second_name, read_sized_string_from_stream(reader));
    RAVLIN_TRY_ASSIGN(const std::uint32_t offset, reader.read_u32_be());
    RAVLIN_TRY_ASSIGN(const std::uint32_t uncompressed_size, reader.read_u32_be());
    RAVLIN_TRY_ASSIGN(const std::uint32_t stored_size, reader.read_u32_be());
    RAVLIN_TRY_ASSIGN(const std::uint32_t record_count, reader.read_u32_be());
    // All records are read as one block of record_count × 24 bytes and cut apart below. A failed
    // read here ends the whole container.
    RAVLIN_TRY_ASSIGN(const Bytes records, read_bytes_from_stream(reader, record_count * kStreamRecordSize));
    RAVLIN_TRY(reader.skip(5));
    // An entry with neither records nor stored data is dropped only after all its bytes are
    // consumed, so the next entry starts in the right place.
    if (record_count == 0 && stored_size == 0) continue;

    ResourceEntry entry;
    // One copy of the name and the type, shared by every stream record.
    entry.name = SharedText(index_type_uses_first_name(type) ? std::move(first_name) : std::move(second_name));
    entry.container = path;
    entry.offset = offset;
    entry.stored_size = stored_size;
    entry.uncompressed_size = uncompressed_size;
    // Every index entry is taken as deflate-compressed. A false in_container is what load_material
    // later treats as index-style.
    entry.compression = ResourceCompression::Deflate;
    entry.in_container = false;
    const SharedText shared_type(std::move(type));
    if (record_count == 0) {
      entries.push_back(TypedEntry{std::move(entry), shared_type});
      continue;
    }
    // Each record gets its own copy of the entry. For example, 3 records give 3 entries holding
    // bytes 0–23, 24–47 and 48–71 of the block.
    for (std::uint32_t r = 0; r < record_count; ++r) {
      StreamRecord record{};
      std::copy_n(records.begin() + static_cast<std::ptrdiff_t>(r * kStreamRecordSize), kStreamRecordSize,
                  record.begin());
      TypedEntry typed{entry, shared_type};
      typed.entry.stream_record = record;
      entries.push_back(std::move(typed));
    }
  }
  return entries;
}

}  // namespace

// The record's first four bytes choose a bank file beside the container: a language tag picks that
// language's bank, four zero bytes pick streamed.resources, and any other tag picks
// unknown.streamed.
std::filesystem::path sound_bank_path(const std::filesystem::path& container, const StreamRecord& record) {
  const std::string_view tag(reinterpret_cast<const char*>(record.data()), 4);
  std::string_view bank = "unknown.streamed";
  if (tag == "engl")
    bank = "english.streamed";
  else if (tag == "fren")
    bank = "french.streamed";
  else if (tag == "ital")
    bank = "italian.streamed";
  else if (tag == "span")
    bank = "spanish.streamed";
  else if (tag == std::string_view("\0\0\0\0", 4))
    bank = "streamed.resources";
  return container.parent_path() / bank;
}

// The record count is the big-endian u32 at byte 4 of the entry read in header mode. An entry with
// no stream record is reported as not found.
AssetResult<SoundHeader> read_sound_header(const ResourceEntry& entry) {
  RAVLIN_TRY_ASSIGN(MemoryReader reader, read_resource_entry(entry, true));
  reader.set_position(4);
  RAVLIN_TRY_ASSIGN(const std::uint32_t record_count, reader.read_u32_be());
  if (!entry.stream_record) return ravlin::Err{AssetError::not_found()};
  // The header is as long as its records make it: a first read may stop
  // short of the format record (deflate header reads give 2 KiB).
  const std::uint64_t header_size = 8 + record_count * kSoundRecordSize + kSoundFormatSize;
  // For example, 3 records need 8 + 72 + 42 = 122 bytes. Only when the first read is shorter than
  // that is the header read again at that length, resuming at byte 8 just past the count.
  if (header_size > reader.size()) {
    RAVLIN_TRY_ASSIGN(reader, read_resource_header(entry, header_size));
    reader.set_position(8);
  }
  RAVLIN_TRY(reader.seek_relative(static_cast<std::int64_t>(record_count * kSoundRecordSize)));
  std::array<std::uint8_t, kSoundFormatSize> format{};
  RAVLIN_TRY(reader.read_exact(format));

  SoundHeader header;
  header.record_count = record_count;
  // The format block mixes byte orders: the stream size is big-endian, while channels and sample
  // rate are little-endian.
  header.info.stream_size = load_be<std::uint32_t>(&format[16]);
  header.info.channels = load_le<std::uint16_t>(&format[22]);
  header.info.sample_rate = load_le<std::uint32_t>(&format[24]);
  return header;
}

SoundExamination examine_sound(const SoundHeader& header, bool bank_exists) {
  SoundExamination sound;
  sound.info = header.info;
  // A sound counts as loaded only when it has at least one record and its bank file exists.
  sound.status = header.record_count == 0 || !bank_exists ? AssetStatus::Placeholder : AssetStatus::Loaded;
  return sound;
}

// An entry with no stream record gives an empty path. An entry with no container gives a bank name
// with no folder.
std::filesystem::path sound_bank_path(const ResourceEntry& entry) {
  return entry.stream_record
             ? sound_bank_path(entry.container ? *entry.container : std::filesystem::path(), *entry.stream_record)
             : std::filesystem::path();
}

AssetResult<SoundExamination> examine_sound_entry(const ResourceEntry& entry) {
  RAVLIN_TRY_ASSIGN(const SoundHeader header, read_sound_header(entry));
  return examine_sound(header, platform::file_exists(sound_bank_path(entry)));
}

}  // namespace kestrune
