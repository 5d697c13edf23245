/*
 * Tests loading a game's containers: finding the game folder from an opened file, ordering paths,
 * keying and merging assets by revision, classifying entries, counting file opens, the text of
 * failure lines, and whole loads of both container styles. Each test uses the test kit to write
 * its inputs into a temporary folder, runs read_container_assets or load_files, and then checks
 * the manager's asset map, listed rows, search state or captured standard error. load_files is
 * expected to read the opened containers in path order, whatever order it is given, and to merge
 * each into the map as it goes. It is also expected to stop at the first container that fails and
 * return a failure text. logged_by and expect_failure_line together check that such a load wrote
 * exactly one error line.
 */
#include "kestrune/game_loading.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kestrune/asset_list.hpp"
#include "kestrune/asset_names.hpp"
#include "kestrune/index_container.hpp"
#include "listing_fixture.hpp"
#include "platform/file.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/texdb/texdb_writer.hpp"
#include "testkit/vmtr/page_file.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
namespace tk = testkit::catalog;
using testing::make_asset;

// Creates an empty file and any missing parent folders. Only the file's presence matters to the
// folder search below, not its content.
void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  tk::write_file(file, tk::ByteVec{});
}

// Returns Settings with every field at its default except load_settings, for loads that must list
// fewer kinds; 0 makes a load list nothing.
ravlin::utils::Settings settings_with(std::uint32_t load_settings) {
  ravlin::utils::Settings settings;
  settings.load_settings = load_settings;
  return settings;
}

// Collects the first column's text of every visible row, so the result reflects the current search
// filter as well as the load.
std::vector<std::string> listed_names(const GameAssetManager& manager) {
  std::vector<std::string> names;
  for (std::uint64_t row = 0; row < visible_count(manager); ++row) {
    names.push_back(asset_row(manager, RowIndex{row})[0].text);
  }
  return names;
}

// Each case opens a file under a subfolder of dir and expects find_game_folder to walk up to that
// subfolder, the one above "base". The opened file need not exist: "deeper/x/chunk3.index" is
// never created. A folder holding both chunk0.index and gameresources.resources counts as Index
// style. "none" has a base folder but no marker file, so nothing is found there.
TEST(GameLoading, FindsTheGameFolderWalkingUp) {
  testkit::TempDir dir;
  touch(dir / "index/base/chunk0.index");
  touch(dir / "both/base/chunk0.index");
  touch(dir / "both/base/gameresources.resources");
  touch(dir / "pc/base/gameresources_pc.resources");
  fs::create_directories(dir / "none/base");
  struct Case {
    const char* opened;
    const char* folder;  // nullptr: none found
    ContainerStyle style;
  };
  // Cases with a null folder skip the path and style checks, so their style value is never
  // compared.
  const Case cases[] = {
      {"index/base/chunk0.index", "index", ContainerStyle::Index},
      {"index/base/deeper/x/chunk3.index", "index", ContainerStyle::Index},
      {"both/base/gameresources.resources", "both", ContainerStyle::Index},
      {"pc/base/gameresources_pc.resources", "pc", ContainerStyle::Resources},
      {"pc/base/sub/patch.resources", "pc", ContainerStyle::Resources},
      {"none/base/a.index", nullptr, ContainerStyle::Index},
  };
  for (const Case& c : cases) {
    const auto found = find_game_folder(dir / c.opened);
    if (!c.folder) {
      EXPECT_FALSE(found) << c.opened;
      continue;
    }
    ASSERT_TRUE(found) << c.opened;
    EXPECT_EQ(found->path, dir / c.folder) << c.opened;
    EXPECT_EQ(found->style, c.style) << c.opened;
  }
}

TEST(GameLoading, PathsSortComponentByComponent) {
  // A path that is a prefix of another by whole components sorts first.
  EXPECT_TRUE(path_less("a/b", "a/b/c"));
  EXPECT_TRUE(path_less("a/b/z", "a-b/c"));  // "a" before "a-b", though '-' < '/'
  // Components compare byte by byte, so uppercase 'Z' sorts before lowercase 'a'; the order is not
  // case-insensitive.
  EXPECT_TRUE(path_less("g/Zeta.index", "g/alpha.index"));
  // The comparison is strict: equal paths are not less than each other, as an ordering for sorted
  // containers needs.
  EXPECT_FALSE(path_less("a/b", "a/b"));
}

