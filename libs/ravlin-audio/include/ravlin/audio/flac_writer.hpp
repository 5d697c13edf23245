#pragma once
// The FLAC writer: one Pcm sound as a FLAC stream ("fLaC", STREAMINFO with
// the MD5 of the samples, then frames of 4096 samples per channel, the last
// one shorter), encoded by libFLAC in memory.

#include <cstdint>
#include <vector>

#include "ravlin/audio/audio.hpp"
#include "ravlin/utils/buffered_writer.hpp"

namespace ravlin::audio {

inline constexpr std::uint32_t kFlacBlockSize = 4096;
// The highest sample rate the FLAC files take.
inline constexpr std::uint32_t kFlacMostSampleRate = 96000;

// Whether `audio` can be stored as FLAC. Not Pcm: UnsupportedFormat. A rate
// above kFlacMostSampleRate, channels outside 1 to 8, or bits outside 8 to
// 25 or not 0 or 1 modulo 4: FlacEncoding naming the limit passed
// (flac_limit_passed), checked in that order.
AudioResult check_flac_parameters(const Audio& audio);

// The whole FLAC stream of `audio`: check_flac_parameters' errors, and
// FlacEncoding for an encoder failure.
Result<std::vector<std::uint8_t>, AudioError> encode_flac(const Audio& audio);

// Writes encode_flac's stream to `writer` in one write (not flushed here).
AudioResult write_flac(const Audio& audio, utils::BufferedFileWriter& writer);

}  // namespace ravlin::audio
