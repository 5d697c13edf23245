#pragma once
// Sound assets of the index-style games: the entry points at its sample's
// bank index resource and carries the stream record of one sound; the
// stream itself is an Ogg Vorbis byte range in a bank file beside the
// container.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kestrune/asset_error.hpp"
#include "kestrune/binary_reader.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/audio/audio.hpp"

namespace kestrune {

// Where a sound's bytes lie, as the bank index tells.
struct SoundStreamLocation {
  std::string bank;          // the bank's name, one plain file name (may be empty)
  std::uint32_t offset = 0;  // from the entry's stream record
  std::uint32_t length = 0;  // the smaller of the index's and the record's stream size
};

// Reads the bank index (4 bytes not read, big-endian N, N bank records of 24
// bytes, N stream records of 42 bytes) and finds the first bank record whose
// first four name bytes equal those of `record`'s bank name. A short index is
// Io (unexpected end); no record, N = 0 or no match is NotFound; a bank name
// without NUL is Io (unexpected end), one that is not UTF-8 Io (invalid
// data); a name that is not one plain file name (a separator, a drive colon,
// "." or "..") is NotFound.
AssetResult<SoundStreamLocation> locate_sound_stream(MemoryReader& index, const std::optional<StreamRecord>& record);

// The bank file in `folder`: the bank name with the extension "streamed"
// ("a.b" gives a.streamed), or streamed.resources for the empty name.
std::filesystem::path sound_bank_file(const std::filesystem::path& folder, std::string_view bank);

// Reads the sound of a Sound asset's entry from its bank file and decodes it
// into 16-bit PCM. Decoding failures are AssetError::Audio. The stream and
// the most samples its packets can decode to are charged to the thread's
// decode budget (decode_budget.hpp) before they are read or decoded.
AssetResult<ravlin::audio::Audio> load_sound_asset(const ResourceEntry& entry);

}  // namespace kestrune