// Feeds two assets with the same key into one map in turn and checks which one survives. Revisions
// compare as unsigned 64-bit values, so the all-ones revision beats 1. An equal revision keeps the
// asset merged first. A second asset of another kind under the same key is dropped even when its
// revision is larger, 9 against 1.
TEST(GameLoading, MergeKeepsLargerRevisionsOfTheSameKind) {
  auto with_revision = [](Asset asset, std::uint64_t revision) {
    asset.entry.revision = revision;
    return asset;
  };
  struct Case {
    const char* what;
    Asset first;
    Asset second;
    std::uint64_t expected_revision;
    AssetKind expected_kind;
  };
  const Case cases[] = {
      {"larger wins", with_revision(make_asset("m.decl", MaterialInfo{}), 1),
       with_revision(make_asset("m.decl", MaterialInfo{}), 2), 2, AssetKind::Material},
      {"smaller loses", with_revision(make_asset("m.decl", MaterialInfo{}), 5),
       with_revision(make_asset("m.decl", MaterialInfo{}), 2), 5, AssetKind::Material},
      {"tie keeps the first", with_revision(make_asset("m.decl", MaterialInfo{}), 3),
       with_revision(make_asset("m.decl", MaterialInfo{}), 3), 3, AssetKind::Material},
      {"unsigned revisions", with_revision(make_asset("m.decl", MaterialInfo{}), 1),
       with_revision(make_asset("m.decl", MaterialInfo{}), ~std::uint64_t{0}), ~std::uint64_t{0}, AssetKind::Material},
      {"other kind dropped", with_revision(make_asset("x", SkeletonInfo{}), 1),
       with_revision(make_asset("x", WorldInfo{}), 9), 1, AssetKind::Skeleton},
  };
  for (const Case& c : cases) {
    // Precondition for every case: both assets must share a key, or the map would keep two entries
    // and the size check would fail for the wrong reason. For "x" this also shows that a skeleton
    // and a world with one name get one key.
    ASSERT_EQ(asset_key(c.first), asset_key(c.second)) << c.what;
    AssetMap map;
    // Each asset is keyed on its own and merged separately, the way two containers are merged one
    // after the other.
    merge_assets(map, key_assets({c.first}));
    merge_assets(map, key_assets({c.second}));
    ASSERT_EQ(map.size(), 1u) << c.what;
    EXPECT_EQ(map.begin()->second.entry.revision, c.expected_revision) << c.what;
    EXPECT_EQ(map.begin()->second.kind(), c.expected_kind) << c.what;
  }
}

// Classification in parts on the pool sees what one pass in entry order
// sees: each index-style model finds exactly the skeletons before it.
// Records that share one copy of a name reuse its key only when everything
// else the key is made from is equal too.
TEST(GameLoading, SharedNamesGiveTheKeysOfSeparateNames) {
  // One SharedText is reused by every record in with_shared, while every record in with_copies
  // gets its own copy of the same text.
  const SharedText shared("Sound/Voice.WEM");
  std::vector<Asset> with_shared;
  std::vector<Asset> with_copies;
  // "engl" appears twice so the test can check that records equal in everything, tag included, get
  // one key.
  for (const char* tag : {"engl", "fren", "engl", "span"}) {
    Asset sound = make_asset("", SoundInfo{});
    sound.entry.stream_record = testkit::catalog::stream_record(tag);
    sound.entry.name = shared;
    with_shared.push_back(sound);
    // The same string goes into a distinct SharedText, so any key that depended on sharing the one
    // copy would differ between the two vectors.
    sound.entry.name = SharedText(std::string(shared.str()));
    with_copies.push_back(sound);
  }
  // The two raw files differ only in their type text, and the two images only in their first flag.
  // Each pair checks that a field besides the name goes into the key.
  for (const AssetInfo& info : {AssetInfo(RawFileInfo{"file"}), AssetInfo(RawFileInfo{"sample"}),
                                AssetInfo(ImageInfo{1, 1, true, false}), AssetInfo(ImageInfo{1, 1, false, false})}) {
    Asset asset = make_asset("", info);
    asset.entry.name = shared;
    with_shared.push_back(asset);
    asset.entry.name = SharedText(std::string(shared.str()));
    with_copies.push_back(asset);
  }
  const KeyedAssets shared_keys = key_assets(with_shared);
  const KeyedAssets copied_keys = key_assets(with_copies);
  // Keys are compared as whole vectors, so every record's key, images included, must be the same
  // whether its name is shared or copied.
  EXPECT_EQ(shared_keys.keys, copied_keys.keys);
  EXPECT_EQ(shared_keys.keys[0], shared_keys.keys[2]);  // same tag
  // A different stream record tag gives a different key for the same name.
  EXPECT_NE(shared_keys.keys[0], shared_keys.keys[1]);
  EXPECT_NE(shared_keys.keys[4], shared_keys.keys[5]);  // raw files of two types
}

