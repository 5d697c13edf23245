/*
 * Implements GameAssetManager's methods for the app interface, most by forwarding to the kestrune
 * free function of the same name and passing the manager itself. export_keys maps rows to keys
 * from the manager's search result and key list. The export cancel flag, reached through
 * export_cancelled(), is cleared by export_queued and set by cancel_export, so an export queued
 * after a cancel starts uncancelled.
 */
#include "kestrune/wolf.hpp"

#include "kestrune/asset_list.hpp"
#include "kestrune/asset_preview.hpp"
#include "kestrune/export.hpp"
#include "kestrune/game_loading.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/app/result_channel.hpp"

namespace kestrune {

// The kestrune:: qualification is needed here and below: unqualified, the name would find this
// member and call itself.
bool GameAssetManager::supports_file_loading() const { return kestrune::supports_file_loading(); }

bool GameAssetManager::supports_game_loading() const { return kestrune::supports_game_loading(); }

// The AssetRow from the free function is moved cell by cell into the vector type that the app
// interface returns.
std::vector<ravlin::app::AssetRowCell> GameAssetManager::asset_row(ravlin::app::RowIndex row) const {
  AssetRow cells = kestrune::asset_row(*this, row);
  return std::vector<ravlin::app::AssetRowCell>(std::make_move_iterator(cells.begin()),
                                                std::make_move_iterator(cells.end()));
}

std::uint64_t GameAssetManager::visible_count() const { return kestrune::visible_count(*this); }

std::uint64_t GameAssetManager::loaded_count() const { return kestrune::loaded_count(*this); }

bool GameAssetManager::is_empty() const { return kestrune::is_empty(*this); }

void GameAssetManager::search_assets(const std::optional<ravlin::app::SearchQuery>& query) const {
  kestrune::search_assets(*this, query);
}

ravlin::app::ColumnSortStates GameAssetManager::sort_by_column(std::optional<std::size_t> column,
                                                               ravlin::app::ColumnSortStates states) const {
  return kestrune::sort_by_column(*this, column, std::move(states));
}

std::optional<std::string> GameAssetManager::load_files(ravlin::utils::Settings settings,
                                                        std::vector<std::filesystem::path> paths) const {
  return kestrune::load_files(*this, std::move(settings), std::move(paths));
}

std::optional<std::string> GameAssetManager::load_game(ravlin::utils::Settings settings) const {
  return kestrune::load_game(*this, settings);
}

std::optional<ravlin::app::LogoImage> GameAssetManager::logo_image() const { return kestrune::logo_image(*this); }

void GameAssetManager::export_queued() const { export_cancelled()->store(false); }

std::vector<ravlin::app::AssetKey> GameAssetManager::export_keys(std::vector<ravlin::app::RowIndex> rows) const {
  // Both read() results are kept alive until export_keys_of_rows returns, which maps the rows
  // through the search result to asset keys.
  const auto search = search_result()->read();
  const auto keys = asset_keys()->read();
  return export_keys_of_rows(*search, *keys, rows);
}

void GameAssetManager::export_assets(ravlin::utils::Settings settings, std::optional<ravlin::app::ResultSender> sender,
                                     std::vector<ravlin::app::AssetKey> keys) const {
  kestrune::export_assets(*this, std::move(settings), std::move(sender), std::move(keys));
}

void GameAssetManager::cancel_export() const { export_cancelled()->store(true); }

void GameAssetManager::load_preview(ravlin::utils::Settings settings, ravlin::app::ResultSender sender,
                                    ravlin::app::RowIndex row, bool raw, std::uint64_t counter) const {
  // The callback captures this and counter, letting the preview loader ask preview_superseded
  // about this request while it runs, so the manager must outlive every call of it.
  kestrune::load_preview(*this, std::move(settings), sender, row, raw, counter,
                         [this, counter] { return preview_superseded(counter); });
}

}  // namespace kestrune
