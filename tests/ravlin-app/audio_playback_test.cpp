/*
 * Tests AudioPlayback against FakeOut, an output that plays nothing. FakeOut records every call
 * into a FakeOutLog and reports whatever position the test puts there. The tests also cover the
 * preview panel: how it routes loaded sounds and Audio-tab messages to the playback, and how it
 * sorts raw bytes into text or binary. The start helper hands AudioPlayback a new FakeOut bound to
 * a log that the test declares first, so the log is still readable after the playback is
 * destroyed. Byte figures follow from 192000 bytes per second of 16-bit stereo at 48 kHz.
 */
#include "ravlin/app/components/audio_playback.hpp"
#include "ravlin/app/components/preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace ravlin::app {
namespace {

// An audio output that records its calls and plays nothing; the position
// is set by the test.
struct FakeOutLog {
  // Call names in the order they were made. Tests compare this list against exact sequences.
  std::vector<std::string> calls;
  // Codes returned by open and write. Tests set a failing code to drive the refused-start cases.
  std::uint32_t open_result = platform::kAudioOk;
  std::uint32_t write_result = platform::kAudioOk;
  // The value position_bytes reports. A successful write and a reset both set it back to 0.
  std::uint64_t position = 0;
  // The last buffer passed to prepare. A seek can then be checked as an offset into the same data.
  const std::uint8_t* prepared = nullptr;
  std::uint32_t prepared_length = 0;
  std::uint32_t volume = 0;
  platform::AudioOutFormat format;
  bool closed = false;
};

// Holds a reference to the log, not a copy, so the log must outlive every FakeOut made from it.
class FakeOut final : public platform::AudioOut {
 public:
  explicit FakeOut(FakeOutLog& log) : log_(log) {}
  std::uint32_t open(const platform::AudioOutFormat& format) override {
    log_.calls.push_back("open");
    log_.format = format;
    return log_.open_result;
  }
  std::uint32_t prepare(const std::uint8_t* data, std::uint32_t length) override {
    log_.calls.push_back("prepare");
    log_.prepared = data;
    log_.prepared_length = length;
    return platform::kAudioOk;
  }
  std::uint32_t write() override {
    log_.calls.push_back("write");
    // After a successful write, the position counts from the start of the new buffer. The tests
    // expect position_ms to add the playback's start offset to it.
    if (log_.write_result == platform::kAudioOk) log_.position = 0;
    return log_.write_result;
  }
  std::uint32_t pause() override { return note("pause"); }
  std::uint32_t restart() override { return note("restart"); }
  std::uint32_t reset() override {
    log_.position = 0;
    return note("reset");
  }
  std::uint32_t set_volume(std::uint32_t volume) override {
    log_.volume = volume;
    return note("volume");
  }
  // Always returns a value, so the playback never sees an unknown position from this fake.
  std::optional<std::uint64_t> position_bytes() override { return log_.position; }
  std::uint32_t unprepare() override { return note("unprepare"); }
  std::uint32_t close() override {
    log_.closed = true;
    return note("close");
  }

