/*
 * Tests the loading of material textures from a mounted virtual-texture page file and from
 * catalogue images, and the parsing of the comma-separated layer references that point into the
 * page file. The fixture writes a 2 x 2 tile page file whose every layer holds a single byte
 * naming its layer and tile, mounts it into the manager's page map and registers four catalogue
 * assets. Each test then loads through the fixture's load helper, which holds a read view of the
 * asset map during the call. Results are checked by reading that one byte back and by the painter
 * calls the test painters record.
 */
#include "kestrune/material_textures.hpp"

#include <gtest/gtest.h>

#include "kestrune/asset_names.hpp"
#include "kestrune/wolf.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/texdb/texdb_writer.hpp"
#include "testkit/vmtr/page_file.hpp"
#include "testkit/vmtr/painting_decoders.hpp"
#include "vmtr_painters.hpp"

namespace kestrune {
namespace {

using ravlin::model::MaterialTexture;
using ravlin::model::MaterialTextureUsage;
using ravlin::texture::Image;
using testkit::vmtr::Page;

using testing::kPainters;

// Distinct keys so that a reference's trailing key, or an image entry's key, picks exactly one
// catalogue asset.
constexpr std::uint64_t kIndexMaterial = 11;
constexpr std::uint64_t kResourcesMaterial = 12;
constexpr std::uint64_t kImage = 13;
constexpr std::uint64_t kDctImage = 14;

// Payload id of layer k of tile (x, y): 40k + 4y + x + 1.
std::uint8_t id(std::uint32_t layer, std::uint32_t x, std::uint32_t y) {
  // For example layer 1 of tile (1, 0) gives 40 + 0 + 1 + 1 = 42; with two tiles per side and four
  // layers the largest id is 126, so the cast to a byte never wraps.
  return static_cast<std::uint8_t>(40 * layer + 4 * y + x + 1);
}

// A catalogue with a 2 x 2 virtual texture "t_vmtr" (tile (1, 1) has no
// specular layer), one material of each container style, an index-style
// 2 x 2 RGBA image and a DCT image.
class MaterialTextures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "virtualtextures");
    // The callback gives every tile four one-byte layers, so a loaded picture's first byte tells
    // which layer and tile it came from.
    testkit::vmtr::quadtree_page_file(2, 2, 4096, [](std::uint32_t x, std::uint32_t y) -> std::optional<Page> {
      std::array<std::vector<std::uint8_t>, 4> layers;
      for (std::uint32_t k = 0; k < 4; ++k) layers[k] = {id(k, x, y)};
      // Leaving layer 2 empty on tile (1, 1) gives the material-form test a reference whose layer
      // is missing.
      if (x == 1 && y == 1) layers[2].clear();
      return testkit::vmtr::tile_page(layers);
    }).write(dir_ / "virtualtextures" / "t_vmtr.pages");
    // ASSERT stops SetUp here, so no test runs against an unmounted page file.
    ASSERT_TRUE(mount_vmtr_cache(dir_.path(), manager_.page_map()));

    // Sixteen bytes is 2 x 2 pixels of four channels; the material-form test compares against the
    // same call.
    const auto pixels = testkit::texdb::counting_bytes(16, 100);
    const auto image = testkit::texdb::index_image(3, 2, 2, pixels);
    testkit::catalog::write_file(dir_ / "c.resources", image);
    const auto container = std::make_shared<const std::filesystem::path>(dir_ / "c.index");
    ResourceEntry image_entry;
    image_entry.container = container;
    image_entry.stored_size = image_entry.uncompressed_size = image.size();
    image_entry.compression = ResourceCompression{1};
    ResourceEntry material_entry;
    material_entry.container = container;
    // Same container as the index-style material, differing only in in_container; the tests expect
    // it not to load as a layer source.
    ResourceEntry resources_material = material_entry;
    resources_material.in_container = true;

    auto assets = manager_.asset_map()->write();
    assets->emplace(kIndexMaterial, Asset(material_entry, AssetStatus::Loaded, MaterialInfo{}));
    assets->emplace(kResourcesMaterial, Asset(resources_material, AssetStatus::Loaded, MaterialInfo{}));
    // kImage and kDctImage share one entry and differ only in their info type, so which of them
    // loads depends on that type alone.
    assets->emplace(kImage, Asset(image_entry, AssetStatus::Loaded, ImageInfo{2, 2}));
    assets->emplace(kDctImage, Asset(image_entry, AssetStatus::Loaded, DctImageInfo{2, 2}));
  }

  static MaterialTexture layer(MaterialTextureUsage usage, std::string reference) {
    return MaterialTexture{"wall_vmtr_c", std::move(reference), 0, usage};
  }
  static MaterialTexture image(std::uint64_t key, MaterialTextureUsage usage = MaterialTextureUsage::Diffuse) {
    return MaterialTexture{"textures/wall", "", key, usage};
  }
  // The rectangle x = 0.5, y = 0, width = height = 0.5: tile (1, 0) of the 2 x 2 texture.
  static std::string top_right(std::uint64_t material = kIndexMaterial) {
    // With the default key this yields "0.5,0,0.5,0.5,t_vmtr,11".
    return "0.5,0,0.5,0.5,t_vmtr," + std::to_string(material);
  }

  std::vector<std::pair<MaterialTextureUsage, Image>> load(std::vector<MaterialTexture> textures) {
    const auto assets = manager_.asset_map()->read();
    return load_material_textures(*assets, context_, std::move(textures), kPainters);
  }

  testkit::TempDir dir_;
  GameAssetManager manager_;
  AssetContext context_ = asset_context(manager_, nullptr);
};

