/*
 * Mounts the ".pages" files of the game's "virtualtextures" folder and reads rectangles of their
 * tiles into per-layer RGBA images. Mounting maps each file, reads its side, level count, page
 * size and root page, and walks a quadtree of 40-byte page nodes into a table from tile
 * coordinates to pages, stored under the file's stem. read_vmtr_rect looks a file up by name and
 * turns a rectangle in texture units into a tile range and pixel geometry. It then reads each
 * present tile's header and layer payloads, decodes them through the given JXR decoders and copies
 * each tile's 120-texel interior into the layer images.
 */
#include "kestrune/vmtr_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "platform/file_system.hpp"
#include "platform/mapped_file.hpp"
#include "ravlin/texture/image_convert.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/utf8.hpp"

#include "native/jxr.hpp"

namespace kestrune {

using ravlin::Err;
using ravlin::ok;
using ravlin::texture::Image;
using ravlin::texture::ImageError;
using ravlin::texture::ImageFormat;

namespace {

// ---- Little helpers over raw bytes

std::uint32_t load_u32(const std::uint8_t* p) {
  // Little-endian: the loop takes bytes from p[3] down to p[0], so 01 00 00 00 gives 1.
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
// load_u16 is little-endian and load_u16_be big-endian.
std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint16_t load_u16_be(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// ---- Quadtree

constexpr std::size_t kNodeSize = 40;

// State shared by one walk's recursion: the file bytes, the remaining visit budget, and the stack
// of pages from the root, against which each child is checked for cycles.
struct WalkState {
  std::span<const std::uint8_t> file;
  std::uint32_t page_size = 0;
  std::uint32_t leaf_lift = 0;
  std::uint64_t visits_left = 0;
  std::array<std::uint32_t, kVmtrMaxLevels + 1> ancestors{};  // pages from the root to the current node
  std::size_t depth = 0;
  VmtrTiles* tiles = nullptr;
};

AssetResult<void> walk(WalkState& state, std::uint32_t levels, std::uint32_t page, std::uint32_t x,
                       std::uint32_t y) {
  if (state.visits_left == 0) return Err{AssetError(IoError::invalid_data())};
  --state.visits_left;
  const std::uint64_t offset = std::uint64_t{page} * state.page_size;
  // Clamping keeps the pointer arithmetic within the span; a page past the end then fails the size
  // check.
  const std::uint64_t at = std::min<std::uint64_t>(offset, state.file.size());
  if (state.file.size() - at < kNodeSize) return Err{AssetError(IoError::unexpected_eof())};
  const std::uint8_t* node = state.file.data() + at;

  // A node with this many levels or fewer is a leaf, and its page is the tile's page; with
  // leaf_lift 1 the walk stops one level higher.
  if (std::uint64_t{levels} <= std::uint64_t{state.leaf_lift} + 1) {
    // Page 0 marks an absent tile and is not recorded.
    if (page != 0) (*state.tiles)[TileCoord{x, y}] = page;
    return ok;
  }
  // depth grows only while levels exceeds leaf_lift + 1, and levels falls by one per step, so
  // depth stays within levels and within the ancestors array.
  state.ancestors[state.depth++] = page;
  for (std::uint32_t k = 0; k < 4; ++k) {
    // A child whose 16-bit entry at 24 + 2k is zero is absent.
    if (load_u16(node + 24 + 2 * k) == 0) continue;
    const std::uint32_t child = load_u32(node + 8 + 4 * k);
    const auto path = std::span(state.ancestors).first(state.depth);
    // A child already on the path would make the recursion endless, so it is refused.
    if (std::find(path.begin(), path.end(), child) != path.end()) return Err{AssetError(IoError::invalid_data())};
    // Bit 0 of k picks the x half and bit 1 the y half: child k = 2 of node (3, 5) is (6, 11).
    RAVLIN_TRY(walk(state, levels - 1, child, 2 * x + (k & 1), 2 * y + (k >> 1)));
  }
  // depth is unwound only on success, since any error ends the whole walk.
  --state.depth;
  return ok;
}

// ---- Mount of one file

AssetResult<std::pair<std::string, VmtrFile>> mount_one(const std::filesystem::path& path) {
  std::string stem = ravlin::utils::path_to_utf8(path.stem());
  // A stem containing "_vmtr" keeps the full side as its scale and walks to the deepest level;
  // other files use half the side and stop one level up.
  const bool vmtr = stem.find("_vmtr") != std::string::npos;

  std::error_code error;
  platform::MappedFile mapping = platform::MappedFile::open(path, error);
  if (error) return Err{AssetError(IoError::os(error))};
  // The view borrows the mapping, which stays open until the tree walk has finished.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(mapping.data()), mapping.size());
  if (bytes.size() < kVmtrHeaderSize) return Err{AssetError(IoError::unexpected_eof())};

  const std::uint32_t side = load_u32(bytes.data() + 4);
  const std::uint32_t levels = load_u32(bytes.data() + 12);
  const std::uint32_t page_size = load_u32(bytes.data() + 20);
  const std::uint32_t root = load_u32(bytes.data() + 40);

  VmtrFile file;
  file.path = std::make_shared<const std::filesystem::path>(path);
  // Example: a side of 64 gives scale 64 for a "_vmtr" file and 32 otherwise.
  file.scale = vmtr ? static_cast<float>(side) : static_cast<float>(side) * 0.5f;
  RAVLIN_TRY(walk_vmtr_page_tree(bytes, page_size, levels, vmtr ? 0 : 1, root, 0, 0, file.tiles));
  return std::pair{std::move(stem), std::move(file)};
}

// ---- Rectangle read

// f32 to u32 as the tile arithmetic needs it: NaN and negatives give 0,
// 2^32 and above give the largest value, the rest is truncated.
std::uint32_t saturate_u32(float v) {
  // Written so that NaN fails the test too: 3.9 gives 3, while -1 and NaN give 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

constexpr std::uint32_t kTileSide = 128;
constexpr std::uint32_t kTileShare = 120;  // texels of a tile's own place; the rest is border
constexpr std::uint32_t kTileBorder = 4;
constexpr std::size_t kTileHeaderSize = 56;
constexpr std::size_t kMaskBytes = 2048;
constexpr std::uint8_t kMaskFlag = 0x08;

struct TileHit {
  std::uint32_t column = 0;  // i: columns from the rectangle's first tile column
  std::uint32_t row = 0;     // j
  std::uint64_t page = 0;
};

// The present tiles of columns x0 .. x0 + nx - 1 and rows y0 .. y0 + ny - 1,
// row by row. The range is walked position by position when that is the
// smaller work, else the tile table is filtered and sorted.
std::vector<TileHit> tiles_in_range(const VmtrTiles& tiles, std::uint32_t x0, std::uint32_t y0, std::uint64_t nx,
                                    std::uint64_t ny) {
  std::vector<TileHit> hits;
  // Probing costs nx * ny lookups, while filtering costs one pass over the table plus a sort; a 3
  // x 2 range in a 1000-tile table takes 6 lookups.
  if (nx * ny <= tiles.size()) {
    for (std::uint64_t j = 0; j < ny; ++j) {
      for (std::uint64_t i = 0; i < nx; ++i) {
        const auto it = tiles.find(TileCoord{static_cast<std::uint32_t>(x0 + i), static_cast<std::uint32_t>(y0 + j)});
        if (it != tiles.end()) hits.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), it->second});
      }
    }
    return hits;
  }
  for (const auto& [coord, page] : tiles) {
    // Subtracting only after the >= test keeps coord.x - x0 from wrapping.
    if (coord.x >= x0 && coord.x - x0 < nx && coord.y >= y0 && coord.y - y0 < ny) {
      hits.push_back({coord.x - x0, coord.y - y0, page});
    }
  }
  // Sorting by row and then column gives both branches the same order.
  std::sort(hits.begin(), hits.end(),
            [](const TileHit& a, const TileHit& b) { return a.row != b.row ? a.row < b.row : a.column < b.column; });
  return hits;
}

// Tile columns (or rows) that lie inside a texture of `scale` tiles across,
// from `first` on, at most `count`.
std::uint64_t clamp_to_texture(std::uint32_t first, std::uint32_t count, float scale) {
  // Example: scale 4.5 gives 5 tiles, so from first 3 with count 4 only 2 remain.
  const float side = std::ceil(scale);
  // A side of 2^32 or more is beyond saturate_u32, so the limit is taken as 2^32 itself.
  const std::uint64_t limit = side >= 4294967296.0f ? (std::uint64_t{1} << 32) : saturate_u32(side);
  if (first >= limit) return 0;
  return std::min<std::uint64_t>(count, limit - first);
}

AssetResult<Bytes> read_at(platform::File& file, std::uint64_t offset, std::uint64_t count) {
  std::error_code error;
  file.seek(offset, error);
  if (error) return Err{AssetError(IoError::os(error))};
  RAVLIN_TRY_ASSIGN(Bytes bytes, read_sized_buffer(file, count));
  return bytes;
}

AssetResult<Image> new_rgba_image(std::uint32_t width, std::uint32_t height) {
  RAVLIN_TRY_ASSIGN(Image image, Image::create(ImageFormat::R8G8B8A8_UNORM, width, height, 1));
  RAVLIN_TRY(image.create_frame());
  return image;
}

// The layer image of the whole rectangle, filled with the layer's colour
// where no tile lies: flat normal (128, 128, 255) for normals, else black.
AssetResult<Image> new_layer_image(std::size_t layer, std::uint32_t width, std::uint32_t height) {
  // Both sides must be non-zero and the RGBA bytes within kVmtrMaxLayerBytes; the product is
  // formed in 64 bits, so it cannot wrap.
  if (width == 0 || height == 0 || std::uint64_t{width} * height * 4 > kVmtrMaxLayerBytes) {
    return Err{AssetError(ImageError::invalid_dimensions(width, height))};
  }
  RAVLIN_TRY_ASSIGN(Image image, new_rgba_image(width, height));
  const std::array<std::uint8_t, 4> fill =
      layer == 1 ? std::array<std::uint8_t, 4>{0x80, 0x80, 0xFF, 0xFF} : std::array<std::uint8_t, 4>{0, 0, 0, 0xFF};
  std::vector<std::uint8_t>& pixels = image.frames[0];
  // Every texel is filled; tiles copied in later overwrite the fill.
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::memcpy(pixels.data() + i, fill.data(), 4);
  return image;
}

// Decodes one layer's codestream into `output` (rows of RGBA); a decoder
// that fails leaves transparent black.
void decode_layer(JxrTileDecoders::Decode decode, bool small, std::span<const std::uint8_t> payload,
                  std::span<std::uint8_t> output) {
  // The payload has no header of its own, so a generic one for the tile size is put in front of
  // it.
  std::vector<std::uint8_t> input(payload.size() + native::kJxrHeaderSize);
  const auto header = native::jxr_tile_header(small ? native::kJxrSmallTileSize : native::kJxrTileSize);
  std::copy(header.begin(), header.end(), input.begin());
  std::copy(payload.begin(), payload.end(), input.begin() + native::kJxrHeaderSize);
  // A missing decoder is treated like a failed one.
  if (decode == nullptr || !decode(input, output)) std::fill(output.begin(), output.end(), std::uint8_t{0});
}

// The 128 x 128 pixels of one layer of one tile.
AssetResult<Image> decode_tile_layer(std::size_t layer, std::span<const std::uint8_t> payload,
                                     const JxrTileDecoders& decoders) {
  RAVLIN_TRY_ASSIGN(Image tile, new_rgba_image(kTileSide, kTileSide));
  // Layer 3 is stored at 32 x 32, decoded with the gray decoder and scaled up to 128 x 128.
  if (layer == 3) {
    RAVLIN_TRY_ASSIGN(Image small, new_rgba_image(32, 32));
    decode_layer(decoders.gray, true, payload, small.frames[0]);
    RAVLIN_TRY(small.resize(kTileSide, kTileSide));
    if (small.frames.empty()) return Err{AssetError::unsupported()};
    const std::size_t n = std::min(small.frames[0].size(), tile.frames[0].size());
    std::copy_n(small.frames[0].begin(), n, tile.frames[0].begin());
    return tile;
  }
  // Layer 0 uses the ycocg decoder, layer 1 the rgba decoder, and any other layer the gray one.
  const JxrTileDecoders::Decode decode = layer == 0 ? decoders.ycocg : layer == 1 ? decoders.rgba : decoders.gray;
  decode_layer(decode, false, payload, tile.frames[0]);
  return tile;
}

// Puts the tile's 1-bit alpha mask (128 rows of 16 bytes, least significant
// bit first) into the alpha bytes of `tile`.
AssetResult<void> apply_alpha_mask(std::span<const std::uint8_t> mask, Image& tile) {
  RAVLIN_TRY_ASSIGN(Image bits, Image::create(ImageFormat::R1_UNORM, kTileSide, kTileSide, 1));
  RAVLIN_TRY_ASSIGN(std::span<std::uint8_t> frame, bits.create_frame());
  const std::size_t n = std::min(frame.size(), mask.size());
  for (std::size_t i = 0; i < n; ++i) {
    // The image format takes texels from the most significant bit down.
    std::uint8_t b = mask[i];
    // Three swaps reverse the bit order, first nibbles, then pairs, then single bits, so 0x01
    // becomes 0x80.
    b = static_cast<std::uint8_t>(((b & 0xF0) >> 4) | ((b & 0x0F) << 4));
    b = static_cast<std::uint8_t>(((b & 0xCC) >> 2) | ((b & 0x33) << 2));
    b = static_cast<std::uint8_t>(((b & 0xAA) >> 1) | ((b & 0x55) << 1));
    frame[i] = b;
  }
  // Conversion to one byte per texel gives each texel's alpha value.
  RAVLIN_TRY(bits.convert(ImageFormat::R8_UNORM, ravlin::texture::ImageConvertOptions::none()));
  if (bits.frames.empty()) return Err{AssetError::unsupported()};
  const std::vector<std::uint8_t>& alpha = bits.frames[0];
  std::vector<std::uint8_t>& pixels = tile.frames[0];
  const std::size_t texels = std::min(alpha.size(), pixels.size() / 4);
  // Only the alpha byte of each RGBA texel is replaced.
  for (std::size_t t = 0; t < texels; ++t) pixels[4 * t + 3] = alpha[t];
  return ok;
}

}  // namespace

// ---- Public operations

const JxrTileDecoders& default_jxr_decoders() {
  // Built once on first call and then shared; each entry wraps a native decoder and reports only
  // whether it succeeded.
  static const JxrTileDecoders decoders{
      [](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        return native::decode_jxr_gray(in, out).has_value();
      },
      [](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        return native::decode_jxr_rgba(in, out).has_value();
      },
      [](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        return native::decode_jxr_ycocg(in, out).has_value();
      }};
  return decoders;
}

AssetResult<void> walk_vmtr_page_tree(std::span<const std::uint8_t> file, std::uint32_t page_size,
                                      std::uint32_t levels, std::uint32_t leaf_lift, std::uint32_t page,
                                      std::uint32_t x, std::uint32_t y, VmtrTiles& tiles) {
  // Levels beyond kVmtrMaxLevels are refused, so the ancestor stack cannot overflow.
  if (levels > kVmtrMaxLevels) return Err{AssetError(IoError::invalid_data())};
  WalkState state;
  state.file = file;
  state.page_size = page_size;
  state.leaf_lift = leaf_lift;
  // Every node of a real tree is its own 40-byte record, and each has at
  // most four children: more visits than that mean shared subtrees.
  state.visits_left = 1 + 4 * (file.size() / kNodeSize);
  state.tiles = &tiles;
  // Example budget: a 400-byte file holds ten node records, which allows 1 + 40 = 41 visits before
  // the walk is refused.
  return walk(state, levels, page, x, y);
}

AssetResult<void> mount_vmtr_cache(const std::filesystem::path& game_folder, const Shared<VmtrPageMap>& page_map) {
  // The map is cleared first; on failure, files mounted before or alongside the failing one stay
  // in the map.
  page_map->write()->clear();

  std::error_code error;
  const std::filesystem::path folder = game_folder / "virtualtextures";
  const std::vector<platform::FolderEntry> entries = platform::list_folder(folder, error);
  if (error) return Err{AssetError(IoError::os(error))};
  std::vector<std::filesystem::path> files;
  for (const platform::FolderEntry& entry : entries) {
    // The extension is the text after the last dot of the name, byte for byte.
    if (entry.name.extension().native() == std::filesystem::path(".pages").native())
      files.push_back(folder / entry.name);
  }

  // The first error is kept under the mutex. The flag lets indices not yet started skip their
  // work, while mounts already running still finish and insert.
  std::atomic<bool> failed{false};
  std::mutex failure_mutex;
  std::optional<AssetError> failure;
  ravlin::threads::parallel_for(0, files.size(), [&](std::size_t i) {
    if (failed.load(std::memory_order_relaxed)) return;
    auto mounted = mount_one(files[i]);
    if (!mounted) {
      std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::move(mounted).error();
      failed.store(true, std::memory_order_relaxed);
      return;
    }
    auto& [stem, file] = *mounted;
    // Each insert takes the write lock briefly, and a later file with the same stem replaces the
    // earlier one.
    page_map->write()->insert_or_assign(std::move(stem), std::move(file));
  });
  if (failure) return Err{std::move(*failure)};
  return ok;
}

AssetResult<VmtrLayers> read_vmtr_rect(const Shared<VmtrPageMap>& page_map, VmtrRect rect, std::string_view name,
                                       std::optional<VmtrLayer> only, const JxrTileDecoders& decoders) {
  const ReadGuard<VmtrPageMap> map = page_map->read();
  // An empty name looks up "_vmtr", and either name falls back to its "_lowgore" variant.
  const std::string wanted = name.empty() ? std::string("_vmtr") : std::string(name);
  auto found = map->find(wanted);
  if (found == map->end()) found = map->find(wanted + "_lowgore");
  if (found == map->end()) return Err{AssetError::not_found()};
  const VmtrFile& vmtr = found->second;

  // Tile range and image geometry, in f32 as the texture's scale is.
  const float s = vmtr.scale;
  // Example with s = 8, x = 0.51 and width 0.25: x0 = floor(4.08) = 4, nx = ceil(6.08 - 4) = 3,
  // width = round(240) = 240, ax = round(489.6) = 490 and bx = 10.
  const std::uint32_t x0 = saturate_u32(std::floor(rect.x * s));
  const std::uint32_t y0 = saturate_u32(std::floor(rect.y * s));
  const std::uint32_t nx = saturate_u32(std::ceil((rect.x + rect.width) * s - static_cast<float>(x0)));
  const std::uint32_t ny = saturate_u32(std::ceil((rect.y + rect.height) * s - static_cast<float>(y0)));
  // Each tile contributes 120 texels, so widths and positions count texels of tile interiors.
  const std::uint32_t width = saturate_u32(std::round((rect.width * s) * 120.0f));
  const std::uint32_t height = saturate_u32(std::round((rect.height * s) * 120.0f));
  const std::uint32_t ax = saturate_u32(std::round((rect.x * s) * 120.0f));
  const std::uint32_t ay = saturate_u32(std::round((rect.y * s) * 120.0f));
  const std::uint32_t bx = ax - kTileShare * x0;  // wraps like the texel arithmetic of the format
  const std::uint32_t by = ay - kTileShare * y0;

  std::error_code error;
  platform::File file = platform::File::open_read(*vmtr.path, error);
  if (error) return Err{AssetError(IoError::os(error))};
  RAVLIN_TRY_ASSIGN(const Bytes header, read_sized_buffer(file, kVmtrHeaderSize));
  // The page size is read again from this file's header rather than kept from the mount.
  const std::uint64_t page_size = load_u32(header.data() + 20);

  VmtrLayers layers;
  // An empty range returns no layers, after the header has been read.
  if (nx == 0 || ny == 0) return layers;

  const std::uint64_t columns = clamp_to_texture(x0, nx, s);
  const std::uint64_t rows = clamp_to_texture(y0, ny, s);
  // In the same example, column 0 copies from sx = 10 + 4 = 14 to dx = 0, and column 1 from sx = 4
  // to dx = 120 - 10 = 110, so neighbouring tiles meet without a gap.
  for (const TileHit& hit : tiles_in_range(vmtr.tiles, x0, y0, columns, rows)) {
    const std::uint64_t tile_at = hit.page * page_size;
    RAVLIN_TRY_ASSIGN(const Bytes tile_header, read_at(file, tile_at, kTileHeaderSize));
    std::array<std::uint64_t, kVmtrLayerCount> sizes{};
    // Layer sizes are big-endian 16-bit values from offset 46, and the payloads follow the 56-byte
    // header in layer order.
    for (std::size_t k = 0; k < kVmtrLayerCount; ++k) sizes[k] = load_u16_be(tile_header.data() + 46 + 2 * k);

    const std::uint32_t sx = hit.column == 0 ? bx + kTileBorder : kTileBorder;
    const std::uint32_t sy = hit.row == 0 ? by + kTileBorder : kTileBorder;
    const std::int64_t dx = std::int64_t{kTileShare} * hit.column - (hit.column == 0 ? 0 : std::int64_t{bx});
    const std::int64_t dy = std::int64_t{kTileShare} * hit.row - (hit.row == 0 ? 0 : std::int64_t{by});

    std::uint64_t layer_at = tile_at + kTileHeaderSize;
    // The offset advances in the loop header, so layers skipped by continue are still stepped
    // over.
    for (std::size_t k = 0; k < kVmtrLayerCount; layer_at += sizes[k], ++k) {
      if (sizes[k] == 0) continue;
      if (only && static_cast<std::size_t>(*only) != k) continue;
      std::optional<Image>& slot = layers[k];
      // A layer image is made only when some tile has that layer, so layers that no tile holds
      // stay empty.
      if (!slot) {
        RAVLIN_TRY_ASSIGN(Image image, new_layer_image(k, width, height));
        slot = std::move(image);
      }
      RAVLIN_TRY_ASSIGN(const Bytes payload, read_at(file, layer_at, sizes[k]));
      RAVLIN_TRY_ASSIGN(Image tile, decode_tile_layer(k, payload, decoders));
      // Byte 44 of the tile header flags a 2048-byte alpha mask lying after the four layer
      // payloads; it applies to layer 0 only.
      if (k == 0 && (tile_header[44] & kMaskFlag) != 0) {
        const std::uint64_t mask_at = tile_at + kTileHeaderSize + sizes[0] + sizes[1] + sizes[2] + sizes[3];
        RAVLIN_TRY_ASSIGN(const Bytes mask, read_at(file, mask_at, kMaskBytes));
        RAVLIN_TRY(apply_alpha_mask(mask, tile));
      }
      // A destination beyond 32-bit positions lies wholly outside the image.
      if (dx > INT32_MAX || dy > INT32_MAX || dx < INT32_MIN || dy < INT32_MIN) continue;
      RAVLIN_TRY(slot->copy_rect(tile, ravlin::texture::ImageRect{sx, sy, kTileShare, kTileShare},
                                 static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)));
    }
  }
  return layers;
}

}  // namespace kestrune
