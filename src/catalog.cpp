/*
 * Holds the catalog's shared state: each container (key list, search result, asset map, page map,
 * texdb map, search index) sits in its own shared locked wrapper, with a shared cancel flag beside
 * them. read_catalog takes read locks on three of them together, and asset_context hands the same
 * shared containers to an AssetContext.
 */
#include "kestrune/catalog.hpp"

#include <utility>

namespace kestrune {

// Every container starts empty, and the export cancel flag starts false.
Catalog::Catalog()
    : asset_keys_(make_shared_locked<AssetKeyList>()),
      search_result_(make_shared_locked<SearchResult>()),
      asset_map_(make_shared_locked<AssetMap>()),
      page_map_(make_shared_locked<VmtrPageMap>()),
      texdb_map_(make_shared_locked<TexdbMap>()),
      export_cancelled_(std::make_shared<std::atomic<bool>>(false)),
      search_index_(make_shared_locked<SearchIndex>()) {}

CatalogReadView Catalog::read_catalog() const {
  // Braced initialisation runs in order: search result, key list, asset map.
  return CatalogReadView{search_result_->read(), asset_keys_->read(), asset_map_->read()};
}

// The settings and dependencies are moved in, and the catalog's containers are passed through its
// accessors.
AssetContext asset_context(const Catalog& catalog, std::shared_ptr<DependencySet> dependencies,
                           ravlin::utils::Settings settings) {
  return AssetContext{std::move(settings), catalog.asset_keys(), catalog.search_result(), catalog.asset_map(),
                      catalog.page_map(),  catalog.texdb_map(),  std::move(dependencies)};
}

}  // namespace kestrune
