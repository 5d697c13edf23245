/*
 * Builds a paged file image for tests. quadtree_page_file walks a quadtree depth first and asks
 * the leaf callback for each bottom tile. It appends pages so that children come before their
 * parent, and it drops empty subtrees. Page numbers start at 1, because bytes() keeps the first
 * page_size bytes for the header and puts page n at n * page_size; write() saves that image.
 */
#include "testkit/vmtr/page_file.hpp"

#include <fstream>
#include <stdexcept>

namespace testkit::vmtr {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The layer lengths at page offset 46 are the only big-endian fields; every other number is
// written little-endian.
void put_u16_be(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}
void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Returns the page number of the subtree at (x, y) with `levels` levels, or nullopt when nothing
// under it exists. Child k sits at (2x + (k & 1), 2y + (k >> 1)), so k = 2 is (2x, 2y + 1).
std::optional<std::uint32_t> build(PageFile& file, std::uint32_t levels, std::uint32_t x, std::uint32_t y,
                                   const std::function<std::optional<Page>(std::uint32_t, std::uint32_t)>& leaf) {
  if (levels <= 1) {
    std::optional<Page> page = leaf(x, y);
    if (!page) return std::nullopt;
    return file.add(std::move(*page));
  }
  Page node;
  bool any = false;
  for (std::uint32_t k = 0; k < 4; ++k) {
    const auto child = build(file, levels - 1, 2 * x + (k & 1), 2 * y + (k >> 1), leaf);
    if (!child) continue;
    node.child_pages[k] = *child;
    node.child_present[k] = 1;
    any = true;
  }
  // A node gets a page only when at least one child exists, so empty subtrees leave no page at
  // all.
  if (!any) return std::nullopt;
  return file.add(std::move(node));
}

}  // namespace

std::uint32_t PageFile::add(Page page) {
  pages.push_back(std::move(page));
  // This is the size after the push, so the first page is 1 and 0 is never a page number.
  return static_cast<std::uint32_t>(pages.size());
}

std::vector<std::uint8_t> PageFile::bytes() const {
  std::vector<std::uint8_t> out(std::size_t{page_size} * (pages.size() + 1));
  // Keeps the root field at offset 40 inside the buffer even when page_size is below 44.
  if (out.size() < 44) out.resize(44);
  put_u32(out, 4, side);
  put_u32(out, 12, levels);
  put_u32(out, 20, page_size);
  put_u32(out, 40, root);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const Page& page = pages[i];
    // Example: with page_size 4096, the page at i = 2 (page number 3) starts at 12288.
    const std::size_t at = (i + 1) * page_size;
    std::size_t size = 56 + page.mask.size();
    for (const auto& layer : page.layers) size += layer.size();
    // This is checked before any byte of the page is written. The 56-byte page header, every layer
    // and the mask must fit, so a page_size under 56 rejects every page.
    if (size > page_size) throw std::length_error("page larger than the page size");
    for (std::size_t k = 0; k < 4; ++k) {
      put_u32(out, at + 8 + 4 * k, page.child_pages[k]);
      put_u16(out, at + 24 + 2 * k, page.child_present[k]);
      put_u16_be(out, at + 46 + 2 * k, static_cast<std::uint16_t>(page.layers[k].size()));
    }
    out[at + 44] = page.flags;
    std::size_t pos = at + 56;
    for (const auto& layer : page.layers) {
      std::copy(layer.begin(), layer.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
      pos += layer.size();
    }
    std::copy(page.mask.begin(), page.mask.end(), out.begin() + static_cast<std::ptrdiff_t>(pos));
  }
  return out;
}

void PageFile::write(const std::filesystem::path& path) const {
  const std::vector<std::uint8_t> data = bytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

PageFile quadtree_page_file(std::uint32_t side, std::uint32_t levels, std::uint32_t page_size,
                            const std::function<std::optional<Page>(std::uint32_t, std::uint32_t)>& leaf) {
  PageFile file;
  file.side = side;
  file.levels = levels;
  file.page_size = page_size;
  const auto root = build(file, levels, 0, 0, leaf);
  // When no leaf exists, an empty page becomes the root, so root always names a real page.
  file.root = root ? *root : file.add(Page{});
  return file;
}

Page tile_page(std::array<std::vector<std::uint8_t>, 4> layers, std::vector<std::uint8_t> mask) {
  Page page;
  page.layers = std::move(layers);
  if (!mask.empty()) page.flags = 0x08;
  page.mask = std::move(mask);
  return page;
}

}  // namespace testkit::vmtr
