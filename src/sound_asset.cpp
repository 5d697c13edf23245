#include "kestrune/sound_asset.hpp"

#include <algorithm>
#include <cstring>

#include "kestrune/decode_budget.hpp"
#include "ravlin/audio/ogg_vorbis.hpp"
#include "ravlin/utils/utf8.hpp"

namespace kestrune {
namespace {

constexpr std::uint64_t kBankRecordSize = 24;
constexpr std::uint64_t kStreamRecordSize = 42;
constexpr std::size_t kStreamSizeAt = 16;

// The bank name comes from game data and names a file beside the container:
// it must stay one plain file name there.
bool is_plain_file_name(std::string_view name) {
  if (name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

AssetResult<SoundStreamLocation> locate_sound_stream(MemoryReader& index, const std::optional<StreamRecord>& record) {
  index.set_position(0);
  RAVLIN_TRY(index.seek_relative(4));
  RAVLIN_TRY_ASSIGN(const std::uint32_t count, index.read_u32_be());
  RAVLIN_TRY_ASSIGN(const Bytes banks, read_bytes(index, count * kBankRecordSize));
  RAVLIN_TRY_ASSIGN(const Bytes streams, read_bytes(index, count * kStreamRecordSize));
  if (!record || count == 0) return ravlin::Err{AssetError::not_found()};

  std::size_t found = 0;
  while (found < count && std::memcmp(&banks[found * kBankRecordSize], record->data(), 4) != 0) ++found;
  if (found == count) return ravlin::Err{AssetError::not_found()};

  NameField field;
  std::copy_n(banks.begin() + static_cast<std::ptrdiff_t>(found * kBankRecordSize), field.bytes.size(),
              field.bytes.begin());
  RAVLIN_TRY_ASSIGN(std::string bank, read_cstring_inline(field));
  if (!is_plain_file_name(bank)) return ravlin::Err{AssetError::not_found()};

  SoundStreamLocation location;
  location.bank = std::move(bank);
  location.offset = load_be<std::uint32_t>(record->data() + 16);
  const std::uint32_t record_size = load_be<std::uint32_t>(record->data() + 20);
  const std::uint32_t index_size = load_be<std::uint32_t>(&streams[found * kStreamRecordSize + kStreamSizeAt]);
  location.length = std::min(index_size, record_size);
  return location;
}

std::filesystem::path sound_bank_file(const std::filesystem::path& folder, std::string_view bank) {
  if (bank.empty()) return folder / "streamed.resources";
  std::filesystem::path path = folder / ravlin::utils::path_from_utf8(bank);
  path.replace_extension("streamed");
  return path;
}

AssetResult<ravlin::audio::Audio> load_sound_asset(const ResourceEntry& entry) {
  // The bank index is read as far as its records go: the stream records of
  // one entry share it, and exporting each of them reads its front only.
  RAVLIN_TRY_ASSIGN(MemoryReader index, read_resource_entry(entry, true));
  index.set_position(4);
  RAVLIN_TRY_ASSIGN(const std::uint32_t count, index.read_u32_be());
  const std::uint64_t index_size = 8 + count * (kBankRecordSize + kStreamRecordSize);
  if (index_size > index.size()) {
    if (index_size <= kHeaderOnlyOodleLimit) {
      RAVLIN_TRY_ASSIGN(index, read_resource_header(entry, index_size));
    } else {
      RAVLIN_TRY_ASSIGN(index, read_resource_entry(entry, false));
    }
  }
  RAVLIN_TRY_ASSIGN(const SoundStreamLocation location, locate_sound_stream(index, entry.stream_record));
  const std::filesystem::path folder = entry.container ? entry.container->parent_path() : std::filesystem::path();

  Bytes stream;
  {
    RAVLIN_TRY_ASSIGN(StreamReader bank, StreamReader::open(sound_bank_file(folder, location.bank)));
    RAVLIN_TRY(bank.seek(location.offset));
    if (bank.remaining() < location.length) return ravlin::Err{AssetError(IoError::unexpected_eof())};
    RAVLIN_TRY(charge_decoded(location.length));
    RAVLIN_TRY_ASSIGN(stream, read_bytes_from_stream(bank, location.length));
  }
  // The samples are charged at the most the stream's packets can decode to.
  const std::uint64_t decoded_bound =
      std::min(ravlin::audio::ogg_vorbis_decoded_bound(stream), ravlin::audio::kMaxDecodedBytes);
  RAVLIN_TRY(charge_decoded(decoded_bound));
  auto decoded = ravlin::audio::decode_ogg_vorbis(stream, decoded_bound);
  // The stream is freed, and of the bound only what the samples hold stays charged.
  const std::uint64_t stream_bytes = stream.size();
  Bytes().swap(stream);
  const std::uint64_t held = decoded ? decoded->data.capacity() : 0;
  release_decoded(stream_bytes + (decoded_bound > held ? decoded_bound - held : 0));
  if (!decoded) return ravlin::Err{AssetError(std::move(decoded).error())};
  ravlin::audio::Audio audio = std::move(decoded).value();
  RAVLIN_TRY(audio.convert_to_pcm());
  return audio;
}

}  // namespace kestrune
