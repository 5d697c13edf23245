#include "ravlin/audio/audio_error.hpp"

namespace ravlin::audio {

std::string describe(const AudioError& error) {
  using Kind = AudioError::Kind;
  switch (error.kind) {
    case Kind::UnsupportedFormat:
      return "unsupported audio format " + std::to_string(static_cast<unsigned>(error.format));
    case Kind::UnsupportedFileType: return "unsupported audio file type";
    case Kind::NoChannels: return "the sound has no channels";
    case Kind::InvalidParameters: return "invalid audio parameters";
    case Kind::UnsupportedConversion: return "this audio format cannot be converted to PCM";
    case Kind::Io: return "audio file I/O error: " + error.io.message();
    case Kind::FlacEncoding: return "FLAC encoding failed";
    case Kind::AllocationFailed: return "could not allocate " + std::to_string(error.size) + " bytes for audio";
    case Kind::VorbisDecoding: return "Ogg Vorbis decoding failed (" + std::to_string(error.code) + ")";
  }
  return "unknown audio error";
}

}  // namespace ravlin::audio