// Reads one container twice: through read_container_assets, which may classify in parts, and
// through classify_entry called once per entry in file order. It expects the same assets in the
// same order from both.
TEST(GameLoading, ClassifyingInPartsEqualsOnePassInOrder) {
  testkit::TempDir dir;
  tk::IndexContainer container;
  // 9000 entries: multiples of 7 are skeletons, other multiples of 3 are models and the rest are
  // materials. Skeleton names wrap at 300, so from entry 2100 on, skeletons repeat names already
  // seen.
  for (int i = 0; i < 9000; ++i) {
    const std::string n = std::to_string(i);
    if (i % 7 == 0) {
      container.entries.push_back(tk::IndexEntryDescription::plain("skeleton", std::string("s").append(std::to_string(i % 300)), {1}));
    } else if (i % 3 == 0) {
      container.entries.push_back(tk::IndexEntryDescription::plain("model", "m" + n, {1}));
    } else {
      container.entries.push_back(tk::IndexEntryDescription::plain("material", "t" + n, {1}));
    }
  }
  container.write(dir / "c.index");

  EntryProbes probes = default_entry_probes();
  // This model probe records the size of the skeleton map it is handed as mesh_count, so each
  // model's mesh count shows which skeletons came before it. For example, the model at entry 3
  // sees only s0 from entry 0, and the model at entry 9 sees s0 and s7.
  probes.model = [](ResourceEntry e, bool skinned, const AssetNameMap& skeletons) -> AssetResult<Asset> {
    return Asset(std::move(e), AssetStatus::Loaded,
                 ModelInfo{static_cast<std::uint32_t>(skeletons.size()), 0, skinned});
  };
  // The same load settings and probes go to both paths, so only the way of classifying differs.
  auto parts = read_container_assets(dir / "c.index", ContainerStyle::Index, 0x1f, probes);
  ASSERT_TRUE(parts);

  auto entries = read_index_container(std::make_shared<const fs::path>(dir / "c.index"));
  ASSERT_TRUE(entries);
  ContainerAssets in_order;
  // Reference pass: every entry is classified in file order into one ContainerAssets, and any
  // failure stops the test here.
  for (TypedEntry& typed : *entries) ASSERT_TRUE(classify_entry(ContainerStyle::Index, std::move(typed), 0x1f, in_order, probes));
  std::vector<Asset> expected = std::move(in_order).finish();

  // First the counts must match, then, position by position, the name, the kind and, for models,
  // the mesh count that encodes the skeletons seen.
  ASSERT_EQ(parts->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*parts)[i].entry.name, expected[i].entry.name) << i;
    EXPECT_EQ((*parts)[i].kind(), expected[i].kind()) << i;
    if (const auto* model = std::get_if<ModelInfo>(&expected[i].info)) {
      EXPECT_EQ(std::get<ModelInfo>((*parts)[i].info).mesh_count, model->mesh_count) << i;
    }
  }
}

// Probing many entries opens each data file once for the whole container:
// a resources container holds its data (one file), an index container's
// data is its sibling ".resources" file (two files).
TEST(GameLoading, EachDataFileOpensOncePerContainer) {
  testkit::TempDir dir;
  // Number of each repeated kind of entry. It is large enough that opening a file once per entry
  // would show as hundreds of opens.
  constexpr int kEach = 200;
  tk::ResourcesContainer resources;
  tk::IndexContainer index;
  // The skeleton comes first so every skinned model that names "s.md6skl" can find it.
  index.entries.push_back(tk::IndexEntryDescription::deflated("skeleton", "s.md6skl", tk::index_skeleton(5)));
  for (int i = 0; i < kEach; ++i) {
    const auto name = [i](std::string_view stem, std::string_view extension) {
      return std::string(stem).append(std::to_string(i)).append(extension);
    };
    resources.entries.push_back(
        tk::ResourcesEntryDescription::deflated("image", name("t", ".tga"), tk::resources_image_header(0x0D, 8, 4)));
    resources.entries.push_back(tk::ResourcesEntryDescription::plain(
        "anim", name("a", ".md6anim"), tk::resources_animation_header("s.md6skl", "x", 3, 30)));
    index.entries.push_back(tk::IndexEntryDescription::deflated("image", name("t", ".tga"), tk::index_image_header(8, 4)));
    index.entries.push_back(tk::IndexEntryDescription::deflated("file", name("d", ".dct"), tk::dct_header(16, 8)));
    index.entries.push_back(tk::IndexEntryDescription::deflated(
        "baseModel", name("m", ".md6"), tk::index_skinned_model_header("s.md6skl", 5, 2)));
    auto voice = tk::IndexEntryDescription::deflated("sample", name("v", ".wem"), tk::sound_header(1, 100, 1, 22050));
    // Two stream records on one entry. The expected count of 5 assets per round shows that each
    // record becomes its own asset.
    voice.stream_records = {tk::stream_record("english"), tk::stream_record("english")};
    index.entries.push_back(std::move(voice));
  }
  resources.write(dir / "r.resources");
  index.write(dir / "c.index");
  // Streamed data for the voice entries' "english" records.
  tk::write_file(dir / "english.streamed", tk::ByteVec(16, 0));

  struct Case {
    fs::path container;
    ContainerStyle style;
    std::size_t assets;
    std::uint64_t opens;
  };
  // Resources: an image and an animation per round, 2 * 200 = 400. Index: an image, a DCT file, a
  // model and two voice assets per round, plus the skeleton, 5 * 200 + 1 = 1001.
  const Case cases[] = {
      {dir / "r.resources", ContainerStyle::Resources, 2 * kEach, 1},
      {dir / "c.index", ContainerStyle::Index, 5 * kEach + 1, 2},
  };
  for (const Case& c : cases) {
    // opened_count is a running total, so the opens of this one read are the difference taken
    // around it.
    const std::uint64_t before = platform::File::opened_count();
    const auto assets = read_container_assets(c.container, c.style, 0);
    const std::uint64_t opens = platform::File::opened_count() - before;
    ASSERT_TRUE(assets) << c.container;
    EXPECT_EQ(assets->size(), c.assets) << c.container;
    EXPECT_EQ(opens, c.opens) << c.container;
    // Every asset must be fully loaded, so the few opens served every entry's probe rather than
    // leaving entries unread.
    for (const Asset& asset : *assets) EXPECT_EQ(asset.status.load(), AssetStatus::Loaded) << asset.entry.name;
  }
}

