/*
 * Tests for asset display names and asset keys. A key is the XXH3-64 hash of a key text that each
 * asset kind builds from its entry's name, container flag, stream record or info. h hashes the
 * expected text, so each case states its key text in plain form. display_name_in_entry returns a
 * view into the entry's own name when the display name is a stretch of it. It returns nothing when
 * the display name adds text of its own, such as a hash or a language suffix.
 */
#include "kestrune/asset_names.hpp"

#include <gtest/gtest.h>

#include "ravlin/utils/xxh3.hpp"

namespace kestrune {
namespace {

// Builds an entry with only a name and the in_container flag set; in_container defaults to false.
ResourceEntry named(std::string name, bool in_container = false) {
  ResourceEntry e;
  e.name = std::move(name);
  e.in_container = in_container;
  return e;
}

// Puts a tag into a zeroed StreamRecord. The sound cases below read their language from this tag.
ResourceEntry with_record(std::string name, std::string_view tag) {
  ResourceEntry e = named(std::move(name));
  StreamRecord record{};
  // The tag bytes fill the start of the record, and the remaining bytes stay zero.
  std::copy(tag.begin(), tag.end(), record.begin());
  e.stream_record = record;
  return e;
}

std::uint64_t h(std::string_view text) { return ravlin::utils::xxh3_64(text); }

TEST(AssetNames, EmptyKeyText) {
  // All three routes give the hash of the empty text. The animation key text is cut at "$", which
  // leaves nothing before it. The material key text strips the generated/decls/material/ prefix,
  // which leaves nothing after it.
  EXPECT_EQ(key_hash(""), 0x2D06800538D394C2u);
  EXPECT_EQ(asset_key(Asset(named("$anim"), AssetStatus::Loaded, AnimationInfo{})), 0x2D06800538D394C2u);
  EXPECT_EQ(material_asset_key("generated/decls/material/"), 0x2D06800538D394C2u);
}

// Each case gives the expected display name and the text that the expected key hashes.
TEST(AssetNames, DisplayNamesAndKeys) {
  struct Case {
    const char* what;
    Asset asset;
    std::string display;
    std::string key_text;
  };
  // For models, the display name ends at the last dot. A "$" after that dot adds "_" plus the hex
  // hash of the tail from the dot on, while a "$" before the dot is kept. A model inside a
  // container has its key text cut at "$". Sound tags "fren", "engl", "ital" and "span" add "_fr",
  // "_en", "_it" and "_es", and other tags add nothing; the key text is lower-cased. A raw file's
  // key is its type, kept as written, then "/" and the lower-cased name. Image keys start with
  // "image/", and dct keys start with "dct/" followed by the full name. A container image keeps
  // "$" and its extension in the key only when ImageInfo's third field is false.
  const Case cases[] = {
      {"model without $", Asset(named("a.b"), AssetStatus::Loaded, ModelInfo{}), "a", "a.b"},
      // 39fa8bdcf935a2c1 is XXH3-64 of ".b$c" (xxhsum -H3).
      {"model with $ after the dot", Asset(named("a.b$c"), AssetStatus::Loaded, ModelInfo{}), "a_39fa8bdcf935a2c1",
       "a.b$c"},
      {"model with $ before the dot", Asset(named("a$b.c"), AssetStatus::Loaded, ModelInfo{}), "a$b", "a$b.c"},
      // 6207787682d92e21 is XXH3-64 of ".lwo$lodgroup=1".
      {"model lodgroup in a resources container",
       Asset(named("m/x.lwo$lodgroup=1", true), AssetStatus::Loaded, ModelInfo{}), "m/x_6207787682d92e21", "m/x.lwo"},
      {"model lodgroup in an index container", Asset(named("m/x.lwo$lodgroup=1"), AssetStatus::Loaded, ModelInfo{}),
       "m/x_6207787682d92e21", "m/x.lwo$lodgroup=1"},
      {"french sound", Asset(with_record("vo_intro.wem", "fren"), AssetStatus::Loaded, SoundInfo{}), "vo_intro_fr",
       "vo_intro_fr"},
      {"english sound keyed lower-case", Asset(with_record("VO/Hi.wem", "engl"), AssetStatus::Loaded, SoundInfo{}),
       "VO/Hi_en", "vo/hi_en"},
      {"italian and spanish", Asset(with_record("x", "ital"), AssetStatus::Loaded, SoundInfo{}), "x_it", "x_it"},
      {"spanish", Asset(with_record("x.y", "span"), AssetStatus::Loaded, SoundInfo{}), "x_es", "x_es"},
      {"unknown tag", Asset(with_record("x.y", "germ"), AssetStatus::Loaded, SoundInfo{}), "x", "x"},
      {"no record", Asset(named("x.y"), AssetStatus::Loaded, SoundInfo{}), "x", "x"},
      {"raw file", Asset(named("Maps/Game.BIN"), AssetStatus::Loaded, RawFileInfo{"file", false}), "Maps/Game.BIN",
       "file/maps/game.bin"},
      {"raw file keeps its type's case", Asset(named("A"), AssetStatus::Loaded, RawFileInfo{"Type", false}), "A",
       "Type/a"},
      {"raw file lower-cases beyond ASCII",
       Asset(named("\xC3\x84R\xCE\xA3"), AssetStatus::Loaded, RawFileInfo{"file", false}), "\xC3\x84R\xCE\xA3",
       "file/\xC3\xA4r\xCF\x82"},
      {"index image", Asset(named("env/rock$alpha.tga"), AssetStatus::Loaded, ImageInfo{}), "env/rock$alpha",
       "image/env/rock"},
      {"resources image, version 13",
       Asset(named("env/rock$alpha.tga", true), AssetStatus::Loaded, ImageInfo{1, 1, false, false}), "env/rock$alpha",
       "image/env/rock$alpha.tga"},
      {"resources image, version 16",
       Asset(named("env/rock$alpha.tga", true), AssetStatus::Loaded, ImageInfo{1, 1, true, false}), "env/rock$alpha",
       "image/env/rock"},
      {"dct image", Asset(named("t/a.dct"), AssetStatus::Loaded, DctImageInfo{}), "t/a", "dct/t/a.dct"},
      // Key texts of 256 bytes and one past, with the text the key adds.
      {"resources image, long name", Asset(named(std::string(250, 'i'), true), AssetStatus::Loaded, ImageInfo{}),
       std::string(250, 'i'), "image/" + std::string(250, 'i')},
      {"resources image, longer name", Asset(named(std::string(251, 'i'), true), AssetStatus::Loaded, ImageInfo{}),
       std::string(251, 'i'), "image/" + std::string(251, 'i')},
      {"dct image, longer name", Asset(named(std::string(253, 'd') + ".dct"), AssetStatus::Loaded, DctImageInfo{}),
       std::string(253, 'd'), "dct/" + std::string(253, 'd') + ".dct"},
      {"skeleton", Asset(named("s/b.md6skl"), AssetStatus::Loaded, SkeletonInfo{}), "s/b", "s/b.md6skl"},
      {"animation", Asset(named("a/run.md6anim$x"), AssetStatus::Loaded, AnimationInfo{}), "a/run", "a/run.md6anim"},
      {"material with prefix", Asset(named("generated/decls/material/wood.decl"), AssetStatus::Loaded, MaterialInfo{}),
       "wood", "wood"},
      {"material without prefix", Asset(named("decls/wood.decl"), AssetStatus::Loaded, MaterialInfo{}), "decls/wood",
       "decls/wood"},
      {"world", Asset(named("generated/entitesfiles/level1.entities"), AssetStatus::Loaded, WorldInfo{}), "level1",
       "generated/entitesfiles/level1.entities"},
  };
  // SCOPED_TRACE labels any failure with the case's description.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(asset_display_name(c.asset), c.display);
    EXPECT_EQ(asset_key(c.asset), h(c.key_text));
    // Where the display name is a stretch of the entry's name, it is viewed there.
    if (const auto view = display_name_in_entry(c.asset)) {
      EXPECT_EQ(*view, c.display);
      const std::string_view name = c.asset.entry.name;
      // The view must lie inside the entry name's own storage, which shows it points into the name
      // and is not a separate string.
      EXPECT_TRUE(view->data() >= name.data() && view->data() + view->size() <= name.data() + name.size());
    }
  }
}

// Display names with text of their own (a variant's hash, a language
// suffix) are not views of the entry's name; the same kinds without it are.
TEST(AssetNames, DisplayNamesInTheEntryName) {
  // "a.b$c" gains a hash suffix, so no view is returned. "a$b.c" and "a$b" are stretches of the
  // name.
  EXPECT_FALSE(display_name_in_entry(Asset(named("a.b$c"), AssetStatus::Loaded, ModelInfo{})));
  EXPECT_EQ(display_name_in_entry(Asset(named("a$b.c"), AssetStatus::Loaded, ModelInfo{})), "a$b");
  EXPECT_EQ(display_name_in_entry(Asset(named("a$b"), AssetStatus::Loaded, ModelInfo{})), "a$b");
  // A known language tag adds a suffix, so no view is returned. An unknown tag or no record leaves
  // the name stem, which can be viewed.
  EXPECT_FALSE(display_name_in_entry(Asset(with_record("x.y", "fren"), AssetStatus::Loaded, SoundInfo{})));
  EXPECT_EQ(display_name_in_entry(Asset(with_record("x.y", "germ"), AssetStatus::Loaded, SoundInfo{})), "x");
  EXPECT_EQ(display_name_in_entry(Asset(named("x.y"), AssetStatus::Loaded, SoundInfo{})), "x");
}

TEST(AssetNames, ReferenceHelpers) {
  // With false, the image key text is cut at "$", giving "image/a". The model in a container
  // likewise loses everything from "$".
  EXPECT_EQ(image_asset_key(named("a$b"), false), h("image/a"));
  EXPECT_EQ(model_asset_key(named("m$lodgroup", true)), h("m"));
  // Without a trailing "/", the material folder text does not match the prefix and is kept whole.
  EXPECT_EQ(material_display_name("generated/decls/material"), "generated/decls/material");
  EXPECT_EQ(world_display_name("x.entities"), "x");

  AssetMap assets;
  assets.emplace(h("image/env/rock"), Asset(named("env/rock"), AssetStatus::Loaded, ImageInfo{}));
  // image_key finds the map entry stored under the hash of "image/" plus the name, and finds
  // nothing for a name that was never stored.
  EXPECT_TRUE(image_key(assets, "env/rock"));
  EXPECT_FALSE(image_key(assets, "env/stone"));
}

}  // namespace
}  // namespace kestrune
