/*
 * Turns the viewer's settings record into compact JSON text and reads it back, and loads, saves
 * and applies the settings file. Writing goes through ObjectWriter, which emits each key in a
 * fixed order. Reading runs the JSON text through SettingsReader, a SAX handler that fills a
 * Settings value event by event and fails the whole parse on the first value outside the file's
 * rules. Any failure to open or parse the file yields default Settings. The enum name tables are
 * indexed by enumerator value, so their order must match the enums' declarations.
 */
#include "ravlin/utils/settings.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/file_system.hpp"
#include "platform/mapped_file.hpp"
#include "ravlin/utils/atomic_file.hpp"
#include "ravlin/utils/failure_log.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::utils {
namespace {

// Each table's position i is the name of enumerator i; enum_name and enum_from_name depend on
// this, so reordering a table changes the file format.
constexpr std::array<std::string_view, 5> kImageFileTypeNames = {"Dds", "Png", "Tiff", "Tga", "Pvr"};
constexpr std::array<std::string_view, 3> kNormalMapNames = {"None", "OpenGl", "DirectX"};
constexpr std::array<std::string_view, 3> kMaterialNames = {"Skip", "InModelFolder", "InMaterialFolder"};
constexpr std::array<std::string_view, 2> kControlSchemeNames = {"Maya", "Blender"};

template <class Enum, std::size_t N>
std::string_view enum_name(const std::array<std::string_view, N>& names, Enum value) {
  const auto index = static_cast<std::size_t>(value);
  // An out-of-range value gives an empty view, which matches no entry of the table, so parsing
  // would refuse it.
  return index < N ? names[index] : std::string_view{};
}

template <class Enum, std::size_t N>
bool enum_from_name(const std::array<std::string_view, N>& names, std::string_view name, Enum& value) {
  // On no match, `value` is left untouched and false is returned.
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) {
      value = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

// ---- writing ----

void append_u32(std::string& out, std::uint32_t value) {
  // A 32-bit value has at most 10 decimal digits, so 16 bytes always suffice and to_chars cannot
  // fail here.
  char digits[16];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value);
  out.append(digits, result.ptr);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
          out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// The 32-bit value widened to 64 bits, as the shortest text that reads back
// as that 64-bit value, with ".0" after a whole number.
void append_custom_scale(std::string& out, const std::optional<float>& scale) {
  // A missing or non-finite scale is written as null, which the reader turns back into an empty
  // optional.
  if (!scale || !std::isfinite(*scale)) {
    out += "null";
    return;
  }
  char digits[64];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), static_cast<double>(*scale));
  const std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
  out.append(text);
  // 2.0f widens to 2.0 and prints as "2", so ".0" is added to give "2.0". "1e+20" already has an
  // exponent and is left alone.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

class ObjectWriter {
 public:
  // The constructor writes '{' and the destructor writes '}', so the object is complete only after
  // the writer goes out of scope.
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Names are written without escaping, so only plain literal names may be passed. Each call must
  // be followed by exactly one appended value.
  std::string& key(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    out_.push_back('"');
    out_.append(name);
    out_ += "\":";
    return out_;
  }
  void u32(std::string_view name, std::uint32_t value) { append_u32(key(name), value); }
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void name(std::string_view field, std::string_view value) { append_json_string(key(field), value); }

 private:
  std::string& out_;
  bool first_ = true;
};

// ---- reading ----

enum class Field : std::uint8_t {
  // Enumerator i is the key kFieldNames[i] and bit i of SettingsReader::seen. Count is 17, so all
  // bits fit in 32.
  Version,
  LoadSettings,
  ModelSettings,
  ModelMaterialProcessing,
  AnimSettings,
  AudioSettings,
  ImageFileType,
  ImageNormalMapProcessing,
  OutputDirectory,
  PreviewControls,
  PreviewOverlay,
  AutoScale,
  FarClip,
  PreviewWindow,
  CustomScale,
  Volume,
  AnimBake,
  Count,
  Unknown = Count,
};

// Sized by Field::Count, so adding a Field without a name here fails to compile.
constexpr std::array<std::string_view, static_cast<std::size_t>(Field::Count)> kFieldNames = {
    "version",          "load_settings",   "model_settings", "model_material_processing",
    "anim_settings",    "audio_settings",  "image_file_type", "image_normal_map_processing",
    "output_directory", "preview_controls", "preview_overlay", "auto_scale",
    "far_clip",         "preview_window",  "custom_scale",   "volume",
    "anim_bake"};

// The nearest 32-bit float; magnitudes beyond its range become infinite.
float nearest_float(double value) {
  // Halfway between the largest float and 2^128: from here on, round to even
  // gives infinity.
  constexpr double kOverflow = 340282356779733661637539395458142568448.0;
  // Casting a double beyond the float range is undefined behaviour, hence the explicit test. Below
  // kOverflow, the cast rounds values just above the largest float down to it.
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  if (std::fabs(value) >= kOverflow) return value > 0 ? kInfinity : -kInfinity;
  return static_cast<float>(value);
}

// A SAX handler that fills a Settings record and refuses anything outside
// the file's rules. Values of unknown keys (at any depth) are skipped.
class SettingsReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Filled in place; a key that appears twice keeps its last value.
  Settings settings;
  std::uint32_t seen = 0;  // one bit per Field