// Runs a load and gives what it wrote to the standard error stream.
template <typename Load>
std::string logged_by(Load load) {
  ::testing::internal::CaptureStderr();
  // Whatever load writes to standard error while capture is on is returned. EXPECT calls inside
  // load still count as test results.
  load();
  return ::testing::internal::GetCapturedStderr();
}

// One line that starts with `start` and goes on with a cause.
void expect_failure_line(const std::string& logged, const std::string& start) {
  // rfind from position 0 can only match at the start, so this checks that the line begins with
  // start.
  EXPECT_EQ(logged.rfind(start, 0), 0u) << logged;
  // At least one character of cause must follow start, plus the closing newline.
  EXPECT_GT(logged.size(), start.size() + 1) << logged;
  // Exactly one newline: the load wrote one line and nothing more.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  EXPECT_EQ(logged.back(), '\n');
}

// One manager is reused through four failing loads. Each load is checked for the failure text
// load_files returns and the one line it logs.
TEST(GameLoading, ErrorTexts) {
  testkit::TempDir dir;
  GameAssetManager manager;
  const auto defaults = ravlin::utils::Settings{};

  // With no files at all, the logged path between the two colons is empty, and the load fails at
  // mounting page files.
  std::string logged = logged_by([&] { EXPECT_EQ(load_files(manager, defaults, {}), std::string(kMountVmtrFailed)); });
  expect_failure_line(logged, "load failed: : no game folder");

  // No game folder: read as ".index" containers, then the page files cannot be mounted.
  tk::IndexContainer loose;
  // A lone container outside any game folder.
  loose.entries.push_back(tk::IndexEntryDescription::plain("material", "stone", {1}));
  fs::create_directories(dir / "loose");
  loose.write(dir / "loose/a.index");
  logged = logged_by([&] {
    EXPECT_EQ(load_files(manager, defaults, {dir / "loose/a.index"}), std::string(kMountVmtrFailed));
  });
  expect_failure_line(logged, "load failed: " + (dir / "loose/a.index").string() + ": no game folder");
  // The container was still read and its material is in the asset map, but nothing counts as
  // loaded because the mount failed.
  EXPECT_EQ(loaded_count(manager), 0u);
  EXPECT_EQ(manager.asset_map()->read()->size(), 1u);

  // Index style without the "virtualtextures" folder.
  tk::GameFolder index_game(dir / "ig", tk::GameFolder::Style::Index);
  logged = logged_by([&] {
    EXPECT_EQ(load_files(manager, defaults, {index_game.base() / "chunk0.index"}), std::string(kMountVmtrFailed));
  });
  expect_failure_line(logged, "page file mount failed: " + (dir / "ig").string() + ": ");

  // A texture database too short for its header.
  tk::GameFolder resources_game(dir / "rg", tk::GameFolder::Style::Resources);
  // Ten bytes, written into a resources-style game whose texture databases are mounted, so this
  // one fails.
  tk::write_file(resources_game.base() / "broken.texdb", tk::ByteVec(10, 0));
  logged = logged_by([&] {
    EXPECT_EQ(load_files(manager, defaults, {resources_game.base() / "gameresources.resources"}),
              std::string(kMountTexdbFailed));
  });
  expect_failure_line(logged, "texture database mount failed: " + (dir / "rg").string() + ": ");
}

// Containers a and c are good, and b is 50 bytes of 0xFF. They are passed in reverse. The load is
// expected to sort them, merge a, fail on b and never read c.
TEST(GameLoading, CorruptContainerStopsTheLoad) {
  testkit::TempDir dir;
  tk::GameFolder game(dir / "g", tk::GameFolder::Style::Resources);
  tk::ResourcesContainer good;
  good.entries.push_back(tk::ResourcesEntryDescription::plain("material", "generated/decls/material/a.decl", {1}));
  good.write(game.base() / "a.resources");
  tk::write_file(game.base() / "b.resources", tk::ByteVec(50, 0xFF));
  good.entries[0].name = "generated/decls/material/c.decl";
  good.write(game.base() / "c.resources");

  GameAssetManager manager;
  // State from before the load: a stray asset, a published list and a search. The failing load
  // must clear all of them.
  testing::put(manager, 42, make_asset("left over", MaterialInfo{}));
  publish_asset_list(manager, testing::kListEverything);
  ravlin::app::SearchQuery query;
  search_assets(manager, query);

  const std::vector<fs::path> opened = {game.base() / "c.resources", game.base() / "b.resources",
                                        game.base() / "a.resources"};
  const std::string logged = logged_by(
      [&] { EXPECT_EQ(load_files(manager, ravlin::utils::Settings{}, opened), std::string(kLoadResourceFileFailed)); });
  expect_failure_line(logged, "load failed: " + (game.base() / "b.resources").string() + ": ");
  EXPECT_TRUE(manager.asset_keys()->read()->empty());
  // The earlier search result and search index are gone too, so nothing refers to the stray asset.
  EXPECT_FALSE(manager.search_result()->read()->has_value());
  EXPECT_EQ(manager.search_index()->read()->size(), 0u);
  // Sorted order: a was merged before b failed; c was never read.
  const auto assets = manager.asset_map()->read();
  ASSERT_EQ(assets->size(), 1u);
  // The stray asset at 42 is gone as well; the map holds only what this load merged before it
  // failed.
  EXPECT_EQ(assets->begin()->second.entry.name, "generated/decls/material/a.decl");
}

