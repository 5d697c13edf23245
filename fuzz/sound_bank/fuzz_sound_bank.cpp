// Sound assets through load_sound_asset. The input is split into the bank
// index resource, the entry's 24-byte stream record and the bank file, which
// is written under the two names a seed's bank records use ("fuzz" and the
// empty name); any other bank name finds no file.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../vorbis/seed_corpus.hpp"
#include "kestrune/sound_asset.hpp"
#include "testkit/audio/audio_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path = fs::temp_directory_path() / ("kestrune-fuzz-sound-" + std::to_string(::getpid()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& folder() {
  static const Folder f;
  return f.path;
}

void write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Input layout: u16 LE index length, the index, 24 record bytes, the bank file.
std::vector<std::uint8_t> seed(const std::string& bank, const testkit::audio::ByteVec& stream) {
  const testkit::audio::BankRecord records[] = {{"other", 10}, {bank, static_cast<std::uint32_t>(stream.size())}};
  const auto index = testkit::audio::sound_index(records);
  std::vector<std::uint8_t> out = {static_cast<std::uint8_t>(index.size()), static_cast<std::uint8_t>(index.size() >> 8)};
  out.insert(out.end(), index.begin(), index.end());
  std::uint8_t record[24] = {};
  std::memcpy(record, bank.data(), std::min<std::size_t>(bank.size(), 16));
  record[19] = 3;  // stream at offset 3
  const auto size = static_cast<std::uint32_t>(stream.size());
  for (int i = 0; i < 4; ++i) record[20 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  out.insert(out.end(), record, record + 24);
  out.insert(out.end(), {1, 2, 3});
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace

// libvorbisfile 1.3.7 loses a few small allocations on some malformed
// streams (inside the library, after its own error paths); they are not
// ours to fix, and would stop every run.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\nleak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  const auto stream = testkit::audio::vorbis_tone(1, 8000, 1000);
  fuzz_seeds::write_seeds(*argc, *argv, {{"seed-fuzz-bank", seed("fuzz", stream)}, {"seed-empty-bank", seed("", stream)}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t index_size = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  const std::uint8_t* index = data + 2;
  const std::uint8_t* rest = index + index_size;
  std::size_t rest_size = size - 2 - index_size;

  auto entry_path = std::make_shared<const fs::path>(folder() / "sample.index");
  write(*entry_path, index, index_size);
  kestrune::ResourceEntry entry;
  entry.container = entry_path;
  entry.in_container = true;
  entry.stored_size = entry.uncompressed_size = index_size;
  if (rest_size >= 24) {
    kestrune::StreamRecord record{};
    std::memcpy(record.data(), rest, 24);
    entry.stream_record = record;
    rest += 24;
    rest_size -= 24;
  }
  write(folder() / "fuzz.streamed", rest, rest_size);
  write(folder() / "streamed.resources", rest, rest_size);

  auto audio = kestrune::load_sound_asset(entry);
  if (audio && (audio->channels == 0 || audio->data.size() % (2 * audio->channels) != 0)) __builtin_trap();
  return 0;
}
