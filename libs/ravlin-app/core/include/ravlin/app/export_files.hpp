#pragma once
// Where exported files go and how one decoded asset becomes files.
//
// Layout below the export root (Settings::output_directory, else
// default_export_dir): "images", "sounds", "animations", "models",
// "materials" and "raw_files", each followed by the folders of the asset's
// display name. Names come from game files: every one is joined below its
// kind folder with utils::join_confined, so ".." components, roots, drive,
// UNC and verbatim prefixes can never lead outside the export root, and each
// component is a safe file name. Display names are computed by the game and
// passed in as text.
//
// Every file is written under a temporary name and renamed over its target
// when complete (utils::write_output_file inside the writers).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "ravlin/animation/animation.hpp"
#include "ravlin/animation/animation_file_type_tesk.hpp"
#include "ravlin/audio/audio.hpp"
#include "ravlin/audio/audio_error.hpp"
#include "ravlin/audio/audio_file.hpp"
#include "ravlin/model/model.hpp"
#include "ravlin/model/model_write_error.hpp"
#include "ravlin/model/model_writer.hpp"
#include "ravlin/texture/image.hpp"
#include "ravlin/texture/image_convert.hpp"
#include "ravlin/texture/image_error.hpp"
#include "ravlin/utils/result.hpp"
#include "ravlin/utils/settings.hpp"

namespace ravlin::app {

// The failure of an export routine.
class ExportFailure {
 public:
  enum class Kind : std::uint8_t { Audio, InvalidName, NormalMapUnsupported, Io, Model, Image, Animation };

  static ExportFailure audio(audio::AudioError e) { return ExportFailure(Kind::Audio, std::move(e)); }
  static ExportFailure invalid_name() { return ExportFailure(Kind::InvalidName, std::monostate{}); }
  static ExportFailure normal_map_unsupported() { return ExportFailure(Kind::NormalMapUnsupported, std::monostate{}); }
  static ExportFailure io(std::error_code e) { return ExportFailure(Kind::Io, e); }
  static ExportFailure model(model::ModelWriteError e) { return ExportFailure(Kind::Model, std::move(e)); }
  static ExportFailure image(texture::ImageError e) { return ExportFailure(Kind::Image, std::move(e)); }
  static ExportFailure animation(model::ModelWriteError e) { return ExportFailure(Kind::Animation, std::move(e)); }

  Kind kind() const { return kind_; }
  // The payload of the kinds that carry one; null otherwise.
  const audio::AudioError* audio_error() const { return std::get_if<audio::AudioError>(&payload_); }
  const std::error_code* io_error() const { return std::get_if<std::error_code>(&payload_); }
  const model::ModelWriteError* writer_error() const { return std::get_if<model::ModelWriteError>(&payload_); }
  const texture::ImageError* image_error() const { return std::get_if<texture::ImageError>(&payload_); }

