// winmm waveform output: one WAVEHDR owned here, the device opened on
// WAVE_MAPPER without a callback with a WAVEFORMATEXTENSIBLE record
// (integer PCM, front left and right speaker mask).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>

#include <cstring>

#include "platform/audio_out.hpp"

namespace platform {
namespace {

// {00000001-0000-0010-8000-00AA00389B71}
constexpr GUID kPcmSubFormat = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Holds one device handle and one WAVEHDR, so prepare, write and unprepare all work on the same
// single block. Failures come back as winmm's own MMRESULT codes.
class WinAudioOut final : public AudioOut {
 public:
  WinAudioOut() { std::memset(&header_, 0, sizeof(header_)); }
  // The reset returns the queued header from the device first; only then can unprepare succeed and
  // close release the device.
  ~WinAudioOut() override {
    if (device_ != nullptr) {
      waveOutReset(device_);
      waveOutUnprepareHeader(device_, &header_, sizeof(header_));
      close();
    }
  }

  std::uint32_t open(const AudioOutFormat& format) override {
    if (device_ != nullptr) return kAudioError;
    WAVEFORMATEXTENSIBLE record;
    std::memset(&record, 0, sizeof(record));
    record.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    record.Format.nChannels = format.channels;
    record.Format.nSamplesPerSec = format.sample_rate;
    record.Format.nAvgBytesPerSec = format.bytes_per_second;
    record.Format.nBlockAlign = format.block_align;
    record.Format.wBitsPerSample = format.bits_per_sample;
    // 22 is the size of the extensible fields that follow WAVEFORMATEX: the 2-byte valid-bits
    // field, the 4-byte channel mask and the 16-byte GUID.
    record.Format.cbSize = 22;
    record.Samples.wValidBitsPerSample = format.bits_per_sample;
    // 3 is the speaker bits for front left (1) and front right (2) combined.
    record.dwChannelMask = 3;
    record.SubFormat = kPcmSubFormat;
    HWAVEOUT device = nullptr;
    const MMRESULT result =
        waveOutOpen(&device, WAVE_MAPPER, reinterpret_cast<const WAVEFORMATEX*>(&record), 0, 0, CALLBACK_NULL);
    // The winmm result is returned unchanged, so callers see the driver's own cause.
    if (result != MMSYSERR_NOERROR) return result;
    device_ = device;
    return kAudioOk;
  }

  std::uint32_t prepare(const std::uint8_t* data, std::uint32_t length) override {
    if (device_ == nullptr) return MMSYSERR_INVALHANDLE;
    // Zeroing clears the flags and links left over from any earlier block before the header
    // describes the new one.
    std::memset(&header_, 0, sizeof(header_));
    // waveOut never writes through lpData for output.
    header_.lpData = reinterpret_cast<LPSTR>(const_cast<std::uint8_t*>(data));
    header_.dwBufferLength = length;
    return waveOutPrepareHeader(device_, &header_, sizeof(header_));
  }

  std::uint32_t write() override {
    if (device_ == nullptr) return MMSYSERR_INVALHANDLE;
    // Queues the prepared header. Opened with CALLBACK_NULL, the device sends no notice when the
    // block is done, so progress is read through position_bytes.
    return waveOutWrite(device_, &header_, sizeof(header_));
  }

  std::uint32_t pause() override { return device_ ? waveOutPause(device_) : MMSYSERR_INVALHANDLE; }
  std::uint32_t restart() override { return device_ ? waveOutRestart(device_) : MMSYSERR_INVALHANDLE; }
  std::uint32_t reset() override { return device_ ? waveOutReset(device_) : MMSYSERR_INVALHANDLE; }
  std::uint32_t set_volume(std::uint32_t volume) override {
    return device_ ? waveOutSetVolume(device_, volume) : MMSYSERR_INVALHANDLE;
  }

  std::optional<std::uint64_t> position_bytes() override {
    if (device_ == nullptr) return std::nullopt;
    MMTIME time;
    std::memset(&time, 0, sizeof(time));
    time.wType = TIME_BYTES;
    // A driver that cannot count in bytes changes wType to another format; that case gives nullopt
    // rather than a count in the wrong unit.
    if (waveOutGetPosition(device_, &time, sizeof(time)) != MMSYSERR_NOERROR || time.wType != TIME_BYTES) {
      return std::nullopt;
    }
    return time.u.cb;
  }

  std::uint32_t unprepare() override {
    if (device_ == nullptr) return MMSYSERR_INVALHANDLE;
    return waveOutUnprepareHeader(device_, &header_, sizeof(header_));
  }

  std::uint32_t close() override {
    if (device_ == nullptr) return MMSYSERR_INVALHANDLE;
    // device_ is cleared even when waveOutClose fails, so later calls get MMSYSERR_INVALHANDLE
    // instead of reusing the handle.
    const MMRESULT result = waveOutClose(device_);
    device_ = nullptr;
    return result;
  }

 private:
  HWAVEOUT device_ = nullptr;
  WAVEHDR header_;
};

}  // namespace

std::unique_ptr<AudioOut> make_audio_out() { return std::make_unique<WinAudioOut>(); }

}  // namespace platform
