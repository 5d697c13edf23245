#pragma once
// Image resources ("image" and "decalatlas"): the mount-time header probe.

#include "kestrune/asset_error.hpp"
#include "kestrune/resource_file.hpp"
#include "kestrune/wolf.hpp"

namespace kestrune {

// Reads the image header (header only) and gives the Image asset: its size,
// the version-16 flag and the decal-atlas flag; Placeholder when width and
// height are both 0. An unknown magic, and the two header forms the decoder
// refuses, give Unsupported.
AssetResult<Asset> probe_image_asset(ResourceEntry entry, bool decal_atlas);

}  // namespace kestrune
