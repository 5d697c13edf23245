/*
 * Derives display names and map keys for assets from their resource entry names. Most display
 * names are a slice of the entry name, cut at a separator or stripped of a prefix. Model variants
 * and language-tagged sounds need new text, which display_name_in_entry signals by returning
 * nothing so that append_display_name builds it. Keys are xxh3 hashes of text chosen per kind;
 * image and DCT text carry different prefixes so they never share a hashed text, and sound and raw
 * file text is lowercased.
 */
#include "kestrune/asset_names.hpp"

#include <algorithm>
#include <charconv>

#include "ravlin/utils/unicode_case.hpp"
#include "ravlin/utils/xxh3.hpp"

namespace kestrune {

namespace {

std::string_view strip_prefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

// Gives an empty view for any asset that is not a raw file, so such a key text starts with "/".
std::string_view info_type_name(const Asset& asset) {
  const auto* raw = std::get_if<RawFileInfo>(&asset.info);
  return raw != nullptr ? std::string_view(raw->type_name) : std::string_view();
}

bool is_version16(const Asset& asset) {
  const auto* image = std::get_if<ImageInfo>(&asset.info);
  return image != nullptr && image->version16;
}

// The key hash of `prefix` followed by `name`, the text put together on the
// stack where it fits (most names do), so that a key takes no heap memory.
std::uint64_t prefixed_key_hash(std::string_view prefix, std::string_view name) {
  char text[256];
  if (prefix.size() + name.size() > sizeof text) return key_hash(std::string(prefix).append(name));
  std::copy(prefix.begin(), prefix.end(), text);
  std::copy(name.begin(), name.end(), text + prefix.size());
  return key_hash(std::string_view(text, prefix.size() + name.size()));
}

// Shared by image_asset_key and image_key, so the two hash the same prefixed text for the same
// name.
std::uint64_t image_key_hash(std::string_view name) { return prefixed_key_hash("image/", name); }

}  // namespace

// Returns the whole text when the separator is absent, and otherwise everything before its first
// occurrence, so cut_at("rock.mdl.bin", ".") is "rock".
std::string_view cut_at(std::string_view text, std::string_view separator) {
  const std::size_t at = text.find(separator);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

std::uint64_t key_hash(std::string_view key_text) { return ravlin::utils::xxh3_64(key_text); }

std::string name_before_dot(const ResourceEntry& entry) { return std::string(cut_at(entry.name, ".")); }

namespace {

// The model's display name appended to `out`: the name before its first dot,
// and when the rest holds a '$' (a variant), '_' and the rest's key hash in at
// least eight hex digits.
void append_model_display_name(std::string& out, std::string_view name) {
  const std::size_t dot = name.find('.');
  out += name.substr(0, dot);
  if (dot == std::string_view::npos) return;
  const std::string_view rest = name.substr(dot);
  if (rest.find('$') == std::string_view::npos) return;
  char hex[16];
  // A 64-bit value has at most 16 hex digits, so the buffer always fits; the digits come out
  // lowercase.
  const auto end = std::to_chars(hex, hex + sizeof hex, key_hash(rest), 16).ptr;
  const std::size_t digits = static_cast<std::size_t>(end - hex);
  out += '_';
  // Short hashes are zero-padded on the left, so a hash of 0xabc is appended as "_00000abc".
  if (digits < 8) out.append(8 - digits, '0');
  out.append(hex, digits);
}

std::string_view material_stem(std::string_view text) { return cut_at(strip_prefix(text, kMaterialPrefix), "."); }

std::string_view world_stem(std::string_view text) { return cut_at(strip_prefix(text, kWorldPrefix), "."); }

}  // namespace

std::string model_display_name(const ResourceEntry& entry) {
  std::string out;
  append_model_display_name(out, entry.name);
  return out;
}

std::string material_display_name(std::string_view text) { return std::string(material_stem(text)); }

std::string world_display_name(std::string_view text) { return std::string(world_stem(text)); }

// The first four bytes of the stream record are read as a language tag. For example, "door.snd"
// with the tag "fren" becomes "door_fr", and any other tag keeps the base name.
std::string sound_display_name(const ResourceEntry& entry) {
  std::string base = name_before_dot(entry);
  if (!entry.stream_record) return base;
  const std::string_view tag(reinterpret_cast<const char*>(entry.stream_record->data()), 4);
  if (tag == "engl") return base + "_en";
  if (tag == "fren") return base + "_fr";
  if (tag == "ital") return base + "_it";
  if (tag == "span") return base + "_es";
  return base;
}

// Returns a view into the entry name when the display name is a slice of it. It returns nothing
// for a model whose text after the first dot holds '$', or for a sound with one of the four
// language tags, since those names need new text.
std::optional<std::string_view> display_name_in_entry(const Asset& asset) {
  const std::string_view name = asset.entry.name;
  switch (asset.kind()) {
    case AssetKind::Image:
    case AssetKind::DctImage:
    case AssetKind::Skeleton:
    case AssetKind::Animation:
      return cut_at(name, ".");
    case AssetKind::Model: {
      const std::size_t dot = name.find('.');
      if (dot != std::string_view::npos && name.substr(dot).find('$') != std::string_view::npos) return std::nullopt;
      return name.substr(0, dot);
    }
    case AssetKind::Material:
      return material_stem(name);
    case AssetKind::Sound:
      if (asset.entry.stream_record) {
        const std::string_view tag(reinterpret_cast<const char*>(asset.entry.stream_record->data()), 4);
        if (tag == "engl" || tag == "fren" || tag == "ital" || tag == "span") return std::nullopt;
      }
      return cut_at(name, ".");
    case AssetKind::RawFile:
      return name;
    case AssetKind::World:
      return world_stem(name);
  }
  return name;
}

// An empty result from display_name_in_entry only arises for models and sounds, so every non-model
// case in the last branch is a tagged sound.
void append_display_name(std::string& out, const Asset& asset) {
  if (const auto view = display_name_in_entry(asset)) {
    out += *view;
  } else if (asset.kind() == AssetKind::Model) {
    append_model_display_name(out, asset.entry.name);
  } else {
    out += sound_display_name(asset.entry);
  }
}

std::string asset_display_name(const Asset& asset) {
  std::string name;
  append_display_name(name, asset);
  return name;
}

// Outside a container, or for a version16 image, the name is cut at its first '$', so "wall$2"
// gives the key of "image/wall".
std::uint64_t image_asset_key(const ResourceEntry& entry, bool version16) {
  const std::string_view name = entry.name;
  const bool keep_whole = entry.in_container && !version16;
  return image_key_hash(keep_whole ? name : cut_at(name, "$"));
}

// Inside a container everything from the first "$lodgroup" is dropped, so names that differ only
// from there on share one key.
std::uint64_t model_asset_key(const ResourceEntry& entry) {
  const std::string_view name = entry.name;
  return key_hash(entry.in_container ? cut_at(name, "$lodgroup") : name);
}

std::uint64_t material_asset_key(std::string_view text) { return key_hash(material_stem(text)); }

std::uint64_t asset_key(const Asset& asset) {
  const std::string_view name = asset.entry.name;
  switch (asset.kind()) {
    case AssetKind::Image:
      return image_asset_key(asset.entry, is_version16(asset));
    case AssetKind::DctImage:
      return prefixed_key_hash("dct/", name);
    case AssetKind::Model:
      return model_asset_key(asset.entry);
    case AssetKind::Skeleton:
    case AssetKind::World:
      return key_hash(name);
    case AssetKind::Material:
      return material_asset_key(name);
    case AssetKind::Animation:
      return key_hash(cut_at(name, "$"));
    case AssetKind::Sound:
      // Because the key uses the lowercased display name, names differing only in case share a
      // key, while each language suffix gives its own key.
      return key_hash(ravlin::utils::to_lowercase(sound_display_name(asset.entry)));
    case AssetKind::RawFile:
      // Raw file keys join the type name, '/' and the lowercased name, so the same name under two
      // types gives two keys.
      return key_hash(std::string(info_type_name(asset)).append("/").append(ravlin::utils::to_lowercase(name)));
  }
  return key_hash(name);
}

// Matches only an image whose key text, after the image prefix, equals the given name exactly.
bool image_key(const AssetMap& assets, std::string_view name) {
  return assets.contains(image_key_hash(name));
}

}  // namespace kestrune
