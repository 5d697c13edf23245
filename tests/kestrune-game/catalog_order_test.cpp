#include "kestrune/catalog_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "listing_fixture.hpp"

namespace kestrune {
namespace {

using testing::make_asset;
using testing::put;

// The pool's sort of `keys` gives what a sequential stable sort by
// compare_assets gives.
void expect_sorted_as_stable_sort(GameAssetManager& manager, AssetKeyList keys) {
  const auto assets = manager.asset_map()->read();
  AssetKeyList expected = keys;
  std::stable_sort(expected.begin(), expected.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return compare_assets(*assets, a, b); });
  sort_asset_keys(*assets, keys);
  EXPECT_EQ(keys, expected);
}

TEST(CatalogOrder, TypeNamesThenBytewiseNames) {
  GameAssetManager manager;
  // Keys in the reverse of the expected order.
  put(manager, 1, make_asset("worlds/a", WorldInfo{}));
  put(manager, 2, make_asset("sounds/a.snd", SoundInfo{}));
  put(manager, 3, make_asset("raw/a", RawFileInfo{"file", false}));
  put(manager, 4, make_asset("models/a", ModelInfo{}));
  put(manager, 5, make_asset("generated/decls/material/a.decl", MaterialInfo{}));
  put(manager, 6, make_asset("rock_01.tga", ImageInfo{}));
  put(manager, 7, make_asset("rock.tga", ImageInfo{}));
  put(manager, 8, make_asset("apple.tga", ImageInfo{}));
  put(manager, 9, make_asset("Zebra.tga", ImageInfo{}));
  put(manager, 10, make_asset("anims/a.anim", AnimationInfo{}));
  put(manager, 11, make_asset("skeletons/a", SkeletonInfo{}));
  const auto assets = manager.asset_map()->read();

  AssetKeyList keys = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  sort_asset_keys(*assets, keys);
  EXPECT_EQ(keys, (AssetKeyList{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_TRUE(compare_assets(*assets, 9, 8));   // "Zebra" < "apple"
  EXPECT_TRUE(compare_assets(*assets, 7, 6));   // "rock" < "rock_01"
  EXPECT_FALSE(compare_assets(*assets, 6, 7));
  EXPECT_FALSE(compare_assets(*assets, 7, 7));
  EXPECT_TRUE(compare_assets(*assets, 4, 11));  // "Model" < "Skeleton" < "Sound"
  EXPECT_TRUE(compare_assets(*assets, 11, 2));
}

TEST(CatalogOrder, EqualSortKeysKeepTheirOrder) {
  GameAssetManager manager;
  put(manager, 1, make_asset("wall.tga", ImageInfo{}));
  put(manager, 2, make_asset("wall.dct", DctImageInfo{}));
  const auto assets = manager.asset_map()->read();
  EXPECT_FALSE(compare_assets(*assets, 1, 2));
  EXPECT_FALSE(compare_assets(*assets, 2, 1));
  for (AssetKeyList keys : {AssetKeyList{1, 2}, AssetKeyList{2, 1}}) {
    const AssetKeyList before = keys;
    sort_asset_keys(*assets, keys);
    EXPECT_EQ(keys, before);
  }
  AssetKeyList none, one = {2};
  sort_asset_keys(*assets, none);
  sort_asset_keys(*assets, one);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(one, AssetKeyList{2});
}

// Beyond one sorted run of the pool's sort, so runs are merged in parallel.
TEST(CatalogOrder, ParallelSortEqualsSequentialStableSort) {
  GameAssetManager manager;
  std::mt19937 rng(11);
  AssetKeyList keys;
  for (std::uint64_t key = 0; key < 60'000; ++key) {
    // Few distinct names, so many sort keys are equal.
    std::string name = std::to_string(rng() % 500);
    if (rng() % 2) name.append(".tga");
    put(manager, key, rng() % 3 ? make_asset(name, ImageInfo{}) : make_asset(name, AnimationInfo{}));
    keys.push_back(key);
  }
  expect_sorted_as_stable_sort(manager, keys);
}

// Names that agree on many bytes (past every eight-byte window the sort
// reads), differ only in length or hold NUL and high bytes.
TEST(CatalogOrder, NamesSharingLongPrefixesSortBytewise) {
  GameAssetManager manager;
  std::mt19937 rng(5);
  const std::string stem(70, 'p');
  const std::vector<std::string> tails = {"", "a", "b", std::string("\0", 1), std::string("a\0", 2), "\xff",
                                          "aaaaaaaa", "aaaaaaaab", "aaaaaaa"};
  AssetKeyList keys;
  for (std::uint64_t key = 0; key < 3'000; ++key) {
    const std::size_t cut = rng() % 4 == 0 ? rng() % stem.size() : stem.size();
    std::string name = stem.substr(0, cut) + tails[rng() % tails.size()] + tails[rng() % tails.size()];
    put(manager, key, make_asset(name + ".tga", ImageInfo{}));
    keys.push_back(key);
  }
  expect_sorted_as_stable_sort(manager, keys);
}

// Enough names of one long shared prefix that the sort splits them on the
// whole pool at several depths, with duplicates and names that end inside
// and just past the prefix.
TEST(CatalogOrder, AManyNamedPrefixSortsBytewise) {
  GameAssetManager manager;
  std::mt19937 rng(17);
  const std::string stem = "textures/models/characters/";
  AssetKeyList keys;
  for (std::uint64_t key = 0; key < 70'000; ++key) {
    std::string name = stem.substr(0, rng() % 50 == 0 ? rng() % stem.size() : stem.size());
    name += "area_" + std::to_string(rng() % 7) + "/part_" + std::to_string(rng() % 20'000);
    put(manager, key, make_asset(name + ".tga", rng() % 5 ? AssetInfo{ImageInfo{}} : AssetInfo{DctImageInfo{}}));
    keys.push_back(key);
  }
  expect_sorted_as_stable_sort(manager, keys);
}

TEST(CatalogOrder, LoadSettingsDecideWhatIsListed) {
  GameAssetManager manager;
  put(manager, 1, make_asset("a", ImageInfo{}));
  put(manager, 2, make_asset("b", DctImageInfo{}));
  put(manager, 3, make_asset("c", ModelInfo{}));
  put(manager, 4, make_asset("d", WorldInfo{}));
  put(manager, 5, make_asset("e", MaterialInfo{}));
  put(manager, 6, make_asset("f", AnimationInfo{}));
  put(manager, 7, make_asset("g", SoundInfo{}));
  put(manager, 8, make_asset("h", RawFileInfo{}));
  put(manager, 9, make_asset("i", SkeletonInfo{}));
  struct Case {
    std::uint32_t bits;
    AssetKeyList listed;
  };
  const Case cases[] = {
      {0x00, {}},     {0x01, {3, 4}}, {0x02, {1, 2}}, {0x04, {5}},
      {0x08, {6}},    {0x10, {7}},    {0x20, {8}},    {0x40, {8}},
      {0x7f, {6, 1, 2, 5, 3, 8, 7, 4}},  // by type name; the two images by display name
  };
  for (const Case& c : cases) {
    publish_asset_list(manager, c.bits);
    EXPECT_EQ(*manager.asset_keys()->read(), c.listed) << c.bits;
    EXPECT_EQ(manager.search_index()->read()->size(), c.listed.size());
    EXPECT_EQ(manager.asset_map()->read()->size(), 9u);
  }
}

}  // namespace
}  // namespace kestrune