 private:
  using Payload =
      std::variant<std::monostate, audio::AudioError, std::error_code, model::ModelWriteError, texture::ImageError>;
  ExportFailure(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

// A one-line English description, for logs and error texts.
std::string describe(const ExportFailure& failure);

template <class T>
using ExportResult = Result<T, ExportFailure>;

// How a texture stores a normal map.
enum class NormalMapEncoding : std::uint8_t {
  None = 0,
  OpenGl = 1,
  OpenGlReconstructZ = 2,
  DirectX = 3,
  DirectXReconstructZ = 4,
};

// The conversion mode for an encoding under the normal-map processing setting.
texture::ImageConvertOptions::Mode normal_map_mode(NormalMapEncoding encoding,
                                                   utils::ImageNormalMapProcessing processing);

// "dds", "png", "tiff", "tga", "pvr".
std::string_view image_extension(utils::ImageFileType type);

// The path with "." and the type's extension appended when its file name
// already has an extension (a "." that is not its first character),
// otherwise with the type's extension set.
std::filesystem::path with_image_extension(const std::filesystem::path& path, utils::ImageFileType type);

// Settings::output_directory, else default_export_dir().
std::filesystem::path export_root(const utils::Settings& settings);

struct ImageExportRequest {
  std::optional<std::filesystem::path> folder;  // none: root/images/<parents of the name>
  std::optional<std::string> file_name;         // none: the display name's file name
  bool cpu_normal_map = false;
  bool append_extension = false;  // false: an extension of the name is replaced
  NormalMapEncoding normal_map_encoding = NormalMapEncoding::None;
};

// Converts `image` for the settings' image file type (after the processor
// normal-map operation when asked) and writes it. `display_name` is the
// asset's display name (an image's name before the dot, or a material's
// display name). Checks in order: name (InvalidName, nothing created),
// folder (Io), normal-map operation (NormalMapUnsupported or Image),
// conversion (Image), writer (Image).
ExportResult<void> export_image_file(const utils::Settings& settings, std::string_view display_name,
                                     texture::Image image, const ImageExportRequest& request);

// root/models/<parents of the name>, or root/models/<stem of the name> for a
// name without folders; created. An empty name gives root/models.
ExportResult<std::filesystem::path> model_export_path(const utils::Settings& settings, std::string_view display_name);

struct MaterialFolderRequest {
  std::optional<std::filesystem::path> folder;  // used unchanged when present
  bool create = false;
};

// The request's folder, else root/materials/<material display name> (only
// the name is made safe and confined; the root is used as it is).
ExportResult<std::filesystem::path> material_export_path(const utils::Settings& settings,
                                                         std::string_view material_display_name,
                                                         const MaterialFolderRequest& request);

struct NamedPathRequest {
  std::string subfolder;  // a folder name below the root
  bool create_parent = false;
};

// root/subfolder/<name, made safe and confined>; its parent folder created
// when asked.
ExportResult<std::filesystem::path> named_export_path(const utils::Settings& settings, std::string_view name,
                                                      const NamedPathRequest& request);

// A model's files below root/models without extension: <parents>/<file
// name>, or <stem>/<file name> without parents; InvalidName for an empty name.
ExportResult<std::filesystem::path> asset_relative_stem_path(std::string_view model_display_name);

struct ModelExportRequest {
  std::filesystem::path folder;          // from model_export_path
  std::optional<std::string> file_name;  // none: the display name's file name
  float scale = 1.0f;                    // the asset's default scale factor
};

using ModelWriter = std::function<Result<void, model::ModelWriteError>(
    const std::filesystem::path& path, const model::Model& model, model::ModelFileType type)>;

// The model file types of Settings::model_settings, in bit order.
std::vector<model::ModelFileType> selected_model_types(std::uint32_t model_settings);

// Scales the model (auto_scale: custom_scale, else the request's scale) and
// writes every selected format in parallel; a hair-only model writes only
// tesk. The first failed format in list order is the result; a failure
// stops formats that have not begun.
ExportResult<void> export_model_files(const utils::Settings& settings, std::string_view display_name,
                                      model::Model& model, const ModelExportRequest& request,
                                      const ModelWriter& writer = model::write_model);

using AudioFilesWriter =
    std::function<audio::AudioResult(const audio::Audio& audio, const std::filesystem::path& folder,
                                     const std::filesystem::path& stem, std::span<const audio::AudioFileType> types)>;

// root/sounds/<parents>/<file name>.wav and .flac as audio_settings selects
// (0x01 Wav, 0x04 Flac); the sound is converted to PCM first.
ExportResult<void> export_sound_files(const utils::Settings& settings, std::string_view display_name,
                                      audio::Audio& audio, const AudioFilesWriter& writer = audio::write_audio_files);

struct AnimationExportRequest {
  std::optional<std::filesystem::path> folder;  // none: root/animations/<parents of the name>
  std::optional<std::string> file_name;
  float scale = 1.0f;
};

using AnimationWriter = std::function<Result<void, model::ModelWriteError>(
    const animation::Animation& animation, const std::filesystem::path& folder, std::string_view file_name)>;

// Scales translation curves (auto_scale) and writes the tesk file when
// anim_settings has 0x02.
ExportResult<void> export_animation_files(const utils::Settings& settings, std::string_view display_name,
                                          animation::Animation& animation, const AnimationExportRequest& request,
                                          const AnimationWriter& writer = animation::write_animation_tesk);

}  // namespace ravlin::app
