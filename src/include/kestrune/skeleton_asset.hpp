#pragma once
// md6skl skeleton resources (type "skeleton") in both container styles.

#include <string_view>

#include "kestrune/asset_error.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/model/skeleton.hpp"

namespace kestrune {

// Reads the whole entry into a Skeleton with world transforms. An unknown
// index-style magic gives Unsupported; a parent that is not an earlier bone,
// or a joint count that its arrays cannot hold, gives InvalidData.
AssetResult<ravlin::model::Skeleton> parse_skeleton(const ResourceEntry& entry);

// The base character's skeleton for the six variants that share one; any
// other path unchanged.
std::string_view substitute_skeleton_path(std::string_view path);

}  // namespace kestrune
