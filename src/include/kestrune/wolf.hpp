#pragma once
// The game's asset manager: the catalogue (catalog.hpp) and the application
// core's AssetManager over it. Only the program entry and the manager's own
// source include this header; the catalogue functions see the Catalog.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/catalog.hpp"
#include "ravlin/app/asset_manager.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune {

// As the application core's AssetManager it forwards to the catalogue
// functions (asset_list, game_loading, export, asset_preview), handing them
// its Catalog.
class GameAssetManager final : public ravlin::app::AssetManager, public Catalog {
 public:
  GameAssetManager() = default;

  // ravlin::app::AssetManager, in slot order.
  bool supports_file_loading() const override;
  bool supports_game_loading() const override;
  std::vector<ravlin::app::AssetRowCell> asset_row(ravlin::app::RowIndex row) const override;
  std::uint64_t visible_count() const override;
  std::uint64_t loaded_count() const override;
  bool is_empty() const override;
  void search_assets(const std::optional<ravlin::app::SearchQuery>& query) const override;
  ravlin::app::ColumnSortStates sort_by_column(std::optional<std::size_t> column,
                                               ravlin::app::ColumnSortStates states) const override;
  std::optional<std::string> load_files(ravlin::utils::Settings settings,
                                        std::vector<std::filesystem::path> paths) const override;
  std::optional<std::string> load_game(ravlin::utils::Settings settings) const override;
  std::optional<ravlin::app::LogoImage> logo_image() const override;
  // The keys of the shown rows, under read access to the search result and
  // the key list (export_keys_of_rows).
  std::vector<ravlin::app::AssetKey> export_keys(std::vector<ravlin::app::RowIndex> rows) const override;
  // Exports the assets of the keys (export.hpp) and ends with (100, finished).
  void export_assets(ravlin::utils::Settings settings, std::optional<ravlin::app::ResultSender> sender,
                     std::vector<ravlin::app::AssetKey> keys) const override;
  // Sets the export-cancelled flag.
  void cancel_export() const override;
  // Clears the export-cancelled flag.
  void export_queued() const override;
  // Computes the row's preview (asset_preview) and sends it with the counter.
  void load_preview(ravlin::utils::Settings settings, ravlin::app::ResultSender sender, ravlin::app::RowIndex row,
                    bool raw, std::uint64_t counter) const override;
};

}  // namespace kestrune
