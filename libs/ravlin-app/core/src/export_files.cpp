/*
 * Writes exported images, models, sounds and animations to files and describes export failures.
 * Each export function turns the display name into a confined relative path, picks a folder (the
 * request's own, or a per-kind folder under the export root that mirrors the name's parents),
 * creates it, applies setting-driven changes (normal-map handling, format conversion, scaling),
 * and then writes through the texture library or a writer callback. Failures return early through
 * ExportResult and RAVLIN_TRY. Model file types are written in parallel, and the first failure in
 * type order is returned. The path helpers compute folders and paths by the same rules.
 */
#include "ravlin/app/export_files.hpp"

#include <atomic>
#include <utility>
#include <vector>

#include "platform/file_system.hpp"
#include "ravlin/texture/image_convert.hpp"
#include "ravlin/texture/image_file.hpp"
#include "ravlin/texture/image_operations.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/memory_charge.hpp"
#include "ravlin/utils/sanitize.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app {

std::string describe(const ExportFailure& failure) {
  // Model and animation failures share the writer's text. The final return covers a kind value
  // outside the listed cases.
  switch (failure.kind()) {
    case ExportFailure::Kind::Audio: return audio::describe(*failure.audio_error());
    case ExportFailure::Kind::InvalidName: return "the name gives no file name";
    case ExportFailure::Kind::NormalMapUnsupported: return "the normal map cannot be converted to this file type";
    case ExportFailure::Kind::Io: return failure.io_error()->message();
    case ExportFailure::Kind::Model:
    case ExportFailure::Kind::Animation: return model::describe(*failure.writer_error());
    case ExportFailure::Kind::Image: return texture::describe(*failure.image_error());
  }
  return "export failure";
}
namespace fs = std::filesystem;
using Mode = texture::ImageConvertOptions::Mode;

