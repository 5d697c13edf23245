// The WAV header and writer, and the job that writes one file per type.
// Expected bytes are worked out by hand from the RIFF/WAVE layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "ravlin/audio/audio_file.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Audio pcm(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits, Bytes data) {
  Audio a;
  a.format = AudioFormat::Pcm;
  a.channels = channels;
  a.sample_rate = rate;
  a.bits_per_sample = bits;
  a.data = std::move(data);
  return a;
}

TEST(WavWriter, StereoPcmOfFourBytesIsA48ByteFile) {
  testkit::TempDir dir;
  const Audio a = pcm(2, 44100, 16, {1, 2, 3, 4});
  const AudioFileType wav[] = {AudioFileType::Wav};
  ASSERT_TRUE(write_audio_files(a, dir.path(), "s", wav));
  const Bytes expected = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                          16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,  // 44100, 176400
                          4, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(read_file(dir / "s.wav"), expected);
}

TEST(WavWriter, HeaderFieldsByFormat) {
  struct Case {
    const char* name;
    Audio audio;
    Bytes header;
  };
  Audio adpcm = pcm(2, 22050, 4, Bytes(3, 0));
  adpcm.format = AudioFormat::MsAdpcm;
  adpcm.block_align = 2048;
  adpcm.extra = Bytes(32, 0xAB);
  Bytes adpcm_header = {'R', 'I', 'F', 'F', 73, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                        50, 0, 0, 0, 2, 0, 2, 0, 0x22, 0x56, 0, 0, 0x22, 0x56, 0, 0,  // 22050, 22050
                        0, 8, 4, 0, 32, 0};
  adpcm_header.insert(adpcm_header.end(), 32, 0xAB);
  adpcm_header.insert(adpcm_header.end(), {'d', 'a', 't', 'a', 3, 0, 0, 0});

  Audio custom = pcm(1, 8000, 12, {});
  custom.format = AudioFormat::Custom;
  custom.extra = {9, 8};
  const Bytes custom_header = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                               20, 0, 0, 0, 0xFF, 0xFF, 1, 0, 0x40, 0x1F, 0, 0, 0xE0, 0x2E, 0, 0,  // 8000, 12000
                               0, 0, 0, 0, 2, 0, 9, 8, 'd', 'a', 't', 'a', 0, 0, 0, 0};

  Audio odd = pcm(1, 8000, 8, {1, 2, 3});
  const Bytes odd_header = {'R', 'I', 'F', 'F', 39, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                            16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0,
                            1, 0, 8, 0, 'd', 'a', 't', 'a', 3, 0, 0, 0};

  Audio floats = pcm(2, 48000, 32, Bytes(8, 0));
  floats.format = AudioFormat::IeeeFloat;
  const Bytes float_header = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 3, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xDC, 0x05, 0,  // 48000, 384000
                              8, 0, 32, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0};

  const Case cases[] = {{"MsAdpcm", adpcm, adpcm_header},
                        {"Custom", custom, custom_header},
                        {"odd length", odd, odd_header},
                        {"IeeeFloat", floats, float_header}};
  for (const Case& c : cases) {
    auto header = wav_header(c.audio);
    ASSERT_TRUE(header) << c.name;
    EXPECT_EQ(*header, c.header) << c.name;
  }

  testkit::TempDir dir;
  const AudioFileType wav[] = {AudioFileType::Wav};
  ASSERT_TRUE(write_audio_files(odd, dir.path(), "odd", wav));
  Bytes whole = odd_header;
  whole.insert(whole.end(), {1, 2, 3});  // no pad byte
  EXPECT_EQ(read_file(dir / "odd.wav"), whole);
}

