/*
 * Tests for asset previews. preview_row chooses an AssetPreview alternative from the asset's kind,
 * status, size and the raw flag, and calls the decoders it is given in PreviewDecoders.
 * load_preview sends a PreviewLoaded message that carries the request counter. StandIns supplies
 * decoders that count their calls and fail for entries named "bad". This lets the tests check both
 * which alternative comes back and how many reads and texture loads happened. The last test uses
 * default_preview_decoders on data files written to a temporary directory. It checks that a
 * DecodeBudget is charged for the entry's bytes while the preview is kept, and that the charge is
 * released when the preview is dropped.
 */
#include "kestrune/asset_preview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "kestrune/wolf.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/threads/channel.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

using ravlin::app::RowIndex;
using ravlin::model::MaterialTexture;
using ravlin::model::MaterialTextureUsage;
using ravlin::texture::Image;

// Variant indices of AssetPreview.
constexpr std::size_t kNone = 0, kFailed = 1, kRaw = 2, kImage = 3, kModel = 4, kMaterial = 5, kSound = 6;

// The default size of 4 matches the four bytes that read_entry returns below.
ResourceEntry entry_named(std::string name, std::uint64_t size = 4) {
  ResourceEntry entry;
  entry.name = std::move(name);
  entry.uncompressed_size = size;
  return entry;
}

// Stand-in decoders: every call is counted; an entry named "bad" fails.
struct StandIns {
  // Both counters are atomics and are read with load. reads counts read_entry calls. texture_loads
  // counts calls to either texture loader.
  std::atomic<int> reads{0};
  std::atomic<int> texture_loads{0};
  // parse_model builds this many materials, each paired with one mesh.
  std::size_t model_materials = 1;

  // Every "bad" entry fails with this same error, so the expected log line can be built with
  // describe.
  static AssetError failure() { return AssetError(IoError::invalid_data()); }

  PreviewDecoders decoders() {
    PreviewDecoders d;
    // The first byte, 1, is not text, so raw previews built from these bytes carry no text view.
    d.read_entry = [this](const ResourceEntry& entry) -> AssetResult<Bytes> {
      ++reads;
      if (entry.name == "bad") return ravlin::Err{failure()};
      return Bytes{1, 2, 3, 4};
    };
    d.load_image = [](const Asset& asset, const AssetContext&) -> AssetResult<Image> {
      if (asset.entry.name == "bad") return ravlin::Err{failure()};
      return Image::solid_color(1, 2, 3);
    };
    d.decode_dct = [](const ResourceEntry& entry) -> AssetResult<Image> {
      if (entry.name == "bad") return ravlin::Err{failure()};
      return Image::solid_color(4, 5, 6);
    };
    d.parse_model = [this](const ResourceEntry& entry, bool, const AssetContext&,
                           const AssetMap&) -> AssetResult<ravlin::model::Model> {
      if (entry.name == "bad") return ravlin::Err{failure()};
      // One mesh per material, each using its own; one vertex at (1, 2, 3).
      ravlin::model::Model model;
      // Materials with an even index get a texture with id i + 1, so the id is never 0; odd ones
      // get none. ModelMaterialLimitAndScale checks this pattern.
      for (std::size_t i = 0; i < model_materials; ++i) {
        ravlin::model::Material material(std::to_string(i), std::to_string(i));
        if (i % 2 == 0) material.insert_texture(MaterialTexture{std::to_string(i), {}, i + 1, {}});
        model.materials.push_back(std::move(material));
        ravlin::model::Mesh mesh;
        mesh.material_index = i;
        mesh.vertices = ravlin::model::VertexBuffer::with_capacity(1, 0, 0, 0);
        // push_zeroed appends a vertex and returns its index, and that vertex gets the position
        // whose x the scale test reads.
        mesh.vertices.set_position(mesh.vertices.push_zeroed(), {1.0f, 2.0f, 3.0f});
        model.meshes.push_back(std::move(mesh));
      }
      return model;
    };
    d.load_material = [](const ResourceEntry& entry, const AssetContext&,
                         const AssetMap&) -> AssetResult<std::vector<MaterialTexture>> {
      if (entry.name == "bad") return ravlin::Err{failure()};
      // A duplicate and an empty texture (no second name, id 0) are left out.
      return std::vector<MaterialTexture>{{"a", {}, 7, MaterialTextureUsage::Normal},
                                          {"a", {}, 7, MaterialTextureUsage::Normal},
                                          {"empty", {}, 0, MaterialTextureUsage::Albedo}};
    };
    // Returns one slot per requested texture, empty where the request was empty, so the images
    // stay aligned with the materials.
    d.model_textures = [this](const AssetMap&, const AssetContext&,
                              std::span<const std::optional<MaterialTexture>> textures) {
      ++texture_loads;
      std::vector<std::optional<Image>> images;
      for (const auto& texture : textures) {
        images.push_back(texture ? std::optional<Image>(Image::solid_color(9, 9, 9)) : std::nullopt);
      }
      return images;
    };
    // Any texture named "a" yields no image, so after the duplicate and the empty texture are
    // dropped, a material preview ends up with no textures.
    d.material_textures = [this](const AssetMap&, const AssetContext&, std::vector<MaterialTexture> textures) {
      ++texture_loads;
      std::vector<std::pair<MaterialTextureUsage, Image>> loaded;
      for (const auto& texture : textures) {
        if (texture.file_name != "a") loaded.emplace_back(texture.usage, Image::solid_color(0, 0, 0));  // "a" fails
      }
      return loaded;
    };
    d.load_sound = [](const ResourceEntry& entry) -> AssetResult<ravlin::audio::Audio> {
      if (entry.name == "bad") return ravlin::Err{failure()};
      ravlin::audio::Audio audio;
      audio.channels = 2;
      return audio;
    };
    return d;
  }
};

