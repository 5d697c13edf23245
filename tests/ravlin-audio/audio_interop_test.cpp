// Our WAV and FLAC files read by third-party tools (flac, metaflac, md5sum,
// sox), our FLAC frames compared with flac's own, and our Vorbis decoding
// compared with oggdec and with the host's libvorbisfile on streams made by
// oggenc.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ravlin/audio/audio_file.hpp"
#include "ravlin/audio/ogg_vorbis.hpp"
#include "testkit/audio/audio_fixtures.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Writes the bytes as they are, replacing any earlier file. It hands raw sample data to the
// external tools.
void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Drops trailing whitespace only, such as the newline a tool prints after its answer; leading
// spaces stay.
std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Makes `frames` frames of bytes from a linear congruential generator started at 5, keeping only
// the top 8 bits of each step, so every run gets the same data. bits / 8 is the sample width: 8,
// 16 and 24 bits give 1, 2 and 3 bytes.
Audio pcm(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits, std::size_t frames) {
  Audio a;
  a.format = AudioFormat::Pcm;
  a.channels = channels;
  a.sample_rate = rate;
  a.bits_per_sample = bits;
  const std::size_t width = bits / 8;
  a.data.resize(frames * channels * width);
  std::uint32_t state = 5;
  for (std::size_t i = 0; i < a.data.size(); ++i) {
    state = state * 1103515245u + 12345u;
    a.data[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return a;
}

// Both file types, WAV first, for the tests that expect both files to be written.
const AudioFileType kBoth[] = {AudioFileType::Wav, AudioFileType::Flac};

TEST(AudioInterop, FlacFilesPassFlacTestAndDecodeToTheInput) {
  testkit::TempDir dir;
  struct Case {
    const char* stem;
    Audio audio;
  };
  const Case cases[] = {{"stereo16", pcm(2, 44100, 16, 10000)}, {"mono24", pcm(1, 48000, 24, 7000)},
                        {"mono8", pcm(1, 8000, 8, 5000)},       {"six16", pcm(6, 96000, 16, 4096)},
                        {"empty", pcm(2, 44100, 16, 0)}};
  for (const Case& c : cases) {
    ASSERT_TRUE(write_audio_files(c.audio, dir.path(), c.stem, kBoth)) << c.stem;
    const fs::path flac = dir / (std::string(c.stem) + ".flac");
    // flac -t decodes the file and checks it, with exit code 0 meaning it passed; -s keeps the
    // tool quiet.
    const auto tested = testkit::run_tool("flac", {"-t", "-s", flac.string()});
    EXPECT_EQ(tested.exit_code, 0) << c.stem << ": " << tested.output;

    const fs::path raw = dir / (std::string(c.stem) + ".raw");
    // Raw little-endian signed output has the same layout as Audio::data. The decoded bytes must
    // therefore equal the input exactly, the 8-bit and empty cases included.
    const auto decoded = testkit::run_tool(
        "flac", {"-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed", "-o", raw.string(),
                 flac.string()});
    ASSERT_EQ(decoded.exit_code, 0) << c.stem << ": " << decoded.output;
    const Bytes samples = read_file(raw);
    EXPECT_TRUE(samples == c.audio.data) << c.stem;
  }
}

// The audio frames after the metadata blocks of a FLAC file.
Bytes flac_frames(const Bytes& file) {
  std::size_t at = 4;
  for (bool last = false; !last && at + 4 <= file.size();) {
    last = (file[at] & 0x80) != 0;
    at += 4 + ((std::size_t{file[at + 1]} << 16) | (std::size_t{file[at + 2]} << 8) | file[at + 3]);
  }
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(std::min(at, file.size())), file.end());
}

// Our FLAC frames are those the host's flac makes of our WAV file with the
// same settings (level 5, blocks of 4096, not bound to the subset), byte for
// byte. Under Wine this compares the Windows build's encoding with the
// Linux library's.
TEST(AudioInterop, FlacFramesAreTheFlacToolsOwn) {
  testkit::TempDir dir;
  // Turns the fixture's float tone into 24-bit little-endian samples. Each value is scaled by
  // 8388607, rounded, and its low three bytes are kept: -0.5 becomes -4194304, 0xFFC00000, stored
  // as 00 00 C0.
  const auto tone24 = [](int channels, std::uint32_t rate, long frames) {
    Audio a;
    a.format = AudioFormat::Pcm;
    a.channels = static_cast<std::uint32_t>(channels);
    a.sample_rate = rate;
    a.bits_per_sample = 24;
    for (const float v : testkit::audio::tone(channels, rate, frames, 0.7f)) {
      const auto sample = static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v * 8388607.0f)));
      for (int b = 0; b < 3; ++b) a.data.push_back(static_cast<std::uint8_t>(sample >> (8 * b)));
    }
    return a;
  };
  Audio stereo16;
  stereo16.format = AudioFormat::Pcm;
  stereo16.channels = 2;
  stereo16.sample_rate = 44100;
  stereo16.bits_per_sample = 16;
  stereo16.data = testkit::audio::tone_pcm16(2, 44100, 3 * 44100 + 5);
  struct Case {
    const char* stem;
    Audio audio;
  };
  const Case cases[] = {{"stereo16", stereo16}, {"mono24", tone24(1, 48000, 50000)}, {"six24", tone24(6, 96000, 9000)}};
  for (const Case& c : cases) {
    ASSERT_TRUE(write_audio_files(c.audio, dir.path(), c.stem, kBoth)) << c.stem;
    const fs::path peer = dir / (std::string(c.stem) + "_peer.flac");
    // The peer encoding starts from our own WAV file and adds no padding and no seek table, so the
    // comparison is only about frames; --lax allows settings outside the subset.
    const auto encoded = testkit::run_tool(
        "flac", {"-s", "-f", "-5", "--blocksize=4096", "--lax", "--no-padding", "--no-seektable", "--channel-map=none",
                 "-o", peer.string(), (dir / (std::string(c.stem) + ".wav")).string()});
    ASSERT_EQ(encoded.exit_code, 0) << c.stem << ": " << encoded.output;
    const Bytes ours = flac_frames(read_file(dir / (std::string(c.stem) + ".flac")));
    const Bytes theirs = flac_frames(read_file(peer));
    // Two empty frame sections would compare equal, so an empty result is rejected first.
    EXPECT_FALSE(ours.empty()) << c.stem;
    EXPECT_TRUE(ours == theirs) << c.stem << ": " << ours.size() << " bytes of frames, flac made " << theirs.size();
  }
}

