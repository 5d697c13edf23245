#pragma once
// Virtual-texture page files: the mount of the page map (vmtr_page_map.hpp)
// and the reading of a rectangle of a virtual texture as
// up to four R8G8B8A8 layer images.
//
// A page file holds one large square texture cut into 128 x 128 tiles (a
// 4-texel border around the tile's own 120 x 120 texels), each tile up to
// four JPEG XR-coded layers, indexed by a quadtree of 40-byte node records.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kestrune/asset_error.hpp"
#include "kestrune/locked.hpp"
#include "kestrune/vmtr_page_map.hpp"
#include "ravlin/texture/image.hpp"

namespace kestrune {

// ---- Mount

// The file header: at least this many bytes.
inline constexpr std::size_t kVmtrHeaderSize = 44;
// Leaf coordinates are u32, so a tree deeper than this has no distinct leaves.
inline constexpr std::uint32_t kVmtrMaxLevels = 33;

// Empties the page map, then mounts every "*.pages" file (extension compared
// byte for byte) of the folder "virtualtextures" inside `game_folder`, in
// parallel on the worker pool. The first failure stops files not yet started
// and is returned; files mounted before it stay in the map.
AssetResult<void> mount_vmtr_cache(const std::filesystem::path& game_folder, const Shared<VmtrPageMap>& page_map);

// Walks the quadtree below node `page` at (x, y) with `levels` levels left,
// recording leaves (one level above the last when `leaf_lift` is 1) in
// `tiles`. A node record past the end of `file` fails with UnexpectedEof; more
// than 33 levels, a child that repeats one of its ancestors or more visits
// than the file can hold nodes fail with InvalidData.
AssetResult<void> walk_vmtr_page_tree(std::span<const std::uint8_t> file, std::uint32_t page_size,
                                      std::uint32_t levels, std::uint32_t leaf_lift, std::uint32_t page,
                                      std::uint32_t x, std::uint32_t y, VmtrTiles& tiles);

// ---- Rectangle read

// A rectangle of a virtual texture in fractions of its side (0 to 1).
struct VmtrRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  friend bool operator==(const VmtrRect&, const VmtrRect&) = default;
};

enum class VmtrLayer : std::uint8_t {
  Colour = 0,     // YCoCg-coded, optional 1-bit alpha mask
  Normal = 1,     // RGB
  Specular = 2,   // grey
  Roughness = 3,  // grey, stored at 32 x 32 and enlarged
};
inline constexpr std::size_t kVmtrLayerCount = 4;

// One optional image per layer, in layer order.
using VmtrLayers = std::array<std::optional<ravlin::texture::Image>, kVmtrLayerCount>;

// The JPEG XR decoders of the tile layers. Each takes a 138-byte container
// header followed by the layer's codestream, and writes rows of 4-byte RGBA
// pixels into `output`; it returns false when it could not decode. Injected
// so that the reader can be tested without a codec.
struct JxrTileDecoders {
  using Decode = bool (*)(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
  Decode gray = nullptr;   // specular and roughness: grey copied to R, G and B
  Decode rgba = nullptr;   // normal: R, G, B as decoded
  Decode ycocg = nullptr;  // colour: Y, Co, Cg to R, G, B
};

// The program's decoders: jxrlib in its crash-isolating helper process
// (native/jxr.hpp). A layer that fails to decode is left transparent black.
const JxrTileDecoders& default_jxr_decoders();

// A layer image may not be larger than this; larger rectangles fail with
// ImageError::InvalidDimensions before anything is allocated.
inline constexpr std::uint64_t kVmtrMaxLayerBytes = std::uint64_t{1} << 30;

// Reads `rect` of the virtual texture `name` ("" reads "_vmtr"; a name that is
// not mounted falls back to name + "_lowgore") as up to four layer images of
// round(extent x scale x 120) texels. With `only`, just that layer is read
// and decoded. Holds the page map's read lock while it runs.
AssetResult<VmtrLayers> read_vmtr_rect(const Shared<VmtrPageMap>& page_map, VmtrRect rect, std::string_view name,
                                       std::optional<VmtrLayer> only = std::nullopt,
                                       const JxrTileDecoders& decoders = default_jxr_decoders());

}  // namespace kestrune
