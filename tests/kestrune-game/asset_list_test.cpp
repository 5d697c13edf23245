/*
 * Tests for the asset list: byte sizes as text, the four cells of a row for each asset kind and
 * status, and counts, rows and searches over a published listing. Assets are put into a
 * GameAssetManager and published with publish_asset_list. Rows are then read back by visible
 * position with asset_row. search_assets stores the matching listed positions in search_result,
 * and visible_count and asset_row follow that result while loaded_count does not. Later tests
 * check that filter_assets matches a one-by-one scan of the search index, that the index holds
 * each listed asset's lower-cased name and numbers, and that rows are still served while a writer
 * waits on the asset map.
 */
#include "kestrune/asset_list.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "listing_fixture.hpp"

namespace kestrune {
namespace {

using ravlin::app::parse_search_query;
using testing::kListEverything;
using testing::make_asset;
using testing::put;

// Turns a 0xRRGGBB value into Rgba by dividing each 8-bit channel by 255, with alpha 1; for
// example 0xFFFF00 gives {1, 1, 0, 1}. The red channel is not masked, so callers pass 24-bit
// values only.
Rgba hex(std::uint32_t rgb) {
  return Rgba{static_cast<float>(rgb >> 16) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
              static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f};
}

TEST(AssetList, SizeTexts) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0.00 B"},
      {1023, "1023.00 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {(1u << 20) - 1, "1024.00 KB"},  // 1048575 / 1024 = 1023.999..., two decimals round up
      {1u << 20, "1.00 MB"},
      {3u << 30, "3.00 GB"},
      {std::uint64_t{1} << 40, "1.00 TB"},
      {std::uint64_t{1} << 50, "1.00 PB"},
      {std::uint64_t{5} << 60, "5120.00 PB"},
  };
  // Streaming the byte count into the failure message names the case that failed.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

// Each row has four cells: the display name, the kind's type name in its colour, the status in its
// colour, and a kind-specific info text. Only the type and status cells carry a colour.
TEST(AssetList, RowCellsColoursAndInfo) {
  // A raw file keeps its full name, extension included, and its info reports the uncompressed size
  // through size_text, so 1 << 40 shows as 1.00 TB.
  ResourceEntry raw_entry;
  raw_entry.name = "maps/game/a.bin";
  raw_entry.uncompressed_size = std::uint64_t{1} << 40;
  struct Case {
    Asset asset;
    const char* name;
    const char* type;
    std::uint32_t type_rgb;
    const char* info;
  };
  // Display names drop the extension. Materials also drop the generated/decls/material/ folder,
  // and worlds drop generated/entitesfiles/. Model info lists bones only when ModelInfo's third
  // field is true. A sound's size of 1536 shows as 1.50 KB.
  const Case cases[] = {
      {make_asset("textures/wall.tga", ImageInfo{512, 256}), "textures/wall", "Image", 0xCA61C3, "Width: 512, Height: 256"},
      {make_asset("textures/wall.dct", DctImageInfo{64, 32}), "textures/wall", "Image", 0xCA61C3, "Width: 64, Height: 32"},
      {make_asset("models/rock.lwo", ModelInfo{3, 70, false}), "models/rock", "Model", 0x009DDC, "Meshes: 3"},
      {make_asset("models/body.md6", ModelInfo{3, 70, true}), "models/body", "Model", 0x009DDC, "Meshes: 3, Bones: 70"},
      {make_asset("skel/body.md6skl", SkeletonInfo{}), "skel/body", "Skeleton", 0xFFFFFF, "N/A"},
      {make_asset("generated/decls/material/stone.decl", MaterialInfo{}), "stone", "Material", 0x1B998B, "N/A"},
      {make_asset("anim/walk.md6anim", AnimationInfo{30, 120}), "anim/walk", "Animation", 0xDB504A,
       "Frames: 120, Frame Rate: 30"},
      {make_asset("sfx/door", SoundInfo{48000, 1536, 2}), "sfx/door", "Sound", 0xD81E5B,
       "Channels: 2, Sample Rate: 48000, Size: 1.50 KB"},
      {Asset(raw_entry, AssetStatus::Loaded, RawFileInfo{"file", false}), "maps/game/a.bin", "Raw File", 0xFFFF00,
       "Size: 1.00 TB, Type: file"},
      {make_asset("generated/entitesfiles/maps/m1.entities", WorldInfo{}), "maps/m1", "World", 0x7D5CFF, "N/A"},
  };
  for (const Case& c : cases) {
    const AssetRow row = build_asset_row(c.asset);
    EXPECT_EQ(row[0], (AssetRowCell{c.name, std::nullopt}));
    EXPECT_EQ(row[1], (AssetRowCell{c.type, hex(c.type_rgb)}));
    // Every case is built with the Loaded status, so the status cell is the same for each one.
    EXPECT_EQ(row[2], (AssetRowCell{"Loaded", hex(0x23CE6B)}));
    EXPECT_EQ(row[3], (AssetRowCell{c.info, std::nullopt}));
  }
}

// store_raw writes the status value directly. This lets 6, which matches no named status, reach
// the "<unset>" text in white.
TEST(AssetList, StatusCells) {
  const std::pair<std::uint64_t, std::pair<const char*, std::uint32_t>> cases[] = {
      {0, {"Loaded", 0x23CE6B}},      {1, {"Exported", 0x21B8EB}},     {2, {"Error", 0xD4AF37}},
      {3, {"Placeholder", 0xEC34CA}}, {4, {"Exporting...", 0x907AD6}}, {5, {"Not Supported", 0xF1A38B}},
      {6, {"<unset>", 0xFFFFFF}},
  };
  // One material asset is reused for all cases, and only the status cell is compared.
  Asset asset = make_asset("a", MaterialInfo{});
  for (const auto& [value, cell] : cases) {
    asset.status.store_raw(value);
    EXPECT_EQ(build_asset_row(asset)[2], (AssetRowCell{cell.first, hex(cell.second)}));
  }
}

// Six assets are stored, but only five are listed: the skeleton under key 6 does not appear, even
// with kListEverything.
class ListedCatalog : public ::testing::Test {
 protected:
  void SetUp() override {
    put(manager, 1, make_asset("textures/body_d.tga", ImageInfo{1024, 1024}));
    put(manager, 2, make_asset("textures/body_lod1_d.tga", ImageInfo{512, 512}));
    put(manager, 3, make_asset("models/Body.lwo", ModelInfo{3, 70, true}));
    put(manager, 4, make_asset("models/head.lwo", ModelInfo{1, 0, false}));
    put(manager, 5, make_asset("anim/walk.anim", AnimationInfo{30, 60}));
    put(manager, 6, make_asset("skel/body.md6skl", SkeletonInfo{}));
    publish_asset_list(manager, kListEverything);
    // Listed order: anim/walk, textures/body_d, textures/body_lod1_d, models/Body, models/head.
  }
  // Reads the name cell of a visible row, which depends on the current search.
  std::string name_of(std::uint64_t row) { return asset_row(manager, RowIndex{row})[0].text; }

