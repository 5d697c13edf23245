#pragma once
// Audio files: the RIFF/WAVE writer and the job that writes one sound into
// one file per chosen file type.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "ravlin/audio/audio.hpp"
#include "ravlin/utils/buffered_writer.hpp"

namespace ravlin::audio {

enum class AudioFileType : std::uint8_t { Wav = 0, Flac = 1, Ogg = 2 };

// "wav", "flac", "ogg".
std::string_view extension_of(AudioFileType type);

// The header of the WAV file of `audio`: every byte before the samples,
// sizes included (RIFF size = header + data length - 8). Unspecified gives
// UnsupportedFormat, MsAdpcm without block_align InvalidParameters; a file
// whose RIFF size would not fit 32 bits, or an `extra` of more than 65535
// bytes (its size field is 16 bits), gives InvalidParameters.
Result<std::vector<std::uint8_t>, AudioError> wav_header(const Audio& audio);

// Writes the WAV file of `audio`: the header, then the samples. No pad byte
// follows odd-length data.
AudioResult write_wav(const Audio& audio, utils::BufferedFileWriter& writer);

// `folder` / `stem` with the extension of its last component set to the
// type's ("a.b" gives "a.wav").
std::filesystem::path audio_file_path(const std::filesystem::path& folder, const std::filesystem::path& stem,
                                      AudioFileType type);

// Writes `audio` once per type, the types in parallel on the worker pool.
// Each file is written under a temporary name in `folder` and renamed when
// complete, so a type that fails leaves no file. The first failure stops
// types not yet started; the result is the error of the earliest failed type
// in list order. Ogg is refused with UnsupportedFileType. `stem` must be one
// plain file name (no folder, drive or root, not "." or ".."), else
// InvalidParameters.
AudioResult write_audio_files(const Audio& audio, const std::filesystem::path& folder,
                              const std::filesystem::path& stem, std::span<const AudioFileType> types);

}  // namespace ravlin::audio
