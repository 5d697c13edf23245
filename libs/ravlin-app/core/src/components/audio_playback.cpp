/*
 * Plays one decoded PCM sound through a platform audio output. start checks the format, opens the
 * device, and queues the whole sound as one paused block; only after that does it place an
 * AudioPlayback in the caller's slot and start it. The current position is start_offset_ (the byte
 * where the queued block begins, set by seeks) plus the device's byte position inside that block;
 * play, playing and position_ms all use this sum. end releases the device in reset, unprepare,
 * close order. It runs on destruction and before a move assignment. Free helpers turn settings and
 * seconds into a volume word, time text and a seek step.
 */
#include "ravlin/app/components/audio_playback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ravlin::app {

namespace {

// These are the limits of the device format's 32-bit and 16-bit fields. They are held as 64-bit
// values so that products can be compared without overflow.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU16Max = std::numeric_limits<std::uint16_t>::max();

}  // namespace

// Maps setting 0..50 (anything higher clamps to 50) to 0..32767 and puts the same level in both
// 16-bit halves. For example, 25 gives 819175 / 50 = 16383, so the word is 0x3FFF3FFF.
std::uint32_t volume_word(std::uint32_t volume_setting) {
  const std::uint32_t v = std::min<std::uint32_t>(volume_setting, 50) * 32767 / 50;
  return v | (v << 16);
}

std::string time_text(double seconds) {
  // Capped so the conversion stays defined; far beyond any sound.
  const double capped = std::isnan(seconds) || seconds < 0.0 ? 0.0 : std::min(seconds, 1.0e15);
  const auto whole = static_cast<std::uint64_t>(capped);
  // Hours do not wrap: 3725.9 seconds truncates to 3725, which prints "01:02:05".
  return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
}

// Sounds of one minute or less step by 0.01 s; longer ones step by 1 s.
double seek_step(double duration_seconds) { return duration_seconds <= 60.0 ? 0.01 : 1.0; }

PlaybackStart AudioPlayback::start(std::optional<AudioPlayback>& slot, audio::Audio audio,
                                   std::unique_ptr<platform::AudioOut> device, std::uint32_t volume_setting) {
  // The old playback ends first. On every failure below, the slot stays empty.
  slot.reset();
  if (audio.format != audio::AudioFormat::Pcm) return PlaybackStart::Failed;
  // The block length is a 32-bit field: a longer sound is refused, not cut.
  if (audio.data.size() > kU32Max) return PlaybackStart::Failed;
  // Bytes per frame. Without block_align it is derived: 16 bits × 2 channels / 8 = 4.
  const std::uint64_t block =
      audio.block_align ? *audio.block_align
                        : static_cast<std::uint64_t>(audio.bits_per_sample) * audio.channels / 8;
  // A zero block or rate would divide by zero in position_ms and duration_ms.
  if (block == 0 || audio.sample_rate == 0) return PlaybackStart::Unsupported;
  // Each value must fit its device field. Short-circuiting checks block before the rate product,
  // for example 48000 Hz × 4 = 192000 bytes per second.
  if (audio.channels > kU16Max || audio.bits_per_sample > kU16Max || block > kU16Max ||
      audio.sample_rate * block > kU32Max) {
    return PlaybackStart::Unsupported;
  }
  if (!device) return PlaybackStart::Failed;
  platform::AudioOutFormat format;
  format.channels = static_cast<std::uint16_t>(audio.channels);
  format.sample_rate = audio.sample_rate;
  format.bytes_per_second = static_cast<std::uint32_t>(audio.sample_rate * block);
  format.block_align = static_cast<std::uint16_t>(block);
  format.bits_per_sample = static_cast<std::uint16_t>(audio.bits_per_sample);
  const std::uint32_t opened = device->open(format);
  // Driver, memory and format codes mean unsupported. Any other non-OK code means failed.
  if (opened == platform::kAudioNoDriver || opened == platform::kAudioNoMemory ||
      opened == platform::kAudioBadFormat) {
    return PlaybackStart::Unsupported;
  }
  if (opened != platform::kAudioOk) return PlaybackStart::Failed;
  device->pause();  // writing must not start playback
  // The whole sound is one block; its length fits 32 bits because of the check above.
  if (device->prepare(audio.data.data(), static_cast<std::uint32_t>(audio.data.size())) != platform::kAudioOk ||
      device->write() != platform::kAudioOk) {
    // Unwinds in the same order end uses. The device is then dropped with the slot still empty.
    device->reset();
    device->unprepare();
    device->close();
    return PlaybackStart::Failed;
  }
  slot.emplace(AudioPlayback(std::move(audio), std::move(device), block));
  slot->set_volume(volume_setting);
  slot->play();
  return PlaybackStart::Playing;
}

