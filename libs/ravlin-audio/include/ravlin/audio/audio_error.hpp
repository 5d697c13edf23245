#pragma once
// AudioError: the error value of every audio operation. `kind` names the
// failure; the payload field of that kind is set, the others keep their
// defaults.

#include <cstdint>
#include <string>
#include <system_error>

namespace ravlin::audio {

// How the sample bytes of an Audio are encoded. The values are fixed: the
// WAV writer and the preview test them.
enum class AudioFormat : std::uint8_t {
  Pcm = 1,          // little-endian two's-complement integers of bits_per_sample bits
  MsAdpcm = 2,      // Microsoft ADPCM blocks; needs block_align
  IeeeFloat = 3,    // little-endian IEEE 754 floats, 32 or 64 bits
  Custom = 4,       // an opaque codec set up by `extra`; WAV format tag 0xFFFF
  Unspecified = 5,  // opaque data with no WAV form
};

// Which of the FLAC writer's limits a sound passes.
enum class FlacLimit : std::uint8_t { None, SampleRate, Channels, BitsPerSample };

struct AudioError {
  enum class Kind : std::uint8_t {
    UnsupportedFormat,      // format
    UnsupportedFileType,
    NoChannels,
    InvalidParameters,
    UnsupportedConversion,
    Io,                     // io
    FlacEncoding,           // flac_limit and size (the sound's value) for a limit passed
    AllocationFailed,       // size
    VorbisDecoding,         // code: the decoder's error
  };

  Kind kind = Kind::InvalidParameters;
  AudioFormat format = AudioFormat::Pcm;
  std::error_code io{};
  std::uint64_t size = 0;
  int code = 0;
  FlacLimit flac_limit = FlacLimit::None;

  static AudioError unsupported_format(AudioFormat format) { return {.kind = Kind::UnsupportedFormat, .format = format}; }
  static AudioError unsupported_file_type() { return {.kind = Kind::UnsupportedFileType}; }
  static AudioError no_channels() { return {.kind = Kind::NoChannels}; }
  static AudioError invalid_parameters() { return {.kind = Kind::InvalidParameters}; }
  static AudioError unsupported_conversion() { return {.kind = Kind::UnsupportedConversion}; }
  static AudioError io_error(std::error_code error) { return {.kind = Kind::Io, .io = error}; }
  static AudioError flac_encoding() { return {.kind = Kind::FlacEncoding}; }
  // The sound's `value` passes the FLAC writer's `limit`.
  static AudioError flac_limit_passed(FlacLimit limit, std::uint64_t value) {
    return {.kind = Kind::FlacEncoding, .size = value, .flac_limit = limit};
  }
  static AudioError allocation_failed(std::uint64_t size) { return {.kind = Kind::AllocationFailed, .size = size}; }
  static AudioError vorbis_decoding(int code) { return {.kind = Kind::VorbisDecoding, .code = code}; }

  friend bool operator==(const AudioError&, const AudioError&) = default;
};

// A readable one-line description, e.g. "unsupported audio format 5".
std::string describe(const AudioError& error);

}  // namespace ravlin::audio
