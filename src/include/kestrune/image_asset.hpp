#pragma once
// Image resources ("image" and "decalatlas"): the mount-time header probe,
// the loader that decodes one image, reading streamed mips from the texture
// databases (texdb_cache.hpp), and its export to an image file.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "kestrune/asset_error.hpp"
#include "kestrune/asset_records.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/texture/image.hpp"

namespace kestrune {

// Reads the image header (header only) and gives the Image asset: its size,
// the version-16 flag and the decal-atlas flag; Placeholder when width and
// height are both 0. An unknown magic, and the two header forms the decoder
// refuses, give Unsupported.
AssetResult<Asset> probe_image_asset(ResourceEntry entry, bool decal_atlas);

// Pixel format of a resources-style image header's format code (0: none).
ravlin::texture::ImageFormat bim_format_to_image_format(std::uint32_t code);
// Pixel format of an index-style image header's format code (0: none).
ravlin::texture::ImageFormat index_format_to_image_format(std::uint32_t code);

// Loads an image resource: the largest streamed mip present in the texture
// databases of `context`, else the mip kept in the resource; for a cube map
// its first face. Block-compressed sizes are rounded up to whole blocks.
// `decal_atlas`: the resource starts with 4 bytes that are dropped first.
AssetResult<ravlin::texture::Image> load_image_asset(const ResourceEntry& entry, bool decal_atlas,
                                                     const AssetContext& context);
// The same for a catalogue asset; any kind other than Image is Unsupported.
AssetResult<ravlin::texture::Image> load_image_asset(const Asset& asset, const AssetContext& context);

// The image of an Image asset's entry to a file (root/images/... or
// `folder`), with the normal-map encoding its pixel format calls for.
AssetResult<void> export_image_asset(const Asset& asset, const AssetContext& context,
                                     const std::optional<std::filesystem::path>& folder);

}  // namespace kestrune
