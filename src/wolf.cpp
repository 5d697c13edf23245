#include "kestrune/wolf.hpp"

#include <array>

namespace kestrune {

std::string_view asset_kind_name(AssetKind kind) {
  static constexpr std::array<std::string_view, 9> kNames = {"Image",     "Image", "Model",    "Skeleton", "Material",
                                                             "Animation", "Sound", "Raw File", "World"};
  const auto index = static_cast<std::size_t>(kind);
  return index < kNames.size() ? kNames[index] : std::string_view();
}

std::string_view asset_status_text(std::uint64_t value) {
  static constexpr std::array<std::string_view, 6> kTexts = {"Loaded",      "Exported",     "Error",
                                                             "Placeholder", "Exporting...", "Not Supported"};
  return value < kTexts.size() ? kTexts[static_cast<std::size_t>(value)] : std::string_view("<unset>");
}

GameAssetManager::GameAssetManager()
    : asset_keys_(make_shared_locked<AssetKeyList>()),
      search_result_(make_shared_locked<SearchResult>()),
      asset_map_(make_shared_locked<AssetMap>()),
      page_map_(make_shared_locked<VmtrPageMap>()),
      texdb_map_(make_shared_locked<TexdbMap>()),
      export_cancelled_(std::make_shared<std::atomic<bool>>(false)),
      search_index_(make_shared_locked<SearchIndex>()) {}

CatalogReadView GameAssetManager::read_catalog() const {
  // Braced initialisation runs in order: search result, key list, asset map.
  return CatalogReadView{search_result_->read(), asset_keys_->read(), asset_map_->read()};
}

AssetContext AssetContext::for_manager(const GameAssetManager& manager, std::shared_ptr<DependencySet> dependencies,
                                       ravlin::utils::Settings settings) {
  return AssetContext{std::move(settings), manager.asset_keys(), manager.search_result(), manager.asset_map(),
                      manager.page_map(),  manager.texdb_map(),  std::move(dependencies)};
}

}  // namespace kestrune