// Each load failure line names the file that failed (the opened container,
// or the data file beside it) and what was wrong there: random bytes and a
// cut container say where reading stopped and what the header declared.
TEST(GameLoading, FailureLinesNameTheFileThatFailedAndWhatWasWrong) {
  // Writes one valid three-image index container with its data file and keeps the bytes. It then
  // writes damaged copies of them and checks the failure line for each.
  testkit::TempDir dir;
  tk::GameFolder game(dir / "g", tk::GameFolder::Style::Index);
  tk::IndexContainer chunk;
  // Image headers, which the load reads to classify the entries.
  chunk.entries = {
      tk::IndexEntryDescription::plain("image", "textures/a.tga", tk::index_image_header(640, 480)),
      tk::IndexEntryDescription::plain("image", "textures/b.tga", tk::index_image_header(64, 32)),
      tk::IndexEntryDescription::plain("image", "textures/c.tga", tk::index_image_header(16, 16)),
  };
  // Writing whole.index also writes whole.resources beside it, which is its data file and is read
  // back below.
  chunk.write(game.base() / "whole.index");
  const fs::path index = game.base() / "chunk1.index";
  const fs::path data = game.base() / "chunk1.resources";
  const auto read_file = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return tk::ByteVec(std::istreambuf_iterator<char>(in), {});
  };
  const tk::ByteVec whole_index = read_file(game.base() / "whole.index");
  const tk::ByteVec whole_data = read_file(game.base() / "whole.resources");
  // The originals are removed so only chunk1's files are in the game folder during each load.
  fs::remove(game.base() / "whole.index");
  fs::remove(game.base() / "whole.resources");

  // A fixed seed makes the bytes the same every run, and with them the entry count read from them
  // for the expected text.
  tk::ByteVec random(200);
  std::uint32_t state = 12345;
  for (auto& byte : random) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  // Reads four bytes at `at` as a big-endian unsigned 32-bit number and returns it as decimal
  // text, the form the expected message uses for the count the header declares.
  const auto be32 = [](const tk::ByteVec& b, std::size_t at) {
    return std::to_string((std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                          (std::uint32_t{b[at + 2]} << 8) | b[at + 3]);
  };
  // The index minus its last 10 bytes: the header still declares 3 entries, but the third runs
  // past the end.
  tk::ByteVec cut_index(whole_index.begin(), whole_index.begin() + static_cast<std::ptrdiff_t>(whole_index.size() - 10));

  struct Case {
    const char* what;
    tk::ByteVec index_bytes;
    tk::ByteVec data_bytes;
    fs::path failing;
    std::vector<std::string> causes;  // each in the line after the file
  };
  // Random bytes fail at entry 1, at byte 40 just after the 40-byte header, with the count read
  // from offset 0x24. A 20-byte file fails on the header itself. A data file cut short by 10 bytes
  // fails in the data file; the line names the entry c.tga and the byte where the file ends.
  const Case cases[] = {
      {"random bytes", random, whole_data, index,
       {"entry 1 of the " + be32(random, 0x24) + " its header declares, at byte 40 of 200: "}},
      {"a cut container", cut_index, whole_data, index,
       {"entry 3 of the 3 its header declares", " of " + std::to_string(cut_index.size()) + ": "}},
      {"a header only", tk::ByteVec(whole_index.begin(), whole_index.begin() + 20), whole_data, index,
       {"its 40-byte header, in a file of 20 bytes: "}},
      {"a cut data file", whole_index, tk::ByteVec(whole_data.begin(), whole_data.end() - 10), data,
       {"entry \"textures/c.tga\"",
        "the file ends at byte " + std::to_string(whole_data.size() - 10) + ", before the entry's last byte"}},
  };
  for (const Case& c : cases) {
    // Every failure below names the case it came from.
    SCOPED_TRACE(c.what);
    // Both files are rewritten each round, so no case sees bytes left by the one before.
    tk::write_file(index, c.index_bytes);
    tk::write_file(data, c.data_bytes);
    // A fresh manager for each case, so nothing merged earlier can hide a failure.
    GameAssetManager manager;
    const std::string logged = logged_by([&] {
      EXPECT_EQ(load_files(manager, ravlin::utils::Settings{}, {index}), std::string(kLoadResourceFileFailed));
    });
    const std::string start = "load failed: " + c.failing.string() + ": ";
    expect_failure_line(logged, start);
    // The search starts after the file name, so each cause must appear in the part of the line
    // that follows it.
    for (const std::string& cause : c.causes) EXPECT_NE(logged.find(cause, start.size()), std::string::npos) << logged;
  }
}

