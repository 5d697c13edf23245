// The WAV header and writer, and the job that writes one file per type.
// Expected bytes are worked out by hand from the RIFF/WAVE layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "ravlin/audio/audio_file.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened yields no bytes, so the
// comparisons below fail instead of throwing.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Lists the folder's entry names, sorted so they can be compared with a fixed list whatever order
// the directory iterator gives. An empty result means nothing was left in the folder, not even a
// temporary file.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Builds a PCM sound and takes the data bytes as they are. Callers must make the length fit the
// channels and bits themselves, and the fields not set here, such as block_align and extra, keep
// their defaults.
Audio pcm(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits, Bytes data) {
  Audio a;
  a.format = AudioFormat::Pcm;
  a.channels = channels;
  a.sample_rate = rate;
  a.bits_per_sample = bits;
  a.data = std::move(data);
  return a;
}

// Worked layout: a 12-byte RIFF header, a 24-byte fmt chunk and an 8-byte data chunk header put 44
// bytes before the 4 sample bytes, 48 in all. The RIFF size counts everything after its own first
// 8 bytes, so it is 48 - 8 = 40.
TEST(WavWriter, StereoPcmOfFourBytesIsA48ByteFile) {
  testkit::TempDir dir;
  const Audio a = pcm(2, 44100, 16, {1, 2, 3, 4});
  const AudioFileType wav[] = {AudioFileType::Wav};
  ASSERT_TRUE(write_audio_files(a, dir.path(), "s", wav));
  // The byte rate is 44100 * 2 channels * 16 / 8 = 176400 (0x02B110, stored little-endian as 0x10
  // 0xB1 0x02 0x00). The block align is 2 * 16 / 8 = 4, and format tag 1 marks PCM.
  const Bytes expected = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                          16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0,  // 44100, 176400
                          4, 0, 16, 0, 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
  EXPECT_EQ(read_file(dir / "s.wav"), expected);
}

// Checks only the bytes that wav_header returns for each format. The odd-length case is then
// written whole to show that the header and the samples join with nothing between them.
TEST(WavWriter, HeaderFieldsByFormat) {
  struct Case {
    const char* name;
    Audio audio;
    Bytes header;
  };
  // Three data bytes and 32 extra bytes make the fmt chunk 18 + 32 = 50 bytes instead of 16. The
  // file is then 12 + 8 + 50 + 8 + 3 = 81 bytes, so the RIFF size is 73.
  Audio adpcm = pcm(2, 22050, 4, Bytes(3, 0));
  adpcm.format = AudioFormat::MsAdpcm;
  adpcm.block_align = 2048;
  adpcm.extra = Bytes(32, 0xAB);
  // Format tag 2 marks MS ADPCM here. The block align field holds the sound's own 2048 (0x0800),
  // and the byte rate equals 22050 * 2 * 4 / 8 = 22050 (0x5622). The extra size of 32 follows the
  // bits field.
  Bytes adpcm_header = {'R', 'I', 'F', 'F', 73, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                        50, 0, 0, 0, 2, 0, 2, 0, 0x22, 0x56, 0, 0, 0x22, 0x56, 0, 0,  // 22050, 22050
                        0, 8, 4, 0, 32, 0};
  adpcm_header.insert(adpcm_header.end(), 32, 0xAB);
  adpcm_header.insert(adpcm_header.end(), {'d', 'a', 't', 'a', 3, 0, 0, 0});

  // A custom format is written with tag 0xFFFF and an fmt chunk of 18 + 2 = 20 bytes. Its byte
  // rate is 8000 * 1 * 12 / 8 = 12000 (0x2EE0). With no data the file is 12 + 28 + 8 = 48 bytes,
  // so the RIFF size is 40.
  Audio custom = pcm(1, 8000, 12, {});
  custom.format = AudioFormat::Custom;
  custom.extra = {9, 8};
  const Bytes custom_header = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                               20, 0, 0, 0, 0xFF, 0xFF, 1, 0, 0x40, 0x1F, 0, 0, 0xE0, 0x2E, 0, 0,  // 8000, 12000
                               0, 0, 0, 0, 2, 0, 9, 8, 'd', 'a', 't', 'a', 0, 0, 0, 0};

  // Three 8-bit mono bytes give a data size of 3 and a RIFF size of 12 + 24 + 8 + 3 - 8 = 39. The
  // byte rate is 8000 and the block align is 1.
  Audio odd = pcm(1, 8000, 8, {1, 2, 3});
  const Bytes odd_header = {'R', 'I', 'F', 'F', 39, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                            16, 0, 0, 0, 1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0,
                            1, 0, 8, 0, 'd', 'a', 't', 'a', 3, 0, 0, 0};

  // IEEE float keeps the plain 16-byte fmt chunk with tag 3. Its byte rate is 48000 * 2 * 32 / 8 =
  // 384000 (0x05DC00), and 8 data bytes give a RIFF size of 44.
  Audio floats = pcm(2, 48000, 32, Bytes(8, 0));
  floats.format = AudioFormat::IeeeFloat;
  const Bytes float_header = {'R', 'I', 'F', 'F', 44, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16, 0, 0, 0, 3, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xDC, 0x05, 0,  // 48000, 384000
                              8, 0, 32, 0, 'd', 'a', 't', 'a', 8, 0, 0, 0};

  const Case cases[] = {{"MsAdpcm", adpcm, adpcm_header},
                        {"Custom", custom, custom_header},
                        {"odd length", odd, odd_header},
                        {"IeeeFloat", floats, float_header}};
  // The header ends with the data chunk's size field and never includes the samples, which is why
  // the odd case's bytes can be appended to it below.
  for (const Case& c : cases) {
    auto header = wav_header(c.audio);
    ASSERT_TRUE(header) << c.name;
    EXPECT_EQ(*header, c.header) << c.name;
  }

  testkit::TempDir dir;
  const AudioFileType wav[] = {AudioFileType::Wav};
  ASSERT_TRUE(write_audio_files(odd, dir.path(), "odd", wav));
  // The samples 1, 2, 3 gain 128 each and become 0x81, 0x82, 0x83.
  Bytes whole = odd_header;
  whole.insert(whole.end(), {0x81, 0x82, 0x83});  // 8-bit samples unsigned; no pad byte
  EXPECT_EQ(read_file(dir / "odd.wav"), whole);
}

