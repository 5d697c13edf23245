/*
 * Tests material declarations and material loading. The table and reference tests call the
 * declaration parser, path normaliser and layer-reference builder directly. The MaterialLoading
 * fixture builds a temporary directory with two page files mounted into the manager's page map,
 * plus a plain and a DCT image asset. Its declaration helper writes declaration data files, and
 * recording_writer captures what load_material asks to export. Each loading test runs load once
 * without a writer and once with one, then compares the resulting textures, exported assets and
 * written layers.
 */
#include "kestrune/material_asset.hpp"

#include <gtest/gtest.h>

#include "kestrune/asset_names.hpp"
#include "kestrune/material_textures.hpp"
#include "kestrune/wolf.hpp"
#include "platform/file.hpp"
#include "ravlin/utils/settings.hpp"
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
using U = MaterialTextureUsage;

using testing::kPainters;

TEST(MaterialDeclaration, LinesGiveEntries) {
  // Fields after the style flag default to an empty declaration, so each case spells out only the
  // results it changes.
  struct Case {
    const char* text;
    bool index_style;
    std::vector<std::pair<std::string, U>> textures;
    bool virtual_mapping = false;
    VmtrRect rect{};
    float land = 0.0f;
    std::string page_file{};
  };
  // The table pins parsing rules. Prefix order matters: "linear nearest" is dropped but "nearest
  // linear" keeps "linear". powermap means Roughness for index style and Gloss otherwise.
  // landdimensions and usevirtualmapping are ignored outside index style. A later
  // "usevirtualmapping yes" leaves an earlier 1 in force. A three-number virtualmapping does not
  // overwrite an earlier rect. Of {x, 0.5, 1, 2, 9}, only the first four values count and x
  // becomes 0.
  const Case cases[] = {
      {"diffusemap \"Textures/Rock_D.tga\"", true, {{"textures/rock_d.tga", U::Albedo}}},
      {"  DiffuseMap\tx \r\n\n\r\nloosespec y", true, {{"x", U::Albedo}, {"y", U::Specular}}},
      {"bumpmap linear nearest textures/a", true, {{"textures/a", U::Normal}}},
      {"bumpmap nearest linear textures/a", true, {{"linear textures/a", U::Normal}}},
      {"decalbumpmap r8textures/a", true, {{"textures/a", U::Normal}}},
      {"powermap x", true, {{"x", U::Roughness}}},
      {"powermap x", false, {{"x", U::Gloss}}},
      {"loosesmoothness x\nsparediffusemap2 y\nunknownkey z", true, {{"x", U::Gloss}, {"y", U::Unknown}}},
      {"diffusemap", true, {{"", U::Albedo}}},
      {"landdimensions 64", false, {}},
      {"landdimensions 64", true, {}, false, {}, 64.0f},
      {"landdimensions many", true, {}, false, {}, 0.0f},
      {"landpagefile \"ground\"", true, {}, true, {}, 0.0f, "ground"},
      {"landpagefile x\nusevirtualmapping 0", true, {}, false, {}, 0.0f, "x"},
      {"usevirtualmapping 1\nusevirtualmapping yes", true, {}, true},
      {"usevirtualmapping 1", false, {}, false},
      {"virtualmapping { 0.25, 0.5, 0.125, 0.125 }", true, {}, false, {0.25f, 0.5f, 0.125f, 0.125f}},
      {"virtualmapping {0.25, 0.5, 0.125, 0.125}\nvirtualmapping { 1, 2, 3 }", true, {}, false,
       {0.25f, 0.5f, 0.125f, 0.125f}},
      {"virtualmapping {x, 0.5, 1, 2, 9}", true, {}, false, {0.0f, 0.5f, 1.0f, 2.0f}},
  };
  // SCOPED_TRACE labels each failure with the case text, since all cases share one test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const MaterialDeclaration declaration = parse_material_declaration(c.text, c.index_style);
    EXPECT_EQ(declaration.textures, c.textures);
    EXPECT_EQ(declaration.virtual_mapping, c.virtual_mapping);
    EXPECT_EQ(declaration.virtual_rect, c.rect);
    EXPECT_EQ(declaration.land_dimension, c.land);
    EXPECT_EQ(declaration.page_file, c.page_file);
  }
}

