#pragma once
// ".index" containers of the index-style games: a 40-byte header and
// variable-length entries with big-endian numbers and u32-LE-length strings;
// the data lies in the sibling ".resources" file. Sounds stream from bank
// files beside the container.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "kestrune/asset_records.hpp"
#include "kestrune/resource_file.hpp"

namespace kestrune {

inline constexpr std::uint64_t kIndexHeaderSize = 40;

// Whether an entry of this type is named by its first name (else its second).
bool index_type_uses_first_name(std::string_view type);

// The container's entries with their type strings, in file order: one per
// stream record, or one without a record when there is none. "master.index"
// and a container whose u32 at offset 4 is zero give nothing.
AssetResult<std::vector<TypedEntry>> read_index_container(std::shared_ptr<const std::filesystem::path> path);

// The bank file a stream record's tag selects, in the container's folder.
std::filesystem::path sound_bank_path(const std::filesystem::path& container, const StreamRecord& record);

struct SoundExamination {
  SoundInfo info;
  AssetStatus status = AssetStatus::Loaded;  // Placeholder without records or without its bank file
};

// What a "sample" entry's stored bytes say: every stream record of one
// entry reads the same header, so a load reads it once per entry.
struct SoundHeader {
  SoundInfo info;
  std::uint32_t record_count = 0;
};
// Reads a "sample" entry's header (header only); an entry without a stream
// record is NotFound.
AssetResult<SoundHeader> read_sound_header(const ResourceEntry& entry);
// The bank file of the entry's stream record (empty without a record).
std::filesystem::path sound_bank_path(const ResourceEntry& entry);
// The examination from the header and whether the bank file exists.
SoundExamination examine_sound(const SoundHeader& header, bool bank_exists);

// Reads a "sample" entry's header (header only) and looks for its bank file.
AssetResult<SoundExamination> examine_sound_entry(const ResourceEntry& entry);

}  // namespace kestrune