// Containers of several parts each, read and classified at once, merge as
// one read after the other would: a later container replaces an asset only
// with a larger revision, and a container that fails in its last part ends
// the load with everything before it merged and nothing of it or after it.
TEST(GameLoading, ManyPartContainersMergeInPathOrder) {
  // Five containers, one per letter, passed out of order; sorted, they are read a, b, c, d, e.
  testkit::TempDir dir;
  tk::GameFolder game(dir / "g", tk::GameFolder::Style::Resources);
  constexpr int kNames = 7000;  // several parts per container
  const auto material = [](int i, std::uint64_t revision) {
    auto entry = tk::ResourcesEntryDescription::plain("material",
                                                      "generated/decls/material/m" + std::to_string(i) + ".decl", {1});
    entry.revision = revision;
    return entry;
  };
  tk::ResourcesContainer a;
  tk::ResourcesContainer b;
  tk::ResourcesContainer c;
  tk::ResourcesContainer d;
  tk::ResourcesContainer e;
  for (int i = 0; i < kNames; ++i) {
    a.entries.push_back(material(i, 1));
    // b has revision 2 for even names, which beats a's 1, and 0 for odd names, which loses to it.
    b.entries.push_back(material(i, i % 2 == 0 ? 2 : 0));
    // c has revision 2 for multiples of 3 and 1 otherwise. 1 never beats a, and 2 beats only a's
    // 1, not b's 2.
    c.entries.push_back(material(i, i % 3 == 0 ? 2 : 1));
    // d and e add only new names, so if either merged, the map would grow past kNames.
    d.entries.push_back(material(kNames + i, 5));
    e.entries.push_back(material(2 * kNames + i, 5));
  }
  // A three-byte animation as the last entry, so d fails only in its last part, after its earlier
  // parts were classified.
  d.entries.push_back(tk::ResourcesEntryDescription::plain("anim", "anim/broken.md6anim", {1, 2, 3}));
  a.write(game.base() / "a.resources");
  b.write(game.base() / "b.resources");
  c.write(game.base() / "c.resources");
  d.write(game.base() / "d.resources");
  e.write(game.base() / "e.resources");

  GameAssetManager manager;
  const std::vector<fs::path> opened = {game.base() / "e.resources", game.base() / "c.resources",
                                        game.base() / "a.resources", game.base() / "d.resources",
                                        game.base() / "b.resources"};
  // The logged line is not checked here; only the merged result matters.
  logged_by([&] {
    EXPECT_EQ(load_files(manager, ravlin::utils::Settings{}, opened), std::string(kLoadResourceFileFailed));
  });
  const auto assets = manager.asset_map()->read();
  // Exactly a's names: none from d, which failed, and none from e, which comes after it.
  ASSERT_EQ(assets->size(), static_cast<std::size_t>(kNames));
  int i = 0;
  // Worked cases: name 6 is even, so b's revision 2 beats a's 1 and c's 2 only ties; it comes from
  // b. Name 3 is odd, so b's 0 loses and c's 2 beats a's 1; it comes from c. Name 1 gets b's 0 and
  // c's 1, so it stays a's.
  for (const auto& [key, asset] : *assets) {
    // In a's order; even names from b (revision 2 over 1), odd multiples of
    // three from c (2 over 1), the rest stay a's (c's equal revision 2 does
    // not replace b's).
    const char* from = i % 2 == 0 ? "b.resources" : i % 3 == 0 ? "c.resources" : "a.resources";
    EXPECT_EQ(asset.entry.name, "generated/decls/material/m" + std::to_string(i) + ".decl") << i;
    EXPECT_EQ(asset.entry.container->filename(), from) << i;
    ++i;
  }
}

// With load settings 0 the load succeeds but lists nothing and loads nothing. Both entries, the
// skeleton too, still reach the asset map.
TEST(GameLoading, LoadSettingsZeroListsNothing) {
  testkit::TempDir dir;
  tk::GameFolder game(dir / "g", tk::GameFolder::Style::Resources);
  tk::ResourcesContainer c;
  c.entries.push_back(tk::ResourcesEntryDescription::plain("material", "generated/decls/material/a.decl", {1}));
  c.entries.push_back(tk::ResourcesEntryDescription::plain("skeleton", "s.md6skl", {1}));
  c.write(game.base() / "a.resources");
  GameAssetManager manager;
  EXPECT_EQ(load_files(manager, settings_with(0), {game.base() / "a.resources"}), std::nullopt);
  EXPECT_EQ(loaded_count(manager), 0u);
  EXPECT_TRUE(is_empty(manager));
  EXPECT_EQ(manager.asset_map()->read()->size(), 2u);
}

