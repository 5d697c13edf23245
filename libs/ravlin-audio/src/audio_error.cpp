/*
 * Maps each AudioError kind to one English line, reading only the payload field that kind sets.
 */
#include "ravlin/audio/audio_error.hpp"

#include "ravlin/audio/flac_writer.hpp"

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
    // A FlacEncoding error with limit None is a plain encoder failure. With a limit, `size` holds
    // the sound's offending value.
    case Kind::FlacEncoding: {
      const std::string value = std::to_string(error.size);
      switch (error.flac_limit) {
        case FlacLimit::SampleRate:
          // The rate comes from kFlacMostSampleRate, so the text follows that constant.
          return "FLAC stores sample rates up to " + std::to_string(kFlacMostSampleRate) + " Hz; the sound has " +
                 value + " Hz";
        case FlacLimit::Channels: return "FLAC stores 1 to 8 channels; the sound has " + value;
        case FlacLimit::BitsPerSample:
          // The list spells out the depths from 8 to 25 that are 0 or 1 modulo 4, the same rule
          // check_flac_parameters applies.
          return "FLAC stores 8, 9, 12, 13, 16, 17, 20, 21, 24 or 25 bits per sample; the sound has " + value;
        case FlacLimit::None: break;
      }
      return "FLAC encoding failed";
    }
    case Kind::AllocationFailed: return "could not allocate " + std::to_string(error.size) + " bytes for audio";
    case Kind::VorbisDecoding: return "Ogg Vorbis decoding failed (" + std::to_string(error.code) + ")";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "unknown audio error";
}

}  // namespace ravlin::audio
