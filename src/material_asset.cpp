/*
 * Turns a material's declaration text into a Material whose textures point either at image assets
 * or at layers of a virtual texture page. parse_material_declaration reads key/value lines into a
 * MaterialDeclaration, and load_material then adds virtual-texture layers, writes images when a
 * writer is given, and builds the texture list. Virtual layers are written as one rectangle or as
 * a 10×10 grid of land tiles, depending on the land dimension. material_image_writer builds the
 * writer's callbacks over one AssetContext. Its WrittenImages cache makes an image that many
 * textures name get decoded and written once per folder.
 */
#include "kestrune/material_asset.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "kestrune/asset_names.hpp"
#include "kestrune/image_asset.hpp"
#include "kestrune/material_textures.hpp"
#include "ravlin/app/export_files.hpp"
#include "ravlin/model/skeleton.hpp"
#include "ravlin/utils/output_owner.hpp"
#include "ravlin/utils/sanitize.hpp"
#include "ravlin/utils/unicode_case.hpp"
#include "ravlin/utils/utf8.hpp"
#include "white_space.hpp"

namespace kestrune {

using ravlin::Err;
using ravlin::model::Material;
using ravlin::model::MaterialTexture;
using ravlin::model::MaterialTextureUsage;
using ravlin::texture::Image;

namespace {

// ---- Text

using detail::is_white_space;

// Whitespace is tested per decoded UTF-8 code point, so multi-byte whitespace is trimmed as well
// as ASCII.
std::string_view trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(ravlin::utils::decode_utf8(text, next))) break;
    begin = next;
  }
  return text.substr(begin);
}

// end is the byte just past the last non-whitespace code point, so an all-whitespace text becomes
// empty.
std::string_view trim(std::string_view text) {
  text = trim_start(text);
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_white_space(ravlin::utils::decode_utf8(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

std::string without_char(std::string_view text, char removed) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != removed) out += c;
  }
  return out;
}

// Missing, malformed or padded-but-unparsable numbers all become 0.0f, so a bad field in a
// rectangle reads as zero rather than failing.
float f32_or_zero(std::string_view text) { return parse_f32(trim(text)).value_or(0.0f); }

// ---- Key tables

struct TextureKey {
  std::string_view key;
  MaterialTextureUsage usage;
};

// Keys are matched after lowercasing. The search is linear, and each key appears once, so order
// does not change the result.
constexpr std::array<TextureKey, 25> kTextureKeys = {{
    {"diffusemap", MaterialTextureUsage::Albedo},
    {"loosealbedo", MaterialTextureUsage::Albedo},
    {"decaldiffusemap", MaterialTextureUsage::Albedo},
    {"sparediffusemap", MaterialTextureUsage::Albedo},
    {"specularmap", MaterialTextureUsage::Specular},
    {"loosespec", MaterialTextureUsage::Specular},
    {"decalspecularmap", MaterialTextureUsage::Specular},
    {"sparespecularmap", MaterialTextureUsage::Specular},
    {"bumpmap", MaterialTextureUsage::Normal},
    {"loosenormal", MaterialTextureUsage::Normal},
    {"sparebumpmap", MaterialTextureUsage::Normal},
    {"decalbumpmap", MaterialTextureUsage::Normal},
    {"loosesmoothness", MaterialTextureUsage::Gloss},
    {"powermap", MaterialTextureUsage::Gloss},  // Roughness in index-style declarations
    {"sparepowermap", MaterialTextureUsage::Gloss},
    {"transmap", MaterialTextureUsage::Unknown},
    {"transmap1", MaterialTextureUsage::Unknown},
    {"transmap2", MaterialTextureUsage::Unknown},
    {"transmap3", MaterialTextureUsage::Unknown},
    {"spare1map", MaterialTextureUsage::Unknown},
    {"loosecover", MaterialTextureUsage::Unknown},
    {"loosesssmask", MaterialTextureUsage::Unknown},
    {"loosebloommask", MaterialTextureUsage::Unknown},
    {"loosecolormask", MaterialTextureUsage::Unknown},
    {"sparediffusemap2", MaterialTextureUsage::Unknown},
}};

