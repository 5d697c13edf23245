/*
 * Turns catalogue assets into table rows and keeps the row view in step with an optional search. A
 * row index goes through the search result, when there is one, into the asset key list and then
 * into the asset map. build_asset_row then fills four cells with name, kind, status and info text,
 * colouring the kind and status cells. search_assets replaces or clears the search result, and
 * visible_count reports its size or, with no search, the number of loaded keys.
 */
#include "kestrune/asset_list.hpp"

#include <charconv>
#include <cmath>

#include "kestrune/asset_names.hpp"
#include "ravlin/utils/crash_report.hpp"

namespace kestrune {

namespace {

// Each channel is divided by 255 into the 0 to 1 range with full alpha, so rgb(255, 255, 0) is {1,
// 1, 0, 1}.
constexpr Rgba rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return Rgba{static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, 1.0f};
}

std::string number(std::uint64_t value) { return std::to_string(value); }

}  // namespace

Rgba type_colour(AssetKind kind) {
  switch (kind) {
    case AssetKind::Image:
    case AssetKind::DctImage:
      return rgb(202, 97, 195);
    case AssetKind::Model:
      return rgb(0, 157, 220);
    case AssetKind::Skeleton:
      return rgb(255, 255, 255);
    case AssetKind::Material:
      return rgb(27, 153, 139);
    case AssetKind::Animation:
      return rgb(219, 80, 74);
    case AssetKind::Sound:
      return rgb(216, 30, 91);
    case AssetKind::RawFile:
      return rgb(255, 255, 0);
    case AssetKind::World:
      return rgb(125, 92, 255);
  }
  return rgb(255, 255, 255);
}

// Statuses 0 to 5 index the table, and any larger value falls back to white.
Rgba status_colour(std::uint64_t status) {
  static constexpr std::array<Rgba, 6> kColours = {rgb(35, 206, 107),  rgb(33, 184, 235),  rgb(212, 175, 55),
                                                   rgb(236, 52, 202),  rgb(144, 122, 214), rgb(241, 163, 139)};
  return status < kColours.size() ? kColours[static_cast<std::size_t>(status)] : rgb(255, 255, 255);
}

std::string size_text(std::uint64_t bytes) {
  static constexpr std::array<const char*, 6> kUnits = {"B", "KB", "MB", "GB", "TB", "PB"};
  // The unit is the largest power of 1024 that does not exceed the byte count, capped at PB. For
  // 1536 bytes, 1536 is at least 1024 but below 1048576, so the unit is KB and the text is "1.50
  // KB".
  std::size_t unit = 0;
  while (unit + 1 < kUnits.size() && bytes >= (std::uint64_t{1} << (10 * (unit + 1)))) ++unit;
  // The count rounded to the nearest float, then scaled by a power of two (exact).
  const float value = static_cast<float>(bytes) * std::ldexp(1.0f, -10 * static_cast<int>(unit));
  std::array<char, 64> buffer{};
  // Fixed notation with two decimals. Since 2^64 bytes in PB comes to 16384, the text always fits
  // the 64-character buffer.
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 2);
  std::string text(buffer.data(), written.ptr);
  text += ' ';
  text += kUnits[unit];
  return text;
}

std::string asset_info_text(const Asset& asset) {
  struct Visitor {
    std::string operator()(const ImageInfo& i) const {
      return "Width: " + number(i.width) + ", Height: " + number(i.height);
    }
    std::string operator()(const DctImageInfo& i) const {
      return "Width: " + number(i.width) + ", Height: " + number(i.height);
    }
    std::string operator()(const ModelInfo& m) const {
      std::string text = "Meshes: " + number(m.mesh_count);
      if (m.skinned) text += ", Bones: " + number(m.bone_count);
      return text;
    }
    std::string operator()(const AnimationInfo& a) const {
      return "Frames: " + number(a.frame_count) + ", Frame Rate: " + number(a.frame_rate);
    }
    std::string operator()(const SoundInfo& s) const {
      return "Channels: " + number(s.channels) + ", Sample Rate: " + number(s.sample_rate) +
             ", Size: " + size_text(s.stream_size);
    }
    std::string operator()(const RawFileInfo& r) const {
      // Raw files show the entry's uncompressed size, which is why the visitor holds a reference
      // to the entry as well as the info.
      return "Size: " + size_text(entry.uncompressed_size) + ", Type: " + std::string(r.type_name.str());
    }
    std::string operator()(const SkeletonInfo&) const { return "N/A"; }
    std::string operator()(const MaterialInfo&) const { return "N/A"; }
    std::string operator()(const WorldInfo&) const { return "N/A"; }
    const ResourceEntry& entry;
  };
  return std::visit(Visitor{asset.entry}, asset.info);
}