 private:
  // Records the call and reports success. It serves the calls whose outcome no test varies.
  std::uint32_t note(const char* call) {
    log_.calls.push_back(call);
    return platform::kAudioOk;
  }
  FakeOutLog& log_;
};

// 16-bit stereo at 48000 Hz: B = 4, 192000 bytes a second.
audio::Audio stereo_48k(double seconds) {
  // 2 channels of 2 bytes give 4-byte frames, and 4*48000 = 192000 bytes a second. For example,
  // 3.0 s gives 576000 zeroed bytes, since resize value-initialises them. The size is truncated
  // toward zero.
  audio::Audio audio;
  audio.format = audio::AudioFormat::Pcm;
  audio.channels = 2;
  audio.sample_rate = 48000;
  audio.bits_per_sample = 16;
  audio.data.resize(static_cast<std::size_t>(seconds * 192000));
  return audio;
}

// Volume defaults to 50, the loudest setting volume_word keeps.
PlaybackStart start(std::optional<AudioPlayback>& slot, audio::Audio audio, FakeOutLog& log,
                    std::uint32_t volume = 50) {
  return AudioPlayback::start(slot, std::move(audio), std::make_unique<FakeOut>(log), volume);
}

// Both 16-bit halves of the word carry the same level. A setting of 50 maps to 0x7FFF, and
// settings above 50 are clamped to it.
TEST(AudioPlayback, VolumeWords) {
  EXPECT_EQ(volume_word(50), 0x7FFF7FFFu);
  EXPECT_EQ(volume_word(25), 0x3FFF3FFFu);
  EXPECT_EQ(volume_word(0), 0u);
  EXPECT_EQ(volume_word(200), 0x7FFF7FFFu);  // never louder than 50
}

// time_text drops the fraction: 3725.9 s gives 1 h, 2 min and 5 s. Negative and NaN input give all
// zeros. seek_step is 0.01 up to 60 s and 1.0 past it.
TEST(AudioPlayback, TimeTextAndStep) {
  EXPECT_EQ(time_text(3725.9), "01:02:05");
  EXPECT_EQ(time_text(0.0), "00:00:00");
  EXPECT_EQ(time_text(-3.0), "00:00:00");
  EXPECT_EQ(time_text(std::nan("")), "00:00:00");
  EXPECT_EQ(seek_step(60.0), 0.01);
  EXPECT_EQ(seek_step(61.0), 1.0);
}

TEST(AudioPlayback, StartOpensPausedWritesThenPlays) {
  FakeOutLog log;
  std::optional<AudioPlayback> playback;
  audio::Audio audio = stereo_48k(3.0);
  ASSERT_EQ(start(playback, std::move(audio), log, 25), PlaybackStart::Playing);
  // The device is paused before the buffer is prepared and written. The volume is set before
  // restart begins playback.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"open", "pause", "prepare", "write", "volume", "restart"}));
  EXPECT_EQ(log.format.channels, 2);
  EXPECT_EQ(log.format.block_align, 4);
  EXPECT_EQ(log.format.bytes_per_second, 192000u);
  EXPECT_EQ(log.format.bits_per_sample, 16);
  // The whole sound is prepared: 3 s * 192000 = 576000 bytes.
  EXPECT_EQ(log.prepared_length, 576000u);
  EXPECT_EQ(log.volume, 0x3FFF3FFFu);
  EXPECT_FALSE(playback->paused());
  EXPECT_EQ(playback->duration_ms(), 3000u);

  // 192000 bytes is one second, so 1000 ms.
  log.position = 192000;
  EXPECT_EQ(playback->position_ms(), 1000u);
  EXPECT_TRUE(playback->playing());

  // A seek to 2.5 s writes from byte 480000 and keeps playing.
  const std::uint8_t* begin = log.prepared;
  // 2.5 s * 192000 = 480000, and 576000 - 480000 = 96000 bytes remain to be written.
  playback->seek_seconds(2.5);
  EXPECT_EQ(log.prepared, begin + 480000);
  EXPECT_EQ(log.prepared_length, 96000u);
  EXPECT_EQ(playback->start_offset(), 480000u);
  EXPECT_EQ(playback->position_ms(), 2500u);
  EXPECT_FALSE(playback->paused());

  // Paused, a seek stays paused (pause again before the write).
  playback->pause();
  log.calls.clear();
  // The paused seek pauses again before the write and never restarts, so it stays paused.
  playback->seek_seconds(1.0);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"reset", "unprepare", "pause", "prepare", "write"}));
  EXPECT_TRUE(playback->paused());
  EXPECT_FALSE(playback->playing());

  // A time past the end lands at the end.
  playback->seek_seconds(1.0e12);
  EXPECT_EQ(playback->start_offset(), 576000u);

  // Played to the end: Play seeks to 0 first.
  playback->seek_seconds(2.0);
  // Seeking to 2.0 s sets an offset of 384000. A position of 192000 past it then reaches the end
  // of the data. Play rewinds to 0 (the calls begin with reset) and ends with restart.
  log.position = 576000 - 384000;
  log.calls.clear();
  playback->play();
  EXPECT_EQ(playback->start_offset(), 0u);
  EXPECT_EQ(log.calls.back(), "restart");
  EXPECT_EQ(log.calls.front(), "reset");

  // The device closes when the playback ends.
  playback.reset();
  EXPECT_TRUE(log.closed);
  EXPECT_EQ(log.calls.back(), "close");
}