  bool complete() const {
    // Every field except output_directory and custom_scale must be present, and the top-level
    // object must have closed.
    std::uint32_t required = (1u << static_cast<unsigned>(Field::Count)) - 1;
    required &= ~(1u << static_cast<unsigned>(Field::OutputDirectory));
    required &= ~(1u << static_cast<unsigned>(Field::CustomScale));
    return done_ && (seen & required) == required;
  }

  bool null() override {
    if (skipping()) return true;
    // Only the two optional fields accept null; null for any other key, or as the whole document,
    // is refused.
    switch (take_field()) {
      case Field::OutputDirectory: settings.output_directory.reset(); return true;
      case Field::CustomScale: settings.custom_scale.reset(); return true;
      default: return refuse();
    }
  }

  bool boolean(bool value) override {
    if (skipping()) return true;
    switch (take_field()) {
      case Field::PreviewOverlay: settings.preview_overlay = value; return true;
      case Field::AutoScale: settings.auto_scale = value; return true;
      case Field::PreviewWindow: settings.preview_window = value; return true;
      case Field::AnimBake: settings.anim_bake = value; return true;
      default: return refuse();
    }
  }

  // Only literals with a minus sign arrive here.
  bool number_integer(number_integer_t value) override {
    // A negative integer is accepted only for custom_scale, so a negative version or volume fails
    // the parse.
    if (skipping()) return true;
    if (take_field() != Field::CustomScale) return refuse();
    settings.custom_scale = static_cast<float>(value);
    return true;
  }

  bool number_unsigned(number_unsigned_t value) override {
    if (skipping()) return true;
    const Field field = take_field();
    if (field == Field::CustomScale) {
      // Large integers are rounded to the nearest float by the cast.
      settings.custom_scale = static_cast<float>(value);
      return true;
    }
    // Every other known key is a u32 field; values above 4294967295 are refused, as is an unsigned
    // number at top level where there is no key.
    std::uint32_t* target = u32_field(field);
    if (target == nullptr || value > std::numeric_limits<std::uint32_t>::max()) return refuse();
    *target = static_cast<std::uint32_t>(value);
    return true;
  }

  // Literals with a fraction or an exponent (and integers too large for 64 bits).
  bool number_float(number_float_t value, const string_t&) override {
    if (skipping()) return true;
    // A value such as 1.0 for an integer field like version is refused, because it arrives here.
    if (take_field() != Field::CustomScale) return refuse();
    settings.custom_scale = nearest_float(value);
    return true;
  }

  bool string(string_t& value) override {
    if (skipping()) return true;
    switch (take_field()) {
      // The input was already checked to be valid UTF-8 by parse_settings.
      case Field::OutputDirectory: settings.output_directory = path_from_utf8(value); return true;
      case Field::ModelMaterialProcessing:
        // An enum name not in its table makes the whole parse fail.
        return enum_from_name(kMaterialNames, value, settings.model_material_processing) || refuse();
      case Field::ImageFileType:
        return enum_from_name(kImageFileTypeNames, value, settings.image_file_type) || refuse();
      case Field::ImageNormalMapProcessing:
        return enum_from_name(kNormalMapNames, value, settings.image_normal_map_processing) || refuse();
      case Field::PreviewControls:
        return enum_from_name(kControlSchemeNames, value, settings.preview_controls) || refuse();
      default: return refuse();
    }
  }

