#pragma once
// Audio preview playback: a sound handed whole to the audio output as one
// block, played, paused and sought by device calls from the main thread,
// its position polled by the view.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_out.hpp"
#include "ravlin/audio/audio.hpp"

namespace ravlin::app {

// How a start ended: a playback, or the mark the panel shows.
enum class PlaybackStart : std::uint8_t { Playing, Failed, Unsupported };

// The waveOut volume word of a volume setting: v = setting x 32767 / 50 in
// both 16-bit halves (settings above 50 play as 50).
std::uint32_t volume_word(std::uint32_t volume_setting);

// "hh:mm:ss" of a time in seconds, truncated; negative or NaN gives 0.
std::string time_text(double seconds);

// The seek slider's step: 0.01 up to 60 seconds, else 1.
double seek_step(double duration_seconds);

// A playing or paused sound. Owns the audio and the open device; the
// device is reset and closed before the audio is freed.
class AudioPlayback {
 public:
  // Starts `audio` on `device` (not yet open): paused, block written,
  // volume set, then played. Non-PCM audio and a sound over 4 GiB - 1 bytes
  // fail; a block size or sample rate of 0, fields the format record cannot
  // hold and a format the device refuses are unsupported.
  static PlaybackStart start(std::optional<AudioPlayback>& slot, audio::Audio audio,
                             std::unique_ptr<platform::AudioOut> device, std::uint32_t volume_setting);

  AudioPlayback(AudioPlayback&& other) noexcept;
  AudioPlayback& operator=(AudioPlayback&& other) noexcept;
  AudioPlayback(const AudioPlayback&) = delete;
  AudioPlayback& operator=(const AudioPlayback&) = delete;
  ~AudioPlayback();

  // Restarts; from the beginning when the sound has played to its end.
  void play();
  void pause();
  // Seeks to a time; a paused playback stays paused. Returns the device's
  // result code (callers ignore it).
  std::uint32_t seek(std::uint64_t seconds, std::uint32_t nanoseconds);
  // The slider's value in seconds, rounded to whole nanoseconds.
  std::uint32_t seek_seconds(double seconds);
  void set_volume(std::uint32_t volume_setting);

  std::uint64_t position_ms();
  std::uint64_t duration_ms() const;
  bool playing();
  bool paused() const { return paused_; }
  std::uint64_t start_offset() const { return start_offset_; }
  std::uint32_t channels() const { return audio_.channels; }
  std::uint32_t sample_rate() const { return audio_.sample_rate; }

 private:
  AudioPlayback(audio::Audio audio, std::unique_ptr<platform::AudioOut> device, std::uint64_t block);
  // Device position bytes since the last write, 0 when unknown.
  std::uint64_t device_position();
  void end();

  audio::Audio audio_;
  std::unique_ptr<platform::AudioOut> device_;
  std::uint64_t block_ = 0;  // B, bytes of one frame
  std::uint64_t start_offset_ = 0;
  bool paused_ = true;
};

}  // namespace ravlin::app