// A manager with the given assets listed in order under keys 1, 2, ...
void list_assets(GameAssetManager& manager, std::vector<Asset> assets) {
  // Both write guards are held together while keys and map are filled. Keys count up from 1, so
  // row 0 is key 1. No search is set, so every listed key is visible.
  auto keys = manager.asset_keys()->write();
  auto map = manager.asset_map()->write();
  std::uint64_t key = 1;
  for (auto& asset : assets) {
    keys->push_back(key);
    map->emplace(key++, std::move(asset));
  }
}

// Builds the same read view and context that load_preview uses, then calls preview_row directly.
// By default the job is never superseded.
AssetPreview preview_of(const GameAssetManager& manager, RowIndex row, bool raw, StandIns& stand_ins,
                        std::function<bool()> superseded = [] { return false; }) {
  const CatalogReadView view = manager.read_catalog();
  const AssetContext context = asset_context(manager, nullptr);
  return preview_row(view, context, row, raw, stand_ins.decoders(), superseded);
}

TEST(AssetPreview, KindsStatusesAndRawFlag) {
  struct Case {
    const char* what;
    AssetKind kind;
    AssetStatus status;
    const char* entry_name;
    bool raw;
    std::size_t expected;
  };
  // Gives each kind its default info. The return after the switch covers values outside the listed
  // kinds.
  const auto info_of = [](AssetKind kind) -> AssetInfo {
    switch (kind) {
      case AssetKind::Image: return ImageInfo{};
      case AssetKind::DctImage: return DctImageInfo{};
      case AssetKind::Model: return ModelInfo{};
      case AssetKind::Skeleton: return SkeletonInfo{};
      case AssetKind::Material: return MaterialInfo{};
      case AssetKind::Animation: return AnimationInfo{};
      case AssetKind::Sound: return SoundInfo{};
      case AssetKind::RawFile: return RawFileInfo{};
      case AssetKind::World: return WorldInfo{};
    }
    return SkeletonInfo{};
  };
  // Placeholder and NotSupported give None, even with the raw flag. The raw flag turns a skeleton
  // or a sound into raw bytes. Without it, skeletons, animations and worlds give None. An image
  // whose status is Error is still previewed.
  const Case cases[] = {
      {"placeholder with raw flag", AssetKind::RawFile, AssetStatus::Placeholder, "x", true, kNone},
      {"not supported image", AssetKind::Image, AssetStatus::NotSupported, "x", false, kNone},
      {"skeleton with raw flag", AssetKind::Skeleton, AssetStatus::Loaded, "x", true, kRaw},
      {"skeleton", AssetKind::Skeleton, AssetStatus::Loaded, "x", false, kNone},
      {"animation", AssetKind::Animation, AssetStatus::Loaded, "x", false, kNone},
      {"world", AssetKind::World, AssetStatus::Exported, "x", false, kNone},
      {"raw file", AssetKind::RawFile, AssetStatus::Loaded, "x", false, kRaw},
      {"raw file, read fails", AssetKind::RawFile, AssetStatus::Loaded, "bad", false, kFailed},
      {"image", AssetKind::Image, AssetStatus::Error, "x", false, kImage},
      {"corrupt image", AssetKind::Image, AssetStatus::Loaded, "bad", false, kFailed},
      {"dct image", AssetKind::DctImage, AssetStatus::Loaded, "x", false, kImage},
      {"model", AssetKind::Model, AssetStatus::Loaded, "x", false, kModel},
      {"model fails", AssetKind::Model, AssetStatus::Loaded, "bad", false, kFailed},
      {"material", AssetKind::Material, AssetStatus::Loaded, "x", false, kMaterial},
      {"material fails", AssetKind::Material, AssetStatus::Loaded, "bad", false, kFailed},
      {"sound", AssetKind::Sound, AssetStatus::Loaded, "x", false, kSound},
      {"sound fails", AssetKind::Sound, AssetStatus::Loaded, "bad", false, kFailed},
      {"sound with raw flag", AssetKind::Sound, AssetStatus::Loaded, "x", true, kRaw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameAssetManager manager;
    list_assets(manager, {Asset(entry_named(c.entry_name), c.status, info_of(c.kind))});
    StandIns stand_ins;
    ::testing::internal::CaptureStderr();
    const AssetPreview preview = preview_of(manager, RowIndex{0}, c.raw, stand_ins);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // The result's variant index is compared with the constants above.
    EXPECT_EQ(preview.index(), c.expected);
    // A failed preview leaves one line with the asset and the cause; nothing else is logged.
    EXPECT_EQ(logged, c.expected == kFailed ? "preview failed: bad: " + describe(StandIns::failure()) + "\n" : "");
    // When the raw bytes are shown, they are the four bytes read_entry returned.
    if (const auto* raw = std::get_if<ravlin::app::PreviewRaw>(&preview)) {
      EXPECT_TRUE(std::ranges::equal(raw->bytes.view, std::vector<std::uint8_t>{1, 2, 3, 4}));
      EXPECT_EQ(raw->text, nullptr);  // U+0001 fails the text test, run in the job
    }
  }
}

TEST(AssetPreview, StaleRowsGiveNone) {
  GameAssetManager manager;
  list_assets(manager, {Asset(entry_named("a"), AssetStatus::Loaded, RawFileInfo{}),
                        Asset(entry_named("b"), AssetStatus::Loaded, RawFileInfo{})});
  StandIns stand_ins;
  // Only two rows are listed, so row 2 is beyond the list.
  EXPECT_EQ(preview_of(manager, RowIndex{2}, false, stand_ins).index(), kNone);
  // A search shows only position 1; row 0 is that asset, row 1 is beyond the list.
  *manager.search_result()->write() = std::vector<std::size_t>{1};
  // Row 0 now maps to listed position 1, which is key 2 and so "b".
  EXPECT_EQ(std::get<ravlin::app::PreviewRaw>(preview_of(manager, RowIndex{0}, false, stand_ins)).name, "b");
  EXPECT_EQ(preview_of(manager, RowIndex{1}, false, stand_ins).index(), kNone);
  // A listed key missing from the map.
  manager.asset_map()->write()->erase(2);
  // Row 0 still maps to key 2, which is now absent from the map, so the result is None and not
  // Failed.
  EXPECT_EQ(preview_of(manager, RowIndex{0}, false, stand_ins).index(), kNone);
}

TEST(AssetPreview, EntriesOverOneGibAreNotRead) {
  GameAssetManager manager;
  list_assets(manager, {Asset(entry_named("a", std::uint64_t{1} << 30), AssetStatus::Loaded, RawFileInfo{}),
                        Asset(entry_named("b", (std::uint64_t{1} << 30) + 1), AssetStatus::Loaded, RawFileInfo{}),
                        Asset(entry_named("c", ~std::uint64_t{0}), AssetStatus::Loaded, SkeletonInfo{})});
  StandIns stand_ins;
  // An entry of exactly 1 << 30 bytes is read. One byte more gives None without a read, and the
  // maximum size gives None even with the raw flag.
  EXPECT_EQ(preview_of(manager, RowIndex{0}, false, stand_ins).index(), kRaw);
  EXPECT_EQ(preview_of(manager, RowIndex{1}, false, stand_ins).index(), kNone);
  EXPECT_EQ(preview_of(manager, RowIndex{2}, true, stand_ins).index(), kNone);
  // Only the first entry was read, so the size check comes before read_entry is called.
  EXPECT_EQ(stand_ins.reads.load(), 1);
}

TEST(AssetPreview, ModelMaterialLimitAndScale) {
  struct Case {
    std::size_t materials;
    bool in_container;
    std::size_t images;
    float x;
  };
  // 39.3701 is the float 0x421D7AFB; 1 x that factor is the factor itself.
  const Case cases[] = {{50, true, 50, 39.3701f}, {51, false, 0, 1.0f}, {3, false, 3, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.materials);
    ResourceEntry entry = entry_named("m");
    entry.in_container = c.in_container;
    GameAssetManager manager;
    list_assets(manager, {Asset(entry, AssetStatus::Loaded, ModelInfo{})});
    StandIns stand_ins;
    stand_ins.model_materials = c.materials;
    const auto model = std::get<ravlin::app::PreviewModel>(preview_of(manager, RowIndex{0}, false, stand_ins));
    ASSERT_EQ(model.material_images.size(), c.images);
    // Slot 0 has an image and slot 1 does not, following the even/odd texture pattern.
    if (c.images > 1) {
      EXPECT_TRUE(model.material_images[0].has_value());  // even materials carry a texture
      EXPECT_FALSE(model.material_images[1].has_value());
    }
    EXPECT_EQ(model.model.meshes[0].vertices.position(0).x, c.x);
    // All textures are loaded in one call, and there is no call when no images are loaded.
    EXPECT_EQ(stand_ins.texture_loads.load(), c.images == 0 ? 0 : 1);
  }
}

TEST(AssetPreview, MaterialWhoseTexturesAllFailIsEmpty) {
  GameAssetManager manager;
  list_assets(manager, {Asset(entry_named("mat"), AssetStatus::Loaded, MaterialInfo{})});
  StandIns stand_ins;
  // The preview is still a material even though none of its textures loaded.
  const auto material = std::get<ravlin::app::PreviewMaterial>(preview_of(manager, RowIndex{0}, false, stand_ins));
  EXPECT_TRUE(material.textures.empty());
  // The single remaining texture "a" is passed to one material_textures call, which yields
  // nothing.
  EXPECT_EQ(stand_ins.texture_loads.load(), 1);
}

TEST(AssetPreview, SupersededJobSkipsItsTextures) {
  GameAssetManager manager;
  list_assets(manager, {Asset(entry_named("m"), AssetStatus::Loaded, ModelInfo{}),
                        Asset(entry_named("mat"), AssetStatus::Loaded, MaterialInfo{})});
  StandIns stand_ins;
  // A job that reports itself superseded gives None for a model and for a material.
  EXPECT_EQ(preview_of(manager, RowIndex{0}, false, stand_ins, [] { return true; }).index(), kNone);
  EXPECT_EQ(preview_of(manager, RowIndex{1}, false, stand_ins, [] { return true; }).index(), kNone);
  // The superseded check runs before textures are loaded, so neither texture loader is ever
  // called.
  EXPECT_EQ(stand_ins.texture_loads.load(), 0);
}

TEST(AssetPreview, Names) {
  // The name is the last part of the path after "/" or "\". Trailing "/" and "." are skipped, and
  // ".." or a bare "/" gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"models/chars/hero", "hero"}, {"a\\b\\c.tga", "c.tga"}, {"dir/file/", "file"}, {"dir/file/.", "file"},
      {"single", "single"},          {"", ""},                 {"dir/..", ""},        {"/", ""},
  };
  for (const auto& [display, name] : cases) EXPECT_EQ(preview_name(display), name) << display;
}

