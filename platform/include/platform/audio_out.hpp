#pragma once
// Waveform audio output on the default device: one block of sample bytes
// handed over whole, played without copying, paused, resumed and reset by
// calls from one thread, its position polled. On Windows the waveOut
// functions of winmm; elsewhere an SDL2 audio device whose callback reads
// straight from the caller's bytes.
//
// Every call returns the waveOut result code: 0 for success,
// kAudioNoDriver, kAudioNoMemory, kAudioBadFormat, or another non-zero
// code for any other failure.

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

inline constexpr std::uint32_t kAudioOk = 0;
inline constexpr std::uint32_t kAudioError = 1;     // unspecified failure
inline constexpr std::uint32_t kAudioNoDriver = 6;  // no driver or device
inline constexpr std::uint32_t kAudioNoMemory = 7;
inline constexpr std::uint32_t kAudioBadFormat = 32;  // the device cannot take the format
inline constexpr std::uint32_t kAudioStillPlaying = 33;

// Integer PCM as the device is asked to play it.
struct AudioOutFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bytes_per_second = 0;  // sample rate x block align
  std::uint16_t block_align = 0;       // bytes of one frame
  std::uint16_t bits_per_sample = 0;
};

class AudioOut {
 public:
  virtual ~AudioOut() = default;

  // waveOutOpen on the default device, no callback.
  virtual std::uint32_t open(const AudioOutFormat& format) = 0;
  // waveOutPrepareHeader: describes the block; the bytes must stay in place
  // until unprepare (they are not copied).
  virtual std::uint32_t prepare(const std::uint8_t* data, std::uint32_t length) = 0;
  // waveOutWrite of the prepared block; the position starts again at 0.
  virtual std::uint32_t write() = 0;
  virtual std::uint32_t pause() = 0;
  virtual std::uint32_t restart() = 0;
  // Drops the block; position 0, no longer paused.
  virtual std::uint32_t reset() = 0;
  // Low 16 bits the left channel, high 16 bits the right, 0xFFFF full.
  virtual std::uint32_t set_volume(std::uint32_t volume) = 0;
  // Bytes played since the last write or reset; none on failure.
  virtual std::optional<std::uint64_t> position_bytes() = 0;
  virtual std::uint32_t unprepare() = 0;
  virtual std::uint32_t close() = 0;
};

// The system's audio output, not yet open.
std::unique_ptr<AudioOut> make_audio_out();

}  // namespace platform