TEST(AudioInterop, MetaflacListsStreamInfoAloneWithTheMd5OfTheData) {
  testkit::TempDir dir;
  const Audio a = pcm(2, 44100, 16, 9000);
  ASSERT_TRUE(write_audio_files(a, dir.path(), "s", kBoth));
  const auto listed = testkit::run_tool("metaflac", {"--list", (dir / "s.flac").string()});
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  // Counts the metadata block headers and takes the text after "MD5 signature: " (15 characters)
  // as the stored checksum.
  std::istringstream lines(listed.output);
  std::string line;
  int blocks = 0;
  std::string md5;
  while (std::getline(lines, line)) {
    if (line.rfind("METADATA block #", 0) == 0) ++blocks;
    if (const auto at = line.find("MD5 signature: "); at != std::string::npos) md5 = trimmed(line.substr(at + 15));
  }
  EXPECT_EQ(blocks, 1) << listed.output;
  EXPECT_NE(listed.output.find("type: 0 (STREAMINFO)"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("is last: true"), std::string::npos) << listed.output;

  // md5sum prints 32 hex digits first. For 16-bit little-endian data they must equal the
  // STREAMINFO signature, which FLAC computes over the samples.
  write_file(dir / "data.raw", a.data);
  const auto summed = testkit::run_tool("md5sum", {(dir / "data.raw").string()});
  ASSERT_EQ(summed.exit_code, 0);
  EXPECT_EQ(md5, summed.output.substr(0, 32));
}

TEST(AudioInterop, SoxReportsRateChannelsAndLength) {
  testkit::TempDir dir;
  // 11025 frames at 22050 Hz is half a second. Both files must report that frame count, the rate,
  // 2 channels and 16 bits.
  const Audio a = pcm(2, 22050, 16, 11025);
  ASSERT_TRUE(write_audio_files(a, dir.path(), "s", kBoth));
  for (const char* name : {"s.wav", "s.flac"}) {
    const std::string path = (dir / name).string();
    EXPECT_EQ(trimmed(testkit::run_tool("sox", {"--i", "-r", path}).output), "22050") << name;
    EXPECT_EQ(trimmed(testkit::run_tool("sox", {"--i", "-c", path}).output), "2") << name;
    EXPECT_EQ(trimmed(testkit::run_tool("sox", {"--i", "-s", path}).output), "11025") << name;
    EXPECT_EQ(trimmed(testkit::run_tool("sox", {"--i", "-b", path}).output), "16") << name;
  }
}

// A 192 kHz sound: FLAC stores at most 96 kHz, so only its WAV file is
// written, whole, and the result names the FLAC's limit.
TEST(AudioInterop, A192KHzSoundLeavesItsWavAndNoFlac) {
  testkit::TempDir dir;
  // 9600 frames of two 24-bit channels, which is 57,600 sample bytes.
  const Audio a = pcm(2, 192000, 24, 9600);
  const auto written = write_audio_files(a, dir.path(), "s", kBoth);
  ASSERT_FALSE(written);
  EXPECT_EQ(describe(written.error()), "FLAC stores sample rates up to 96000 Hz; the sound has 192000 Hz");
  EXPECT_FALSE(fs::exists(dir / "s.flac"));
  const std::string wav = (dir / "s.wav").string();
  EXPECT_EQ(trimmed(testkit::run_tool("sox", {"--i", "-r", wav}).output), "192000");
  EXPECT_EQ(trimmed(testkit::run_tool("sox", {"--i", "-s", wav}).output), "9600");
  EXPECT_EQ(trimmed(testkit::run_tool("sox", {"--i", "-b", wav}).output), "24");
  // The samples sox reads back are the sound's own.
  const fs::path raw = dir / "s.raw";
  // Converting the WAV to raw keeps sox's reading of its 24-bit signed little-endian samples,
  // which must be the input bytes unchanged.
  const auto converted = testkit::run_tool("sox", {wav, "-t", "raw", raw.string()});
  ASSERT_EQ(converted.exit_code, 0) << converted.output;
  EXPECT_TRUE(read_file(raw) == a.data);
}

TEST(AudioInterop, OggencStreamDecodesLikeOggdecWithinOne) {
  testkit::TempDir dir;
  // Three seconds plus 123 frames at 44100 Hz, 132,423 frames in all.
  constexpr long kFrames = 3 * 44100 + 123;
  const Bytes source = testkit::audio::tone_pcm16(2, 44100, kFrames, 0.6f);
  write_file(dir / "source.raw", source);
  // oggenc reads the raw input as 16-bit, stereo, 44100 Hz, little-endian, and encodes it at
  // quality 5.
  const auto encoded = testkit::run_tool(
      "oggenc", {"-Q", "-r", "-B", "16", "-C", "2", "-R", "44100", "--raw-endianness", "0", "-q", "5", "-o",
                 (dir / "s.ogg").string(), (dir / "source.raw").string()});
  ASSERT_EQ(encoded.exit_code, 0) << encoded.output;
  // oggdec writes raw 16-bit signed little-endian samples, the layout our decoder's data uses.
  const auto peer = testkit::run_tool("oggdec", {"-Q", "-R", "-b", "16", "-e", "0", "-s", "1", "-o",
                                                 (dir / "peer.raw").string(), (dir / "s.ogg").string()});
  ASSERT_EQ(peer.exit_code, 0) << peer.output;

  auto ours = decode_ogg_vorbis(read_file(dir / "s.ogg"));
  ASSERT_TRUE(ours) << describe(ours.error());
  EXPECT_EQ(ours->channels, 2u);
  EXPECT_EQ(ours->sample_rate, 44100u);
  ASSERT_EQ(ours->data.size(), source.size());  // the source's frame count
  const Bytes theirs = read_file(dir / "peer.raw");
  ASSERT_EQ(theirs.size(), source.size());

  // Reads sample i as 16-bit little-endian and reinterprets the unsigned value as signed.
  auto sample = [](const Bytes& b, std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
  };
  int worst = 0;
  double signal = 0, noise = 0;
  // Compares each sample with oggdec's and with the source. The sums give the signal-to-noise
  // ratio, and 30 dB means the error power is at most a thousandth of the signal's.
  for (std::size_t i = 0; i < source.size() / 2; ++i) {
    worst = std::max(worst, std::abs(sample(ours->data, i) - sample(theirs, i)));
    const double s = sample(source, i), d = sample(ours->data, i) - s;
    signal += s * s;
    noise += d * d;
  }
  EXPECT_LE(worst, 1);  // oggdec rounds, we truncate
  const double snr = 10 * std::log10(signal / noise);
  EXPECT_GE(snr, 30.0);
}

// The same stream decoded here and by the host's libvorbisfile under the
// same float-to-integer rule (tests/tools/vorbis_decode.py) gives the same
// samples, bit for bit. Under Wine this compares the Windows build's
// decoding with the Linux library's.
TEST(AudioInterop, DecodesTheSameSamplesAsTheHostsVorbisfile) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    int channels;
    long rate;
    const char* quality;
    float amplitude;  // 1: decoded samples past full scale are clamped
  };
  const Case cases[] = {
      {"stereo", 2, 44100, "5", 0.4f}, {"mono", 1, 22050, "-1", 0.4f}, {"loud", 2, 48000, "9", 1.0f}};
  for (const Case& c : cases) {
    // One second plus 777 frames at each case's rate.
    const long frames = c.rate + 777;
    const Bytes source = testkit::audio::tone_pcm16(c.channels, c.rate, frames, c.amplitude);
    const fs::path raw = dir / (std::string(c.name) + ".raw");
    const fs::path ogg = dir / (std::string(c.name) + ".ogg");
    write_file(raw, source);
    const auto encoded = testkit::run_tool(
        "oggenc", {"-Q", "-r", "-B", "16", "-C", std::to_string(c.channels), "-R", std::to_string(c.rate),
                   "--raw-endianness", "0", "-q", c.quality, "-o", ogg.string(), raw.string()});
    ASSERT_EQ(encoded.exit_code, 0) << c.name << ": " << encoded.output;
    const fs::path peer = dir / (std::string(c.name) + "_peer.raw");
    // The script takes the Ogg file and an output path, writes raw samples, and prints the
    // channels, rate and frame count that are checked next.
    const auto decoded = testkit::run_tool("python3", {VORBIS_DECODE_SCRIPT, ogg.string(), peer.string()});
    ASSERT_EQ(decoded.exit_code, 0) << c.name << ": " << decoded.output;
    EXPECT_EQ(trimmed(decoded.output), std::to_string(c.channels) + " " + std::to_string(c.rate) + " " +
                                           std::to_string(frames))
        << c.name;

    auto ours = decode_ogg_vorbis(read_file(ogg));
    ASSERT_TRUE(ours) << c.name << ": " << describe(ours.error());
    const Bytes theirs = read_file(peer);
    ASSERT_EQ(ours->data.size(), theirs.size()) << c.name;
    std::size_t differing = 0, at_full_scale = 0;
    // Walks the bytes two at a time. It counts samples that differ in either byte, and samples
    // that the reference decoded at the 16-bit limits.
    for (std::size_t i = 0; i < theirs.size(); i += 2) {
      differing += ours->data[i] != theirs[i] || ours->data[i + 1] != theirs[i + 1];
      const int sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(theirs[i] | (theirs[i + 1] << 8)));
      at_full_scale += sample == 32767 || sample == -32768;
    }
    EXPECT_EQ(differing, 0u) << c.name << ": samples that differ, of " << theirs.size() / 2;
    // Only the full-amplitude case must reach full scale, which shows the clamping was exercised.
    if (c.amplitude == 1.0f) {
      EXPECT_GT(at_full_scale, 0u) << c.name;
    }
  }
}

