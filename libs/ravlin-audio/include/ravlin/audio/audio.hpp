#pragma once
// Audio: one in-memory sound, its sample encoding, stream parameters and
// raw sample bytes. Decoders build it, the preview plays it, the WAV and
// FLAC writers store it.

#include <cstdint>
#include <optional>
#include <vector>

#include "ravlin/audio/audio_error.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::audio {

using AudioResult = Result<void, AudioError>;

struct Audio {
  AudioFormat format = AudioFormat::Pcm;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bits_per_sample = 0;
  // Bytes of one block: the codec block of MsAdpcm, or a frame when a
  // producer knows it.
  std::optional<std::uint32_t> block_align;
  // Format bytes a WAV file carries after the fixed fmt fields (MsAdpcm, Custom).
  std::vector<std::uint8_t> extra;
  // Samples, little-endian, frames one after another, channels interleaved.
  std::vector<std::uint8_t> data;

  // Turns IeeeFloat samples into Pcm (32-bit floats into 16-bit integers,
  // 64-bit into 32-bit); Pcm stays as it is. On failure nothing changes.
  AudioResult convert_to_pcm();

  // Play time of all of `data` / of its first `bytes` bytes, in whole
  // milliseconds; 0 for formats other than Pcm and IeeeFloat.
  std::uint64_t duration() const { return duration_of_bytes(data.size()); }
  std::uint64_t duration_of_bytes(std::uint64_t bytes) const;
};

}  // namespace ravlin::audio
