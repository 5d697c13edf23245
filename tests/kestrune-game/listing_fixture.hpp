#pragma once
// Catalogues built by hand: assets put straight into a manager's asset map
// under keys of the test's choosing, then published as the load does.

#include <cstdint>
#include <string>

#include "kestrune/catalog_order.hpp"
#include "kestrune/wolf.hpp"
#include "ravlin/utils/settings.hpp"

namespace kestrune::testing {

inline Asset make_asset(std::string name, AssetInfo info, AssetStatus status = AssetStatus::Loaded) {
  ResourceEntry entry;
  entry.name = std::move(name);
  return Asset(std::move(entry), status, std::move(info));
}

inline void put(GameAssetManager& manager, std::uint64_t key, Asset asset) {
  manager.asset_map()->write()->insert_or_assign(key, std::move(asset));
}

inline constexpr std::uint32_t kListEverything = 0x3f;

}  // namespace kestrune::testing
