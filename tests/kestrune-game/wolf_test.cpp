#include "kestrune/wolf.hpp"
#include "ravlin/app/export_dependencies.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace kestrune {
namespace {

// The asset map against std::map under a random mix of its operations, with
// keys that share their low bits: the same keys and assets, each key met
// once by iteration; without erasures, in insertion order.
// Blocks made ahead hold the map's assets before it allocates any: the map
// finds, orders and keeps them as without them.
TEST(Catalog, AssetMapFillsSpareBlocksFirst) {
  std::vector<AssetMap::Block> blocks;
  blocks.push_back(AssetMap::make_spare_block());
  blocks.push_back(AssetMap::make_spare_block());
  std::vector<const AssetSlot*> storage = {blocks[0].data(), blocks[1].data()};
  AssetMap map;
  map.add_spare_blocks(blocks);
  EXPECT_TRUE(blocks.empty());
  constexpr std::uint64_t kAssets = AssetMap::kBlockSize + 500;
  for (std::uint64_t i = 0; i < kAssets; ++i) {
    Asset a;
    a.entry.offset = i;
    ASSERT_TRUE(map.emplace(i * 7919, std::move(a)).second);
  }
  // Both spares in use, in some order, one after the other.
  const std::vector<const AssetSlot*> used = {&map.slot(0), &map.slot(AssetMap::kBlockSize)};
  EXPECT_TRUE(std::is_permutation(used.begin(), used.end(), storage.begin()));
  std::uint64_t i = 0;
  for (const auto& [key, asset] : map) {
    EXPECT_EQ(key, i * 7919);
    EXPECT_EQ(asset.entry.offset, i);
    EXPECT_EQ(map.at(key).entry.offset, i);
    ++i;
  }
  EXPECT_EQ(i, kAssets);
  map.drop_spare_blocks();
  EXPECT_EQ(map.size(), kAssets);
}

TEST(Catalog, AssetMapKeepsWhatAMapKeeps) {
  AssetMap map;
  std::map<std::uint64_t, std::uint64_t> model;  // key to the asset's offset
  std::mt19937_64 rng(3);
  const auto asset = [](std::uint64_t offset) {
    Asset a;
    a.entry.offset = offset;
    return a;
  };
  for (std::uint64_t step = 0; step < 20'000; ++step) {
    const std::uint64_t key = (rng() % 3000) << 16;
    switch (rng() % 4) {
      case 0: {
        EXPECT_EQ(map.emplace(key, asset(step)).second, model.emplace(key, step).second);
        break;
      }
      case 1: {
        const bool fresh = map.insert_or_assign(key, asset(step)).second;
        EXPECT_EQ(fresh, !model.contains(key));
        model[key] = step;
        break;
      }
      case 2:
        EXPECT_EQ(map.erase(key), model.erase(key));
        break;
      default: {
        const auto found = map.find(key);
        ASSERT_EQ(found != map.end(), model.contains(key));
        if (found != map.end()) {
          EXPECT_EQ(found->second.entry.offset, model[key]);
        }
      }
    }
  }
  ASSERT_EQ(map.size(), model.size());
  std::map<std::uint64_t, std::uint64_t> seen;
  for (const auto& [key, a] : map) EXPECT_TRUE(seen.emplace(key, a.entry.offset).second) << key;
  EXPECT_EQ(seen, model);
  EXPECT_THROW((void)map.at(1), std::out_of_range);

  // Without erasures the order is the insertion order.
  AssetMap fresh;
  std::vector<std::uint64_t> order;
  for (std::uint64_t i = 0; i < 5'000; ++i) {
    const std::uint64_t key = (rng() % 100'000) << 20;
    if (fresh.emplace(key, asset(i)).second) order.push_back(key);
  }
  std::vector<std::uint64_t> walked;
  for (const auto& slot : fresh) walked.push_back(slot.first);
  EXPECT_EQ(walked, order);
}

TEST(Catalog, KindNamesAndStatusTexts) {
  const char* names[] = {"Image", "Image", "Model", "Skeleton", "Material", "Animation", "Sound", "Raw File", "World"};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(asset_kind_name(static_cast<AssetKind>(i)), names[i]);
  const char* texts[] = {"Loaded", "Exported", "Error", "Placeholder", "Exporting...", "Not Supported"};
  for (std::uint64_t i = 0; i < 6; ++i) EXPECT_EQ(asset_status_text(i), texts[i]);
  EXPECT_EQ(asset_status_text(6), "<unset>");
  EXPECT_EQ(asset_status_text(~std::uint64_t{0}), "<unset>");
}

TEST(Catalog, AssetKindFollowsItsInformation) {
  EXPECT_EQ(Asset({}, AssetStatus::Loaded, SoundInfo{}).kind(), AssetKind::Sound);
  EXPECT_EQ(Asset({}, AssetStatus::Loaded, RawFileInfo{"file", true}).kind(), AssetKind::RawFile);
  EXPECT_EQ(Asset({}, AssetStatus::Loaded, WorldInfo{}).kind(), AssetKind::World);
}

TEST(Catalog, EntriesShareTheirContainerPath) {
  ResourceEntry entry;
  entry.container = std::make_shared<const std::filesystem::path>("a.resources");
  Asset asset(entry, AssetStatus::Placeholder, ImageInfo{});
  Asset copy = asset;
  EXPECT_EQ(entry.container.use_count(), 3);
  EXPECT_EQ(copy.status.load(), AssetStatus::Placeholder);
  copy.status.store_raw(9);
  EXPECT_FALSE(copy.status.load());
  EXPECT_EQ(asset.status.load(), AssetStatus::Placeholder);
}

TEST(Catalog, NewManagerIsEmpty) {
  GameAssetManager manager;
  auto view = manager.read_catalog();
  EXPECT_FALSE(view.search->has_value());
  EXPECT_TRUE(view.keys->empty());
  EXPECT_TRUE(view.assets->empty());
  EXPECT_FALSE(manager.export_cancelled()->load());
}

TEST(Catalog, StatusChangesUnderReadAccess) {
  GameAssetManager manager;
  manager.asset_map()->write()->emplace(1, Asset({}, AssetStatus::Loaded, ModelInfo{}));
  manager.asset_keys()->write()->push_back(1);
  const AssetContext context = asset_context(manager, std::make_shared<DependencySet>());
  {
    // Several readers at once; each changes the status through its read view.
    auto view = manager.read_catalog();
    std::thread other([&] {
      auto assets = context.asset_map->read();
      assets->at(1).status.store(AssetStatus::Exporting);
    });
    other.join();
    EXPECT_EQ(view.assets->at(1).status.load(), AssetStatus::Exporting);
  }
  EXPECT_EQ(manager.asset_map().use_count(), 2);
}

// A listed key that a load has just taken out of the map is drawn as an
// empty row.
TEST(Catalog, AListedKeyMissingFromTheMapIsAnEmptyRow) {
  GameAssetManager manager;
  manager.asset_map()->write()->emplace(1, Asset({}, AssetStatus::Loaded, MaterialInfo{}));
  *manager.asset_keys()->write() = {1, 2};
  EXPECT_EQ(manager.asset_row(ravlin::app::RowIndex{0})[1].text, "Material");
  const auto missing = manager.asset_row(ravlin::app::RowIndex{1});
  ASSERT_EQ(missing.size(), 4u);
  for (const auto& cell : missing) EXPECT_EQ(cell.text, "");
}

}  // namespace
}  // namespace kestrune