// powermap and sparepowermap mean Roughness in index-style declarations and Gloss otherwise. Every
// other key keeps its table usage, and an unknown key gives no usage.
std::optional<MaterialTextureUsage> texture_usage(std::string_view key, bool index_style) {
  for (const TextureKey& entry : kTextureKeys) {
    if (entry.key != key) continue;
    if (index_style && (key == "powermap" || key == "sparepowermap")) return MaterialTextureUsage::Roughness;
    return entry.usage;
  }
  return std::nullopt;
}

// Only index-style declarations reach here. landpagefile also turns virtual mapping on.
// usevirtualmapping turns it on when its value is ≥ 1 and off when it is below, and an unparsable
// value leaves the flag unchanged.
void read_virtual_key(MaterialDeclaration& declaration, std::string_view key, std::string_view value) {
  if (key == "landpagefile") {
    declaration.page_file = without_char(trim(value), '"');
    declaration.virtual_mapping = true;
  } else if (key == "usevirtualmapping") {
    if (const auto number = parse_f32(trim(value))) declaration.virtual_mapping = *number >= 1.0f;
  } else if (key == "landdimensions") {
    declaration.land_dimension = f32_or_zero(value);
  } else if (key == "virtualmapping") {
    // Braces are stripped and the rest is split on commas. Pieces past the fourth are counted but
    // ignored, and fewer than four leave the rectangle unchanged. For example, "{0.5, 0.25, 0.125,
    // 0.125}" gives x 0.5, y 0.25, width and height 0.125.
    std::string cleaned;
    for (char c : value) {
      if (c != '{' && c != '}') cleaned += c;
    }
    std::array<std::string_view, 4> pieces;
    std::size_t count = 0;
    std::string_view rest = cleaned;
    for (;;) {
      const std::size_t comma = rest.find(',');
      if (count < pieces.size()) pieces[count] = rest.substr(0, comma);
      ++count;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (count < 4) return;
    declaration.virtual_rect =
        VmtrRect{f32_or_zero(pieces[0]), f32_or_zero(pieces[1]), f32_or_zero(pieces[2]), f32_or_zero(pieces[3])};
  }
}

// ---- Names

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The last component of a path (trailing separators ignored).
std::string_view last_component(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  // For example, "a/b/" has its trailing separator dropped and gives "b", and a path with no
  // separator is returned whole.
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1])) --start;
  return path.substr(start);
}

// A file name without its extension (a leading dot is no extension).
std::string_view file_stem(std::string_view name) {
  // For example, "x.decl" gives "x", "a.b.c" gives "a.b", ".hidden" stays whole, and ".." gives
  // nothing.
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// ---- Virtual-texture layers

struct Layer {
  std::string_view suffix;
  MaterialTextureUsage usage;
  std::array<std::uint8_t, 3> fill;
  std::uint8_t encoding;
};

// The position of each layer here is its index in read_vmtr_rect's result. The fill is the colour
// of a missing land tile layer, and a flat normal for the normal layer.
constexpr std::array<Layer, kVmtrLayerCount> kLayers = {{
    {"_vmtr_c", MaterialTextureUsage::Albedo, {0, 0, 0}, kNormalMapNone},
    {"_vmtr_n", MaterialTextureUsage::Normal, {128, 128, 255}, kNormalMapDirectXReconstructZ},
    {"_vmtr_s", MaterialTextureUsage::Specular, {0, 0, 0}, kNormalMapNone},
    {"_vmtr_r", MaterialTextureUsage::Roughness, {0, 0, 0}, kNormalMapNone},
}};

// Land tiles are numbered 1001 to 1100 in a grid of 10 rows.
constexpr int kLandTileRows = 10;
constexpr int kFirstLandTile = 1001;

bool is_finite(const VmtrRect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height);
}

