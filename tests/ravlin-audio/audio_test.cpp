// The Audio record: conversion of float samples to PCM and the durations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "ravlin/audio/audio.hpp"

namespace ravlin::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each value's in-memory bytes back to back, in host byte order, so a list of floats or
// ints becomes the raw buffer that Audio keeps in data.
template <class T>
Bytes bytes_of(std::initializer_list<T> values) {
  Bytes out(values.size() * sizeof(T));
  std::size_t at = 0;
  for (T v : values) {
    std::memcpy(out.data() + at, &v, sizeof(T));
    at += sizeof(T);
  }
  return out;
}

// Builds mono IeeeFloat audio at 48000 Hz with block_align and extra set, so the conversion tests
// can see both fields cleared after success and kept after failure.
Audio float_audio(std::uint32_t bits, Bytes data, std::uint32_t channels = 1) {
  Audio a;
  a.format = AudioFormat::IeeeFloat;
  a.channels = channels;
  a.sample_rate = 48000;
  a.bits_per_sample = bits;
  a.block_align = 4;
  a.extra = {1, 2};
  a.data = std::move(data);
  return a;
}

TEST(AudioConvert, Float32SamplesClampScaleAndTruncate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Traced with a scale of 32767: 1.5 and -1.5 clamp to ±1 and give ±32767; 0.999985 × 32767 ≈
  // 32766.5 truncates to 32766; NaN gives 0; -0.25 × 32767 = -8191.75 truncates toward zero to
  // -8191.
  Audio a = float_audio(32, bytes_of<float>({1.5f, -1.5f, 0.999985f, nan, 1.0f, -1.0f, 0.0f, -0.25f}));
  ASSERT_TRUE(a.convert_to_pcm());
  EXPECT_EQ(a.data, bytes_of<std::int16_t>({32767, -32767, 32766, 0, 32767, -32767, 0, -8191}));
  EXPECT_EQ(a.format, AudioFormat::Pcm);
  EXPECT_EQ(a.bits_per_sample, 16u);
  EXPECT_EQ(a.channels, 1u);
  EXPECT_EQ(a.sample_rate, 48000u);
  // Conversion drops block_align and extra rather than keeping values that described the float
  // layout.
  EXPECT_FALSE(a.block_align.has_value());
  EXPECT_TRUE(a.extra.empty());
}

TEST(AudioConvert, Float64SamplesGive32BitPcm) {
  // Eight-byte floats scale by 2147483647: 0.5 gives 1073741823.5, truncated to 1073741823; 2.0
  // clamps to the maximum and NaN gives 0.
  Audio a = float_audio(64, bytes_of<double>({1.0, -1.0, 0.5, 2.0, std::numeric_limits<double>::quiet_NaN()}));
  ASSERT_TRUE(a.convert_to_pcm());
  EXPECT_EQ(a.bits_per_sample, 32u);
  EXPECT_EQ(a.data, bytes_of<std::int32_t>({2147483647, -2147483647, 1073741823, 2147483647, 0}));
}

TEST(AudioConvert, WidthComesFromWholeBytesAndTrailingBytesAreDropped) {
  // Ten bytes: two whole four-byte floats and two stray bytes that make no sample.
  Bytes ten = bytes_of<float>({0.5f, -0.5f});
  ten.push_back(0x11);
  ten.push_back(0x22);
  Audio a = float_audio(39, ten);  // 39 bits count as 4 bytes
  ASSERT_TRUE(a.convert_to_pcm());
  // 0.5 × 32767 = 16383.5 truncates to 16383; the stray bytes leave nothing in the output.
  EXPECT_EQ(a.data, bytes_of<std::int16_t>({16383, -16383}));

  // No samples still counts as success, and the format and width are still switched.
  Audio empty = float_audio(32, {});
  ASSERT_TRUE(empty.convert_to_pcm());
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(empty.bits_per_sample, 16u);
  EXPECT_EQ(empty.format, AudioFormat::Pcm);
}