TEST(WavWriter, SamplesOfUpTo8BitsAreStoredUnsigned) {
  struct Case {
    const char* name;
    Audio audio;
    Bytes samples;
  };
  // -128, -1, 0, 127 become 0, 127, 128, 255; wider samples stay as they are.
  const Case cases[] = {
      {"8 bits", pcm(1, 8000, 8, {0x80, 0xFF, 0x00, 0x7F}), {0x00, 0x7F, 0x80, 0xFF}},
      {"8 bits stereo", pcm(2, 8000, 8, {0x00, 0x80}), {0x80, 0x00}},
      {"16 bits", pcm(1, 8000, 16, {0x00, 0x80, 0xFF, 0x7F}), {0x00, 0x80, 0xFF, 0x7F}},
  };
  testkit::TempDir dir;
  const AudioFileType wav[] = {AudioFileType::Wav};
  // Each case writes under its own stem, so the three files sit side by side in one folder.
  for (const Case& c : cases) {
    ASSERT_TRUE(write_audio_files(c.audio, dir.path(), c.name, wav)) << c.name;
    const Bytes file = read_file(dir / (std::string(c.name) + ".wav"));
    // A plain PCM fmt chunk makes the header 44 bytes, and the samples must follow it directly
    // with nothing after them.
    ASSERT_EQ(file.size(), 44u + c.samples.size()) << c.name;
    EXPECT_EQ(Bytes(file.begin() + 44, file.end()), c.samples) << c.name;
  }
}