bool is_land(const MaterialDeclaration& declaration) { return declaration.land_dimension != 0.0f; }

// The scale of the page file the land material names, or none when it is
// not mounted.
std::optional<float> land_page_scale(const AssetContext& context, std::string_view page_file) {
  // The page map is read under its read guard. An empty page file name means "_vmtr", and a name
  // that is not found is tried again with "_lowgore" appended.
  const ReadGuard<VmtrPageMap> pages = context.page_map->read();
  const std::string wanted = page_file.empty() ? std::string("_vmtr") : std::string(page_file);
  auto found = pages->find(wanted);
  if (found == pages->end()) found = pages->find(wanted + "_lowgore");
  if (found == pages->end()) return std::nullopt;
  return found->second.scale;
}

// The scale cancels out: every tile is 0.1 × 0.1 of the page. For example, tile 1023 has index 22,
// so row 2 and column 2, giving x 0.2 and y (9 − 2)/10 = 0.7, because rows count down from the
// top. A scale of zero gives 0/0, which is not finite and is skipped by the caller.
VmtrRect land_tile_rect(float scale, int number) {
  const int index = number - kFirstLandTile;
  const int row = index / kLandTileRows;
  const int column = index % kLandTileRows;
  const float side = 120.0f * scale;
  const float step = side / 10.0f;
  return VmtrRect{(static_cast<float>(column) * step) / side,
                  (static_cast<float>(kLandTileRows - 1 - row) * step) / side, step / side, step / side};
}

std::string tile_number(int number) {
  std::array<char, 16> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
  return std::string(digits.data(), end);
}

// Writes the 100 land tiles of each layer; an absent layer is its fill colour.
AssetResult<void> export_land_tiles(const ResourceEntry& entry, const AssetContext& context,
                                    const MaterialDeclaration& declaration, std::string_view base,
                                    const std::filesystem::path& folder, const MaterialImageWriter& writer,
                                    const JxrTileDecoders& decoders) {
  // With no mounted page, nothing is written and the export still succeeds.
  const std::optional<float> scale = land_page_scale(context, declaration.page_file);
  if (!scale) return {};
  for (int number = kFirstLandTile; number < kFirstLandTile + kLandTileRows * kLandTileRows; ++number) {
    const VmtrRect rect = land_tile_rect(*scale, number);
    if (!is_finite(rect)) continue;
    auto layers = read_vmtr_rect(context.page_map, rect, declaration.page_file, std::nullopt, decoders);
    // A tile whose rectangle cannot be read is skipped. Write failures, by contrast, end the
    // export.
    if (!layers) continue;
    for (std::size_t k = 0; k < kVmtrLayerCount; ++k) {
      const Layer& layer = kLayers[k];
      Image image =
          (*layers)[k] ? std::move(*(*layers)[k]) : Image::solid_color(layer.fill[0], layer.fill[1], layer.fill[2]);
      // For example, base "terrain", the normal layer and tile 1023 give "terrain_vmtr_n.1023".
      std::string name = std::string(base).append(layer.suffix).append(".").append(tile_number(number));
      RAVLIN_TRY(writer.export_image_file(entry, std::move(image),
                                          MaterialLayerExport{folder, std::move(name), true, true, layer.encoding}));
    }
  }
  return {};
}