TEST(AudioInterop, SoxReads8BitWavAsTheSignedInput) {
  testkit::TempDir dir;
  // pcm() makes signed 8-bit input and the WAV stores it unsigned. Reading either file back as
  // signed 8-bit must give the original bytes.
  const Audio a = pcm(1, 8000, 8, 4000);
  ASSERT_TRUE(write_audio_files(a, dir.path(), "s", kBoth));
  for (const char* name : {"s.wav", "s.flac"}) {
    const fs::path raw = dir / (std::string(name) + ".raw");
    const auto converted =
        testkit::run_tool("sox", {(dir / name).string(), "-t", "raw", "-e", "signed", "-b", "8", raw.string()});
    ASSERT_EQ(converted.exit_code, 0) << name << ": " << converted.output;
    EXPECT_TRUE(read_file(raw) == a.data) << name;
  }
}

// sox's estimate of the main frequency of channel `channel` (1-based).
int rough_frequency(const fs::path& file, int channel) {
  // remix keeps only the chosen channel before sox's stat effect runs on it.
  const auto stat = testkit::run_tool("sox", {file.string(), "-n", "remix", std::to_string(channel), "stat"});
  const auto at = stat.output.find("Rough   frequency:");
  if (stat.exit_code != 0 || at == std::string::npos) return -1;
  // The number follows the 18-character label, and stoi skips the spaces before it. -1 means sox
  // failed or printed no such line.
  return std::stoi(stat.output.substr(at + 18));
}