TEST(AssetPreview, LoadPreviewSendsOneMessageWithItsCounter) {
  GameAssetManager manager;
  list_assets(manager, {Asset(entry_named("m"), AssetStatus::Loaded, ModelInfo{}),
                        Asset(entry_named("r"), AssetStatus::Placeholder, RawFileInfo{})});
  StandIns stand_ins;
  const PreviewDecoders decoders = stand_ins.decoders();
  auto [sender, receiver] = ravlin::threads::make_channel<ravlin::app::Message>();
  // Checks that exactly one message is waiting, with the given variant and counter, and that
  // nothing follows it.
  const auto loaded = [&receiver = receiver](std::size_t index, std::uint64_t counter) {
    auto message = receiver.try_recv();
    ASSERT_TRUE(message);
    const auto& value = std::get<ravlin::app::Message::PreviewLoaded>(message->value);
    EXPECT_EQ(value.result.index(), index);
    EXPECT_EQ(value.counter, counter);
    EXPECT_FALSE(receiver.try_recv());
  };
  // Builds the superseded check for a given counter from the manager's latest noted request.
  const auto superseded = [&manager](std::uint64_t counter) {
    return [&manager, counter] { return manager.preview_superseded(counter); };
  };
  load_preview(manager, {}, sender, RowIndex{0}, false, 0, superseded(0), decoders);
  loaded(kModel, 0);
  // The placeholder gives None even with the raw flag, and a message is still sent for it.
  load_preview(manager, {}, sender, RowIndex{1}, true, 0, superseded(0), decoders);
  loaded(kNone, 0);
  // A row past the list still gets its one message, carrying None.
  load_preview(manager, {}, sender, RowIndex{9}, false, 0, superseded(0), decoders);
  loaded(kNone, 0);
  // A newer request (counter 3) supersedes the job asked with 2: it still
  // answers once, without loading textures.
  manager.note_preview_request(3);
  load_preview(manager, {}, sender, RowIndex{0}, false, 2, superseded(2), decoders);
  loaded(kNone, 2);
  // The single texture load comes from the first model preview only.
  EXPECT_EQ(stand_ins.texture_loads.load(), 1);
}