// A whole resources-style game written by the test kit, loaded end to end.
TEST(GameLoading, ResourcesStyleGameEndToEnd) {
  testkit::TempDir dir;
  tk::GameFolder game(dir / "wolf", tk::GameFolder::Style::Resources);
  // Sets an entry's revision and version. Version defaults to 0 for entries that do not need one.
  auto with = [](tk::ResourcesEntryDescription entry_description, std::uint64_t revision, std::uint32_t version = 0) {
    entry_description.revision = revision;
    entry_description.version = version;
    return entry_description;
  };
  tk::ResourcesContainer first;
  // For the two models, the entry version, 44 and 30, is also the first value passed to the header
  // writer, so the two agree.
  first.entries = {
      with(tk::ResourcesEntryDescription::deflated("image", "textures/wall.tga",
                                                   tk::resources_image_header(0x0D, 512, 256)),
           4),
      with(tk::ResourcesEntryDescription::plain("material", "generated/decls/material/stone.decl", {1, 2}), 1),
      with(tk::ResourcesEntryDescription::deflated("model", "models/rock.lwo",
                                                   tk::resources_static_model_header(44, 0, 2, 9)),
           0, 44),
      with(tk::ResourcesEntryDescription::deflated("baseModel", "models/body.md6",
                                                   tk::resources_skinned_model_header(30, 0, "s.md6skl", 70, 2, 3)),
           0, 30),
      with(tk::ResourcesEntryDescription::plain("anim", "anim/walk.md6anim",
                                                tk::resources_animation_header("s.md6skl", "walk", 120, 30)),
           0),
      with(tk::ResourcesEntryDescription::plain("compfile", "maps/m1.entities", tk::phrase_bytes(100)), 0),
      with(tk::ResourcesEntryDescription::plain("skeleton", "s.md6skl", tk::resources_skeleton(3)), 0),
  };
  first.write(game.base() / "gameresources_patch1.resources");
  // The second container repeats two names: the material with a larger revision and the image with
  // an equal one.
  tk::ResourcesContainer second;
  second.entries = {
      with(tk::ResourcesEntryDescription::plain("material", "generated/decls/material/stone.decl", {9, 9, 9}), 2),
      with(
          tk::ResourcesEntryDescription::deflated("image", "textures/wall.tga", tk::resources_image_header(0x0D, 8, 8)),
          4),
  };
  second.write(game.base() / "gameresources_patch2.resources");
  // One texture database blob under key (77, 2), looked up by the same key after the load.
  const testkit::texdb::TexdbBlob blob{testkit::texdb::texdb_key(77, 2), {1, 2, 3}};
  tk::write_file(game.base() / "mips.texdb", testkit::texdb::texdb_file({&blob, 1}));

  GameAssetManager manager;
  // Given in reverse; sorted, patch1 is read before patch2.
  const std::vector<fs::path> opened = {game.base() / "gameresources_patch2.resources",
                                        game.base() / "gameresources_patch1.resources"};
  // nullopt means the load succeeded.
  ASSERT_EQ(load_files(manager, ravlin::utils::Settings{}, opened), std::nullopt);

  // Six listed names for seven assets, because the skeleton is in the map but not listed. Display
  // names drop the extension, and the material shows as "stone" without its folders.
  EXPECT_EQ(listed_names(manager), (std::vector<std::string>{"anim/walk", "textures/wall", "stone", "models/body",
                                                             "models/rock", "maps/m1"}));
  EXPECT_EQ(loaded_count(manager), 6u);
  EXPECT_EQ(manager.asset_map()->read()->size(), 7u);  // the skeleton too
  EXPECT_EQ(manager.texdb_map()->read()->count(testkit::texdb::texdb_key(77, 2)), 1u);
  // Equal revisions: the first read stays.
  EXPECT_EQ(asset_row(manager, RowIndex{1})[3].text, "Width: 512, Height: 256");
  // The skinned model shows the 70 bones and 3 meshes passed to its header writer, and the static
  // model shows the 9 meshes passed to its writer.
  EXPECT_EQ(asset_row(manager, RowIndex{3})[3].text, "Meshes: 3, Bones: 70");
  EXPECT_EQ(asset_row(manager, RowIndex{4})[3].text, "Meshes: 9");
  EXPECT_EQ(asset_row(manager, RowIndex{0})[3].text, "Frames: 120, Frame Rate: 30");
  {
    const auto assets = manager.asset_map()->read();
    // patch2's material, revision 2 over 1, replaced patch1's, so its size is the three bytes {9,
    // 9, 9}.
    EXPECT_EQ(assets->at(material_asset_key("generated/decls/material/stone.decl")).entry.uncompressed_size, 3u);
  }

  // The filtered list holds just the two models, whose mesh counts, 3 and 9, are both above 2.
  search_assets(manager, ravlin::app::parse_search_query("o,meshcount:>2"));
  EXPECT_EQ(listed_names(manager), (std::vector<std::string>{"models/body", "models/rock"}));

  // A second load replaces everything.
  ASSERT_EQ(load_files(manager, settings_with(0x04), {game.base() / "gameresources_patch2.resources"}), std::nullopt);
  EXPECT_FALSE(manager.search_result()->read()->has_value());
  EXPECT_EQ(listed_names(manager), (std::vector<std::string>{"stone"}));
}