TEST(WavWriter, RefusedFormatsAndParameters) {
  // An unspecified format is refused by naming it. MS ADPCM with the block_align that pcm() leaves
  // unset is refused as invalid parameters, and so is an extra block of 65536 bytes, one past what
  // the 16-bit extra-size field can hold.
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

  // Fields that would not hold their value: byte rate past 32 bits, block
  // align, channels or bits past 16 bits.
  struct Limit {
    const char* name;
    Audio audio;
    bool fits;
  };
  Audio adpcm_align = pcm(1, 8000, 4, {});
  adpcm_align.format = AudioFormat::MsAdpcm;
  adpcm_align.block_align = 65536;
  // Mono at 0xFFFFFFFF Hz and 16 bits needs a byte rate of 2 * (2^32 - 1), which does not fit,
  // while 8 bits gives exactly 2^32 - 1. Block align 4095 * 128 / 8 = 65520 still fits, but 4096
  // channels give 65536, one past the 16-bit field.
  const Limit limits[] = {
      {"rate 2^32-1, 16 bits", pcm(1, 0xFFFFFFFFu, 16, {}), false},
      {"rate 2^32-1, 8 bits: byte rate 2^32-1", pcm(1, 0xFFFFFFFFu, 8, {}), true},
      {"byte rate 2^32", pcm(2, 0x80000000u, 16, {}), false},
      {"block align 65520", pcm(4095, 1, 128, {}), true},
      {"block align 65536", pcm(4096, 1, 128, {}), false},
      {"65536 channels", pcm(65536, 1, 8, {}), false},
      {"65536 bits", pcm(1, 1, 65536, {}), false},
      {"MsAdpcm block align 65536", adpcm_align, false},
  };
  for (const Limit& l : limits) {
    // Only success against failure is compared here; which error each limit gives is not checked.
    EXPECT_EQ(static_cast<bool>(wav_header(l.audio)), l.fits) << l.name;
  }

  // A failed type leaves no file, not even a partial one.
  testkit::TempDir dir;
  const AudioFileType wav[] = {AudioFileType::Wav};
  // The header is refused before any file is made, so the folder stays empty.
  EXPECT_EQ(write_audio_files(unspecified, dir.path(), "u", wav).error(),
            AudioError::unsupported_format(AudioFormat::Unspecified));
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(AudioFiles, PathsTakeTheTypesExtension) {
  // Only the stem's last extension is replaced: "a.b.c" loses just ".c". A leading dot, as in
  // ".a", counts as part of the name and is kept.
  EXPECT_EQ(audio_file_path("f", "a.b", AudioFileType::Wav), fs::path("f") / "a.wav");
  EXPECT_EQ(audio_file_path("f", "a", AudioFileType::Flac), fs::path("f") / "a.flac");
  EXPECT_EQ(audio_file_path("f", ".a", AudioFileType::Ogg), fs::path("f") / ".a.ogg");
  EXPECT_EQ(audio_file_path("f", "a.b.c", AudioFileType::Wav), fs::path("f") / "a.b.wav");
}

TEST(AudioFiles, WritesEachTypeAndNothingElse) {
  testkit::TempDir dir;
  const Audio a = pcm(2, 44100, 16, Bytes(4 * 100, 7));
  // An empty list of types is a success that writes nothing.
  EXPECT_TRUE(write_audio_files(a, dir.path(), "x", {}));
  EXPECT_TRUE(folder_names(dir.path()).empty());

  const AudioFileType both[] = {AudioFileType::Wav, AudioFileType::Flac};
  // The stem "sound.b" loses ".b", so both files are named "sound". The WAV file holds its 44
  // header bytes and then the 400 sample bytes, and the FLAC file starts with the "fLaC" marker.
  ASSERT_TRUE(write_audio_files(a, dir.path(), "sound.b", both));
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"sound.flac", "sound.wav"}));
  EXPECT_EQ(read_file(dir / "sound.wav").size(), 44u + 400u);
  const Bytes flac = read_file(dir / "sound.flac");
  ASSERT_GE(flac.size(), 4u);
  EXPECT_EQ(Bytes(flac.begin(), flac.begin() + 4), (Bytes{'f', 'L', 'a', 'C'}));
}