TEST(MaterialDeclaration, NormalizedPathsAndLayerReferences) {
  // Quotes and spaces are trimmed, the text is lower-cased, and leading option words such as r8
  // and linear are removed.
  EXPECT_EQ(normalize_texture_path(" \"R8 Linear  Textures/A.TGA\" "), "textures/a.tga");
  // Only the leading dropmip3 goes here, while all three leading words go in the next case.
  EXPECT_EQ(normalize_texture_path("dropmip3 dropmip1 bc7 x"), "dropmip1 bc7 x");
  EXPECT_EQ(normalize_texture_path("clampt loose_streamed dropmip2 x"), "x");
  // The reference joins the rect's four numbers in shortest form, the page-file name (empty here)
  // and the key, separated by commas; 1.0 prints as "1".
  EXPECT_EQ(vmtr_layer_reference({0.0f, 0.0f, 0.5f, 0.5f}, "", 42), "0,0,0.5,0.5,,42");
  EXPECT_EQ(vmtr_layer_reference({1.0f, 0.1f, 0.25f, 3.0f}, "t_vmtr", 7), "1,0.1,0.25,3,t_vmtr,7");
}

// What a recording writer saw.
struct WrittenLayer {
  std::string file_name;
  bool append = false;
  std::uint8_t encoding = 0;
  std::uint32_t width = 0;
  // Holds the first four bytes of frame 0 of the written image, which is enough to tell one
  // layer's colour from another's.
  std::array<std::uint8_t, 4> first_pixel{};
};