// A whole index-style game written by the test kit, loaded end to end.
TEST(GameLoading, IndexStyleGameEndToEnd) {
  testkit::TempDir dir;
  tk::GameFolder game(dir / "wolf", tk::GameFolder::Style::Index);
  // Page files go in the game's virtualtextures folder. This 2-by-2 page file has a tile only at x
  // 1, y 0.
  fs::create_directories(dir / "wolf/virtualtextures");
  testkit::vmtr::quadtree_page_file(2, 2, 128, [](std::uint32_t x, std::uint32_t y) {
    return x == 1 && y == 0 ? std::optional(testkit::vmtr::tile_page({tk::ByteVec{1}, {}, {}, {}})) : std::nullopt;
  }).write(dir / "wolf/virtualtextures/world_vmtr.pages");
  tk::IndexContainer chunk;
  auto voice = tk::IndexEntryDescription::deflated("sample", "vo/hello.wem", tk::sound_header(1, 1536, 2, 48000));
  // One "english" stream record, which shows in the list as the "_en" suffix on the name.
  voice.stream_records = {tk::stream_record("english")};
  chunk.entries = {
      tk::IndexEntryDescription::plain("skeleton", "models/a.md6skl", tk::index_skeleton(5)),
      tk::IndexEntryDescription::deflated("baseModel", "models/a.md6",
                                          tk::index_skinned_model_header("models/a.md6skl", 5, 2)),
      tk::IndexEntryDescription::deflated("model", "models/b.lwo", tk::index_static_model_header(4)),
      tk::IndexEntryDescription::deflated("image", "textures/floor.tga", tk::index_image_header(640, 480)),
      tk::IndexEntryDescription::deflated("file", "textures/floor.dct", tk::dct_header(64, 32)),
      tk::IndexEntryDescription::plain("file", "maps/m2.entities", tk::phrase_bytes(40)),
      tk::IndexEntryDescription::plain("anim", "anim/run.md6anim",
                                       tk::index_animation_header(true, "models/a.md6skl", "run", 12, 24)),
      tk::IndexEntryDescription::plain("material", "stone", {1}),
      voice,
  };
  chunk.write(game.base() / "chunk1.index");
  // Sixteen zero bytes of streamed data for the english record.
  tk::write_file(game.base() / "english.streamed", tk::ByteVec(16, 0));
  tk::IndexContainer later;  // the same material again: index entries all have revision 0, so the first stays
  later.entries = {tk::IndexEntryDescription::plain("material", "stone", {1, 2, 3})};
  later.write(game.base() / "chunk2.index");

  GameAssetManager manager;
  // All three chunks are read in path order, chunk0 first, whatever order they are given in.
  ASSERT_EQ(load_files(manager, ravlin::utils::Settings{},
                       {game.base() / "chunk2.index", game.base() / "chunk1.index", game.base() / "chunk0.index"}),
            std::nullopt);
  // Eight rows for nine assets, with the skeleton unlisted. The image and the DCT file both
  // display as "textures/floor".
  EXPECT_EQ(listed_names(manager),
            (std::vector<std::string>{"anim/run", "textures/floor", "textures/floor", "stone", "models/a",
                                      "models/b", "vo/hello_en", "maps/m2"}));
  EXPECT_EQ(manager.asset_map()->read()->size(), 9u);
  EXPECT_EQ(manager.page_map()->read()->count("world_vmtr"), 1u);
  const auto row = [&](std::uint64_t r) { return asset_row(manager, RowIndex{r})[3].text; };
  // The material row has no details text.
  EXPECT_EQ(row(3), "N/A");
  EXPECT_EQ(row(4), "Meshes: 2, Bones: 5");
  // 1536 bytes shows as 1.50 KB, since 1536 / 1024 = 1.5.
  EXPECT_EQ(row(6), "Channels: 2, Sample Rate: 48000, Size: 1.50 KB");
  EXPECT_EQ(asset_row(manager, RowIndex{6})[2].text, "Loaded");
  {
    const auto assets = manager.asset_map()->read();
    // chunk2's stone has the same revision, 0, so chunk1's one-byte entry stays.
    EXPECT_EQ(assets->at(material_asset_key("stone")).entry.uncompressed_size, 1u);
  }
  // The width filter and the exclusion leave two visible rows.
  search_assets(manager, ravlin::app::parse_search_query("width:>=64,!dct"));
  EXPECT_EQ(visible_count(manager), 2u);  // the image and the DCT image share the display name
}

}  // namespace
}  // namespace kestrune