// Fields are x, y, width, height, page file and key; an empty page name and a leading '+' are
// accepted, and text after the sixth field is ignored.
TEST_F(MaterialTextures, ReferencesReadXYWidthHeightPageAndKey) {
  const auto parsed = parse_vmtr_layer_reference("0.25,0.5,1,0.125,,+42,extra");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->rect, (VmtrRect{0.25f, 0.5f, 1.0f, 0.125f}));
  EXPECT_EQ(parsed->page_file, "");
  EXPECT_EQ(parsed->material_key, 42u);
  // Rejected in turn: no key, empty key, a space before a number, a negative key, a non-numeric
  // height, a key one past the 64-bit maximum, empty input and a sign followed by another sign.
  for (const char* bad : {"0,0,0.5,0.5,t_vmtr", "0,0,0.5,0.5,t_vmtr,", "0,0, 0.5,0.5,t,1", "0,0,0.5,0.5,t,-1",
                          "0,0,0.5,x,t,1", "0,0,0.5,0.5,t,18446744073709551616", "", "+-1,0,1,1,t,1"}) {
    EXPECT_FALSE(parse_vmtr_layer_reference(bad)) << bad;
  }
}

TEST_F(MaterialTextures, UsageChoosesTheLayer) {
  struct Case {
    MaterialTextureUsage usage;
    std::uint32_t layer;
    testkit::vmtr::Painter painter;
    std::uint32_t side;
  };
  using P = testkit::vmtr::Painter;
  // Specular, Emissive and Diffuse all map to layer 2 with the same painter; only Roughness reads
  // layer 3 and paints with side 32.
  const Case cases[] = {
      {MaterialTextureUsage::Albedo, 0, P::YCoCg, 128},   {MaterialTextureUsage::Normal, 1, P::Rgba, 128},
      {MaterialTextureUsage::Specular, 2, P::Gray, 128},  {MaterialTextureUsage::Emissive, 2, P::Gray, 128},
      {MaterialTextureUsage::Diffuse, 2, P::Gray, 128},   {MaterialTextureUsage::Roughness, 3, P::Gray, 32},
  };
  // Drains calls recorded earlier so the first case's count covers only its own load.
  testkit::vmtr::take_paint_calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.usage));
    const auto loaded = load({layer(c.usage, top_right())});
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].first, c.usage);
    const Image& picture = loaded[0].second;
    EXPECT_EQ(picture.width, 120u);
    EXPECT_EQ(picture.height, 120u);
    EXPECT_EQ(picture.frames.at(0)[0], id(c.layer, 1, 0));
    const auto calls = testkit::vmtr::take_paint_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].painter, c.painter);
    EXPECT_EQ(calls[0].side, c.side);
  }
}

// Of the ten entries only the two marked "loads" succeed; failures are dropped and the survivors
// keep their input order.
TEST_F(MaterialTextures, MaterialFormKeepsTheLoadedInOrder) {
  const auto loaded = load({
      layer(MaterialTextureUsage::Normal, top_right() + ",seventh"),               // loads
      layer(MaterialTextureUsage::Normal, "0.5,0,0.5,0.5,t_vmtr"),                 // five fields
      layer(MaterialTextureUsage::Albedo, top_right(kResourcesMaterial)),          // resources-style material
      layer(MaterialTextureUsage::Albedo, top_right(kImage)),                      // not a material
      layer(MaterialTextureUsage::Albedo, top_right(99)),                          // not in the catalogue
      layer(MaterialTextureUsage::Albedo, "0,0,0.5,0.5,rock," + std::to_string(kIndexMaterial)),  // no page file
      layer(MaterialTextureUsage::Specular, "0.5,0.5,0.5,0.5,t_vmtr," + std::to_string(kIndexMaterial)),  // no layer
      image(kDctImage),
      image(kIndexMaterial),
      image(kImage, MaterialTextureUsage::Gloss),                                  // loads
  });
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].first, MaterialTextureUsage::Normal);
  EXPECT_EQ(loaded[0].second.frames.at(0)[0], id(1, 1, 0));
  EXPECT_EQ(loaded[1].first, MaterialTextureUsage::Gloss);
  EXPECT_EQ(loaded[1].second.width, 2u);
  // The image form returns the stored 2 x 2 pixels unchanged.
  EXPECT_EQ(loaded[1].second.frames.at(0), testkit::texdb::counting_bytes(16, 100));
}

// With optional inputs the result has one slot per entry; absent entries and failed loads both
// come back empty.
TEST_F(MaterialTextures, ModelFormGivesOneResultPerEntry) {
  const std::vector<std::optional<MaterialTexture>> textures = {
      image(kImage), std::nullopt, layer(MaterialTextureUsage::Albedo, top_right(kResourcesMaterial)),
      layer(MaterialTextureUsage::Albedo, top_right()), std::nullopt};
  const auto assets = manager_.asset_map()->read();
  const auto images = load_material_textures(*assets, context_, textures, kPainters);
  ASSERT_EQ(images.size(), 5u);
  EXPECT_TRUE(images[0] && images[0]->width == 2);
  EXPECT_FALSE(images[1] || images[2] || images[4]);
  ASSERT_TRUE(images[3]);
  EXPECT_EQ(images[3]->frames.at(0)[0], id(0, 1, 0));
}

}  // namespace
}  // namespace kestrune
