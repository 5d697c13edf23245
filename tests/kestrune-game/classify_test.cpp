/*
 * Tests classify_entry, which turns one typed entry of a container into zero, one or two assets.
 * The result depends on the container style, the exact type string and the load-setting bits. For
 * some types it calls image, model or animation probes. SpyProbes stands in for those probes and
 * records every call, so the table checks both the assets produced and which probes ran with which
 * arguments. A failing probe either drops the entry or fails the whole container, depending on the
 * type. Further tests cover raw-file type names, where index skeletons land and which duplicate
 * wins, and real DCT image and sound headers written to an index container.
 */
#include "kestrune/classify.hpp"

#include <gtest/gtest.h>

#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

namespace tk = testkit::catalog;

// As the table uses them: with 0x20, types that are otherwise dropped become Raw File assets; with
// 0x40, every entry becomes a Raw File and no probe is called.
constexpr std::uint32_t kKeepUnknown = 0x20;
constexpr std::uint32_t kAllRaw = 0x40;

// Probes that record their calls and succeed, or fail when told to.
struct SpyProbes {
  // One text per call, such as "image:i", "decal:d" or "model:m/0". The number after the slash is
  // the size of the skeleton map handed to the model probe.
  std::vector<std::string> calls;
  // When set, every probe records its call and then returns an unsupported error.
  bool fail = false;

  // The lambdas capture this, so the SpyProbes object must outlive every use of the returned
  // probes; each test keeps spy alive across its classify_entry calls.
  EntryProbes probes() {
    EntryProbes p;
    // The decal flag chooses the record prefix and is copied into the ImageInfo, so the table
    // tells decal atlases from plain images.
    p.image = [this](ResourceEntry e, bool decal) -> AssetResult<Asset> {
      calls.push_back(decal ? "decal:" + e.name : "image:" + e.name);
      if (fail) return ravlin::Err{AssetError::unsupported()};
      return Asset(std::move(e), AssetStatus::Loaded, ImageInfo{1, 1, false, decal});
    };
    // Records whether a skinned model was asked for and how many skeletons were known at the time
    // of the call.
    p.model = [this](ResourceEntry e, bool skinned, const AssetNameMap& skeletons) -> AssetResult<Asset> {
      calls.push_back((skinned ? "skinned:" : "model:") + e.name + "/" + std::to_string(skeletons.size()));
      if (fail) return ravlin::Err{AssetError::unsupported()};
      return Asset(std::move(e), AssetStatus::Loaded, ModelInfo{1, 0, skinned});
    };
    p.animation = [this](ResourceEntry e) -> AssetResult<Asset> {
      calls.push_back("anim:" + e.name);
      if (fail) return ravlin::Err{AssetError::unsupported()};
      return Asset(std::move(e), AssetStatus::Loaded, AnimationInfo{30, 2});
    };
    return p;
  }
};

// Only the type and name are set; every other entry field keeps its default.
TypedEntry typed(std::string type, std::string name) {
  TypedEntry t;
  t.type = std::move(type);
  t.entry.name = std::move(name);
  return t;
}

// What the assets are: "Kind:name" per asset, in order.
std::string describe(const std::vector<Asset>& assets) {
  std::string out;
  for (const auto& a : assets) {
    if (!out.empty()) out += ' ';
    out.append(asset_kind_name(a.kind())).append(":").append(a.entry.name);
    // Raw files made from compfile entries carry a marker, so the table can tell them from raw
    // files of other origins.
    if (const auto* raw = std::get_if<RawFileInfo>(&a.info); raw && raw->compfile) out += "(compfile)";
  }
  return out;
}

struct TableCase {
  const char* what;
  ContainerStyle style;
  std::string type;
  std::string name;
  std::uint32_t settings;
  // Makes the spy's probes fail for this case.
  bool probe_fails;
  // Whether classify_entry itself fails. A failing image or decal probe in a resources container
  // only drops the entry. A failing anim, model, base model or index image probe fails the call.
  bool container_fails;
  // Expected describe() text of the finished assets; empty when nothing is kept.
  std::string assets;
  // Expected probe records joined with no separator; empty when no probe should run.
  std::string calls;
};