namespace {

// The display name as a confined relative path: safe components only.
fs::path confined_name(std::string_view display_name) { return utils::join_confined(fs::path(), display_name); }

// The file name without the text from its last "." on (a leading "." does
// not start an extension).
std::string stem_of(const std::string& file_name) {
  const std::size_t dot = file_name.rfind('.');
  // "a.b.c" gives "a.b", and "rock" stays "rock".
  return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

// `relative` below `base`; no trailing separator when it is empty.
fs::path below(const fs::path& base, const fs::path& relative) { return relative.empty() ? base : base / relative; }

std::string file_name_text(const fs::path& path) { return utils::path_to_utf8(path.filename()); }

ExportResult<void> create_folder(const fs::path& folder) {
  // A non-zero error code from make_folders becomes an Io failure.
  if (const std::error_code error = platform::make_folders(folder)) return Err{ExportFailure::io(error)};
  return ok;
}

// The file name of a confined name, or the request's own (made safe).
ExportResult<std::string> chosen_file_name(const fs::path& confined, const std::optional<std::string>& requested) {
  // An explicit name wins even when the display name gives no file name. It is sanitized, not
  // confined.
  if (requested) return utils::sanitize_file_name(*requested);
  if (confined.empty()) return Err{ExportFailure::invalid_name()};
  return file_name_text(confined);
}

// The folder part of a model's path: the parents, or the stem without parents.
fs::path model_part(const fs::path& confined) {
  // "props/rock.mesh" gives "props", and "rock.mesh" gives "rock". An empty path gives empty,
  // which below maps to the base itself.
  if (confined.empty()) return {};
  const fs::path parent = confined.parent_path();
  if (!parent.empty()) return parent;
  return utils::path_from_utf8(stem_of(file_name_text(confined)));
}

// What converting and writing an image holds beside the image itself: when
// the GPU converts it (another format that no swizzle in place gives), the
// converted frames (level 0 only) and the staging copies of one frame on
// its way to the GPU and back; and what the writer holds.
std::uint64_t conversion_bytes(const texture::Image& image, texture::ImageFormat target, utils::ImageFileType type) {
  std::uint64_t held = texture::write_image_held_bytes(image, target, type);
  // The GPU path adds every frame's level-0 size in the target format, plus one source frame and
  // one more target level 0.
  if (target != image.format && !texture::can_swizzle(image.format, target)) {
    const std::uint64_t level0 = texture::mip_chain_size(target, image.width, image.height, 1);
    held += image.frames.size() * level0 + image.frame_size() + level0;
  }
  return held;
}

}  // namespace

// Y is inverted when the encoding's convention differs from the processing: OpenGl processing
// inverts DirectX maps, and any other processing inverts OpenGL maps. The ReconstructZ encodings
// give the non-Auto modes.
Mode normal_map_mode(NormalMapEncoding encoding, utils::ImageNormalMapProcessing processing) {
  if (encoding == NormalMapEncoding::None || processing == utils::ImageNormalMapProcessing::None) return Mode::None;
  const bool open_gl = processing == utils::ImageNormalMapProcessing::OpenGl;
  switch (encoding) {
    case NormalMapEncoding::OpenGl:
      return open_gl ? Mode::AutoReconstructZ : Mode::AutoReconstructZInvertY;
    case NormalMapEncoding::OpenGlReconstructZ:
      return open_gl ? Mode::ReconstructZ : Mode::ReconstructZInvertY;
    case NormalMapEncoding::DirectX:
      return open_gl ? Mode::AutoReconstructZInvertY : Mode::AutoReconstructZ;
    case NormalMapEncoding::DirectXReconstructZ:
      return open_gl ? Mode::ReconstructZInvertY : Mode::ReconstructZ;
    case NormalMapEncoding::None:
      break;
  }
  return Mode::None;
}

std::string_view image_extension(utils::ImageFileType type) {
  switch (type) {
    case utils::ImageFileType::Dds:
      return "dds";
    case utils::ImageFileType::Png:
      return "png";
    case utils::ImageFileType::Tiff:
      return "tiff";
    case utils::ImageFileType::Tga:
      return "tga";
    case utils::ImageFileType::Pvr:
      return "pvr";
  }
  // Fallback for a type value outside the listed cases.
  return "png";
}

fs::path with_image_extension(const fs::path& path, utils::ImageFileType type) {
  // An existing extension stays and the new one follows it; a name without
  // one gets it set: either way "." and the extension are appended.
  std::string name = file_name_text(path) + ".";
  name += image_extension(type);
  return path.parent_path() / utils::path_from_utf8(name);
}

fs::path export_root(const utils::Settings& settings) {
  return settings.output_directory ? *settings.output_directory : utils::default_export_dir();
}

ExportResult<void> export_image_file(const utils::Settings& settings, std::string_view display_name,
                                     texture::Image image, const ImageExportRequest& request) {
  // Confined below an empty base, so the name contributes only its safe components.
  const fs::path confined = confined_name(display_name);
  RAVLIN_TRY_ASSIGN(const std::string file_name, chosen_file_name(confined, request.file_name));
  // For example, display name "props/rock.tga" gives root/images/props.
  const fs::path folder =
      request.folder ? *request.folder : below(export_root(settings) / "images", confined.parent_path());
  RAVLIN_TRY(create_folder(folder));

  const Mode mode = normal_map_mode(request.normal_map_encoding, settings.image_normal_map_processing);
  if (request.cpu_normal_map) {
    // On the CPU path the Auto modes are refused. The explicit ReconstructZ modes are applied
    // here, before conversion.
    if (mode == Mode::AutoReconstructZ || mode == Mode::AutoReconstructZInvertY) {
      return Err{ExportFailure::normal_map_unsupported()};
    }
    if (mode == Mode::ReconstructZ || mode == Mode::ReconstructZInvertY) {
      auto applied = image.apply_operation(texture::ImageOperation::reconstruct_z(mode == Mode::ReconstructZInvertY));
      if (!applied) return Err{ExportFailure::image(applied.error())};
    }
  }
  const texture::ImageFormat target = texture::format_for_file_type(image.format, settings.image_file_type);
  utils::ChargedMemory charged;
  const std::uint64_t held = conversion_bytes(image, target, settings.image_file_type);
  // Memory for the conversion and writer buffers is charged before converting. A refused charge
  // reports the byte count as an allocation failure.
  if (!charged.grow(held)) return Err{ExportFailure::image(texture::ImageError::allocation_failed(held))};
  auto converted = image.convert(target, texture::ImageConvertOptions::with_mode(mode));
  if (!converted) return Err{ExportFailure::image(converted.error())};

  fs::path path = folder / utils::path_from_utf8(file_name);
  // "rock.tga" as Png becomes "rock.tga.png" here, or "rock.png" by the stem branch below.
  if (request.append_extension) {
    path = with_image_extension(path, settings.image_file_type);
  } else {
    std::string name = stem_of(file_name) + "." + std::string(image_extension(settings.image_file_type));
    path = folder / utils::path_from_utf8(name);
  }
  auto saved = image.save(path, settings.image_file_type);
  if (!saved) return Err{ExportFailure::image(saved.error())};
  return ok;
}

ExportResult<fs::path> model_export_path(const utils::Settings& settings, std::string_view display_name) {
  // For example, "rock.mesh" gives root/models/rock.
  const fs::path folder = below(export_root(settings) / "models", model_part(confined_name(display_name)));
  RAVLIN_TRY(create_folder(folder));
  return folder;
}

ExportResult<fs::path> material_export_path(const utils::Settings& settings, std::string_view material_display_name,
                                            const MaterialFolderRequest& request) {
  // The request's folder overrides the default, and it is created only when request.create is set.
  const fs::path folder = request.folder
                              ? *request.folder
                              : utils::join_confined(export_root(settings) / "materials", material_display_name);
  if (request.create) RAVLIN_TRY(create_folder(folder));
  return folder;
}

ExportResult<fs::path> named_export_path(const utils::Settings& settings, std::string_view name,
                                         const NamedPathRequest& request) {
  // The subfolder is sanitized as a single file-name component, and the name is then joined
  // confined below it.
  const fs::path path = utils::join_confined(
      export_root(settings) / utils::path_from_utf8(utils::sanitize_file_name(request.subfolder)), name);
  // The parent is created only on request and only when the path has one.
  if (request.create_parent && path.has_parent_path()) RAVLIN_TRY(create_folder(path.parent_path()));
  return path;
}

ExportResult<fs::path> asset_relative_stem_path(std::string_view model_display_name) {
  const fs::path confined = confined_name(model_display_name);
  if (confined.empty()) return Err{ExportFailure::invalid_name()};
  // "props/rock.mesh" stays "props/rock.mesh", and "rock.mesh" becomes "rock/rock.mesh".
  return model_part(confined) / confined.filename();
}

std::vector<model::ModelFileType> selected_model_types(std::uint32_t model_settings) {
  std::vector<model::ModelFileType> types;
  // Each index from flags_to_indices becomes a model file type.
  for (std::uint8_t index : utils::flags_to_indices(model_settings)) {
    types.push_back(static_cast<model::ModelFileType>(index));
  }
  return types;
}

ExportResult<void> export_model_files(const utils::Settings& settings, std::string_view display_name,
                                      model::Model& model, const ModelExportRequest& request,
                                      const ModelWriter& writer) {
  const fs::path confined = confined_name(display_name);
  RAVLIN_TRY_ASSIGN(const std::string file_name, chosen_file_name(confined, request.file_name));
  // Scaling happens before any writer runs. A custom scale overrides the request's scale.
  if (settings.auto_scale) model.scale(settings.custom_scale ? *settings.custom_scale : request.scale);

  // A model with hairs and no meshes is written only as Tesk.
  const bool hair_only = !model.hairs.empty() && model.meshes.empty();
  const std::vector<model::ModelFileType> types = selected_model_types(settings.model_settings);
  // There is one slot per type, so workers write separate entries without a lock.
  std::vector<std::optional<model::ModelWriteError>> failures(types.size());
  std::atomic<bool> stop{false};
  const fs::path target = request.folder / utils::path_from_utf8(file_name);
  // The writers' buffers are charged to this thread's work.
  utils::MemoryCharger* const charger = utils::current_memory_charger();
  threads::parallel_for(0, types.size(), [&](std::size_t i) {
    // After a failure, types not yet started are skipped; writes already running still finish.
    if (stop.load(std::memory_order_acquire)) return;
    if (hair_only && types[i] != model::ModelFileType::Tesk) return;
    utils::run_charged_part(charger, [&] {
      auto written = writer(target, model, types[i]);
      if (!written) {
        failures[i] = written.error();
        stop.store(true, std::memory_order_release);
      }
    });
  });
  // The first failure in type order is returned, not the first in time; any later failures are
  // dropped.
  for (auto& failure : failures) {
    if (failure) return Err{ExportFailure::model(std::move(*failure))};
  }
  return ok;
}

ExportResult<void> export_sound_files(const utils::Settings& settings, std::string_view display_name,
                                      audio::Audio& audio, const AudioFilesWriter& writer) {
  const fs::path confined = confined_name(display_name);
  if (confined.empty()) return Err{ExportFailure::invalid_name()};
  const fs::path folder = below(export_root(settings) / "sounds", confined.parent_path());
  RAVLIN_TRY(create_folder(folder));
  // Conversion runs before the type check, so a conversion error is reported even when no audio
  // type is selected.
  auto pcm = audio.convert_to_pcm();
  if (!pcm) return Err{ExportFailure::audio(pcm.error())};
  std::vector<audio::AudioFileType> types;
  // Bit 0x01 selects WAV and bit 0x04 selects FLAC; other bits are not read here.
  if (settings.audio_settings & 0x01u) types.push_back(audio::AudioFileType::Wav);
  if (settings.audio_settings & 0x04u) types.push_back(audio::AudioFileType::Flac);
  // With no type selected, the folder has still been created and nothing is written.
  if (types.empty()) return ok;
  auto written = writer(audio, folder, confined.filename(), types);
  if (!written) return Err{ExportFailure::audio(written.error())};
  return ok;
}

ExportResult<void> export_animation_files(const utils::Settings& settings, std::string_view display_name,
                                          animation::Animation& animation, const AnimationExportRequest& request,
                                          const AnimationWriter& writer) {
  const fs::path confined = confined_name(display_name);
  RAVLIN_TRY_ASSIGN(const std::string file_name, chosen_file_name(confined, request.file_name));
  const fs::path folder =
      request.folder ? *request.folder : below(export_root(settings) / "animations", confined.parent_path());
  RAVLIN_TRY(create_folder(folder));
  if (settings.auto_scale) {
    // Only Vec3 translation keys are scaled. For example, factor 0.01 turns (100, 0, 250) into (1,
    // 0, 2.5).
    const float factor = settings.custom_scale ? *settings.custom_scale : request.scale;
    for (animation::AnimationCurve& curve : animation.curves) {
      if (curve.property != animation::CurveProperty::Translation) continue;
      for (animation::Keyframe& key : curve.keyframes) {
        if (auto* v = std::get_if<model::Vec3>(&key.value)) {
          v->x *= factor;
          v->y *= factor;
          v->z *= factor;
        }
      }
    }
  }
  // Without bit 0x02 nothing is written, even though the folder has been created and the keys
  // scaled.
  if ((settings.anim_settings & 0x02u) == 0) return ok;
  auto written = writer(animation, folder, file_name);
  if (!written) return Err{ExportFailure::animation(written.error())};
  return ok;
}

}  // namespace ravlin::app