class MaterialLoading : public ::testing::Test {
 protected:
  // Every test gets its own directory with two page files, a plain image asset and a DCT image
  // asset.
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "virtualtextures");
    // "_vmtr": 2 x 2 leaf tiles; tile (0, 0) has no specular layer.
    testkit::vmtr::quadtree_page_file(2, 2, 4096, [](std::uint32_t x, std::uint32_t y) -> std::optional<Page> {
      std::array<std::vector<std::uint8_t>, 4> layers;
      // Each layer of tile (x, y) is one byte, 10*k + x + 2*y + 1, with layers in colour, normal,
      // specular, roughness order. For tile (0, 0) this gives 1, 11, 21 and 31, which the preview
      // test reads back.
      for (std::uint8_t k = 0; k < 4; ++k) layers[k] = {static_cast<std::uint8_t>(10 * k + x + 2 * y + 1)};
      if (x == 0 && y == 0) layers[2].clear();
      return testkit::vmtr::tile_page(layers);
    }).write(dir_ / "virtualtextures" / "_vmtr.pages");
    // "ground": without "_vmtr" in its name the level above the leaves holds
    // the tiles: the root, whose normal layer is absent.
    auto ground = testkit::vmtr::quadtree_page_file(
        2, 2, 4096, [](std::uint32_t, std::uint32_t) { return testkit::vmtr::tile_page({{{1}, {2}, {3}, {4}}}); });
    // Replacing the root's layers gives the land test recognisable values: colour 5, no normal,
    // specular 6, roughness 7.
    ground.page(ground.root).layers = {{{5}, {}, {6}, {7}}};
    ground.write(dir_ / "virtualtextures" / "ground.pages");
    // Mounting makes both page files reachable through the manager's page map, which material
    // loading reads layers from.
    ASSERT_TRUE(mount_vmtr_cache(dir_.path(), manager_.page_map()));

    const auto image = testkit::texdb::index_image(3, 2, 2, testkit::texdb::counting_bytes(16, 100));
    testkit::catalog::write_file(dir_ / "images.resources", image);
    ResourceEntry image_entry;
    // The "$mip0" suffix is not part of the key; tests expect textures keyed by
    // "image/textures/rock.tga".
    image_entry.name = "textures/rock.tga$mip0";
    image_entry.container = std::make_shared<const std::filesystem::path>(dir_ / "images.index");
    image_entry.stored_size = image_entry.uncompressed_size = image.size();
    auto assets = manager_.asset_map()->write();
    assets->emplace(key_hash("image/textures/rock.tga"), Asset(image_entry, AssetStatus::Loaded, ImageInfo{2, 2}));
    // The copy shares the rock image's container and sizes. OrdinaryTexturesAndFolders still
    // expects no texture for this DCT asset.
    ResourceEntry dct_entry = image_entry;
    dct_entry.name = "textures/picture";
    assets->emplace(key_hash("image/textures/picture"), Asset(dct_entry, AssetStatus::Loaded, DctImageInfo{2, 2}));
  }

  // A declaration entry whose data file holds `text`; index-style unless `resources_style`.
  ResourceEntry declaration(std::string name, std::string_view text, bool resources_style = false) {
    ResourceEntry entry;
    entry.name = std::move(name);
    // files_ numbers each data file, so repeated calls never overwrite an earlier declaration's
    // data.
    const std::string file = "decl" + std::to_string(++files_);
    entry.container = std::make_shared<const std::filesystem::path>(dir_ / (file + ".index"));
    entry.in_container = resources_style;
    entry.stored_size = entry.uncompressed_size = text.size();
    // Data goes where resource_data_path says the entry's bytes live, so loading reads back
    // exactly `text`.
    testkit::catalog::write_file(resource_data_path(entry), testkit::catalog::bytes_of(text));
    // Index-style declarations are also catalogued under material_asset_key. That key is the last
    // field of rect layer references.
    if (!resources_style) {
      manager_.asset_map()->write()->emplace(material_asset_key(entry.name),
                                             Asset(entry, AssetStatus::Loaded, MaterialInfo{}));
    }
    return entry;
  }

  // The writer only records requests. It creates real material folders so tests can check when a
  // folder appears, and it fails image-asset exports while fail_assets_ is set.
  MaterialImageWriter recording_writer() {
    MaterialImageWriter writer;
    writer.material_folder = [this](const ResourceEntry& material, const std::optional<std::filesystem::path>& given)
        -> AssetResult<std::filesystem::path> {
      const std::filesystem::path folder = given ? *given : dir_ / "materials" / material_display_name(material.name);
      std::filesystem::create_directories(folder);
      return folder;
    };
    writer.export_image_asset = [this](const Asset& image, const std::filesystem::path& folder) -> AssetResult<void> {
      exported_assets_.push_back(image.entry.name + " -> " + folder.filename().string());
      if (fail_assets_) return ravlin::Err{AssetError::unsupported()};
      return {};
    };
    writer.export_image_file = [this](const ResourceEntry&, Image image,
                                      const MaterialLayerExport& request) -> AssetResult<void> {
      EXPECT_TRUE(request.allow_normal_map_conversion);
      WrittenLayer written{request.file_name, request.append_extension, request.normal_map_encoding, image.width, {}};
      // Written images must have a first frame of at least four bytes; at() throws if there is no
      // frame.
      std::copy_n(image.frames.at(0).begin(), 4, written.first_pixel.begin());
      layers_.push_back(written);
      return {};
    };
    return writer;
  }

  // Passing no writer is what stops any export; a read handle on the asset map is kept for the
  // whole load.
  AssetResult<LoadedMaterial> load(const ResourceEntry& entry, bool exported) {
    const MaterialImageWriter writer = recording_writer();
    const auto assets = manager_.asset_map()->read();
    return load_material(entry, context_, *assets, std::nullopt, exported ? &writer : nullptr, kPainters);
  }

  testkit::TempDir dir_;
  GameAssetManager manager_;
  // manager_ is declared before context_, so it is built first and context_ can take it.
  AssetContext context_ = asset_context(manager_, nullptr);
  int files_ = 0;
  bool fail_assets_ = false;
  std::vector<std::string> exported_assets_;
  std::vector<WrittenLayer> layers_;
};

