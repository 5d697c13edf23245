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

AudioResult write_one(const Audio& audio, const std::filesystem::path& path, AudioFileType type) {
  if (type == AudioFileType::Ogg) return Err{AudioError::unsupported_file_type()};
  return utils::write_output_file<AudioError>(
      path,
      [&](utils::BufferedFileWriter& writer) -> AudioResult {
        return type == AudioFileType::Flac ? write_flac(audio, writer) : write_wav(audio, writer);
      },
      [](std::error_code e) { return AudioError::io_error(e); });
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
  std::atomic<bool> stop{false};
  std::vector<std::optional<AudioError>> failures(types.size());
  threads::parallel_for(0, types.size(), [&](std::size_t i) {
    if (stop.load(std::memory_order_relaxed)) return;
    auto written = write_one(audio, audio_file_path(folder, stem, types[i]), types[i]);
    if (!written) {
      failures[i] = std::move(written).error();
      stop.store(true, std::memory_order_relaxed);
    }
  });
  for (auto& failure : failures) {
    if (failure) return Err{std::move(*failure)};
  }
  return ok;
}

}  // namespace ravlin::audio