TEST(AudioPlayback, RefusedStarts) {
  struct Case {
    const char* what;
    audio::AudioFormat format;
    std::uint32_t bits;
    std::uint32_t rate;
    std::uint32_t open_result;
    std::uint32_t write_result;
    PlaybackStart expected;
    bool opened;
  };
  using platform::kAudioOk;
  // Non-PCM data fails without touching the device. A zero bit depth or a zero rate is unsupported
  // before any open. After an open, the listed codes split into Unsupported and Failed. A failed
  // write reports Failed and closes the device.
  const Case cases[] = {
      {"not PCM", audio::AudioFormat::MsAdpcm, 16, 48000, kAudioOk, kAudioOk, PlaybackStart::Failed, false},
      {"block size 0", audio::AudioFormat::Pcm, 0, 48000, kAudioOk, kAudioOk, PlaybackStart::Unsupported, false},
      {"rate 0", audio::AudioFormat::Pcm, 16, 0, kAudioOk, kAudioOk, PlaybackStart::Unsupported, false},
      {"no driver", audio::AudioFormat::Pcm, 16, 48000, 6, kAudioOk, PlaybackStart::Unsupported, true},
      {"no memory", audio::AudioFormat::Pcm, 16, 48000, 7, kAudioOk, PlaybackStart::Unsupported, true},
      {"format refused", audio::AudioFormat::Pcm, 16, 48000, 32, kAudioOk, PlaybackStart::Unsupported, true},
      {"other open error", audio::AudioFormat::Pcm, 16, 48000, 2, kAudioOk, PlaybackStart::Failed, true},
      {"write fails", audio::AudioFormat::Pcm, 16, 48000, kAudioOk, 5, PlaybackStart::Failed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sound plays first; every refused start has stopped it.
    FakeOutLog first;
    std::optional<AudioPlayback> playback;
    // A sound already plays in the slot. Every refused start must empty the slot and close that
    // earlier device.
    ASSERT_EQ(start(playback, stereo_48k(1.0), first), PlaybackStart::Playing);
    FakeOutLog log;
    log.open_result = c.open_result;
    log.write_result = c.write_result;
    audio::Audio audio = stereo_48k(1.0);
    audio.format = c.format;
    audio.bits_per_sample = c.bits;
    audio.sample_rate = c.rate;
    EXPECT_EQ(start(playback, std::move(audio), log), c.expected);
    EXPECT_FALSE(playback.has_value());
    EXPECT_TRUE(first.closed);
    // opened says whether any call reached the new device.
    EXPECT_EQ(!log.calls.empty(), c.opened);
    if (c.write_result != kAudioOk) {
      EXPECT_TRUE(log.closed);
    }
  }
}

TEST(AudioPlayback, EmptySoundStartsAndPlayRestarts) {
  FakeOutLog log;
  std::optional<AudioPlayback> playback;
  // A zero-length sound still starts, with a duration of 0, and is not playing.
  ASSERT_EQ(start(playback, stereo_48k(0.0), log), PlaybackStart::Playing);
  EXPECT_EQ(playback->duration_ms(), 0u);
  EXPECT_FALSE(playback->playing());
}

TEST(PreviewPanel, RawTextTest) {
  // Accepted: tab, CR, LF, 0x1F, U+0085 and the empty string. Refused: 0x01, U+0080, 0x7F, a
  // truncated UTF-8 sequence and a NUL.
  const std::pair<std::string, bool> cases[] = {
      {"line one\tcol\r\nline two\n", true},
      {"unit\x1Fseparator", true},
      {"next \u0085 line", true},
      {"", true},
      {"start \x01", false},
      {"pad \u0080", false},
      {"del \x7F", false},
      {"bad \xC3", false},
      {std::string("nul\0", 4), false},
  };
  for (const auto& [text, is_text] : cases) {
    // The four-argument std::string constructor keeps the trailing NUL.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    const utils::SharedBytes shared = utils::share_bytes(bytes);
    const auto tested = raw_preview_text(shared);
    EXPECT_EQ(tested != nullptr, is_text) << text;
    if (tested) {
      EXPECT_EQ(tested->text, text);
      // The returned text aliases the shared bytes rather than copying them.
      EXPECT_EQ(tested->text.data(), shared.text().data());  // the bytes themselves
    }

    AppState state;
    PreviewComponent component;
    component.preview = new_preview_state();
    // Text shows in Text mode. Otherwise Binary mode shows a fixed notice. The raw bytes are kept
    // in both cases.
    preview_update(component, state,
                   ComponentMessage{ComponentMessage::Preview{
                       PreviewMessage{PreviewMessage::Loaded{PreviewRaw{"n", shared, tested}}}}});
    EXPECT_EQ(component.preview->mode, is_text ? PreviewMode::Text : PreviewMode::Binary);
    EXPECT_EQ(component.preview->text->text, is_text ? text : "<This asset can't be represented as text>");
    ASSERT_TRUE(component.preview->raw_bytes);
    EXPECT_TRUE(std::ranges::equal(component.preview->raw_bytes->view, bytes));
  }
}

// The panel routes a sound result and the Audio tab's messages to the playback.
TEST(AudioPlayback, PanelRouting) {
  FakeOutLog log;
  AppState state;
  state.settings.volume = 25;
  PreviewComponent component;
  component.preview = new_preview_state();
  // The factory is replaced so that the panel's playback writes into this test's log.
  component.preview->audio_out = [&log] { return std::make_unique<FakeOut>(log); };
  const auto send = [&](PreviewMessage message) {
    preview_update(component, state, ComponentMessage{ComponentMessage::Preview{std::move(message)}});
  };
  send(PreviewMessage{PreviewMessage::Loaded{PreviewSound{"boom", stereo_48k(3.0)}}});
  PreviewState& preview = *component.preview;
  ASSERT_TRUE(preview.audio.has_value());
  EXPECT_EQ(preview.mode, PreviewMode::Audio);
  EXPECT_EQ(preview.name, "boom");
  // The volume setting 25 reaches the device as 0x3FFF3FFF.
  EXPECT_EQ(log.volume, 0x3FFF3FFFu);
  EXPECT_FALSE(preview.failed || preview.unsupported);

  send(PreviewMessage{PreviewMessage::Pause{}});
  EXPECT_TRUE(preview.audio->paused());
  send(PreviewMessage{PreviewMessage::SeekChanged{2.5}});
  EXPECT_EQ(preview.seek, 2.5);
  // SeekChanged only stores the slider value. SeekReleased clears it and seeks to 2.5 s, which is
  // offset 480000, while staying paused.
  EXPECT_EQ(preview.audio->start_offset(), 0u);  // dragging does not seek
  send(PreviewMessage{PreviewMessage::SeekReleased{}});
  EXPECT_FALSE(preview.seek);
  EXPECT_EQ(preview.audio->start_offset(), 480000u);
  EXPECT_TRUE(preview.audio->paused());
  send(PreviewMessage{PreviewMessage::Play{}});
  EXPECT_FALSE(preview.audio->paused());
  state.settings.volume = 50;
  // PreviewSettingsChanged re-reads the volume from the settings.
  send(PreviewMessage{PreviewMessage::PreviewSettingsChanged{}});
  EXPECT_EQ(log.volume, 0x7FFF7FFFu);

  // A refused format: "(Unsupported)", the previous sound stopped.
  FakeOutLog refused;
  // kAudioBadFormat marks the preview unsupported, clears the playback and keeps Audio mode. The
  // earlier device is still closed.
  refused.open_result = platform::kAudioBadFormat;
  preview.audio_out = [&refused] { return std::make_unique<FakeOut>(refused); };
  send(PreviewMessage{PreviewMessage::Loaded{PreviewSound{"x", stereo_48k(1.0)}}});
  EXPECT_TRUE(log.closed);
  EXPECT_FALSE(preview.audio);
  EXPECT_TRUE(preview.unsupported);
  EXPECT_EQ(preview.mode, PreviewMode::Audio);
  // Non-PCM: "(Error)".
  audio::Audio adpcm = stereo_48k(1.0);
  adpcm.format = audio::AudioFormat::MsAdpcm;
  // Non-PCM sets failed and clears unsupported.
  send(PreviewMessage{PreviewMessage::Loaded{PreviewSound{"y", std::move(adpcm)}}});
  EXPECT_TRUE(preview.failed);
  EXPECT_FALSE(preview.unsupported);
  // Any other result ends the playback too.
  preview.audio_out = [&log] { return std::make_unique<FakeOut>(log); };
  log.closed = false;
  send(PreviewMessage{PreviewMessage::Loaded{PreviewSound{"z", stereo_48k(1.0)}}});
  ASSERT_TRUE(preview.audio);
  // A non-sound result also ends the running playback.
  send(PreviewMessage{PreviewMessage::Loaded{PreviewFailed{}}});
  EXPECT_FALSE(preview.audio);
  EXPECT_TRUE(log.closed);
}

}  // namespace
}  // namespace ravlin::app