// Writes the layers of the material's rectangle; an absent layer loses its
// texture entries instead.
AssetResult<void> export_rect_layers(const ResourceEntry& entry, const AssetContext& context,
                                     MaterialDeclaration& declaration, std::string_view base,
                                     const std::filesystem::path& folder, const MaterialImageWriter& writer,
                                     const JxrTileDecoders& decoders) {
  // A rectangle that is no number ("nan", "inf" in the declaration) has no texels to read.
  if (!is_finite(declaration.virtual_rect)) return {};
  auto layers =
      read_vmtr_rect(context.page_map, declaration.virtual_rect, declaration.page_file, std::nullopt, decoders);
  if (!layers) return {};
  for (std::size_t k = 0; k < kVmtrLayerCount; ++k) {
    const Layer& layer = kLayers[k];
    std::string name = std::string(base).append(layer.suffix);
    if ((*layers)[k]) {
      RAVLIN_TRY(writer.export_image_file(entry, std::move(*(*layers)[k]),
                                          MaterialLayerExport{folder, std::move(name), true, false, layer.encoding}));
    } else {
      // Removes the texture entry load_material inserted for this layer; the name matches because
      // both are base plus suffix. This changes the caller's declaration before the material's
      // textures are built from it.
      std::erase_if(declaration.textures, [&](const auto& texture) { return texture.first == name; });
    }
  }
  return {};
}

// The first layer whose suffix appears anywhere in the path wins. A path with no layer suffix is
// Unknown.
MaterialTextureUsage layer_usage(std::string_view path) {
  for (const Layer& layer : kLayers) {
    if (path.find(layer.suffix) != std::string_view::npos) return layer.usage;
  }
  return MaterialTextureUsage::Unknown;
}

}  // namespace

// Lines may end in LF or CRLF. The key runs up to the first whitespace code point and is
// lowercased, and the value keeps its leading whitespace for the readers to trim. Every texture
// key adds an entry, so a repeated key adds a second texture. Other keys are read only in index
// style, and unknown keys are ignored.
MaterialDeclaration parse_material_declaration(std::string_view text, bool index_style) {
  MaterialDeclaration declaration;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty()) continue;

    std::size_t key_end = 0;
    while (key_end < line.size()) {
      std::size_t next = key_end;
      if (is_white_space(ravlin::utils::decode_utf8(line, next))) break;
      key_end = next;
    }
    const std::string key = ravlin::utils::to_lowercase(line.substr(0, key_end));
    const std::string_view value = line.substr(key_end);

    if (const auto usage = texture_usage(key, index_style)) {
      declaration.textures.emplace_back(normalize_texture_path(value), *usage);
    } else if (index_style) {
      read_virtual_key(declaration, key, value);
    }
  }
  return declaration;
}

// After quotes are removed and the text lowercased, each option word is stripped at most once and
// only in the listed order. For example, "\"Linear BC7 textures/a\"" gives "textures/a".
std::string normalize_texture_path(std::string_view text) {
  std::string path = ravlin::utils::to_lowercase(without_char(trim(text), '"'));
  std::string_view rest = path;
  for (std::string_view word :
       {"r8", "linear", "nearest", "clampt", "bc7", "loose_streamed", "dropmip1", "dropmip2", "dropmip3"}) {
    if (rest.starts_with(word)) rest.remove_prefix(word.size());
    rest = trim_start(rest);
  }
  return std::string(trim(rest));
}

// Builds "x,y,width,height,page,key" with the shortest round-tripping float text, which
// parse_vmtr_layer_reference reads back. For example, rect (0.5, 0.25, 0.125, 0.125), page "p" and
// key 42 give "0.5,0.25,0.125,0.125,p,42".
std::string vmtr_layer_reference(VmtrRect rect, std::string_view page_file, std::uint64_t material_key) {
  std::string out;
  std::array<char, 64> digits{};
  for (float value : {rect.x, rect.y, rect.width, rect.height}) {
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out.append(digits.data(), end).append(",");
  }
  out.append(page_file).append(",");
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), material_key).ptr;
  return out.append(digits.data(), end);
}

// The confined path is rebuilt component by component with '/', so the name is the same on every
// platform.
std::string written_image_name(const ResourceEntry& image) {
  const std::filesystem::path confined = ravlin::utils::join_confined({}, name_before_dot(image));
  std::string name;
  for (const std::filesystem::path& component : confined) {
    if (!name.empty()) name.push_back('/');
    name += ravlin::utils::path_to_utf8(component);
  }
  return name;
}