TEST_F(MaterialLoading, OrdinaryTexturesAndFolders) {
  const auto entry = declaration("generated/decls/material/Stone Wall.decl",
                                 "diffusemap textures/rock.tga\nbumpmap textures/missing\nloosespec textures/picture\n"
                                 "powermap textures/rock.tga");
  const auto loaded = load(entry, false);
  ASSERT_TRUE(loaded);
  // The material name replaces the space with an underscore, while source_name keeps it.
  EXPECT_EQ(loaded->material.name, "Stone_Wall");
  EXPECT_EQ(loaded->material.source_name, "Stone Wall");
  const std::uint64_t rock = key_hash("image/textures/rock.tga");  // an index-style name is cut at "$"
  // The missing bumpmap and the DCT picture give no texture. The rock is named by its stem and
  // keeps its catalogue key.
  const std::vector<MaterialTexture> expected = {{"rock", "", rock, U::Albedo}, {"rock", "", rock, U::Roughness}};
  EXPECT_EQ(std::vector<MaterialTexture>(loaded->material.textures().begin(), loaded->material.textures().end()),
            expected);
  EXPECT_TRUE(exported_assets_.empty());
  // Without a writer, no folder is created and no asset is exported.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "materials"));

  // Exported: the folder is made and both image exports run; failures are counted.
  fail_assets_ = true;
  const auto exported = load(entry, true);
  ASSERT_TRUE(exported);
  // Both rock textures try an export and both fail under fail_assets_, so failed_images is 2 and
  // loading still succeeds.
  EXPECT_EQ(exported->failed_images, 2u);
  // A written image keeps its folders below the material folder, and the
  // texture names it by that path.
  const std::vector<MaterialTexture> written = {{"textures/rock", "", rock, U::Albedo},
                                                {"textures/rock", "", rock, U::Roughness}};
  EXPECT_EQ(exported->material.name, loaded->material.name);
  EXPECT_EQ(std::vector<MaterialTexture>(exported->material.textures().begin(), exported->material.textures().end()),
            written);
  // The folder takes the display name with its space, "Stone Wall", not the material's
  // "Stone_Wall".
  EXPECT_EQ(exported_assets_, (std::vector<std::string>{"textures/rock.tga$mip0 -> Stone Wall",
                                                        "textures/rock.tga$mip0 -> Stone Wall"}));

  // An exported material without any catalogued texture still gets its folder.
  const auto empty = load(declaration("generated/decls/material/empty.decl", "diffusemap nothing/here"), true);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->material.textures().empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "materials" / "empty"));
  // A non-exported load with no catalogued texture still names the material and makes no folder.
  EXPECT_FALSE(load(declaration("generated/decls/material/none.decl", "diffusemap x"), false)->material.name.empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "materials" / "none"));
}

// The game's writer decodes and writes an image asset once per folder, however
// many textures (of one material or of a model's materials) name it.
TEST_F(MaterialLoading, TheWriterWritesEachImageOncePerFolder) {
  ravlin::utils::Settings settings;
  settings.output_directory = dir_ / "out";
  settings.image_file_type = ravlin::utils::ImageFileType::Png;
  const AssetContext context = asset_context(manager_, nullptr, settings);
  const MaterialImageWriter writer = material_image_writer(context);
  const auto assets = manager_.asset_map()->read();
  const Asset& rock = assets->at(key_hash("image/textures/rock.tga"));
  std::vector<std::uint64_t> opens;
  // Counting file opens around each call shows caching per folder. The first export into "a" opens
  // files, the two repeats open none, and "b" opens as many as the first.
  for (const char* folder : {"a", "a", "a", "b"}) {
    std::filesystem::create_directories(dir_ / "out" / folder);
    const std::uint64_t before = platform::File::opened_count();
    ASSERT_TRUE(writer.export_image_asset(rock, dir_ / "out" / folder)) << folder;
    opens.push_back(platform::File::opened_count() - before);
  }
  EXPECT_GT(opens[0], 0u);
  EXPECT_EQ(opens[1], 0u);
  EXPECT_EQ(opens[2], 0u);
  EXPECT_EQ(opens[3], opens[0]);
  // The written PNG keeps the image's "textures" folder below the target folder.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "b" / "textures" / "rock.png"));
}