// Folder and file names outside ASCII (on Windows: UTF-16 names at the
// system's calls) keep every character.
TEST(AudioFiles, NamesOutsideAsciiKeepEveryCharacter) {
  testkit::TempDir dir;
  // The folder is made here, because the writer is handed an existing folder.
  const fs::path folder = dir / fs::path(u8"Kl\u00e4nge \u03a9");
  ASSERT_TRUE(fs::create_directory(folder));
  const Audio a = pcm(1, 8000, 16, Bytes(2 * 50, 3));
  const AudioFileType both[] = {AudioFileType::Wav, AudioFileType::Flac};
  ASSERT_TRUE(write_audio_files(a, folder, fs::path(u8"\u00df-\u97f3 \U0001F3B5.x"), both));
  // Turns a path into its UTF-8 bytes held in a std::string, so names compare the same on every
  // platform whatever the native narrow encoding is.
  const auto utf8 = [](const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  };
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(utf8(e.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{utf8(u8"\u00df-\u97f3 \U0001F3B5.flac"),
                                             utf8(u8"\u00df-\u97f3 \U0001F3B5.wav")}));
  // 50 mono 16-bit frames give 100 sample bytes after the 44-byte header.
  EXPECT_EQ(read_file(folder / fs::path(u8"\u00df-\u97f3 \U0001F3B5.wav")).size(), 44u + 100u);
}

TEST(AudioFiles, OggIsRefusedWithoutAFile) {
  testkit::TempDir dir;
  const Audio a = pcm(1, 8000, 16, {0, 0});
  const AudioFileType ogg[] = {AudioFileType::Ogg};
  // Writing Ogg is refused as an unsupported file type, and the refusal leaves no file behind.
  EXPECT_EQ(write_audio_files(a, dir.path(), "s", ogg).error(), AudioError::unsupported_file_type());
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(AudioFiles, StemMustBeOneFileName) {
  testkit::TempDir dir;
  const Audio a = pcm(1, 8000, 16, {0, 0});
  const AudioFileType wav[] = {AudioFileType::Wav};
  // The empty and dot names, a separator of either kind, a drive-like prefix and an absolute path
  // are all refused before anything is written. The backslash and colon cases expect refusal on
  // every platform.
  for (const char* stem : {"", ".", "..", "../x", "a/b", "a\\b", "c:x", "/abs"}) {
    EXPECT_EQ(write_audio_files(a, dir.path(), stem, wav).error(), AudioError::invalid_parameters()) << stem;
  }
  EXPECT_TRUE(folder_names(dir.path()).empty());
}

TEST(AudioFiles, EarliestFailureInListOrderWinsAndAFailedWriteLeavesNoFileOfTheSound) {
  testkit::TempDir dir;
  // A folder where the WAV file should go: the WAV cannot be put in place.
  fs::create_directory(dir / "s.wav");
  const Audio a = pcm(2, 44100, 16, Bytes(4 * 50, 1));
  const AudioFileType both[] = {AudioFileType::Wav, AudioFileType::Flac};
  // The WAV fails with an I/O error. The FLAC, later in the list, must not appear either, and the
  // folder standing in the WAV's way stays.
  auto r = write_audio_files(a, dir.path(), "s", both);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AudioError::Kind::Io);
  // Neither the FLAC file nor any temporary file is left.
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"s.wav"});
  EXPECT_TRUE(fs::is_directory(dir / "s.wav"));
}