TEST(AudioConvert, FailuresLeaveTheAudioUnchanged) {
  struct Case {
    const char* name;
    Audio audio;
    AudioError error;
  };
  Audio adpcm = float_audio(4, {1, 2, 3, 4});
  adpcm.format = AudioFormat::MsAdpcm;
  Audio custom = adpcm;
  custom.format = AudioFormat::Custom;
  Audio unspecified = adpcm;
  unspecified.format = AudioFormat::Unspecified;
  // A 24-bit float (3 bytes) is neither 4 nor 8 bytes wide and is refused as invalid; zero
  // channels has its own error; the three formats that are neither float nor PCM cannot be
  // converted.
  const Case cases[] = {
      {"24-bit float", float_audio(24, bytes_of<float>({0.5f, 0.25f})), AudioError::invalid_parameters()},
      {"no channels", float_audio(32, bytes_of<float>({0.5f}), 0), AudioError::no_channels()},
      {"MsAdpcm", adpcm, AudioError::unsupported_conversion()},
      {"Custom", custom, AudioError::unsupported_conversion()},
      {"Unspecified", unspecified, AudioError::unsupported_conversion()},
  };
  for (const Case& c : cases) {
    // Converts a copy so that c.audio stays the reference that every field is compared against
    // below.
    Audio a = c.audio;
    auto r = a.convert_to_pcm();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_EQ(a.format, c.audio.format) << c.name;
    EXPECT_EQ(a.bits_per_sample, c.audio.bits_per_sample) << c.name;
    EXPECT_EQ(a.data, c.audio.data) << c.name;
    EXPECT_EQ(a.extra, c.audio.extra) << c.name;
    EXPECT_EQ(a.block_align, c.audio.block_align) << c.name;
  }
}

TEST(AudioConvert, PcmConvertsToItselfWhateverTheChannels) {
  Audio a;
  a.format = AudioFormat::Pcm;
  a.channels = 0;
  a.bits_per_sample = 16;
  a.data = {1, 2, 3};
  // PCM is returned as it stands: there is no channel check, and the 3 data bytes, which are not
  // even one whole 16-bit sample, are left alone.
  ASSERT_TRUE(a.convert_to_pcm());
  EXPECT_EQ(a.data, (Bytes{1, 2, 3}));
}

TEST(AudioDuration, DividesByBlockThenScalesThenDividesByRate) {
  struct Case {
    AudioFormat format;
    std::uint32_t channels, rate, bits;
    std::optional<std::uint32_t> block_align;
    std::uint64_t bytes;
    std::uint64_t ms;
  };
  // Duration in ms is whole frames × 1000 / rate, with the frame size taken from block_align when
  // it is set and from channels × bytes per sample otherwise; e.g. 44101 bytes at 2 bytes a frame
  // is 22050 frames, and 22050 × 1000 / 44100 = 500; with block_align 8, 176400 / 8 = 22050
  // frames, also 500; MsAdpcm and Custom give 0.
  const Case cases[] = {
      {AudioFormat::Pcm, 2, 44100, 16, {}, 176400, 1000},
      {AudioFormat::Pcm, 1, 44100, 16, {}, 44101, 500},  // 22050 whole frames
      {AudioFormat::IeeeFloat, 2, 48000, 32, {}, 384000, 1000},
      {AudioFormat::Pcm, 2, 44100, 16, 8, 176400, 500},  // block_align wins
      {AudioFormat::MsAdpcm, 2, 44100, 4, 2048, 176400, 0},
      {AudioFormat::Custom, 2, 44100, 16, {}, 176400, 0},
      {AudioFormat::Pcm, 2, 44100, 16, {}, 3, 0},  // a partial frame counts nothing
  };
  for (const Case& c : cases) {
    Audio a;
    a.format = c.format;
    a.channels = c.channels;
    a.sample_rate = c.rate;
    a.bits_per_sample = c.bits;
    a.block_align = c.block_align;
    EXPECT_EQ(a.duration_of_bytes(c.bytes), c.ms) << c.bytes << " bytes";
    // Only the size matters here; the zero bytes from resize let duration() be checked against the
    // same expectation as duration_of_bytes.
    a.data.resize(c.bytes);
    EXPECT_EQ(a.duration(), c.ms) << c.bytes << " bytes";
  }
}

}  // namespace
}  // namespace ravlin::audio