AudioPlayback::AudioPlayback(audio::Audio audio, std::unique_ptr<platform::AudioOut> device, std::uint64_t block)
    : audio_(std::move(audio)), device_(std::move(device)), block_(block) {}

// Moving a vector keeps its buffer, so the device's block stays valid.
AudioPlayback::AudioPlayback(AudioPlayback&& other) noexcept
    : audio_(std::move(other.audio_)),
      device_(std::move(other.device_)),
      block_(other.block_),
      start_offset_(other.start_offset_),
      paused_(other.paused_) {}

// Ends this object's own device before taking the other's. The moved-from unique_ptr is null
// afterwards, so the other object's end does nothing.
AudioPlayback& AudioPlayback::operator=(AudioPlayback&& other) noexcept {
  if (this != &other) {
    end();
    audio_ = std::move(other.audio_);
    device_ = std::move(other.device_);
    block_ = other.block_;
    start_offset_ = other.start_offset_;
    paused_ = other.paused_;
  }
  return *this;
}

AudioPlayback::~AudioPlayback() { end(); }

void AudioPlayback::end() {
  // After the first call device_ is null, so repeated calls return here.
  if (!device_) return;
  device_->reset();
  device_->unprepare();
  device_->close();
  device_.reset();
}

std::uint64_t AudioPlayback::device_position() {
  if (!device_) return 0;
  // Reads 0 when the device cannot report a position.
  return device_->position_bytes().value_or(0);
}

void AudioPlayback::play() {
  if (!device_) return;
  // At the very end, play rewinds to the start first. paused_ is still true at that point, so seek
  // pauses the device again before restart.
  if (start_offset_ + device_position() == audio_.data.size()) seek(0, 0);
  device_->restart();
  paused_ = false;
}

void AudioPlayback::pause() {
  if (!device_) return;
  device_->pause();
  paused_ = true;
}

// Returns the device status. Only a successful write moves start_offset_; on failure the device
// has already been reset and unprepared.
std::uint32_t AudioPlayback::seek(std::uint64_t seconds, std::uint32_t nanoseconds) {
  if (!device_) return platform::kAudioError;
  device_->reset();
  device_->unprepare();
  const std::uint64_t length = audio_.data.size();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Each product checked: a time past the end lands at the end.
  std::uint64_t offset = length;
  // For example, 1.5 s at 44100 Hz with a 4-byte block gives ms = 1500, frames = 66150 and offset
  // = 264600 bytes. Any overflowing step leaves offset at length.
  if (seconds <= (max - 999) / 1000) {
    const std::uint64_t ms = seconds * 1000 + nanoseconds / 1000000;
    if (ms == 0 || audio_.sample_rate <= max / ms) {
      const std::uint64_t frames = audio_.sample_rate * ms / 1000;
      if (frames == 0 || block_ <= max / frames) offset = std::min(length, block_ * frames);
    }
  }
  // Pausing again before the write keeps a paused playback silent after a seek.
  if (paused_) device_->pause();
  const std::uint32_t prepared =
      device_->prepare(audio_.data.data() + offset, static_cast<std::uint32_t>(length - offset));
  if (prepared != platform::kAudioOk) return prepared;
  const std::uint32_t written = device_->write();
  if (written == platform::kAudioOk) start_offset_ = offset;
  return written;
}

std::uint32_t AudioPlayback::seek_seconds(double seconds) {
  // Nanosecond precision, rounded to nearest; capped far beyond any sound.
  const double capped = std::isnan(seconds) || seconds < 0.0 ? 0.0 : std::min(seconds, 1.0e9);
  // Capped at 1e9 s, the value of 1e18 ns stays within the signed range of llround. For example,
  // 1.5 gives seek(1, 500000000).
  const auto total = static_cast<std::uint64_t>(std::llround(capped * 1.0e9));
  return seek(total / 1000000000, static_cast<std::uint32_t>(total % 1000000000));
}

void AudioPlayback::set_volume(std::uint32_t volume_setting) {
  if (device_) device_->set_volume(volume_word(volume_setting));
}

std::uint64_t AudioPlayback::position_ms() {
  const std::uint64_t length = audio_.data.size();
  // Both clamps keep the sum at or below length. For example, 264600 bytes / 4 = 66150 frames, ×
  // 1000 / 44100 = 1500 ms.
  const std::uint64_t position = std::min(length, start_offset_ + std::min(length, device_position()));
  return position / block_ * 1000 / audio_.sample_rate;
}

std::uint64_t AudioPlayback::duration_ms() const {
  // For example, 176400 bytes of 16-bit stereo at 44100 Hz is 44100 frames, which is 1000 ms.
  return audio_.data.size() / block_ * 1000 / audio_.sample_rate;
}

// A sound that has reached its end reports false even though paused_ is false.
bool AudioPlayback::playing() { return !paused_ && start_offset_ + device_position() != audio_.data.size(); }

}  // namespace ravlin::app