AssetResult<LoadedMaterial> load_material(const ResourceEntry& entry, const AssetContext& context,
                                          const AssetMap& assets,
                                          const std::optional<std::filesystem::path>& image_folder,
                                          const MaterialImageWriter* writer, const JxrTileDecoders& decoders) {
  RAVLIN_TRY_ASSIGN(const MemoryReader reader, read_resource_entry(entry, false));
  const std::string_view text(reinterpret_cast<const char*>(reader.bytes().data()), reader.bytes().size());
  if (!ravlin::utils::is_valid_utf8(text)) return Err{AssetError(IoError::invalid_utf8())};
  // Entries outside a container are index-style, which enables virtual-texture keys and the
  // Roughness meaning of powermap.
  const bool index_style = !entry.in_container;
  MaterialDeclaration declaration = parse_material_declaration(text, index_style);

  std::filesystem::path folder;
  // The folder is computed only when images are to be written. Its failure ends the load.
  if (writer != nullptr) {
    RAVLIN_TRY_ASSIGN(folder, writer->material_folder(entry, image_folder));
  }

  const bool land = is_land(declaration);
  if (declaration.virtual_mapping) {
    // Textures that name no known image are dropped. The four layer textures are then each
    // inserted at the front, so they end up in reverse table order before the declared ones.
    std::erase_if(declaration.textures, [&](const auto& texture) { return !image_key(assets, texture.first); });
    const std::string base = land ? declaration.page_file : std::string(file_stem(last_component(entry.name)));
    for (const Layer& layer : kLayers) {
      std::string path = base + std::string(layer.suffix);
      // A land material names its first tile, 1001.
      if (land) path += ".1001";
      declaration.textures.insert(declaration.textures.begin(), {std::move(path), layer.usage});
    }
    if (writer != nullptr) {
      // A positive land dimension writes the tile grid, and a zero one writes the material's
      // rectangle. A negative one counts as land but writes nothing.
      if (declaration.land_dimension > 0.0f) {
        RAVLIN_TRY(export_land_tiles(entry, context, declaration, base, folder, *writer, decoders));
      } else if (!land) {
        RAVLIN_TRY(export_rect_layers(entry, context, declaration, base, folder, *writer, decoders));
      }
    }
  }

  const std::string display_name = material_display_name(entry.name);
  LoadedMaterial loaded{Material(ravlin::model::sanitize_asset_name(display_name), display_name), 0, {}};
  // Land layers carry no layer reference. Every other virtual layer points back at this material's
  // rectangle, page and key.
  const std::string reference =
      land ? std::string()
           : vmtr_layer_reference(declaration.virtual_rect, declaration.page_file, material_asset_key(entry.name));
  for (const auto& [path, usage] : declaration.textures) {
    if (path.find("_vmtr_") != std::string::npos) {
      loaded.material.insert_texture(
          MaterialTexture{std::string(last_component(path)), reference, 0, layer_usage(path)});
      continue;
    }
    // Declared textures resolve through the hash of "image/" plus the normalized path. Missing or
    // non-image assets are skipped.
    const auto found = assets.find(key_hash(std::string("image/").append(path)));
    if (found == assets.end() || found->second.kind() != AssetKind::Image) continue;
    const Asset& image = found->second;
    if (writer != nullptr) {
      // A failed image write does not fail the material. Failures are counted, and only the first
      // is described.
      if (auto written = writer->export_image_asset(image, folder); !written) {
        if (loaded.failed_images++ == 0) loaded.first_failure = std::string(image.entry.name.str()) + ": " + describe(written.error());
      }
    }
    const auto* info = std::get_if<ImageInfo>(&image.info);
    // A written image keeps its own folders below the material folder, so
    // that different images of one name never meet in one file; the texture
    // names it by that path.
    std::string file_name = writer != nullptr ? written_image_name(image.entry)
                                              : std::string(file_stem(last_component(name_before_dot(image.entry))));
    loaded.material.insert_texture(MaterialTexture{std::move(file_name), std::string(),
                                                   image_asset_key(image.entry, info->version16), usage});
  }
  return loaded;
}