  GameAssetManager manager;
};

TEST_F(ListedCatalog, CountsAndSearches) {
  // loaded_count counts listed assets and stays at 5 through every search below, while
  // visible_count follows the search.
  EXPECT_EQ(loaded_count(manager), 5u);
  EXPECT_EQ(visible_count(manager), 5u);
  EXPECT_FALSE(is_empty(manager));
  EXPECT_EQ(name_of(0), "anim/walk");
  EXPECT_EQ(name_of(4), "models/head");

  // Terms are comma-separated, matched without regard to case ("BODY" matches "models/Body"), and
  // "!lod" excludes names containing lod. The result holds listed positions, and in the listed
  // order textures/body_d is at 1 and models/Body at 3.
  search_assets(manager, parse_search_query("BODY,!lod"));
  EXPECT_EQ(visible_count(manager), 2u);
  EXPECT_EQ(loaded_count(manager), 5u);
  EXPECT_EQ(name_of(0), "textures/body_d");
  EXPECT_EQ(name_of(1), "models/Body");
  EXPECT_EQ(*manager.search_result()->read(), (std::vector<std::size_t>{1, 3}));

  // A number term compares an asset's count. Only models/Body has 70 bones; head has 0.
  search_assets(manager, parse_search_query("bonecount:>50"));
  EXPECT_EQ(visible_count(manager), 1u);
  EXPECT_EQ(name_of(0), "models/Body");

  // A query that matches nothing still leaves a result, an empty one, which is told apart from
  // having no search at all.
  search_assets(manager, parse_search_query("nothing matches this"));
  EXPECT_EQ(visible_count(manager), 0u);
  EXPECT_TRUE(is_empty(manager));
  EXPECT_EQ(loaded_count(manager), 5u);
  EXPECT_TRUE(manager.search_result()->read()->has_value());

  // A query of only blanks shows all five rows again.
  search_assets(manager, parse_search_query("   "));
  EXPECT_EQ(visible_count(manager), 5u);

  // Passing no query clears search_result entirely.
  search_assets(manager, std::nullopt);
  EXPECT_FALSE(manager.search_result()->read()->has_value());
  EXPECT_EQ(visible_count(manager), 5u);
}

// Any row at or past the visible count gives an empty AssetRow, including the largest RowIndex, so
// no index arithmetic can overflow into a real row.
TEST_F(ListedCatalog, RowsBeyondTheShownListAreEmpty) {
  EXPECT_EQ(asset_row(manager, RowIndex{5}), AssetRow{});
  search_assets(manager, parse_search_query("head"));
  EXPECT_EQ(name_of(0), "models/head");
  EXPECT_EQ(asset_row(manager, RowIndex{1}), AssetRow{});
  EXPECT_EQ(asset_row(manager, RowIndex{~std::uint64_t{0}}), AssetRow{});
}

TEST_F(ListedCatalog, ConstantOperations) {
  EXPECT_TRUE(supports_file_loading());
  EXPECT_FALSE(supports_game_loading());
  // Sorting gives an empty result here, whatever the column and existing order.
  EXPECT_TRUE(sort_by_column(manager, 1, {{0, 0}, {1, 0}}).empty());
  EXPECT_FALSE(load_game(manager, ravlin::utils::Settings{}).has_value());
  EXPECT_FALSE(logo_image(manager).has_value());
}

// Every third key is a model whose mesh count is key % 9, and the rest are images whose width is
// key % 2048. Multiplying by 7919 modulo 100000 gives each key a distinct number n, since 7919
// shares no factor with 100000.
TEST(AssetListSearch, ParallelFilterEqualsSequentialOn100000Assets) {
  GameAssetManager manager;
  for (std::uint64_t key = 0; key < 100'000; ++key) {
    const std::string n = std::to_string(key * 7919 % 100'000);
    if (key % 3 == 0) {
      put(manager, key, make_asset("models/m" + n + ".lwo", ModelInfo{static_cast<std::uint32_t>(key % 9), 0, false}));
    } else {
      put(manager, key, make_asset("textures/T" + n + ".tga", ImageInfo{static_cast<std::uint32_t>(key % 2048), 4}));
    }
  }
  publish_asset_list(manager, kListEverything);
  // The index read guard is held for the whole loop, so the sequential scan and filter_assets see
  // the same index.
  const auto index = manager.search_index()->read();
  // The queries mix name terms, an excluded term, and number comparisons, both alone and together.
  for (const char* text : {"1,!5", "width:>=1000", "meshcount:<3,m2", "t9"}) {
    const auto query = parse_search_query(text);
    std::vector<std::size_t> sequential;
    // The reference result tests every position in order with query->matches, so it lists matches
    // in ascending position.
    for (std::size_t p = 0; p < index->size(); ++p) {
      if (query->matches(index->name(p), index->numbers(p))) sequential.push_back(p);
    }
    // Each query must match something, so that the comparison below cannot pass with two empty
    // results.
    EXPECT_FALSE(sequential.empty()) << text;
    // filter_assets must return exactly the same positions, in the same order.
    EXPECT_EQ(filter_assets(*index, *query), sequential) << text;
  }
}

// The index over many parts of the list: each position holds its listed
// asset's lower-cased display name and its numbers.
TEST(AssetListSearch, IndexHoldsEachListedAssetsNameAndNumbers) {
  GameAssetManager manager;
  struct Expected {
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t meshes = 0;
  };
  std::map<std::uint64_t, Expected> expected;
  for (std::uint64_t key = 0; key < 50'000; ++key) {
    const std::string n = std::to_string(key * 7919 % 50'000);
    if (key % 3 == 0) {
      // The mixed-case name and the ".lwo" extension become "models/m" plus n in the index.
      put(manager, key, make_asset("Models/M" + n + ".lwo", ModelInfo{static_cast<std::uint32_t>(key % 9), 0, false}));
      expected[key] = Expected{"models/m" + n, 0, static_cast<std::uint32_t>(key % 9)};
    } else {
      // The name starts with a non-ASCII letter. The expected index name holds the lower-case form
      // of its bytes, checking lower-casing beyond ASCII.
      put(manager, key, make_asset("textures/\xC3\x84" + n + ".tga", ImageInfo{static_cast<std::uint32_t>(key % 2048), 4}));
      expected[key] = Expected{"textures/\xC3\xA4" + n, static_cast<std::uint32_t>(key % 2048), 0};
    }
  }
  publish_asset_list(manager, kListEverything);
  // The keys give the map key listed at each index position, so each position is checked against
  // the asset put under that key, whatever the listing order.
  const auto keys = manager.asset_keys()->read();
  const auto index = manager.search_index()->read();
  // Both sizes are asserted first, so the loop below never reads past the keys.
  ASSERT_EQ(index->size(), expected.size());
  ASSERT_EQ(keys->size(), expected.size());
  for (std::size_t p = 0; p < index->size(); ++p) {
    const Expected& e = expected.at((*keys)[p]);
    ASSERT_EQ(index->name(p), e.name) << p;
    // numbers is indexed by SearchNumber. A model's width and an image's mesh count are both
    // expected to be 0.
    ASSERT_EQ(index->numbers(p)[static_cast<std::size_t>(ravlin::app::SearchNumber::Width)], e.width) << p;
    ASSERT_EQ(index->numbers(p)[static_cast<std::size_t>(ravlin::app::SearchNumber::MeshCount)], e.meshes) << p;
  }
}

// A long reader (a preview) holds the asset map while a load waits to write
// it: the table must still get its rows.
TEST_F(ListedCatalog, WaitingWriterDoesNotStallRows) {
  std::promise<void> release;
  std::promise<void> holding;
  // The reader takes a read guard on the asset map and keeps it until release is fulfilled.
  std::thread reader([&] {
    const auto assets = manager.asset_map()->read();
    holding.set_value();
    release.get_future().wait();
  });
  // Waiting here makes sure the read guard is held before the writer asks for its write guard.
  holding.get_future().wait();
  // The writer blocks on the held read guard, which creates the waiting-writer state.
  std::thread writer([&] { manager.asset_map()->write(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the writer start waiting

  // asset_row runs on its own thread, so a stall shows up as a timeout instead of a hung test.
  auto row = std::async(std::launch::async, [&] { return asset_row(manager, RowIndex{0}); });
  const bool answered = row.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // The reader is released before any thread is joined, whatever the outcome. If it were not, the
  // reader and the blocked writer would never finish and the joins would hang.
  release.set_value();
  reader.join();
  writer.join();
  // The assertion comes after both joins, so a failure cannot return while the threads are still
  // joinable.
  ASSERT_TRUE(answered);
  EXPECT_EQ(row.get()[0].text, "anim/walk");
}

}  // namespace
}  // namespace kestrune