// Rows "row 0000000\n", "row 0000001\n" ... filling `size` bytes (the last
// one cut short where the size ends).
std::vector<std::uint8_t> text_rows(std::size_t size) {
  std::vector<std::uint8_t> text;
  // Room is reserved for one extra row, because the loop can pass size by up to 12 bytes before
  // resize trims it.
  text.reserve(size + 12);
  char row[16];
  for (unsigned k = 0; text.size() < size; ++k) {
    // snprintf writes the 12 characters and a terminating NUL into the 16-byte buffer. Only the 12
    // characters are inserted, so the rows contain no NUL.
    std::snprintf(row, sizeof row, "row %07u\n", k);
    text.insert(text.end(), row, row + 12);
  }
  // Cuts the text back to exactly size bytes, which leaves the last row short.
  text.resize(size);
  return text;
}

// An entry of more than half the budget previews under it, alone, stored,
// deflated or Oodle-coded: the preview holds the entry's bytes once, as
// read or decoded (no copy of them, and a text is the bytes themselves), and
// keeps exactly them charged while its result is kept.
TEST(AssetPreview, RawEntryOverHalfTheBudgetPreviewsHoldingItOnce) {
  // The budget is 2 MiB, so the 1.25 MiB entry takes more than half of it.
  constexpr std::uint64_t kBudget = std::uint64_t{2} << 20;
  constexpr std::size_t kSize = std::size_t{5} << 18;  // 1.25 MiB
  const std::vector<std::uint8_t> text = text_rows(kSize);
  std::vector<std::uint8_t> binary = text;
  // A zero byte in the middle keeps this copy from being accepted as text, so its preview has no
  // text view.
  binary[kSize / 2] = 0x00;
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& raw;
    std::vector<std::uint8_t> stored;
    ResourceCompression compression;
  };
  const Case cases[] = {
      {"stored text", text, text, ResourceCompression::Stored},
      {"deflated binary", binary, testkit::catalog::deflate_raw(binary), ResourceCompression::Deflate},
      {"Kraken text", text, testkit::oodle::kraken_stream(text), ResourceCompression::Oodle},
  };
  testkit::TempDir dir("kestrune-preview");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::catalog::DataFileBuilder data;
    ResourceEntry entry = entry_named("data/file.bin", c.raw.size());
    entry.container = std::make_shared<const std::filesystem::path>(dir / "chunk0.index");
    entry.offset = data.add(c.stored, 3);
    entry.stored_size = c.stored.size();
    entry.compression = c.compression;
    data.write(dir / "chunk0.resources");
    GameAssetManager manager;
    list_assets(manager, {Asset(entry, AssetStatus::Loaded, RawFileInfo{})});
    // The budget is shared so the test can read used and peak after load_preview has charged it.
    const auto budget = std::make_shared<DecodeBudget>(kBudget);
    auto [sender, receiver] = ravlin::threads::make_channel<ravlin::app::Message>();
    load_preview(manager, {}, sender, RowIndex{0}, false, 0, [] { return false; }, default_preview_decoders(),
                 budget);
    auto message = receiver.try_recv();
    ASSERT_TRUE(message);
    const auto& loaded = std::get<ravlin::app::Message::PreviewLoaded>(message->value);
    const auto* raw = std::get_if<ravlin::app::PreviewRaw>(&loaded.result);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(std::ranges::equal(raw->bytes.view, c.raw));
    // The address of the raw vector tells which case is running: only the text cases share the
    // text vector.
    if (&c.raw == &text) {
      ASSERT_NE(raw->text, nullptr);
      // The text view starts at the bytes' own address, so the text is the preview's bytes and not
      // a copy.
      EXPECT_EQ(raw->text->text.data(), reinterpret_cast<const char*>(raw->bytes.view.data()));
      EXPECT_EQ(raw->text->text.size(), kSize);
      // 1310720 / 12 is 109226 full rows, plus the one cut short, giving 109227 lines.
      EXPECT_EQ(raw->text->lines.line_count(), kSize / 12 + 1);  // the last row cut short
    } else {
      EXPECT_EQ(raw->text, nullptr);
    }
    // While the message is kept, exactly the decoded size is charged to the budget.
    EXPECT_EQ(budget->used(), kSize);
    // Decoding held the stored bytes beside the decoded ones, never more.
    EXPECT_LE(budget->peak(), kSize + (c.compression == ResourceCompression::Stored ? 0 : c.stored.size()));
    // Dropping the message releases the preview and its bytes, which should bring the budget's
    // used amount back to zero.
    message.reset();
    EXPECT_EQ(budget->used(), 0u);
  }
}

}  // namespace
}  // namespace kestrune