TEST(AudioInterop, SurroundOggExportsWithChannelsInWavOrder) {
  // One tone per channel in WAV order (front left, front right, centre, LFE,
  // back / side ...), made by sox; oggenc stores it in Vorbis's own order.
  // The decoded sound written as WAV and FLAC must carry each tone in the
  // channel it came from.
  const int tones[] = {200, 300, 450, 70, 600, 800, 1000, 1200};
  testkit::TempDir dir;
  for (int channels = 3; channels <= 8; ++channels) {
    const std::string name = std::to_string(channels) + "channels";
    // sox synth makes a one-second, 44100 Hz, 16-bit WAV with one sine per channel, given in
    // channel order.
    std::vector<std::string> synth = {"-n", "-r", "44100", "-b", "16", "-c", std::to_string(channels),
                                      (dir / (name + "_source.wav")).string(), "synth", "1"};
    for (int c = 0; c < channels; ++c) {
      synth.push_back("sine");
      synth.push_back(std::to_string(tones[c]));
    }
    ASSERT_EQ(testkit::run_tool("sox", synth).exit_code, 0) << name;
    const fs::path ogg = dir / (name + ".ogg");
    const auto encoded = testkit::run_tool("oggenc", {"-Q", "-o", ogg.string(), (dir / (name + "_source.wav")).string()});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.output;

    auto decoded = decode_ogg_vorbis(read_file(ogg));
    ASSERT_TRUE(decoded) << describe(decoded.error());
    ASSERT_EQ(decoded->channels, static_cast<std::uint32_t>(channels));
    // The decoded sound goes straight to both writers.
    ASSERT_TRUE(write_audio_files(*decoded, dir.path(), name, kBoth)) << name;
    for (const char* extension : {".wav", ".flac"}) {
      for (int c = 0; c < channels; ++c) {
        // Each channel of each file must carry its own tone to within 3 Hz of sox's estimate.
        const int found = rough_frequency(dir / (name + extension), c + 1);
        EXPECT_NEAR(found, tones[c], 3) << name << extension << " channel " << c + 1;
      }
    }
  }
}

}  // namespace
}  // namespace ravlin::audio