  // JSON text never produces binary values, so any that arrive are refused.
  bool binary(binary_t&) override { return refuse(); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      // Only one top-level object is accepted.
      if (done_) return refuse();
      depth_ = 1;
      return true;
    }
    return start_nested();
  }

  bool key(string_t& name) override {
    if (skipping()) return true;
    field_ = Field::Unknown;
    // There is no early exit; the names are distinct, so at most one matches.
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      if (kFieldNames[i] == name) field_ = static_cast<Field>(i);
    }
    // Example {"x":[1,{"a":2}],"version":3}: x sets skip_depth_ 1, the array and object raise
    // depth_ to 3 while every event is dropped, and closing the array brings depth_ back to 1,
    // which clears skipping before "version" is read.
    if (field_ == Field::Unknown) skip_depth_ = depth_;  // skip the value that follows
    return true;
  }

  bool end_object() override { return end_nested(); }
  // A top-level array is refused; together with the scalar handlers, this means only an object is
  // accepted as the document.
  bool start_array(std::size_t) override { return depth_ == 0 ? refuse() : start_nested(); }
  bool end_array() override { return end_nested(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Returning false stops sax_parse, which then reports failure.
    return refuse();
  }

 private:
  // Inside the value of an unknown key: every event is accepted and dropped.
  bool skipping() {
    // Keys inside a skipped object also return here, so they never change field_.
    if (skip_depth_ == 0) return false;
    if (depth_ == skip_depth_) skip_depth_ = 0;  // a scalar value of an unknown key ends here
    return true;
  }

  Field take_field() {
    const Field field = field_;
    // Marks the key as present even when its value is then refused; this does no harm, because a
    // refusal fails the whole parse.
    if (field != Field::Unknown) seen |= 1u << static_cast<unsigned>(field);
    field_ = Field::Unknown;
    return field;
  }

  std::uint32_t* u32_field(Field field) {
    switch (field) {
      case Field::Version: return &settings.version;
      case Field::LoadSettings: return &settings.load_settings;
      case Field::ModelSettings: return &settings.model_settings;
      case Field::AnimSettings: return &settings.anim_settings;
      case Field::AudioSettings: return &settings.audio_settings;
      case Field::FarClip: return &settings.far_clip;
      case Field::Volume: return &settings.volume;
      default: return nullptr;
    }
  }

  // Objects and arrays are only allowed inside the value of an unknown key.
  bool start_nested() {
    // A known key whose value is an object or array is refused here.
    if (skip_depth_ == 0) return refuse();
    ++depth_;
    return true;
  }

  bool end_nested() {
    --depth_;
    if (depth_ == 0) {
      // Closing the top-level object is what complete() requires.
      done_ = true;
    } else if (depth_ == skip_depth_) {
      skip_depth_ = 0;  // the skipped value ends here
    }
    return true;
  }

  static bool refuse() { return false; }

  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;  // depth of the object whose unknown key is being skipped; 0: none
  Field field_ = Field::Unknown;
  bool done_ = false;
};

}  // namespace

std::string_view to_string(ImageFileType value) { return enum_name(kImageFileTypeNames, value); }
std::string_view to_string(ImageNormalMapProcessing value) { return enum_name(kNormalMapNames, value); }
std::string_view to_string(ModelMaterialProcessing value) { return enum_name(kMaterialNames, value); }
std::string_view to_string(PreviewControlScheme value) { return enum_name(kControlSchemeNames, value); }

std::uint32_t preview_volume(const Settings& settings) {
  // Caps a stored volume at kMaxPreviewVolume without changing the record.
  return settings.volume < kMaxPreviewVolume ? settings.volume : kMaxPreviewVolume;
}

std::uint32_t preview_far_clip(std::uint32_t far_clip) {
  return std::clamp(far_clip, kMinPreviewFarClip, kMaxPreviewFarClip);
}

std::string serialize_settings(const Settings& s) {
  std::string out;
  // The inner block below ensures the ObjectWriter destructor writes '}' before out is returned.
  out.reserve(512);
  {
    ObjectWriter object(out);
    object.u32("version", s.version);
    object.u32("load_settings", s.load_settings);
    object.u32("model_settings", s.model_settings);
    object.name("model_material_processing", to_string(s.model_material_processing));
    object.u32("anim_settings", s.anim_settings);
    object.u32("audio_settings", s.audio_settings);
    object.name("image_file_type", to_string(s.image_file_type));
    object.name("image_normal_map_processing", to_string(s.image_normal_map_processing));
    if (s.output_directory) {
      object.name("output_directory", path_to_utf8(*s.output_directory));
    } else {
      // An absent output directory is written as an explicit null, and the reader accepts it as
      // such.
      object.key("output_directory") += "null";
    }
    object.name("preview_controls", to_string(s.preview_controls));
    object.boolean("preview_overlay", s.preview_overlay);
    object.boolean("auto_scale", s.auto_scale);
    object.u32("far_clip", s.far_clip);
    object.boolean("preview_window", s.preview_window);
    // The result reads back through parse_settings to the same Settings, provided every enum holds
    // a value that its table names.
    append_custom_scale(object.key("custom_scale"), s.custom_scale);
    object.u32("volume", s.volume);
    object.boolean("anim_bake", s.anim_bake);
  }
  return out;
}

