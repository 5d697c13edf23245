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
// whose RIFF size or byte rate would not fit 32 bits, or a channel count,
// bit depth, block align or `extra` size past 16 bits, gives
// InvalidParameters (no field is stored wrapped).
Result<std::vector<std::uint8_t>, AudioError> wav_header(const Audio& audio);

// Writes the WAV file of `audio`: the header, then the samples. Pcm samples
// of up to 8 bits are stored unsigned (offset by 128), as WAV defines them.
// No pad byte follows odd-length data.
AudioResult write_wav(const Audio& audio, utils::BufferedFileWriter& writer);

// `folder` / `stem` with the extension of its last component set to the
// type's ("a.b" gives "a.wav").
std::filesystem::path audio_file_path(const std::filesystem::path& folder, const std::filesystem::path& stem,
                                      AudioFileType type);

// Writes `audio` once per type, the types in parallel on the worker pool.
// A type that cannot store the sound (wav_header's and
// check_flac_parameters' errors; Ogg: UnsupportedFileType) is refused
// before any file is made; the other types are written all the same. Each
// file is written under a temporary name in `folder`; only when every
// written type is complete are they renamed to their names, so a failed
// write leaves no file of the sound. A failure to name one file keeps the
// files named before it (complete) and names no further one. The first
// write failure stops types not yet started. The result is the error of
// the earliest failed or refused type in list order. `stem` must be one
// plain file name (no folder, drive or root, not "." or ".."), else
// InvalidParameters.
AudioResult write_audio_files(const Audio& audio, const std::filesystem::path& folder,
                              const std::filesystem::path& stem, std::span<const AudioFileType> types);

}  // namespace ravlin::audio
