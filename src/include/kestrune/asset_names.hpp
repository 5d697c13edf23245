#pragma once
// Display names and keys of assets: pure functions of an asset's entry and
// kind. Every place that names an exported file or resolves a reference to
// another asset uses these and no rule of its own. Keys are XXH3-64 (default
// secret, seed 0) of a key text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrune/asset_records.hpp"
#include "kestrune/resource_file.hpp"

namespace kestrune {

inline constexpr std::string_view kMaterialPrefix = "generated/decls/material/";
inline constexpr std::string_view kWorldPrefix = "generated/entitesfiles/";

// The text before the first `separator`, or all of it.
std::string_view cut_at(std::string_view text, std::string_view separator);

std::uint64_t key_hash(std::string_view key_text);

std::string name_before_dot(const ResourceEntry& entry);
// "base_<xxh3 of rest, hex, 8+ digits>" when the part from the first "." on holds "$", else the part before ".".
std::string model_display_name(const ResourceEntry& entry);
std::string material_display_name(std::string_view text);
std::string world_display_name(std::string_view text);
// The name before the first "." with a language suffix taken from the stream record's tag.
std::string sound_display_name(const ResourceEntry& entry);
std::string asset_display_name(const Asset& asset);
// Appends asset_display_name(asset) to `out` (without a string of its own
// for the common kinds).
void append_display_name(std::string& out, const Asset& asset);
// asset_display_name(asset) as a view of the entry's own name text, where the
// display name is a stretch of it; none where the display name adds text of
// its own (a model variant's hash, a sound's language suffix).
std::optional<std::string_view> display_name_in_entry(const Asset& asset);

std::uint64_t image_asset_key(const ResourceEntry& entry, bool version16);
std::uint64_t model_asset_key(const ResourceEntry& entry);
std::uint64_t material_asset_key(std::string_view text);
std::uint64_t asset_key(const Asset& asset);

// Whether the asset map (read access held by the caller) has an image named `name`.
bool image_key(const AssetMap& assets, std::string_view name);

}  // namespace kestrune
