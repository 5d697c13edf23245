#include <algorithm>
#include <atomic>
#include <optional>

#include "ravlin/audio/audio_file.hpp"
#include "ravlin/audio/flac_writer.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/output_file.hpp"

namespace ravlin::audio {
namespace {

// One plain file name: not empty, not "." or "..", no separator of either
// system and no drive colon.
bool is_plain_file_name(const std::filesystem::path& name) {
  const auto& text = name.native();
  if (text.empty()) return false;
  using Char = std::filesystem::path::value_type;
  const std::basic_string<Char> dot(1, Char('.'));
  if (text == dot || text == dot + dot) return false;
  return std::none_of(text.begin(), text.end(), [](Char c) { return c == Char('/') || c == Char('\\') || c == Char(':'); });
}

// Refuses a sound the type cannot store, before any file is made.
AudioResult check_storable(const Audio& audio, AudioFileType type) {
  switch (type) {
    case AudioFileType::Wav: {
      auto header = wav_header(audio);
      if (!header) return Err{std::move(header).error()};
      return ok;
    }
    case AudioFileType::Flac: return check_flac_parameters(audio);
    case AudioFileType::Ogg: break;
  }
  return Err{AudioError::unsupported_file_type()};
}

AudioError io_error(std::error_code e) { return AudioError::io_error(e); }

// Writes one type's file under its temporary name.
Result<utils::OutputFile, AudioError> write_one(const Audio& audio, const std::filesystem::path& path,
                                                AudioFileType type) {
  auto created = utils::OutputFile::create(path);
  if (!created) return Err{io_error(created.error())};
  utils::OutputFile file = std::move(created).value();
  RAVLIN_TRY(type == AudioFileType::Flac ? write_flac(audio, file.writer()) : write_wav(audio, file.writer()));
  return file;
}

}  // namespace

std::string_view extension_of(AudioFileType type) {
  switch (type) {
    case AudioFileType::Wav: return "wav";
    case AudioFileType::Flac: return "flac";
    case AudioFileType::Ogg: return "ogg";
  }
  return "";
}

std::filesystem::path audio_file_path(const std::filesystem::path& folder, const std::filesystem::path& stem,
                                      AudioFileType type) {
  std::filesystem::path path = folder / stem;
  // replace_extension treats a leading dot as part of the name and ".." as
  // having no extension, as wanted here.
  path.replace_extension(std::filesystem::path(std::string(extension_of(type))));
  return path;
}

AudioResult write_audio_files(const Audio& audio, const std::filesystem::path& folder,
                              const std::filesystem::path& stem, std::span<const AudioFileType> types) {
  if (types.empty()) return ok;
  if (!is_plain_file_name(stem)) return Err{AudioError::invalid_parameters()};
  for (const AudioFileType type : types) RAVLIN_TRY(check_storable(audio, type));

  std::atomic<bool> stop{false};
  std::vector<std::optional<utils::OutputFile>> files(types.size());
  std::vector<std::optional<AudioError>> failures(types.size());
  threads::parallel_for(0, types.size(), [&](std::size_t i) {
    if (stop.load(std::memory_order_relaxed)) return;
    auto written = write_one(audio, audio_file_path(folder, stem, types[i]), types[i]);
    if (written) {
      files[i].emplace(std::move(written).value());
    } else {
      failures[i] = std::move(written).error();
      stop.store(true, std::memory_order_relaxed);
    }
  });
  // A failure leaves no file of this sound: the temporaries go with `files`.
  for (auto& failure : failures) {
    if (failure) return Err{std::move(*failure)};
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (auto committed = files[i]->commit(); !committed) {
      for (std::size_t k = 0; k < i; ++k) {
        std::error_code ignored;
        std::filesystem::remove(audio_file_path(folder, stem, types[k]), ignored);
      }
      return Err{io_error(committed.error())};
    }
  }
  return ok;
}

}  // namespace ravlin::audio