// Notable rows: "entities" compfiles are worlds, and also raw files when 0x20 is set. "entites" is
// a world in a resources container but a raw file in an index. rs_emb_sfile names starting
// "basemodel#" are always raw, and type matching is case-sensitive.
TEST(Classify, Tables) {
  const auto R = ContainerStyle::Resources;
  const auto I = ContainerStyle::Index;
  const TableCase cases[] = {
      {"raw bit calls no probe", R, "model", "m", kAllRaw, false, false, "Raw File:m", ""},
      {"raw bit, index", I, "image", "i", kAllRaw, false, false, "Raw File:i", ""},
      {"anim", R, "anim", "a", 0, false, false, "Animation:a", "anim:a"},
      {"anim failure fails the container", R, "anim", "a", 0, true, true, "", "anim:a"},
      {"image", R, "image", "i", 0, false, false, "Image:i", "image:i"},
      {"rejected image is dropped", R, "image", "i", 0, true, false, "", "image:i"},
      {"decal atlas", R, "decalatlas", "d", 0, false, false, "Image:d", "decal:d"},
      {"rejected decal atlas is dropped", R, "decalatlas", "d", 0, true, false, "", "decal:d"},
      {"model", R, "model", "m", 0, false, false, "Model:m", "model:m/0"},
      {"model failure fails", R, "model", "m", 0, true, true, "", "model:m/0"},
      {"base model", R, "baseModel", "b", 0, false, false, "Model:b", "skinned:b/0"},
      {"skeleton", R, "skeleton", "s", 0, false, false, "Skeleton:s", ""},
      {"material", R, "material", "mt", 0, false, false, "Material:mt", ""},
      {"compfile entities with raw files", R, "compfile", "maps/a.entities", kKeepUnknown, false, false,
       "World:maps/a.entities Raw File:maps/a.entities(compfile)", ""},
      {"compfile entites", R, "compfile", "maps/a.entites", 0, false, false, "World:maps/a.entites", ""},
      {"compfile other with raw files", R, "compfile", "maps/a.txt", kKeepUnknown, false, false,
       "Raw File:maps/a.txt(compfile)", ""},
      {"compfile other", R, "compfile", "maps/a.txt", 0, false, false, "", ""},
      {"modelAsset", R, "modelAsset", "ma", 0, false, false, "Raw File:ma", ""},
      {"rs_emb_sfile basemodel#", R, "rs_emb_sfile", "basemodel#12#0", 0, false, false, "Raw File:basemodel#12#0", ""},
      {"rs_emb_sfile other", R, "rs_emb_sfile", "other", 0, false, false, "", ""},
      {"rs_emb_sfile with raw files", R, "rs_emb_sfile", "other", kKeepUnknown, false, false, "Raw File:other", ""},
      {"unknown type", R, "sound", "x", 0, false, false, "", ""},
      {"unknown type kept", R, "sound", "x", kKeepUnknown, false, false, "Raw File:x", ""},
      {"types are case-sensitive", R, "Image", "x", 0, false, false, "", ""},
      {"index image", I, "image", "i", 0, false, false, "Image:i", "image:i"},
      {"index image failure fails", I, "image", "i", 0, true, true, "", "image:i"},
      {"index model", I, "model", "m", 0, false, false, "Model:m", "model:m/0"},
      {"index base model failure fails", I, "baseModel", "b", 0, true, true, "", "skinned:b/0"},
      {"index anim", I, "anim", "a", 0, false, false, "Animation:a", "anim:a"},
      {"index world", I, "file", "maps/x.entities", 0, false, false, "World:maps/x.entities", ""},
      {"index entites is a raw file", I, "file", "maps/x.entites", 0, false, false, "Raw File:maps/x.entites", ""},
      {"index file", I, "file", "a.txt", 0, false, false, "Raw File:a.txt", ""},
      {"index material", I, "material", "mt", 0, false, false, "Material:mt", ""},
      {"index jointconversion", I, "jointconversion", "jc", 0, false, false, "Raw File:jc", ""},
      {"index unknown", I, "weird", "w", 0, false, false, "", ""},
      {"index unknown kept", I, "weird", "w", kKeepUnknown, false, false, "Raw File:w", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh spy per case, so calls and the fail flag never leak between rows.
    SpyProbes spy;
    spy.fail = c.probe_fails;
    ContainerAssets out;
    const auto result = classify_entry(c.style, typed(c.type, c.name), c.settings, out, spy.probes());
    EXPECT_EQ(!result, c.container_fails);
    // Assets are checked only when the call succeeded. finish() consumes out, so this is its last
    // use.
    if (result) {
      EXPECT_EQ(describe(std::move(out).finish()), c.assets);
    }
    std::string calls;
    for (const auto& call : spy.calls) calls += call;
    EXPECT_EQ(calls, c.calls);
  }
}

// The four-argument overload runs with no spy; modelAsset needs no probe, and the raw file keeps
// "modelAsset" as its type name.
TEST(Classify, RawFilesKeepTheirType) {
  ContainerAssets out;
  ASSERT_TRUE(classify_entry(ContainerStyle::Resources, typed("modelAsset", "x"), 0, out));
  EXPECT_EQ(std::get<RawFileInfo>(out.assets[0].info).type_name, "modelAsset");
  EXPECT_FALSE(std::get<RawFileInfo>(out.assets[0].info).compfile);
}

// Index skeletons are held back until finish(), yet they already count for later models. The model
// before them sees 0 skeletons and the one after sees 1, because two skeletons with the same name
// count once.
TEST(Classify, IndexSkeletonsGoLastAndTheLaterWins) {
  SpyProbes spy;
  const auto probes = spy.probes();
  ContainerAssets out;
  auto first = typed("skeleton", "s.md6skl");
  first.entry.offset = 1;
  auto second = typed("skeleton", "s.md6skl");
  second.entry.offset = 2;
  ASSERT_TRUE(classify_entry(ContainerStyle::Index, typed("baseModel", "before"), 0, out, probes));
  ASSERT_TRUE(classify_entry(ContainerStyle::Index, first, 0, out, probes));
  ASSERT_TRUE(classify_entry(ContainerStyle::Index, second, 0, out, probes));
  ASSERT_TRUE(classify_entry(ContainerStyle::Index, typed("baseModel", "after"), 0, out, probes));
  ASSERT_TRUE(classify_entry(ContainerStyle::Index, typed("material", "m"), 0, out, probes));
  EXPECT_EQ(spy.calls, (std::vector<std::string>{"skinned:before/0", "skinned:after/1"}));
  // finish() puts the skeleton after the material that arrived later, and keeps the second
  // duplicate (offset 2).
  const auto assets = std::move(out).finish();
  EXPECT_EQ(describe(assets), "Model:before Model:after Material:m Skeleton:s.md6skl");
  EXPECT_EQ(assets.back().entry.offset, 2u);
}

TEST(Classify, DctImagesAndSounds) {
  testkit::TempDir dir;
  // Only the English bank file exists, so the French record of the voice must come out as a
  // placeholder.
  tk::write_file(dir / "english.streamed", tk::bytes_of("bank"));
  tk::IndexContainer c;
  c.entries.push_back(tk::IndexEntryDescription::deflated("file", "t/a.dct", tk::dct_header(640, 360)));
  // A DCT header cut to 162 bytes, which classification must reject.
  auto short_dct = tk::dct_header(1, 1);
  short_dct.resize(162);
  c.entries.push_back(tk::IndexEntryDescription::plain("file", "t/b.dct", short_dct));
  auto voice = tk::IndexEntryDescription::deflated("sample", "vo/a.wem", tk::sound_header(1, 1000, 2, 48000));
  voice.stream_records = {tk::stream_record("english"), tk::stream_record("french")};
  c.entries.push_back(voice);
  c.write(dir / "chunk0.index");

  std::vector<TypedEntry> entries;
  const auto container = std::make_shared<const std::filesystem::path>(dir / "chunk0.index");
  // Built by hand so that this test does not lean on the container reader.
  std::uint64_t offset = 1;
  // One TypedEntry per stream record, or one when there are none; the voice's two records share
  // one offset.
  for (const auto& entry_description : c.entries) {
    for (std::size_t r = 0; r < std::max<std::size_t>(1, entry_description.stream_records.size()); ++r) {
      TypedEntry t = typed(entry_description.type, entry_description.second_name);
      t.entry.container = container;
      t.entry.offset = offset;
      t.entry.stored_size = entry_description.stored.size();
      t.entry.uncompressed_size = entry_description.uncompressed_size;
      t.entry.compression = ResourceCompression::Deflate;
      if (!entry_description.stream_records.empty()) t.entry.stream_record = entry_description.stream_records[r];
      entries.push_back(t);
    }
    // The offsets must match where the writer put each entry's stored bytes, since classifying the
    // DCT and the sound reads them back from the file.
    offset += entry_description.stored.size() + 1;
  }

  ContainerAssets out;
  ASSERT_TRUE(classify_entry(ContainerStyle::Index, entries[0], 0, out));
  const auto& dct = std::get<DctImageInfo>(out.assets[0].info);
  EXPECT_EQ(dct.width, 640);
  EXPECT_EQ(dct.height, 360);
  // The short DCT fails and adds no asset, so the two sound entries become assets 1 and 2.
  EXPECT_FALSE(classify_entry(ContainerStyle::Index, entries[1], 0, out));
  ASSERT_TRUE(classify_entry(ContainerStyle::Index, entries[2], 0, out));
  ASSERT_TRUE(classify_entry(ContainerStyle::Index, entries[3], 0, out));
  EXPECT_EQ(out.assets[1].status.load(), AssetStatus::Loaded);
  EXPECT_EQ(out.assets[2].status.load(), AssetStatus::Placeholder);  // no french.streamed
  EXPECT_EQ(std::get<SoundInfo>(out.assets[1].info).sample_rate, 48000u);
}

}  // namespace
}  // namespace kestrune
