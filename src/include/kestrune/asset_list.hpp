#pragma once
// The asset list operations through which the application's views and update
// loop read the catalogue: the rows of the asset table, the counts, the
// search, and the operations this game answers with constants.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestrune/catalog.hpp"
#include "ravlin/app/asset_manager.hpp"
#include "ravlin/app/search.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune {

// The row and logo records belong to the application core's AssetManager.
using ravlin::app::AssetRowCell;
using ravlin::app::ColumnSortStates;
using ravlin::app::LogoImage;
using ravlin::app::Rgba;
using ravlin::app::RowIndex;

// Name, Type, Status, Info.
using AssetRow = std::array<AssetRowCell, 4>;

Rgba type_colour(AssetKind kind);
// The Status column's colour of a stored status value (white above 5).
Rgba status_colour(std::uint64_t status);
// "{:.2} {}": the byte count as a 32-bit float in B, KB, MB, GB, TB or PB.
std::string size_text(std::uint64_t bytes);
std::string asset_info_text(const Asset& asset);
AssetRow build_asset_row(const Asset& asset);

bool supports_file_loading();
bool supports_game_loading();

// The four cells of a row of the shown list. A row at or beyond the shown
// list (a search may have shrunk it since the row was asked for) gives four
// empty cells.
AssetRow asset_row(const Catalog& catalog, RowIndex row);

// The key of a shown row: a position in the search result while a search is
// active, else in the key list; none for a row past the shown list.
std::optional<std::uint64_t> key_of_row(const SearchResult& search, const AssetKeyList& keys, RowIndex row);

// Rows shown: the search result's length while a search is active, else the
// key list's length.
std::uint64_t visible_count(const Catalog& catalog);
// Length of the key list, whatever the search.
std::uint64_t loaded_count(const Catalog& catalog);
bool is_empty(const Catalog& catalog);

// None ends the search; a query replaces the search result with the
// positions whose assets match, in list order (runs on the worker pool and
// waits for it).
void search_assets(const Catalog& catalog, const std::optional<ravlin::app::SearchQuery>& query);

// The positions of the key list whose assets match, ascending.
std::vector<std::size_t> filter_assets(const SearchIndex& index, const ravlin::app::SearchQuery& query);

// The columns of this game are not sortable: always an empty list.
ColumnSortStates sort_by_column(const Catalog& catalog, std::optional<std::size_t> column,
                                ColumnSortStates states);
// A running game cannot be loaded: does nothing and reports success.
std::optional<std::string> load_game(const Catalog& catalog, const ravlin::utils::Settings& settings);
std::optional<LogoImage> logo_image(const Catalog& catalog);

}  // namespace kestrune