// Only the kind and status cells carry a colour; the name and info cells leave it empty.
AssetRow build_asset_row(const Asset& asset) {
  const std::uint64_t status = asset.status.raw();
  return AssetRow{
      AssetRowCell{asset_display_name(asset), std::nullopt},
      AssetRowCell{std::string(asset_kind_name(asset.kind())), type_colour(asset.kind())},
      AssetRowCell{std::string(asset_status_text(status)), status_colour(status)},
      AssetRowCell{asset_info_text(asset), std::nullopt},
  };
}

bool supports_file_loading() { return true; }
bool supports_game_loading() { return false; }

// With a search, the row counts through the search result, whose values are positions in the key
// list; without one, the row is the position itself. Both steps are bounds-checked: with search
// {4, 9}, row 1 gives position 9, which returns nothing when the key list has only 9 entries.
std::optional<std::uint64_t> key_of_row(const SearchResult& search, const AssetKeyList& keys, RowIndex row) {
  std::uint64_t position = row.value;
  if (search) {
    if (row.value >= search->size()) return std::nullopt;
    position = (*search)[static_cast<std::size_t>(row.value)];
  }
  if (position >= keys.size()) return std::nullopt;
  return keys[static_cast<std::size_t>(position)];
}

AssetRow asset_row(const Catalog& catalog, RowIndex row) {
  const CatalogReadView view = catalog.read_catalog();
  const std::optional<std::uint64_t> key = key_of_row(*view.search, *view.keys, row);
  // A row past the end of the search result or the key list gives an empty row.
  if (!key) return AssetRow{};
  // A key that a load has just taken out of the map (loads replace the
  // catalogue one handle at a time) is an empty row, as for a stale row.
  const auto found = view.assets->find(*key);
  if (found == view.assets->end()) return AssetRow{};
  return build_asset_row(found->second);
}

// The search read access ends at the block's close, before loaded_count takes the key list's read
// access, so the two are never held together.
std::uint64_t visible_count(const Catalog& catalog) {
  {
    const auto search = catalog.search_result()->read();
    if (search->has_value()) return (*search)->size();
  }
  return loaded_count(catalog);
}

std::uint64_t loaded_count(const Catalog& catalog) { return catalog.asset_keys()->read()->size(); }

// When an active search matched nothing, this is true even if assets are loaded.
bool is_empty(const Catalog& catalog) { return visible_count(catalog) == 0; }

std::vector<std::size_t> filter_assets(const SearchIndex& index, const ravlin::app::SearchQuery& query) {
  return ravlin::app::filter_packed(index.packed(), query);
}

void search_assets(const Catalog& catalog, const std::optional<ravlin::app::SearchQuery>& query) {
  // The search result's write access is taken first, in the catalogue's lock
  // order, so this never waits for a reader that waits for a writer.
  const auto search = catalog.search_result()->write();
  // Clearing the result makes visible_count and key_of_row fall back to the whole key list.
  if (!query) {
    *search = std::nullopt;
    return;
  }
  const auto keys = catalog.asset_keys()->read();
  const auto index = catalog.search_index()->read();
  // The filter returns positions in the packed index, which key_of_row then uses as positions in
  // the key list, so the two must line up. A size mismatch ends the program.
  if (index->size() != keys->size()) ravlin::utils::fatal("the search index does not match the asset key list");
  *search = filter_assets(*index, *query);
}

ColumnSortStates sort_by_column(const Catalog&, std::optional<std::size_t>, ColumnSortStates) { return {}; }

std::optional<std::string> load_game(const Catalog&, const ravlin::utils::Settings&) { return std::nullopt; }

std::optional<LogoImage> logo_image(const Catalog&) { return std::nullopt; }

}  // namespace kestrune