std::optional<Settings> parse_settings(std::string_view text) {
  // A byte-order mark is not whitespace (the JSON reader would skip it).
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || !is_valid_utf8(text)) return std::nullopt;
  SettingsReader reader;
  // A parse that succeeds but lacks a required key, or an object that never closes, also yields
  // nullopt.
  if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader) || !reader.complete()) return std::nullopt;
  return reader.settings;
}

Settings read_settings_file(const std::filesystem::path& path) {
  std::error_code error;
  const platform::MappedFile file = platform::MappedFile::open(path, error);
  if (error) return Settings{};
  // parse_settings copies out the result while the mapping is still open, so no view outlives the
  // file.
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  // A missing file and a malformed file both give default Settings; the caller cannot tell them
  // apart.
  return parse_settings(text).value_or(Settings{});
}

Result<void, std::error_code> write_settings_file(const std::filesystem::path& path, const Settings& settings) {
  // The result of creating the folders is discarded; only the write's result reaches the caller.
  if (path.has_parent_path()) (void)platform::make_folders(path.parent_path());
  return write_file_atomically(path, serialize_settings(settings));
}

Settings load_settings_file(std::string_view app_name) { return read_settings_file(settings_file_path(app_name)); }

Result<void, std::error_code> save_settings_file(std::string_view app_name, const Settings& settings) {
  return write_settings_file(settings_file_path(app_name), settings);
}

bool reload_required_for(std::uint32_t old_bits, std::uint32_t new_bits) {
  const std::uint32_t changed = old_bits ^ new_bits;
  const bool old_raw = (old_bits & (kLoadRawFiles | kLoadAllAsRaw)) != 0;
  const bool new_raw = (new_bits & (kLoadRawFiles | kLoadAllAsRaw)) != 0;
  // Only the listed kinds and the raw settings matter. For example, with kLoadAllAsRaw set,
  // toggling kLoadRawFiles leaves both raw states true and needs no reload, while switching from
  // kLoadRawFiles to kLoadAllAsRaw does need one.
  return (changed & (kLoadModels | kLoadImages | kLoadMaterials | kLoadAnimations | kLoadSounds)) != 0 ||
         old_raw != new_raw || (changed & kLoadAllAsRaw) != 0;
}

void apply_settings(std::optional<std::string>& custom_scale_text, Settings& current, bool& reload_required,
                    const std::filesystem::path& settings_file, Settings new_settings) {
  // The flag is sticky: once set it is never cleared here, so several applies in a row still ask
  // for a reload.
  if (!reload_required) reload_required = reload_required_for(current.load_settings, new_settings.load_settings);
  current = std::move(new_settings);
  // The new settings take effect even when saving fails; the failure is only logged.
  if (const auto saved = write_settings_file(settings_file, current); !saved)
    log_failure("settings save failed", path_message_text(settings_file), saved.error().message());
  if (current.custom_scale) {
    // The text is refreshed from the stored scale so that it always matches current.
    custom_scale_text = format_custom_scale(*current.custom_scale);
  } else {
    custom_scale_text.reset();
  }
}

std::string format_custom_scale(float value) {
  char digits[64];
  // Fixed notation with the shortest round-trip digits: 0.5f gives "0.5", and 2.0f gives "2" with
  // no ".0" added, unlike the file format.
  const auto result = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed);
  return std::string(digits, result.ptr);
}

std::vector<std::uint8_t> flags_to_indices(std::uint32_t flags) {
  static constexpr std::array<std::uint32_t, 7> kBits = {kModelObj,  kModelSmd,  kModelXnaLara, kModelXModel,
                                                          kModelTesk, kModelMaya, kModelFbx};
  std::vector<std::uint8_t> indices;
  indices.reserve(8);
  for (std::size_t i = 0; i < kBits.size(); ++i) {
    // Indices follow kBits order, so kModelSmd | kModelFbx gives {1, 6}; bits outside kBits are
    // ignored.
    if ((flags & kBits[i]) != 0) indices.push_back(static_cast<std::uint8_t>(i));
  }
  return indices;
}

}  // namespace ravlin::utils
