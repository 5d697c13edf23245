#include <algorithm>
#include <atomic>
#include <optional>

#include "ravlin/audio/audio_file.hpp"
#include "ravlin/audio/flac_writer.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/memory_charge.hpp"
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
  // A type that cannot store the sound is known now: it fails, and the
  // types that can store it are written all the same.
  std::vector<std::optional<AudioError>> failures(types.size());
  std::vector<std::size_t> storable;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (auto checked = check_storable(audio, types[i]); !checked) {
      failures[i] = std::move(checked).error();
    } else {
      storable.push_back(i);
    }
  }

  std::atomic<bool> stop{false};
  std::vector<std::optional<utils::OutputFile>> files(types.size());
  bool write_failed = false;
  // The writers' buffers are charged to this thread's work.
  utils::MemoryCharger* const charger = utils::current_memory_charger();
  threads::parallel_for(0, storable.size(), [&](std::size_t n) {
    const std::size_t i = storable[n];
    if (stop.load(std::memory_order_relaxed)) return;
    utils::run_charged_part(charger, [&] {
      auto written = write_one(audio, audio_file_path(folder, stem, types[i]), types[i]);
      if (written) {
        files[i].emplace(std::move(written).value());
      } else {
        failures[i] = std::move(written).error();
        stop.store(true, std::memory_order_relaxed);
      }
    });
  });
  for (const std::size_t i : storable) write_failed = write_failed || failures[i].has_value();
  // A failed write leaves no file of this sound: the temporaries go with
  // `files`. Otherwise every written type takes its name; a file named
  // before a later one failed to be named stays, complete (it may have
  // replaced an earlier export's file, which removing it would lose too).
  if (!write_failed) {
    for (const std::size_t i : storable) {
      if (auto committed = files[i]->commit(); !committed) {
        failures[i] = io_error(committed.error());
        break;
      }
    }
  }
  for (auto& failure : failures) {
    if (failure) return Err{std::move(*failure)};
  }
  return ok;
}

}  // namespace ravlin::audio