TEST_F(MaterialLoading, InvalidUtf8IsAnError) {
  // 0xC3 followed by 0x28 is not valid UTF-8, because 0x28 is not a continuation byte.
  const auto loaded = load(declaration("generated/decls/material/bad.decl", "diffusemap a\n\xC3\x28\n"), true);
  ASSERT_FALSE(loaded);
  ASSERT_NE(loaded.error().io(), nullptr);
  EXPECT_EQ(describe(*loaded.error().io()), "stream did not contain valid UTF-8");
  // Decoding fails before the material folder is requested, so no folder is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "materials" / "bad"));
}

TEST_F(MaterialLoading, LandMaterialWritesHundredTilesOfEachLayer) {
  const auto entry =
      declaration("generated/decls/material/terrain/ground.decl", "landpagefile \"ground\"\nlanddimensions 2048");
  const auto loaded = load(entry, true);
  ASSERT_TRUE(loaded);
  // Land textures carry key 0 and no reference; their names come from the page file plus a
  // per-layer letter and the first tile number.
  const std::vector<MaterialTexture> expected = {{"ground_vmtr_c.1001", "", 0, U::Albedo},
                                                 {"ground_vmtr_s.1001", "", 0, U::Specular},
                                                 {"ground_vmtr_n.1001", "", 0, U::Normal},
                                                 {"ground_vmtr_r.1001", "", 0, U::Roughness}};
  EXPECT_EQ(std::vector<MaterialTexture>(loaded->material.textures().begin(), loaded->material.textures().end()),
            expected);
  // 100 tiles with four layers each make 400 writes. Tiles are numbered 1001 to 1100, and each
  // tile's layers are written in page order c, n, s, r.
  ASSERT_EQ(layers_.size(), 400u);
  EXPECT_EQ(layers_[0].file_name, "ground_vmtr_c.1001");
  EXPECT_EQ(layers_[1].file_name, "ground_vmtr_n.1001");
  EXPECT_EQ(layers_[2].file_name, "ground_vmtr_s.1001");
  EXPECT_EQ(layers_[3].file_name, "ground_vmtr_r.1001");
  EXPECT_EQ(layers_[399].file_name, "ground_vmtr_r.1100");
  for (std::size_t i = 0; i < layers_.size(); ++i) {
    EXPECT_TRUE(layers_[i].append);
    // Only the normal layer, every fourth write starting at index 1, asks for encoding 4, and
    // every land layer appends an extension.
    EXPECT_EQ(layers_[i].encoding, i % 4 == 1 ? 4 : 0);
  }
  // The absent normal layer is a solid (128, 128, 255) picture; the others
  // are 12-texel tiles (a tenth of the 120-texel texture) painted by layer.
  EXPECT_EQ(layers_[1].first_pixel, (std::array<std::uint8_t, 4>{128, 128, 255, 255}));
  EXPECT_EQ(layers_[0].width, 12u);
  EXPECT_EQ(layers_[0].first_pixel[0], 5);
  EXPECT_EQ(layers_[2].first_pixel[0], 6);

  // Without the export flag nothing is written; a missing page file writes nothing either.
  layers_.clear();
  EXPECT_TRUE(load(entry, false));
  // The "gone" page file is not mounted, yet loading succeeds and writes no layer.
  EXPECT_TRUE(load(declaration("generated/decls/material/x.decl", "landpagefile gone\nlanddimensions 1"), true));
  EXPECT_TRUE(layers_.empty());
}