// A type that cannot store the sound is refused before anything is
// written; the types that can store it are written all the same, and the
// result is the refusing type's error (the earliest in list order).
TEST(AudioFiles, ATypeThatCannotStoreTheSoundDoesNotBlockTheOthers) {
  // Two channels of 32-bit floats take 8 bytes per frame, so this is 50 frames.
  Audio floats = pcm(2, 44100, 32, Bytes(8 * 50, 1));
  floats.format = AudioFormat::IeeeFloat;
  const std::vector<AudioFileType> both = {AudioFileType::Wav, AudioFileType::Flac};
  const std::vector<AudioFileType> flac_first = {AudioFileType::Flac, AudioFileType::Wav};
  struct Case {
    const char* name;
    Audio audio;
    std::vector<AudioFileType> types;
    AudioError error;
    std::vector<std::string> files;
  };
  // In the first case both types refuse, and the WAV's invalid parameters is the result because it
  // comes first. For 192 kHz with FLAC listed first, FLAC refuses its sample rate and the WAV is
  // still written.
  const Case cases[] = {
      {"WAV byte rate past 32 bits, FLAC rate too high", pcm(1, 0xFFFFFFFFu, 16, Bytes(4, 0)), both,
       AudioError::invalid_parameters(), {}},
      {"FLAC rate 96001 Hz", pcm(1, 96001, 16, Bytes(4, 0)), both,
       AudioError::flac_limit_passed(FlacLimit::SampleRate, 96001), {"s.wav"}},
      {"FLAC 32-bit samples", pcm(1, 44100, 32, Bytes(8, 0)), both,
       AudioError::flac_limit_passed(FlacLimit::BitsPerSample, 32), {"s.wav"}},
      {"FLAC float samples, FLAC first", floats, flac_first,
       AudioError::unsupported_format(AudioFormat::IeeeFloat), {"s.wav"}},
      {"Ogg and WAV", pcm(1, 8000, 16, Bytes(4, 0)), {AudioFileType::Ogg, AudioFileType::Wav},
       AudioError::unsupported_file_type(), {"s.wav"}},
      {"192 kHz, FLAC first", pcm(2, 192000, 24, Bytes(6 * 5000, 3)), flac_first,
       AudioError::flac_limit_passed(FlacLimit::SampleRate, 192000), {"s.wav"}},
      {"96 kHz in both", pcm(2, 96000, 24, Bytes(6 * 5000, 3)), both, AudioError{}, {"s.flac", "s.wav"}},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    auto written = write_audio_files(c.audio, dir.path(), "s", c.types);
    // A case lists as many files as types exactly when every type succeeds. Otherwise its error
    // must be the result, and its files are all that remain.
    if (c.files.size() == c.types.size()) {
      EXPECT_TRUE(written) << c.name;
    } else {
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error(), c.error) << c.name;
    }
    EXPECT_EQ(folder_names(dir.path()), c.files) << c.name;
    if (std::find(c.files.begin(), c.files.end(), "s.wav") != c.files.end()) {
      // The WAV file holds the whole sound after its header.
      const Bytes wav = read_file(dir / "s.wav");
      ASSERT_GE(wav.size(), c.audio.data.size()) << c.name;
      // For 8 bits or fewer the WAV stores the converted unsigned bytes, so the tail comparison is
      // skipped for those.
      EXPECT_TRUE(std::equal(c.audio.data.begin(), c.audio.data.end(), wav.end() - static_cast<std::ptrdiff_t>(c.audio.data.size())) ||
                  c.audio.bits_per_sample <= 8)
          << c.name;
    }
  }
}

#ifndef _WIN32
// A file that cannot be named after an earlier type's file was: the earlier
// file stays as written (it replaced the previous export's file, which is
// gone), never removed by name. The FLAC target turns into a folder while
// the (large) sound is encoded; should that happen before the FLAC file is
// even made, the write fails and the previous WAV file stays. Either way the
// WAV name keeps a whole file.
TEST(AudioFiles, AFailedNamingRemovesNoFileOfAnEarlierExport) {
  testkit::TempDir dir;
  // A first export puts a small WAV file at s.wav. Its bytes are kept to compare with what is
  // there after the failed second export.
  const Audio previous = pcm(1, 8000, 16, Bytes(2 * 100, 7));
  const AudioFileType wav[] = {AudioFileType::Wav};
  ASSERT_TRUE(write_audio_files(previous, dir.path(), "s", wav));
  const Bytes previous_wav = read_file(dir / "s.wav");

  // This is 4,000,000 stereo 16-bit frames, 16,000,000 bytes, filled with varied bytes so the FLAC
  // encoding lasts long enough for the other thread to act during it.
  Bytes samples(2 * 2 * 4'000'000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const Audio next = pcm(2, 44100, 16, samples);
  // After 30 ms a folder is made at the FLAC's name, so the write cannot put its FLAC file in
  // place and ends in an I/O error.
  std::thread blocker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    fs::create_directory(dir / "s.flac");
  });
  const AudioFileType both[] = {AudioFileType::Wav, AudioFileType::Flac};
  auto written = write_audio_files(next, dir.path(), "s", both);
  // The thread is joined before the checks, so the folder exists whichever way the timing fell.
  blocker.join();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, AudioError::Kind::Io);
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"s.flac", "s.wav"}));
  const Bytes now = read_file(dir / "s.wav");
  // The WAV name holds either the first export's file or the whole new one: 44 header bytes
  // followed by every new sample.
  EXPECT_TRUE(now == previous_wav || (now.size() == 44 + samples.size() &&
                                      std::equal(samples.begin(), samples.end(), now.begin() + 44)));
}
#endif

}  // namespace
}  // namespace ravlin::audio
