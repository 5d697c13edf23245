#pragma once
// The game's asset manager: the catalogue's locked handles and the
// application core's AssetManager over them (the records it holds are in
// asset_records.hpp).
//
// Lock order (the one rule for every thread): a thread that holds several
// of the locked handles takes them as search result, then asset key list,
// then asset map, then search index; it never waits for an earlier one
// while it holds a later one (publish_asset_list releases the asset map
// before it takes the key list). Functions that run under a held lock
// receive the locked value as a parameter.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrune/asset_records.hpp"
#include "kestrune/locked.hpp"
#include "kestrune/search_index.hpp"
#include "kestrune/texdb_map.hpp"
#include "kestrune/vmtr_page_map.hpp"
#include "ravlin/app/asset_manager.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune {

// The three catalogue handles read together, taken in the lock order.
struct CatalogReadView {
  ReadGuard<SearchResult> search;
  ReadGuard<AssetKeyList> keys;
  ReadGuard<AssetMap> assets;
};

// The game's asset manager: seven handles, each shared by reference count:
// six Shared<T>, each behind its own reader-writer lock, and the atomic
// export-cancelled flag. As the application core's AssetManager it forwards
// to the catalogue functions (asset_list, game_loading).
class GameAssetManager final : public ravlin::app::AssetManager {
 public:
  GameAssetManager();

  // ravlin::app::AssetManager, in slot order.
  bool supports_file_loading() const override;
  bool supports_game_loading() const override;
  std::vector<ravlin::app::AssetRowCell> asset_row(std::uint64_t row) const override;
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
  void load_preview(ravlin::utils::Settings settings, ravlin::app::ResultSender sender, std::uint64_t row, bool raw,
                    std::uint64_t counter) const override;

  const Shared<AssetKeyList>& asset_keys() const { return asset_keys_; }
  const Shared<SearchResult>& search_result() const { return search_result_; }
  const Shared<AssetMap>& asset_map() const { return asset_map_; }
  const Shared<VmtrPageMap>& page_map() const { return page_map_; }
  const Shared<TexdbMap>& texdb_map() const { return texdb_map_; }
  const std::shared_ptr<std::atomic<bool>>& export_cancelled() const { return export_cancelled_; }
  // The listed assets' search names and numbers, by key-list position;
  // replaced and emptied only while the key list's write lock is held.
  const Shared<SearchIndex>& search_index() const { return search_index_; }

  // Read access to search result, key list and asset map, in the lock order.
  CatalogReadView read_catalog() const;

  // Held by a load for its whole run: loads run one at a time.
  std::mutex& load_mutex() const { return load_mutex_; }

 private:
  Shared<AssetKeyList> asset_keys_;
  Shared<SearchResult> search_result_;
  Shared<AssetMap> asset_map_;
  Shared<VmtrPageMap> page_map_;
  Shared<TexdbMap> texdb_map_;
  std::shared_ptr<std::atomic<bool>> export_cancelled_;
  Shared<SearchIndex> search_index_;
  mutable std::mutex load_mutex_;
};

}  // namespace kestrune
