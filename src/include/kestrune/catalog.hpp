#pragma once
// The catalogue's locked handles: what the catalogue functions (asset_list,
// asset_preview, export, game_loading, catalog_order) read and change. The
// game's manager (wolf.hpp) owns one and forwards to those functions; they
// see only this.
//
// Lock order (the one rule for every thread): a thread that holds several
// of the locked handles takes them as search result, then asset key list,
// then asset map, then search index; it never waits for an earlier one
// while it holds a later one (publish_asset_list releases the asset map
// before it takes the key list). Functions that run under a held lock
// receive the locked value as a parameter.

#include <atomic>
#include <memory>
#include <mutex>

#include "kestrune/asset_records.hpp"
#include "kestrune/locked.hpp"
#include "kestrune/search_index.hpp"
#include "kestrune/texdb_map.hpp"
#include "kestrune/vmtr_page_map.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune {

// The three catalogue handles read together, taken in the lock order.
struct CatalogReadView {
  ReadGuard<SearchResult> search;
  ReadGuard<AssetKeyList> keys;
  ReadGuard<AssetMap> assets;
};

// Seven handles, each shared by reference count: six Shared<T>, each behind
// its own reader-writer lock, and the atomic export-cancelled flag.
class Catalog {
 public:
  Catalog();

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

// The context export and preview hand to the decoders: the settings, clones
// of the catalogue's handles and, during an export, the dependency set.
AssetContext asset_context(const Catalog& catalog, std::shared_ptr<DependencySet> dependencies,
                           ravlin::utils::Settings settings = {});

}  // namespace kestrune
