// The winmm waveform output under Wine. CTest runs this program twice: the
// AudioOutDevice cases with Wine's ALSA driver over ALSA's null device
// (audio_out_null.conf), which Wine offers as the default output device,
// and the AudioOutNoDriver cases with every Wine audio driver switched off.
// A null device takes the samples faster than they would sound, so the
// cases check what the position does, not how fast it moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio_out.hpp"

namespace {

using namespace std::chrono_literals;
using platform::AudioOutFormat;

// 16-bit stereo at 48000 Hz: 4 bytes a frame, 192000 a second.
constexpr AudioOutFormat kStereo48k{2, 48000, 192000, 4, 16};

// Polls the position until `done` holds for it or 20 seconds pass; every
// position read on the way is checked against `limit`.
template <class Done>
std::optional<std::uint64_t> wait_for(platform::AudioOut& out, std::uint64_t limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  std::uint64_t last = 0;
  for (;;) {
    const std::optional<std::uint64_t> position = out.position_bytes();
    if (!position) return std::nullopt;
    EXPECT_LE(*position, limit);
    EXPECT_GE(*position, last) << "the position went back";
    last = *position;
    if (done(*position) || std::chrono::steady_clock::now() > deadline) return position;
    std::this_thread::sleep_for(5ms);
  }
}

TEST(AudioOutDevice, OpensPcmFormatsAndRefusesOthersAsBadFormat) {
  struct Case {
    AudioOutFormat format;
    std::uint32_t result;
  };
  const Case cases[] = {
      {kStereo48k, platform::kAudioOk},
      {{1, 22050, 44100, 2, 16}, platform::kAudioOk},
      {{1, 8000, 8000, 1, 8}, platform::kAudioOk},
      {{2, 44100, 264600, 6, 24}, platform::kAudioOk},
      {{6, 48000, 576000, 12, 16}, platform::kAudioOk},
      // Samples of 12 bits in 16-bit containers, and no channels.
      {{2, 44100, 176400, 4, 12}, platform::kAudioBadFormat},
      {{0, 44100, 0, 0, 16}, platform::kAudioBadFormat},
  };
  for (const Case& c : cases) {
    const auto out = platform::make_audio_out();
    EXPECT_EQ(out->open(c.format), c.result)
        << c.format.channels << " channels, " << c.format.sample_rate << " Hz, " << c.format.bits_per_sample << " bits";
    if (c.result == platform::kAudioOk) {
      EXPECT_EQ(out->close(), platform::kAudioOk);
    }
  }
}

// The preview's start: paused before the block is written, so nothing plays
// until the restart; then the whole block plays and the position stops at
// its length.
TEST(AudioOutDevice, PausedBlockWaitsForRestartAndPlaysToItsEnd) {
  const std::vector<std::uint8_t> samples(192000, 0);  // one second of silence
  const auto out = platform::make_audio_out();
  ASSERT_EQ(out->open(kStereo48k), platform::kAudioOk);
  ASSERT_EQ(out->pause(), platform::kAudioOk);
  ASSERT_EQ(out->prepare(samples.data(), static_cast<std::uint32_t>(samples.size())), platform::kAudioOk);
  ASSERT_EQ(out->write(), platform::kAudioOk);
  EXPECT_EQ(out->set_volume(0x7FFF7FFF), platform::kAudioOk);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(out->position_bytes(), std::optional<std::uint64_t>(0));

  ASSERT_EQ(out->restart(), platform::kAudioOk);
  const auto end = wait_for(*out, samples.size(), [&](std::uint64_t p) { return p == samples.size(); });
  EXPECT_EQ(end, std::optional<std::uint64_t>(samples.size()));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(out->position_bytes(), std::optional<std::uint64_t>(samples.size()));

  EXPECT_EQ(out->reset(), platform::kAudioOk);
  EXPECT_EQ(out->position_bytes(), std::optional<std::uint64_t>(0));
  EXPECT_EQ(out->unprepare(), platform::kAudioOk);
  EXPECT_EQ(out->close(), platform::kAudioOk);
  // A closed output refuses every call.
  EXPECT_NE(out->pause(), platform::kAudioOk);
  EXPECT_NE(out->restart(), platform::kAudioOk);
  EXPECT_NE(out->set_volume(0), platform::kAudioOk);
  EXPECT_EQ(out->position_bytes(), std::nullopt);
  EXPECT_NE(out->close(), platform::kAudioOk);
}

TEST(AudioOutDevice, PauseHoldsThePositionAndRestartGoesOn) {
  const std::vector<std::uint8_t> samples(20 * 192000, 0);  // twenty seconds
  const auto out = platform::make_audio_out();
  ASSERT_EQ(out->open(kStereo48k), platform::kAudioOk);
  ASSERT_EQ(out->prepare(samples.data(), static_cast<std::uint32_t>(samples.size())), platform::kAudioOk);
  ASSERT_EQ(out->write(), platform::kAudioOk);
  const auto playing = wait_for(*out, samples.size(), [](std::uint64_t p) { return p > 0; });
  ASSERT_TRUE(playing && *playing > 0);

  // Paused, the position stops. It may still count what the device had
  // been handed before the pause (Wine: up to a period of 0.1 s), not more.
  ASSERT_EQ(out->pause(), platform::kAudioOk);
  const auto at_pause = out->position_bytes();
  ASSERT_TRUE(at_pause);
  std::this_thread::sleep_for(200ms);
  const auto paused = out->position_bytes();
  ASSERT_TRUE(paused);
  EXPECT_LE(*paused, *at_pause + 19200) << "still playing after the pause";
  EXPECT_EQ(*paused % 4, 0u) << "a position inside a frame";
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(out->position_bytes(), paused);

  ASSERT_EQ(out->restart(), platform::kAudioOk);
  const auto resumed = wait_for(*out, samples.size(), [&](std::uint64_t p) { return p > *paused; });
  EXPECT_TRUE(resumed && *resumed > *paused);
  // The output is still playing: its end resets, unprepares and closes.
}

// A seek as the preview makes it: reset, unprepare, then the tail of the
// sound from the new offset as a new block, written while paused so that a
// paused sound stays paused. The position counts from the new block's start
// and ends at the tail's length.
TEST(AudioOutDevice, SeekWritesTheTailAsANewBlock) {
  const std::vector<std::uint8_t> samples(3 * 192000, 0);  // three seconds
  const auto out = platform::make_audio_out();
  ASSERT_EQ(out->open(kStereo48k), platform::kAudioOk);
  ASSERT_EQ(out->pause(), platform::kAudioOk);
  ASSERT_EQ(out->prepare(samples.data(), static_cast<std::uint32_t>(samples.size())), platform::kAudioOk);
  ASSERT_EQ(out->write(), platform::kAudioOk);

  // To 2.5 s: 4 x (48000 x 2500 / 1000) = byte 480000.
  constexpr std::uint32_t kOffset = 480000;
  const std::uint32_t tail = static_cast<std::uint32_t>(samples.size()) - kOffset;
  ASSERT_EQ(out->reset(), platform::kAudioOk);
  ASSERT_EQ(out->unprepare(), platform::kAudioOk);
  ASSERT_EQ(out->pause(), platform::kAudioOk);
  ASSERT_EQ(out->prepare(samples.data() + kOffset, tail), platform::kAudioOk);
  ASSERT_EQ(out->write(), platform::kAudioOk);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(out->position_bytes(), std::optional<std::uint64_t>(0)) << "the seek let a paused sound play";

  ASSERT_EQ(out->restart(), platform::kAudioOk);
  const auto end = wait_for(*out, tail, [&](std::uint64_t p) { return p == tail; });
  EXPECT_EQ(end, std::optional<std::uint64_t>(tail));
  EXPECT_EQ(out->reset(), platform::kAudioOk);
  EXPECT_EQ(out->unprepare(), platform::kAudioOk);
  EXPECT_EQ(out->close(), platform::kAudioOk);
}

// No audio driver at all: the open fails with "no driver", which the preview
// shows as unsupported, and the output that never opened refuses the rest.
TEST(AudioOutNoDriver, OpenReportsNoDriverAndNothingElseWorks) {
  const std::vector<std::uint8_t> samples(4000, 0);
  const auto out = platform::make_audio_out();
  EXPECT_EQ(out->open(kStereo48k), platform::kAudioNoDriver);
  EXPECT_NE(out->prepare(samples.data(), static_cast<std::uint32_t>(samples.size())), platform::kAudioOk);
  EXPECT_NE(out->write(), platform::kAudioOk);
  EXPECT_NE(out->pause(), platform::kAudioOk);
  EXPECT_NE(out->restart(), platform::kAudioOk);
  EXPECT_NE(out->set_volume(0xFFFFFFFF), platform::kAudioOk);
  EXPECT_EQ(out->position_bytes(), std::nullopt);
  EXPECT_NE(out->reset(), platform::kAudioOk);
  EXPECT_NE(out->unprepare(), platform::kAudioOk);
  EXPECT_NE(out->close(), platform::kAudioOk);
}

}  // namespace