TEST_F(MaterialLoading, RectangleLayersHaveReferencesThePreviewReads) {
  const auto entry = declaration("generated/decls/material/wall.decl",
                                 "diffusemap textures/missing\nusevirtualmapping 1\n"
                                 "virtualmapping {0, 0, 0.5, 0.5}\ndiffusemap textures/rock.tga");
  const auto loaded = load(entry, true);
  ASSERT_TRUE(loaded);
  // A rect layer's reference carries the rect, an empty page-file name and the declaration's
  // catalogue key.
  const std::string reference = "0,0,0.5,0.5,," + std::to_string(material_asset_key(entry.name));
  const std::uint64_t rock = key_hash("image/textures/rock.tga");  // an index-style name is cut at "$"
  // No specular layer under the rectangle: no wall_vmtr_s image and no
  // Specular texture. The written image asset keeps its folders.
  const std::vector<MaterialTexture> expected = {{"wall_vmtr_c", reference, 0, U::Albedo},
                                                 {"textures/rock", "", rock, U::Albedo},
                                                 {"wall_vmtr_n", reference, 0, U::Normal},
                                                 {"wall_vmtr_r", reference, 0, U::Roughness}};
  const std::vector<MaterialTexture> textures(loaded->material.textures().begin(), loaded->material.textures().end());
  EXPECT_EQ(textures, expected);
  ASSERT_EQ(layers_.size(), 3u);
  EXPECT_EQ(layers_[0].file_name, "wall_vmtr_c");
  EXPECT_EQ(layers_[1].file_name, "wall_vmtr_n");
  EXPECT_EQ(layers_[2].file_name, "wall_vmtr_r");
  // As with land layers, the normal layer asks for encoding 4, but rect layers are written without
  // an appended extension.
  EXPECT_EQ(layers_[1].encoding, 4);
  EXPECT_FALSE(layers_[0].append);
  EXPECT_EQ(layers_[0].width, 120u);

  // The preview loads every layer back from its reference.
  const auto assets = manager_.asset_map()->read();
  const auto images = load_material_textures(*assets, context_, textures, kPainters);
  ASSERT_EQ(images.size(), 4u);
  // The values match SetUp's formula for tile (0, 0): colour 1, normal 11, roughness 31.
  EXPECT_EQ(images[0].second.frames.at(0)[0], 1);   // colour of tile (0, 0)
  EXPECT_EQ(images[2].second.frames.at(0)[0], 11);  // normal
  EXPECT_EQ(images[3].second.frames.at(0)[0], 31);  // roughness

  // Not exported: the specular layer stays, nothing is read.
  layers_.clear();
  const auto preview = load(entry, false);
  ASSERT_TRUE(preview);
  // Nothing is read without an export, so the specular texture is still listed: four rect layers
  // plus the rock.
  EXPECT_EQ(preview->material.textures().size(), 5u);
  EXPECT_TRUE(layers_.empty());
}

TEST_F(MaterialLoading, NonFiniteRectangleWritesNoLayer) {
  for (const char* rect : {"{nan, 0, 0.5, 0.5}", "{0, 0, inf, 0.5}"}) {
    SCOPED_TRACE(rect);
    const auto loaded = load(declaration("generated/decls/material/odd.decl",
                                         std::string("usevirtualmapping 1\nvirtualmapping ") + rect),
                             true);
    ASSERT_TRUE(loaded);
    // Non-finite rects still list the four layer textures but write nothing. layers_ is not
    // cleared, so the second pass checks both inputs.
    EXPECT_EQ(loaded->material.textures().size(), 4u);
    EXPECT_TRUE(layers_.empty());
  }
}

}  // namespace
}  // namespace kestrune
