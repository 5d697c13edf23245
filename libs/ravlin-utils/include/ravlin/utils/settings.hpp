#pragma once
// Settings: every user choice of the program in one plain record, and the
// settings file that keeps it (one compact JSON object in the configuration
// folder).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ravlin/utils/image_file_type.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::utils {

enum class ImageNormalMapProcessing : std::uint8_t { None = 0, OpenGl = 1, DirectX = 2 };
enum class ModelMaterialProcessing : std::uint8_t { Skip = 0, InModelFolder = 1, InMaterialFolder = 2 };
enum class PreviewControlScheme : std::uint8_t { Maya = 0, Blender = 1 };

// The names the settings file uses.
std::string_view to_string(ImageFileType value);
std::string_view to_string(ImageNormalMapProcessing value);
std::string_view to_string(ModelMaterialProcessing value);
std::string_view to_string(PreviewControlScheme value);

// Bits of Settings::load_settings.
inline constexpr std::uint32_t kLoadModels = 0x01;
inline constexpr std::uint32_t kLoadImages = 0x02;
inline constexpr std::uint32_t kLoadMaterials = 0x04;
inline constexpr std::uint32_t kLoadAnimations = 0x08;
inline constexpr std::uint32_t kLoadSounds = 0x10;
inline constexpr std::uint32_t kLoadRawFiles = 0x20;
inline constexpr std::uint32_t kLoadAllAsRaw = 0x40;

// Bits of Settings::model_settings, anim_settings and audio_settings.
inline constexpr std::uint32_t kModelObj = 0x01;
inline constexpr std::uint32_t kModelSmd = 0x02;
inline constexpr std::uint32_t kModelXnaLara = 0x04;
inline constexpr std::uint32_t kModelXModel = 0x08;
inline constexpr std::uint32_t kModelTesk = 0x20;
inline constexpr std::uint32_t kModelMaya = 0x40;
inline constexpr std::uint32_t kModelFbx = 0x80;
inline constexpr std::uint32_t kAnimTesk = 0x02;
inline constexpr std::uint32_t kAudioWav = 0x01;
inline constexpr std::uint32_t kAudioFlac = 0x04;

// The highest preview volume the program plays at; a larger stored value
// (only a hand-edited file holds one) is kept but played at this volume.
inline constexpr std::uint32_t kMaxPreviewVolume = 50;

// The range of the preview's far clip distance; a stored value outside it
// (only a hand-edited file holds one) is kept but used at the nearer bound.
inline constexpr std::uint32_t kMinPreviewFarClip = 10000;
inline constexpr std::uint32_t kMaxPreviewFarClip = 1000000;

// The fields in their declared order, which is also the order of the keys in
// the file. Bits of the bit sets that have no meaning are kept unchanged.
struct Settings {
  std::uint32_t version = 1;
  std::uint32_t load_settings = 0x1f;
  std::uint32_t model_settings = 0x20;
  ModelMaterialProcessing model_material_processing = ModelMaterialProcessing::InModelFolder;
  std::uint32_t anim_settings = 0x02;
  std::uint32_t audio_settings = 0x01;
  ImageFileType image_file_type = ImageFileType::Png;
  ImageNormalMapProcessing image_normal_map_processing = ImageNormalMapProcessing::OpenGl;
  std::optional<std::filesystem::path> output_directory;  // none: default_export_dir()
  PreviewControlScheme preview_controls = PreviewControlScheme::Maya;
  bool preview_overlay = true;
  bool auto_scale = true;
  std::uint32_t far_clip = 10000;
  bool preview_window = false;
  std::optional<float> custom_scale;
  std::uint32_t volume = 30;
  bool anim_bake = false;

  bool operator==(const Settings&) const = default;
};

// The volume to play previews at: `volume` limited to kMaxPreviewVolume.
std::uint32_t preview_volume(const Settings& settings);

// The far clip distance the preview uses for a stored `far_clip`: limited to
// kMinPreviewFarClip..kMaxPreviewFarClip.
std::uint32_t preview_far_clip(std::uint32_t far_clip);

// The record as the settings file's text: one JSON object without any
// whitespace and without a final line break.
std::string serialize_settings(const Settings& settings);

// Reads the settings file's text strictly; none when anything is refused
// (a bad value, a missing key, a byte-order mark, text after the object ...).
std::optional<Settings> parse_settings(std::string_view text);

// The record in the file at `path`, or the defaults when the file is missing,
// unreadable or refused.
Settings read_settings_file(const std::filesystem::path& path);

// Writes the record to `path` atomically (a temporary file beside it is put
// on the disk and renamed over it), creating the folder first. The error of
// a file that could not be written; the old file is then unchanged.
Result<void, std::error_code> write_settings_file(const std::filesystem::path& path, const Settings& settings);

// read_settings_file and write_settings_file on settings_file_path(app_name).
Settings load_settings_file(std::string_view app_name);
Result<void, std::error_code> save_settings_file(std::string_view app_name, const Settings& settings);

// Whether a change of load_settings from `old_bits` to `new_bits` requires
// the asset list to be loaded again: any of the kinds 0x01 to 0x10 differs,
// whether any raw listing (0x20 or 0x40) is asked for differs, or 0x40
// differs.
bool reload_required_for(std::uint32_t old_bits, std::uint32_t new_bits);

// The part of applying a new record that the settings own, in this order:
// marks `reload_required` (once set it stays set), replaces `current`, saves
// it to `settings_file` (settings_file_path of the application name; a
// failure to save is logged with log_failure, the settings stay applied) and
// refreshes `custom_scale_text`. The application core returns the preview
// refresh after it.
void apply_settings(std::optional<std::string>& custom_scale_text, Settings& current, bool& reload_required,
                    const std::filesystem::path& settings_file, Settings new_settings);

// The shortest decimal text that reads back as the same 32-bit value,
// without exponent and without a fraction for a whole number (1 gives "1",
// 0.5 gives "0.5").
std::string format_custom_scale(float value);

// The option index of every set format bit, ascending: 0x01 → 0, 0x02 → 1,
// 0x04 → 2, 0x08 → 3, 0x20 → 4, 0x40 → 5, 0x80 → 6 (the ModelFileType
// numbers); 0x10 and bits above 0x80 give nothing.
std::vector<std::uint8_t> flags_to_indices(std::uint32_t flags);

}  // namespace ravlin::utils