namespace {

// The image assets one writer has written, by asset and folder: an image
// that many textures name (of one material, or of all a model's materials)
// is decoded and written once, and every later request gets its result.
class WrittenImages {
 public:
  AssetResult<void> write_once(const Asset& image, const std::filesystem::path& folder,
                               const std::function<AssetResult<void>()>& write) {
    std::shared_ptr<Slot> slot;
    {
      const std::lock_guard lock(mutex_);
      // The mutex guards only the map. The write itself runs outside it, so different images are
      // written at the same time.
      std::shared_ptr<Slot>& found = slots_[{&image, folder}];
      if (!found) found = std::make_shared<Slot>();
      slot = found;
    }
    // A request while another thread writes the same image waits for it.
    std::call_once(slot->once, [&] { slot->result = write(); });
    // Every request for the same asset and folder gets the first write's result, error included.
    return *slot->result;
  }

 private:
  struct Slot {
    std::once_flag once;
    std::optional<AssetResult<void>> result;
  };
  std::mutex mutex_;
  // Slots are keyed by the Asset's address, so the same image reached through another Asset object
  // gets its own slot.
  std::map<std::pair<const Asset*, std::filesystem::path>, std::shared_ptr<Slot>> slots_;
};

}  // namespace

// Builds the message from the failure count and the first failure kept by load_material.
AssetError material_images_failed(std::size_t count, const std::string& first) {
  return AssetError::failed("its material images failed to export (" + std::to_string(count) + "), the first: " + first);
}

// Every callback captures the context by reference, so the context must outlive the writer. Copies
// of the writer share one WrittenImages, because the cache is held through a shared pointer.
MaterialImageWriter material_image_writer(const AssetContext& context) {
  MaterialImageWriter writer;
  writer.material_folder =
      [&context](const ResourceEntry& material,
                 const std::optional<std::filesystem::path>& image_folder) -> AssetResult<std::filesystem::path> {
    auto folder =
        ravlin::app::material_export_path(context.settings, material_display_name(material.name), {image_folder, true});
    if (!folder) return ravlin::Err{AssetError::export_failed(folder.error())};
    return std::move(*folder);
  };
  writer.export_image_asset = [&context, written = std::make_shared<WrittenImages>()](
                                  const Asset& image, const std::filesystem::path& folder) {
    return written->write_once(image, folder, [&] {
      // Below the folder, in the image's own folders (written_image_name).
      const std::filesystem::path image_folder =
          ravlin::utils::join_confined(folder, written_image_name(image.entry)).parent_path();
      return ravlin::utils::with_output_source(output_source_of(image.entry),
                                               [&] { return export_image_asset(image, context, image_folder); });
    });
  };
  writer.export_image_file = [&context](const ResourceEntry& material, ravlin::texture::Image image,
                                        const MaterialLayerExport& layer) -> AssetResult<void> {
    ravlin::app::ImageExportRequest request;
    request.folder = layer.folder;
    request.file_name = layer.file_name;
    request.cpu_normal_map = layer.allow_normal_map_conversion;
    request.append_extension = layer.append_extension;
    // Encodings above 4 fall back to no normal-map encoding.
    request.normal_map_encoding = static_cast<ravlin::app::NormalMapEncoding>(
        layer.normal_map_encoding <= 4 ? layer.normal_map_encoding : kNormalMapNone);
    auto written = ravlin::utils::with_output_source(output_source_of(material), [&] {
      return ravlin::app::export_image_file(context.settings, material_display_name(material.name), std::move(image),
                                            request);
    });
    if (!written) return ravlin::Err{AssetError::export_failed(written.error())};
    return ravlin::ok;
  };
  return writer;
}

}  // namespace kestrune
