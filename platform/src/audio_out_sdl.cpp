// SDL2 audio output. The device's callback reads the written block in place
// under SDL's device lock; every call of AudioOut takes that lock while it
// changes the block, the position, the paused flag or the volume.
#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/audio_out.hpp"

namespace platform {
namespace {

// SDL's audio subsystem, initialised when it is not running (a window
// runtime that shuts SDL down takes the audio subsystem with it).
bool init_audio_subsystem() {
  return SDL_WasInit(SDL_INIT_AUDIO) != 0 || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

class SdlAudioOut final : public AudioOut {
 public:
  ~SdlAudioOut() override { close(); }

  std::uint32_t open(const AudioOutFormat& format) override {
    if (device_ != 0) return kAudioError;
    SDL_AudioSpec want{};
    switch (format.bits_per_sample) {
      case 8: want.format = AUDIO_U8; break;
      case 16: want.format = AUDIO_S16LSB; break;
      case 32: want.format = AUDIO_S32LSB; break;
      default: return kAudioBadFormat;
    }
    if (format.channels == 0 || format.channels > 8 || format.sample_rate == 0 ||
        format.sample_rate > static_cast<std::uint32_t>(INT32_MAX) ||
        format.block_align != format.channels * format.bits_per_sample / 8) {
      return kAudioBadFormat;
    }
    if (!init_audio_subsystem()) return kAudioNoDriver;
    want.freq = static_cast<int>(format.sample_rate);
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = 4096;
    want.callback = &SdlAudioOut::callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      const char* error = SDL_GetError();
      return error != nullptr && std::strstr(error, "Out of memory") != nullptr ? kAudioNoMemory : kAudioNoDriver;
    }
    bits_ = format.bits_per_sample;
    channels_ = format.channels;
    silence_ = have.silence;
    // Nothing is written yet: the device runs and plays silence, as an
    // opened waveOut device does.
    SDL_PauseAudioDevice(device_, 0);
    return kAudioOk;
  }

  std::uint32_t prepare(const std::uint8_t* data, std::uint32_t length) override {
    if (device_ == 0) return kAudioError;
    Lock lock(device_);
    prepared_data_ = data;
    prepared_length_ = length;
    return kAudioOk;
  }

  std::uint32_t write() override {
    if (device_ == 0) return kAudioError;
    Lock lock(device_);
    block_ = prepared_data_;
    block_length_ = prepared_length_;
    position_ = 0;
    return kAudioOk;
  }

  std::uint32_t pause() override {
    if (device_ == 0) return kAudioError;
    {
      Lock lock(device_);
      paused_ = true;
    }
    SDL_PauseAudioDevice(device_, 1);
    return kAudioOk;
  }

  std::uint32_t restart() override {
    if (device_ == 0) return kAudioError;
    {
      Lock lock(device_);
      paused_ = false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return kAudioOk;
  }

  std::uint32_t reset() override {
    if (device_ == 0) return kAudioError;
    {
      Lock lock(device_);
      block_ = nullptr;
      block_length_ = 0;
      position_ = 0;
      paused_ = false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return kAudioOk;
  }

  std::uint32_t set_volume(std::uint32_t volume) override {
    if (device_ == 0) return kAudioError;
    Lock lock(device_);
    volume_ = volume;
    return kAudioOk;
  }

  std::optional<std::uint64_t> position_bytes() override {
    if (device_ == 0) return std::nullopt;
    Lock lock(device_);
    return position_;
  }

  std::uint32_t unprepare() override {
    if (device_ == 0) return kAudioError;
    Lock lock(device_);
    prepared_data_ = nullptr;
    prepared_length_ = 0;
    return kAudioOk;
  }

  std::uint32_t close() override {
    if (device_ == 0) return kAudioError;
    SDL_CloseAudioDevice(device_);  // waits for a running callback
    device_ = 0;
    block_ = nullptr;
    block_length_ = 0;
    return kAudioOk;
  }

 private:
  struct Lock {
    explicit Lock(SDL_AudioDeviceID id) : id_(id) { SDL_LockAudioDevice(id_); }
    ~Lock() { SDL_UnlockAudioDevice(id_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    SDL_AudioDeviceID id_;
  };

  static void callback(void* userdata, Uint8* stream, int length) {
    static_cast<SdlAudioOut*>(userdata)->fill(stream, static_cast<std::size_t>(length));
  }

  // Runs under the device lock (SDL holds it around the callback).
  void fill(Uint8* stream, std::size_t length) {
    std::size_t taken = 0;
    if (!paused_ && block_ != nullptr && position_ < block_length_) {
      taken = static_cast<std::size_t>(std::min<std::uint64_t>(length, block_length_ - position_));
      // Whole samples only: the block length is a multiple of the frame size.
      std::memcpy(stream, block_ + position_, taken);
      scale(stream, taken);
      position_ += taken;
    }
    std::memset(stream + taken, silence_, length - taken);
  }

  // Scales samples by the channel's volume v / 65535 (even channels take
  // the left word, odd ones the right).
  void scale(Uint8* bytes, std::size_t length) const {
    const std::int64_t left = volume_ & 0xFFFF;
    const std::int64_t right = volume_ >> 16;
    if (left == 0xFFFF && right == 0xFFFF) return;
    const std::size_t sample_bytes = bits_ / 8;
    const std::size_t channel_offset = static_cast<std::size_t>((position_ / sample_bytes) % channels_);
    for (std::size_t i = 0, index = channel_offset; i + sample_bytes <= length; i += sample_bytes, ++index) {
      const std::int64_t v = (index % channels_) % 2 == 0 ? left : right;
      switch (bits_) {
        case 8: bytes[i] = static_cast<Uint8>((static_cast<std::int64_t>(bytes[i]) - 128) * v / 0xFFFF + 128); break;
        case 16: {
          std::int16_t s;
          std::memcpy(&s, bytes + i, 2);
          s = static_cast<std::int16_t>(s * v / 0xFFFF);
          std::memcpy(bytes + i, &s, 2);
          break;
        }
        default: {
          std::int32_t s;
          std::memcpy(&s, bytes + i, 4);
          s = static_cast<std::int32_t>(s * v / 0xFFFF);
          std::memcpy(bytes + i, &s, 4);
          break;
        }
      }
    }
  }

  SDL_AudioDeviceID device_ = 0;
  std::uint16_t bits_ = 16;
  std::uint16_t channels_ = 1;
  Uint8 silence_ = 0;
  // Shared with the callback, under the device lock.
  const std::uint8_t* prepared_data_ = nullptr;
  std::uint32_t prepared_length_ = 0;
  const std::uint8_t* block_ = nullptr;
  std::uint64_t block_length_ = 0;
  std::uint64_t position_ = 0;
  bool paused_ = false;
  std::uint32_t volume_ = 0xFFFFFFFF;
};

}  // namespace

std::unique_ptr<AudioOut> make_audio_out() { return std::make_unique<SdlAudioOut>(); }

}  // namespace platform
