#include "kestrune/wolf.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kestrune {
namespace {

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
  const AssetContext context = AssetContext::for_manager(manager, std::make_shared<DependencySet>());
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
  EXPECT_EQ(manager.asset_row(0)[1].text, "Material");
  const auto missing = manager.asset_row(1);
  ASSERT_EQ(missing.size(), 4u);
  for (const auto& cell : missing) EXPECT_EQ(cell.text, "");
}

}  // namespace
}  // namespace kestrune
