#pragma once
// The order of the asset list: by type name, then by display name, both
// compared bytewise as unsigned bytes (a text before every longer text that
// starts with it; capitals before small letters). Sorting precomputes each
// asset's sort key once instead of building display names per comparison.

#include <cstdint>
#include <string>
#include <vector>

#include "kestrune/catalog.hpp"

namespace kestrune {

// Whether the load settings list assets of this kind (skeletons never).
bool is_listed(AssetKind kind, std::uint32_t load_settings);

// An asset's place in the order.
struct AssetSortKey {
  std::uint8_t type_rank = 0;  // the kind's type name's place among the type names
  std::string display_name;

  // The type names compared first, then the display names.
  friend bool operator<(const AssetSortKey& a, const AssetSortKey& b) {
    if (a.type_rank != b.type_rank) return a.type_rank < b.type_rank;
    return a.display_name < b.display_name;
  }
};

AssetSortKey asset_sort_key(const Asset& asset);

// True when the asset of key a sorts before that of key b. Both keys must be
// in the map (read access held by the caller); a missing key is fatal.
bool compare_assets(const AssetMap& assets, std::uint64_t a, std::uint64_t b);

// Sorts the keys stably on the worker pool; keys that compare equal keep
// their order. Every key must be in the map.
void sort_asset_keys(const AssetMap& assets, AssetKeyList& keys);

// Lists the map's assets that the load settings admit, sorted, and publishes
// them: reads the asset map under its read lock and releases it, then takes
// the key list's write lock, then the search index's, and replaces both.
void publish_asset_list(const Catalog& catalog, std::uint32_t load_settings);

}  // namespace kestrune
