/*
 * Tests the virtual texture page cache. mount_vmtr_cache scans the "virtualtextures" folder of a
 * game directory, walks each ".pages" quadtree and fills a shared map from file stem to tile
 * coordinates, scale and path. read_vmtr_rect then reads a rectangle of one mounted texture into
 * four optional RGBA layers, sending each tile's layer payload to a decoder. The testkit painting
 * decoders record every call (painter, input size, side, header, id), so tests can check which
 * tiles and layers were decoded and where their texels land. A read needs an earlier successful
 * mount, and it still opens the page file on disk.
 */
#include "kestrune/vmtr_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <fstream>

#include "native/jxr.hpp"
#include "testkit/jxr/jxr_tiles.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/vmtr/page_file.hpp"
#include "testkit/vmtr/painting_decoders.hpp"
#include "vmtr_painters.hpp"

namespace kestrune {
namespace {

using ravlin::texture::Image;
using testkit::vmtr::Page;
using testkit::vmtr::PageFile;
using testkit::vmtr::Painter;

// Reads texel (x, y) of frame 0, assuming 4 bytes per texel stored row by row. For example, (2, 1)
// in a 240-wide image starts at byte (240 + 2) * 4 = 968. at() throws if the image has no frame.
std::array<std::uint8_t, 4> texel(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.frames.at(0).data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A leaf page that carries its own coordinates as the specular payload.
std::optional<Page> marked_leaf(std::uint32_t x, std::uint32_t y) {
  // The coordinates are cut to one byte each, which is enough here because no test tree is wider
  // than 64 tiles.
  Page page;
  page.layers[2] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
  return page;
}

// folder() creates "virtualtextures" only when it is called, so a test that never calls it mounts
// a game directory without that folder.
class VmtrMount : public ::testing::Test {
 protected:
  std::filesystem::path folder() {
    std::filesystem::create_directories(dir_ / "virtualtextures");
    return dir_ / "virtualtextures";
  }
  testkit::TempDir dir_;
  Shared<VmtrPageMap> map_ = make_shared_locked<VmtrPageMap>();
};

TEST_F(VmtrMount, LeafLevelAndScaleFollowTheStem) {
  // A tree 64 leaves across, written below under two stems, so that only the name decides which
  // level counts as the leaf level.
  const PageFile file = testkit::vmtr::quadtree_page_file(64, 7, 64, marked_leaf);
  file.write(folder() / "world_vmtr.pages");
  file.write(folder() / "world.pages");
  // The extension match is case sensitive, so this too-short file is never read; if it were read,
  // the mount would fail.
  std::ofstream(folder() / "short.PAGES") << "too short, but not a page file by its extension";
  std::ofstream(folder() / "notes.txt") << "x";

  ASSERT_TRUE(mount_vmtr_cache(dir_.path(), map_));
  const auto map = map_->read();
  // Only the two ".pages" stems are mounted; the ".PAGES" and ".txt" files are skipped.
  ASSERT_EQ(map->size(), 2u);

  const VmtrFile& fine = map->at("world_vmtr");
  // The scale equals the number of tiles per side at the leaf level: 64 here, and 32 for the stem
  // without "_vmtr".
  EXPECT_EQ(fine.scale, 64.0f);
  EXPECT_EQ(*fine.path, folder() / "world_vmtr.pages");
  ASSERT_EQ(fine.tiles.size(), 64u * 64u);
  // Each tile maps to a page index, and that leaf's payload must equal its own coordinate, which
  // proves that tiles are placed at the right coordinates.
  for (const auto& [coord, page] : fine.tiles) {
    const Page& leaf = file.page(static_cast<std::uint32_t>(page));
    ASSERT_EQ(leaf.layers[2], (std::vector<std::uint8_t>{static_cast<std::uint8_t>(coord.x),
                                                         static_cast<std::uint8_t>(coord.y)}));
  }

  // Without "_vmtr" the leaves are one level up: each is the parent of the
  // finest tiles (2x, 2y) .. (2x+1, 2y+1).
  const VmtrFile& coarse = map->at("world");
  EXPECT_EQ(coarse.scale, 32.0f);
  ASSERT_EQ(coarse.tiles.size(), 32u * 32u);
  for (const auto& [coord, page] : coarse.tiles) {
    const Page& node = file.page(static_cast<std::uint32_t>(page));
    // Child 3 of each coarse node must be the finest tile (2x + 1, 2y + 1), which fixes child
    // index 3 as the bottom-right quadrant.
    ASSERT_EQ(file.page(node.child_pages[3]).layers[2],
              (std::vector<std::uint8_t>{static_cast<std::uint8_t>(2 * coord.x + 1),
                                         static_cast<std::uint8_t>(2 * coord.y + 1)}));
  }
}

TEST_F(VmtrMount, LeafPageZeroRecordsNoTileAndRemountReplacesTheMap) {
  PageFile file = testkit::vmtr::quadtree_page_file(2, 2, 128, marked_leaf);
  // Page index 0 counts as no page even though the presence flag is set, so tile (0, 0) gets no
  // entry.
  file.page(file.root).child_pages[0] = 0;  // present, but page 0
  file.write(folder() / "a_vmtr.pages");
  // A leftover entry that must be gone after the mount, showing that mounting replaces the map
  // rather than merging into it.
  map_->write()->emplace("stale", VmtrFile{});

  ASSERT_TRUE(mount_vmtr_cache(dir_.path(), map_));
  const auto map = map_->read();
  ASSERT_EQ(map->size(), 1u);
  const VmtrTiles& tiles = map->at("a_vmtr").tiles;
  // Four leaves minus the one that points at page 0.
  EXPECT_EQ(tiles.size(), 3u);
  EXPECT_FALSE(tiles.contains(TileCoord{0, 0}));
  EXPECT_TRUE(tiles.contains(TileCoord{1, 1}));
}

TEST_F(VmtrMount, BadFilesFailTheMount) {
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    IoErrorKind kind;
  };
  // Descends along child 0 until the next node is a leaf, then points child 1 of that node at
  // itself (back_to 0) or at the root. This makes a cycle that the mount must reject rather than
  // follow.
  const auto cyclic = [](std::uint32_t levels, std::uint32_t back_to) {
    PageFile file = testkit::vmtr::quadtree_page_file(8, levels, 64, marked_leaf);
    // The deepest inner node on the left edge points back at an ancestor.
    std::uint32_t page = file.root;
    while (file.page(page).child_present[0] != 0 && file.page(file.page(page).child_pages[0]).child_present[0] != 0)
      page = file.page(page).child_pages[0];
    file.page(page).child_pages[1] = back_to == 0 ? page : file.root;
    return file.bytes();
  };
  const Case cases[] = {
      {"43 bytes", [] { return std::vector<std::uint8_t>(43); }, IoErrorKind::UnexpectedEof},
      {"node past the end",
       [] {
         PageFile file = testkit::vmtr::quadtree_page_file(2, 2, 64, marked_leaf);
         // Page 1000 lies past the end of the file, so reading that node runs out of bytes.
         file.page(file.root).child_pages[2] = 1000;
         return file.bytes();
       },
       IoErrorKind::UnexpectedEof},
      {"child is its own node", [&] { return cyclic(4, 0); }, IoErrorKind::InvalidData},
      {"child is the root", [&] { return cyclic(4, 1); }, IoErrorKind::InvalidData},
      {"34 levels",
       [] {
         PageFile file = testkit::vmtr::quadtree_page_file(2, 2, 64, marked_leaf);
         // A level count that does not match the two-level tree must fail as invalid data.
         file.levels = 34;
         return file.bytes();
       },
       IoErrorKind::InvalidData},
      {"four billion levels",
       [] {
         PageFile file = testkit::vmtr::quadtree_page_file(2, 2, 64, marked_leaf);
         // A level count near the top of the 32-bit range must also be rejected, and quickly.
         file.levels = 4000000000u;
         return file.bytes();
       },
       IoErrorKind::InvalidData},
      {"every child the same subtree, 33 levels deep",
       [] {
         // Every child of each node names the same next page, so a walk that followed each child
         // separately would visit 4^32 leaves. The one-second bound below catches such a walk.
         PageFile file;
         file.levels = 33;
         file.page_size = 64;
         for (std::uint32_t level = 0; level < 33; ++level) {
           Page node;
           node.child_pages.fill(level + 2);
           node.child_present.fill(level + 1 < 33 ? 1 : 0);
           file.add(node);
         }
         return file.bytes();
       },
       IoErrorKind::InvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is cleared for each case so that only this case's bad file is mounted; folder()
    // creates it again.
    std::filesystem::remove_all(folder());
    const std::vector<std::uint8_t> bytes = c.bytes();
    std::ofstream(folder() / "bad_vmtr.pages", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // The time limit fails any mount that loops or walks exponentially before it reports its
    // error.
    const auto start = std::chrono::steady_clock::now();
    const auto result = mount_vmtr_cache(dir_.path(), map_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(result);
    ASSERT_EQ(result.error().kind(), AssetError::Kind::Io);
    EXPECT_EQ(result.error().io()->kind(), c.kind);
  }
}

TEST_F(VmtrMount, MissingFolderFailsAndATreeWithoutLeavesMountsEmpty) {
  // folder() has not been called yet, so there is no "virtualtextures" folder to scan.
  EXPECT_FALSE(mount_vmtr_cache(dir_.path(), map_));
  // The leaf callback drops every tile; the file still mounts and gives an entry with an empty
  // tile map.
  PageFile file = testkit::vmtr::quadtree_page_file(4, 3, 64, [](auto, auto) { return std::nullopt; });
  file.write(folder() / "empty.pages");
  ASSERT_TRUE(mount_vmtr_cache(dir_.path(), map_));
  EXPECT_TRUE(map_->read()->at("empty").tiles.empty());
}

// ---- Rectangle reads with painting decoders

using testing::kPainters;

// The header every layer gets, byte for byte as the container format lays it out.
std::array<std::uint8_t, 138> expected_header(std::uint8_t side_minus_one) {
  // Only the last bytes vary, carrying the side minus one: 0x7F for 128-texel tiles and 0x1F for
  // 32-texel tiles.
  return {0x49, 0x49, 0xBC, 0x01, 32, 0, 0, 0,
          0x24, 0xC3, 0xDD, 0x6F, 0x03, 0x4E, 0xFE, 0x4B, 0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, 0x0C,
          0, 0, 0, 0, 0, 0, 0, 0,
          7, 0,
          0x01, 0xBC, 1, 0, 16, 0, 0, 0, 8, 0, 0, 0,
          0x80, 0xBC, 4, 0, 1, 0, 0, 0, 128, 0, 0, 0,
          0x81, 0xBC, 4, 0, 1, 0, 0, 0, 128, 0, 0, 0,
          0x82, 0xBC, 11, 0, 1, 0, 0, 0, 0x9A, 0xF7, 0x8F, 0x42,
          0x83, 0xBC, 11, 0, 1, 0, 0, 0, 0x9A, 0xF7, 0x8F, 0x42,
          0xC0, 0xBC, 4, 0, 1, 0, 0, 0, 122, 0, 0, 0,
          0xC1, 0xBC, 4, 0, 1, 0, 0, 0, 0xD8, 0x32, 0, 0,
          0, 0, 0, 0,
          'W', 'M', 'P', 'H', 'O', 'T', 'O', 0,
          0x11, 0x01, 0xC0, 0x71, 0x00, side_minus_one, 0x00, side_minus_one};
}

// Tile (x, y) of a 2 x 2 texture; layer k's payload id is 10k + 2y + x + 1.
std::uint8_t tile_id(std::uint32_t layer, std::uint32_t x, std::uint32_t y) {
  // For example, layer 2 of tile (1, 1) gives 20 + 2 + 1 + 1 = 24.
  return static_cast<std::uint8_t>(10 * layer + 2 * y + x + 1);
}

// Mounts small 2 x 2 textures and reads rectangles from them through the recording painters in
// kPainters.
class VmtrRead : public ::testing::Test {
 protected:
  // Mounts a 2 x 2 "_vmtr" texture under `stem`; `leaf` may drop tiles or layers.
  void mount(const std::string& stem,
             const std::function<std::optional<Page>(std::uint32_t, std::uint32_t)>& leaf = full_tile) {
    std::filesystem::create_directories(dir_ / "virtualtextures");
    testkit::vmtr::quadtree_page_file(2, 2, 4096, leaf).write(dir_ / "virtualtextures" / (stem + ".pages"));
    ASSERT_TRUE(mount_vmtr_cache(dir_.path(), map_));
    // Clears the painter call log so that later checks see only the calls made by reads.
    testkit::vmtr::take_paint_calls();
  }
  // Four layer payloads whose first byte is the tile id; their sizes 2, 1, 3 and 1 are the
  // payload_sizes checked below.
  static std::optional<Page> full_tile(std::uint32_t x, std::uint32_t y) {
    return testkit::vmtr::tile_page({std::vector<std::uint8_t>{tile_id(0, x, y), 0xAA},
                                     std::vector<std::uint8_t>{tile_id(1, x, y)},
                                     std::vector<std::uint8_t>{tile_id(2, x, y), 1, 2},
                                     std::vector<std::uint8_t>{tile_id(3, x, y)}});
  }
  // Records a test failure with the error kind when the read fails, and returns empty layers so
  // the caller can go on.
  VmtrLayers read(VmtrRect rect, std::string_view name = "t_vmtr", std::optional<VmtrLayer> only = {}) {
    auto result = read_vmtr_rect(map_, rect, name, only, kPainters);
    EXPECT_TRUE(result) << (result ? "" : std::to_string(static_cast<int>(result.error().kind())));
    return result ? std::move(*result) : VmtrLayers{};
  }

  testkit::TempDir dir_;
  Shared<VmtrPageMap> map_ = make_shared_locked<VmtrPageMap>();
};

// Nearest source texel of a 32-texel row enlarged to 128: round(t / 4), halves up, at most 31.
std::uint8_t enlarged(std::uint32_t t) { return static_cast<std::uint8_t>(std::min<std::uint32_t>((t + 2) / 4, 31)); }

TEST_F(VmtrRead, WholeTextureTakesTheInner120TexelsOfEveryTile) {
  mount("t_vmtr");
  // Each 128-texel tile gives its inner 120 texels, 4 border texels being dropped on each side, so
  // two tiles make 240.
  const VmtrLayers layers = read({0.0f, 0.0f, 1.0f, 1.0f});
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(layers[k]) << k;
    EXPECT_EQ(layers[k]->format, ravlin::texture::ImageFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(layers[k]->width, 240u);
    EXPECT_EQ(layers[k]->height, 240u);
    EXPECT_EQ(layers[k]->mipmaps, 1u);
  }
  for (std::uint32_t y : {0u, 1u, 119u, 120u, 121u, 239u}) {
    for (std::uint32_t x : {0u, 7u, 119u, 120u, 200u, 239u}) {
      // tx and ty pick the tile, and lx and ly the texel inside it; x = 200 gives tile 1 and local
      // 80 + 4 = 84.
      const std::uint32_t tx = x / 120, ty = y / 120, lx = x % 120 + 4, ly = y % 120 + 4;
      for (std::uint32_t k = 0; k < 3; ++k) {
        // The test painters fill each texel with (id, local x, local y, 255).
        EXPECT_EQ(texel(*layers[k], x, y), (std::array<std::uint8_t, 4>{tile_id(k, tx, ty), static_cast<std::uint8_t>(lx),
                                                                         static_cast<std::uint8_t>(ly), 255}))
            << k << " " << x << "," << y;
      }
      // Roughness is decoded at side 32 and enlarged to 128 by nearest texel before the inner 120
      // are taken.
      EXPECT_EQ(texel(*layers[3], x, y), (std::array<std::uint8_t, 4>{tile_id(3, tx, ty), enlarged(lx), enlarged(ly), 255}))
          << x << "," << y;
    }
  }
  // Each layer goes to its own decoder; roughness is a 32 x 32 codestream.
  const auto calls = testkit::vmtr::take_paint_calls();
  // Four tiles times four layers.
  ASSERT_EQ(calls.size(), 16u);
  const Painter painters[] = {Painter::YCoCg, Painter::Rgba, Painter::Gray, Painter::Gray};
  const std::size_t payload_sizes[] = {2, 1, 3, 1};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Calls come tile by tile, with layers in order 0 to 3 inside each tile.
    const std::size_t k = i % 4;
    EXPECT_EQ(calls[i].painter, painters[k]);
    // Each decoder input is the 138-byte header followed by the layer payload.
    EXPECT_EQ(calls[i].input_size, 138 + payload_sizes[k]);
    EXPECT_EQ(calls[i].side, k == 3 ? 32u : 128u);
    EXPECT_EQ(calls[i].header, expected_header(k == 3 ? 0x1F : 0x7F));
  }
  // Tiles are read row by row.
  EXPECT_EQ(calls[4].id, tile_id(0, 1, 0));
  EXPECT_EQ(calls[8].id, tile_id(0, 0, 1));
}

TEST_F(VmtrRead, OffsetRectanglePlacesTilesAndLaterTilesWinTheBorder) {
  mount("t_vmtr");
  // x * scale = 0.5: 60 texels into the first column; y * scale = 1: the second row.
  const VmtrLayers layers = read({0.25f, 0.5f, 0.5f, 0.25f});
  ASSERT_TRUE(layers[2]);
  const Image& specular = *layers[2];
  ASSERT_EQ(specular.width, 120u);
  ASSERT_EQ(specular.height, 60u);
  for (std::uint32_t y : {0u, 59u}) {
    for (std::uint32_t x : {0u, 59u, 60u, 63u, 64u, 119u}) {
      // Tile (0, 1) from its texel 64 on; tile (1, 1) overwrites from x = 60 with its texel 4 on.
      const bool second = x >= 60;
      // Tile (0, 1)'s right border (local 124 to 127) would fall at x 60 to 63; tile (1, 1) is
      // painted later and overwrites it with its local 4 to 7.
      const std::uint8_t lx = static_cast<std::uint8_t>(second ? x - 60 + 4 : x + 64);
      EXPECT_EQ(texel(specular, x, y),
                (std::array<std::uint8_t, 4>{tile_id(2, second ? 1 : 0, 1), lx, static_cast<std::uint8_t>(y + 4), 255}))
          << x << "," << y;
    }
  }
}

TEST_F(VmtrRead, UncoveredTexelsKeepTheFillAndMissingLayersStayEmpty) {
  mount("t_vmtr", [](std::uint32_t x, std::uint32_t y) -> std::optional<Page> {
    // Tile (1, 1) has no page at all, and roughness is empty in every tile.
    if (x == 1 && y == 1) return std::nullopt;
    Page page = full_tile(x, y).value();
    page.layers[3].clear();
    return page;
  });
  const VmtrLayers layers = read({0.0f, 0.0f, 1.0f, 1.0f});
  ASSERT_TRUE(layers[0] && layers[1] && layers[2]);
  // A layer with no payload in any tile gives no image at all, rather than one full of the fill
  // colour.
  EXPECT_FALSE(layers[3]);
  // Texels that no tile covers keep the layer's fill: opaque black for colour and specular, and
  // (128, 128, 255, 255) for normal.
  EXPECT_EQ(texel(*layers[0], 200, 200), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(texel(*layers[1], 200, 200), (std::array<std::uint8_t, 4>{128, 128, 255, 255}));
  EXPECT_EQ(texel(*layers[2], 239, 239), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(texel(*layers[1], 10, 10)[0], tile_id(1, 0, 0));
}

TEST_F(VmtrRead, AlphaMaskBitsGoLeastSignificantFirst) {
  // 2048 bytes are 128 x 128 bits, one bit per tile texel, with rows of 16 bytes.
  std::vector<std::uint8_t> mask(2048);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i * 37 + 5);
  mount("t_vmtr", [&](std::uint32_t x, std::uint32_t y) -> std::optional<Page> {
    Page page = full_tile(x, y).value();
    if (x == 0 && y == 0) {
      page.flags = 0x08;
      page.mask = mask;
    }
    return page;
  });
  const VmtrLayers layers = read({0.0f, 0.0f, 1.0f, 1.0f});
  ASSERT_TRUE(layers[0] && layers[1]);
  for (std::uint32_t y = 0; y < 120; y += 7) {
    for (std::uint32_t x = 0; x < 120; ++x) {
      const std::uint32_t lx = x + 4, ly = y + 4;
      // Bit lx % 8 of byte ly * 16 + lx / 8, least significant bit first; local (4, 4) is bit 4 of
      // byte 68.
      const bool set = (mask[ly * 16 + lx / 8] >> (lx % 8)) & 1;
      ASSERT_EQ(texel(*layers[0], x, y)[3], set ? 255 : 0) << x << "," << y;
      ASSERT_EQ(texel(*layers[0], x, y)[0], tile_id(0, 0, 0));
    }
  }
  // Only the colour layer of the flagged tile carries the mask.
  EXPECT_EQ(texel(*layers[0], 130, 5)[3], 255);
  EXPECT_EQ(texel(*layers[1], 5, 5)[3], 255);
  // The mask also reaches the colour layer when only it is read.
  const VmtrLayers colour = read({0.0f, 0.0f, 0.5f, 0.5f}, "t_vmtr", VmtrLayer::Colour);
  ASSERT_TRUE(colour[0]);
  // Output texel (0, 0) is local (4, 4), which is bit 4 of byte 64.
  EXPECT_EQ(texel(*colour[0], 0, 0)[3], ((mask[4 * 16] >> 4) & 1) ? 255 : 0);
}

TEST_F(VmtrRead, OneLayerFormDecodesOnlyItsLayer) {
  mount("t_vmtr");
  // Only the roughness layer is decoded: four calls, all at side 32.
  const VmtrLayers layers = read({0.0f, 0.0f, 1.0f, 1.0f}, "t_vmtr", VmtrLayer::Roughness);
  EXPECT_FALSE(layers[0] || layers[1] || layers[2]);
  ASSERT_TRUE(layers[3]);
  EXPECT_EQ(texel(*layers[3], 121, 121)[0], tile_id(3, 1, 1));
  const auto calls = testkit::vmtr::take_paint_calls();
  ASSERT_EQ(calls.size(), 4u);
  for (const auto& call : calls) EXPECT_EQ(call.side, 32u);

  // A rectangle that covers only tile (1, 1); output (0, 0) is its local (4, 4), and only one
  // decoder call is made.
  const VmtrLayers normal = read({0.5f, 0.5f, 0.5f, 0.5f}, "t_vmtr", VmtrLayer::Normal);
  ASSERT_TRUE(normal[1]);
  EXPECT_EQ(texel(*normal[1], 0, 0), (std::array<std::uint8_t, 4>{tile_id(1, 1, 1), 4, 4, 255}));
  EXPECT_EQ(testkit::vmtr::take_paint_calls().size(), 1u);
}

TEST_F(VmtrRead, NamesFallBackToVmtrAndLowgore) {
  mount("_vmtr");
  // This mount rescans the folder, so both page files end up in the map.
  mount("rock_vmtr_lowgore");  // mounts both files of the folder
  // An empty name falls back to "_vmtr", and "rock_vmtr" falls back to "rock_vmtr_lowgore".
  EXPECT_TRUE(read({0.0f, 0.0f, 0.5f, 0.5f}, "")[0]);
  EXPECT_TRUE(read({0.0f, 0.0f, 0.5f, 0.5f}, "rock_vmtr")[0]);
  EXPECT_TRUE(read({0.0f, 0.0f, 0.5f, 0.5f}, "rock_vmtr_lowgore")[0]);
  const auto missing = read_vmtr_rect(map_, {0.0f, 0.0f, 0.5f, 0.5f}, "stone", std::nullopt, kPainters);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AssetError::Kind::NotFound);
}

TEST_F(VmtrRead, DegenerateAndOutlyingRectangles) {
  mount("t_vmtr");
  const auto empty = [](const VmtrLayers& layers) {
    return !layers[0] && !layers[1] && !layers[2] && !layers[3];
  };
  // Width 0 on a whole tile boundary: no column at all.
  EXPECT_TRUE(empty(read({0.5f, 0.0f, 0.0f, 1.0f})));
  // Far outside, NaN, or negative: no tile is looked at, however wide.
  EXPECT_TRUE(empty(read({5.0f, 0.0f, 1.0f, 1.0f})));
  EXPECT_TRUE(empty(read({std::nanf(""), 0.0f, 1.0f, 1.0f})));
  EXPECT_TRUE(empty(read({0.0f, -3.0f, 1.0f, 1.0f})));
  EXPECT_TRUE(testkit::vmtr::take_paint_calls().empty());

  // Width 0 inside a tile: one column, but a zero-wide image.
  const auto narrow = read_vmtr_rect(map_, {0.3f, 0.0f, 0.0f, 1.0f}, "t_vmtr", std::nullopt, kPainters);
  ASSERT_FALSE(narrow);
  ASSERT_EQ(narrow.error().kind(), AssetError::Kind::Image);
  EXPECT_EQ(*narrow.error().image(), ravlin::texture::ImageError::invalid_dimensions(0, 240));

  // A rectangle reaching far past the texture reads only the texture's
  // tiles, and an image beyond the size bound is refused before allocation.
  const auto start = std::chrono::steady_clock::now();
  // The time bound shows that only the texture's own tiles are visited and that the oversized
  // image is refused before any allocation.
  const auto huge = read_vmtr_rect(map_, {0.0f, 0.0f, 3.0e9f, 3.0e9f}, "t_vmtr", std::nullopt, kPainters);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_FALSE(huge);
  ASSERT_EQ(huge.error().kind(), AssetError::Kind::Image);
  EXPECT_EQ(huge.error().image()->kind, ravlin::texture::ImageError::Kind::InvalidDimensions);

  // The page file is opened even when no tile is needed.
  std::filesystem::remove(dir_ / "virtualtextures" / "t_vmtr.pages");
  // Even a rectangle that needs no tile fails once the page file is gone, because the file is
  // opened first.
  const auto gone = read_vmtr_rect(map_, {0.5f, 0.0f, 0.0f, 1.0f}, "t_vmtr", std::nullopt, kPainters);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), AssetError::Kind::Io);
}

TEST_F(VmtrRead, FailedDecodeLeavesTransparentBlack) {
  mount("t_vmtr");
  // When every decode fails, the layers still exist and hold transparent black, unlike the opaque
  // fill used for uncovered texels.
  const JxrTileDecoders failing{testkit::vmtr::fail_decode, testkit::vmtr::fail_decode, testkit::vmtr::fail_decode};
  const auto result = read_vmtr_rect(map_, {0.0f, 0.0f, 0.5f, 0.5f}, "t_vmtr", std::nullopt, failing);
  ASSERT_TRUE(result);
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_TRUE((*result)[k]);
    EXPECT_EQ(texel(*(*result)[k], 60, 60), (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << k;
  }
}

// Real tiles: every layer coded losslessly by jxrlib's own encoder, read
// through the program's decoders in their helper process.
TEST_F(VmtrRead, RealTilesDecodeThroughTheProgramsDecoders) {
  // The decoders run in a helper process whose path comes from the build.
  native::set_jxr_helper_path(KESTRUNE_JXR_HELPER);
  std::array<std::vector<std::uint8_t>, 4> pixels;
  std::array<std::vector<std::uint8_t>, 4> payloads;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t side = k == 3 ? 32 : 128;
    pixels[k] = testkit::jxr_test_pattern(side, k + 7);
    payloads[k] = testkit::encode_jxr_tile(side, pixels[k]).layer;
  }
  std::filesystem::create_directories(dir_ / "virtualtextures");
  // A one-tile texture whose single leaf carries all four encoded layers.
  testkit::vmtr::quadtree_page_file(1, 1, 1 << 17, [&](auto, auto) { return testkit::vmtr::tile_page(payloads); })
      .write(dir_ / "virtualtextures" / "real_vmtr.pages");
  ASSERT_TRUE(mount_vmtr_cache(dir_.path(), map_));

  // No decoder argument is given, so the program's own decoders are used.
  const auto result = read_vmtr_rect(map_, {0.0f, 0.0f, 1.0f, 1.0f}, "real_vmtr");
  ASSERT_TRUE(result);
  const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  std::array<std::size_t, 4> wrong{};
  for (std::uint32_t y = 0; y < 120; ++y) {
    for (std::uint32_t x = 0; x < 120; ++x) {
      // The source patterns have 3 bytes per texel; each output texel corresponds to source texel
      // (x + 4, y + 4).
      const std::uint8_t* p = &pixels[0][((y + 4) * 128 + x + 4) * 3];
      // The colour layer is expected as YCoCg turned into RGB, with Co and Cg centred on 128: R =
      // Y + Co - Cg, G = Y + Cg, B = Y - Co - Cg.
      const int luma = p[0], co = p[1] - 128, cg = p[2] - 128;
      const std::array<std::uint8_t, 4> colour{clamp(luma + co - cg), clamp(luma + cg), clamp(luma - co - cg), 255};
      const std::uint8_t* n = &pixels[1][((y + 4) * 128 + x + 4) * 3];
      const std::uint8_t s = pixels[2][((y + 4) * 128 + x + 4) * 3];
      // The 32-side roughness source is sampled with the same nearest-texel mapping as the
      // enlargement.
      const std::uint8_t r = pixels[3][(enlarged(y + 4) * 32 + enlarged(x + 4)) * 3];
      const std::array<std::array<std::uint8_t, 4>, 4> want{
          colour, std::array<std::uint8_t, 4>{n[0], n[1], n[2], 255}, std::array<std::uint8_t, 4>{s, s, s, 255},
          std::array<std::uint8_t, 4>{r, r, r, 255}};
      // Mismatches are counted per layer, so a failure reports totals instead of 14400 separate
      // assertions.
      for (std::size_t k = 0; k < 4; ++k) wrong[k] += texel(*(*result)[k], x, y) != want[k];
    }
  }
  EXPECT_EQ(wrong, (std::array<std::size_t, 4>{}));
}

}  // namespace
}  // namespace kestrune
