#pragma once
// Writes virtual-texture page files. Page n starts at byte n x page size;
// page 0 holds the 44-byte file header. Every other page holds a 40-byte
// quadtree node record and, over it, a 56-byte tile header (the node uses
// bytes 8-31, the tile bytes 44-53), then the tile's layer payloads and,
// when given, its 2048-byte alpha mask.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace testkit::vmtr {

struct Page {
  std::array<std::uint32_t, 4> child_pages{};    // children at (2x,2y), (2x+1,2y), (2x,2y+1), (2x+1,2y+1)
  std::array<std::uint16_t, 4> child_present{};  // a child counts when not 0
  std::uint8_t flags = 0;                        // 0x08: the mask follows the layers
  std::array<std::vector<std::uint8_t>, 4> layers{};
  std::vector<std::uint8_t> mask{};  // written after the layers when not empty
};

struct PageFile {
  std::uint32_t side = 0;         // tiles across the finest level
  std::uint32_t levels = 0;       // quadtree levels, the root counted
  std::uint32_t page_size = 4096;
  std::uint32_t root = 1;
  std::vector<Page> pages;        // pages[i] is page i + 1

  // Appends a page and returns its index.
  std::uint32_t add(Page page);
  Page& page(std::uint32_t index) { return pages.at(index - 1); }
  const Page& page(std::uint32_t index) const { return pages.at(index - 1); }

  std::vector<std::uint8_t> bytes() const;
  void write(const std::filesystem::path& path) const;
};

// A quadtree of `levels` levels whose leaves (on the last level) are the
// pages that `leaf(x, y)` gives; subtrees without a leaf are left out. The
// root is always written and becomes the file's root page.
PageFile quadtree_page_file(std::uint32_t side, std::uint32_t levels, std::uint32_t page_size,
                            const std::function<std::optional<Page>(std::uint32_t x, std::uint32_t y)>& leaf);

// A tile page with the given layer payloads (an empty payload is an absent layer).
Page tile_page(std::array<std::vector<std::uint8_t>, 4> layers, std::vector<std::uint8_t> mask = {});

}  // namespace testkit::vmtr