TEST(WavWriter, RefusedFormatsAndParameters) {
  Audio unspecified = pcm(1, 8000, 8, {1});
  unspecified.format = AudioFormat::Unspecified;
  Audio no_align = pcm(1, 8000, 4, {1});
  no_align.format = AudioFormat::MsAdpcm;
  Audio big_extra = pcm(1, 8000, 4, {1});
  big_extra.format = AudioFormat::Custom;
  big_extra.extra.resize(65536);
  EXPECT_EQ(wav_header(unspecified).error(), AudioError::unsupported_format(AudioFormat::Unspecified));
  EXPECT_EQ(wav_header(no_align).error(), AudioError::invalid_parameters());
  EXPECT_EQ(wav_header(big_extra).error(), AudioError::invalid_parameters());

  // A failed type leaves no file, not even a partial one.
  testkit::TempDir dir;
  const AudioFileType wav[] = {AudioFileType::Wav};
  EXPECT_EQ(write_audio_files(unspecified, dir.path(), "u", wav).error(),
            AudioError::unsupported_format(AudioFormat::Unspecified));
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(AudioFiles, PathsTakeTheTypesExtension) {
  EXPECT_EQ(audio_file_path("f", "a.b", AudioFileType::Wav), fs::path("f") / "a.wav");
  EXPECT_EQ(audio_file_path("f", "a", AudioFileType::Flac), fs::path("f") / "a.flac");
  EXPECT_EQ(audio_file_path("f", ".a", AudioFileType::Ogg), fs::path("f") / ".a.ogg");
  EXPECT_EQ(audio_file_path("f", "a.b.c", AudioFileType::Wav), fs::path("f") / "a.b.wav");
}

TEST(AudioFiles, WritesEachTypeAndNothingElse) {
  testkit::TempDir dir;
  const Audio a = pcm(2, 44100, 16, Bytes(4 * 100, 7));
  EXPECT_TRUE(write_audio_files(a, dir.path(), "x", {}));
  EXPECT_TRUE(folder_names(dir.path()).empty());

  const AudioFileType both[] = {AudioFileType::Wav, AudioFileType::Flac};
  ASSERT_TRUE(write_audio_files(a, dir.path(), "sound.b", both));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"sound.flac", "sound.wav"}));
  EXPECT_EQ(read_file(dir / "sound.wav").size(), 44u + 400u);
  const Bytes flac = read_file(dir / "sound.flac");
  ASSERT_GE(flac.size(), 4u);
  EXPECT_EQ(Bytes(flac.begin(), flac.begin() + 4), (Bytes{'f', 'L', 'a', 'C'}));
}

TEST(AudioFiles, OggIsRefusedWithoutAFile) {
  testkit::TempDir dir;
  const Audio a = pcm(1, 8000, 16, {0, 0});
  const AudioFileType ogg[] = {AudioFileType::Ogg};
  EXPECT_EQ(write_audio_files(a, dir.path(), "s", ogg).error(), AudioError::unsupported_file_type());
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(AudioFiles, StemMustBeOneFileName) {
  testkit::TempDir dir;
  const Audio a = pcm(1, 8000, 16, {0, 0});
  const AudioFileType wav[] = {AudioFileType::Wav};
  for (const char* stem : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "/abs"}) {
    EXPECT_EQ(write_audio_files(a, dir.path(), stem, wav).error(), AudioError::invalid_parameters()) << stem;
  }
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(AudioFiles, EarliestFailureInListOrderWinsAndCompleteFilesStay) {
  testkit::TempDir dir;
  // A folder where the WAV file should go: the WAV cannot be put in place.
  fs::create_directory(dir / "s.wav");
  const Audio a = pcm(2, 44100, 16, Bytes(4 * 50, 1));
  const AudioFileType both[] = {AudioFileType::Wav, AudioFileType::Flac};
  auto r = write_audio_files(a, dir.path(), "s", both);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AudioError::Kind::Io);
  for (const auto& name : folder_names(dir.path())) {
    EXPECT_TRUE(name == "s.wav" || name == "s.flac") << name;  // no temporary file is left
  }
  EXPECT_TRUE(fs::is_directory(dir / "s.wav"));

  // A float sound: FLAC refuses it and leaves no file; the WAV, if it was
  // still started, is whole. (Which types run after a failure depends on
  // the pool, so only one type fails here.)
  Audio floats = a;
  floats.format = AudioFormat::IeeeFloat;
  floats.bits_per_sample = 32;
  const AudioFileType flac_first[] = {AudioFileType::Flac, AudioFileType::Wav};
  auto flac_failed = write_audio_files(floats, dir.path(), "f", flac_first);
  ASSERT_FALSE(flac_failed);
  EXPECT_EQ(flac_failed.error(), AudioError::unsupported_format(AudioFormat::IeeeFloat));
  EXPECT_FALSE(fs::exists(dir / "f.flac"));
  if (fs::exists(dir / "f.wav")) {
    EXPECT_EQ(fs::file_size(dir / "f.wav"), 44u + 200u);
  }
}

}  // namespace
}  // namespace ravlin::audio
