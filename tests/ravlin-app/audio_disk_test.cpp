// The audio preview on SDL's "disk" driver, which writes every byte the
// device consumes to a file: what was played can be read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "ravlin/app/components/audio_playback.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::app {
namespace {

// 16-bit stereo at 48000 Hz; sample i holds 100 + i % 20000.
audio::Audio ramp(std::size_t bytes) {
  audio::Audio audio;
  audio.format = audio::AudioFormat::Pcm;
  audio.channels = 2;
  audio.sample_rate = 48000;
  audio.bits_per_sample = 16;
  audio.data.resize(bytes);
  for (std::size_t i = 0; i < bytes / 2; ++i) {
    const auto s = static_cast<std::int16_t>(100 + i % 20000);
    std::memcpy(audio.data.data() + 2 * i, &s, 2);
  }
  return audio;
}

// The bytes of samples [first, last) of `audio` scaled by 32767 / 65535
// (volume setting 50).
std::vector<std::uint8_t> scaled(const audio::Audio& audio, std::size_t first, std::size_t last) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = first; i < last; ++i) {
    std::int16_t s;
    std::memcpy(&s, audio.data.data() + 2 * i, 2);
    s = static_cast<std::int16_t>(s * 32767 / 65535);
    out.push_back(static_cast<std::uint8_t>(s & 0xFF));
    out.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  return out;
}

TEST(AudioDisk, SeekPlaysTheTailScaled) {
  testkit::TempDir dir("kestrune-audio");
  const auto file = dir / "out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);

  const audio::Audio source = ramp(576000);  // 3 seconds
  {
    std::optional<AudioPlayback> playback;
    ASSERT_EQ(AudioPlayback::start(playback, source, platform::make_audio_out(), 50), PlaybackStart::Playing);
    EXPECT_EQ(playback->seek_seconds(2.5), platform::kAudioOk);
    EXPECT_EQ(playback->start_offset(), 480000u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (playback->playing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(playback->playing());
    EXPECT_EQ(playback->position_ms(), 3000u);
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::uint8_t> tail = scaled(source, 240000, 288000);
  EXPECT_NE(std::search(written.begin(), written.end(), tail.begin(), tail.end()), written.end());
  // Less than the whole sound was played before the seek.
  EXPECT_LT(written.size(), 576000u + 96000u);
}

}  // namespace
}  // namespace ravlin::app
