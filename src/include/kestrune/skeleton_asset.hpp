#pragma once
// md6skl skeleton resources (type "skeleton") in both container styles.

#include <string_view>

#include "kestrune/asset_error.hpp"
#include "kestrune/resource_file.hpp"
#include "ravlin/model/skeleton.hpp"

namespace kestrune {

// Reads the whole entry into a Skeleton with world transforms. An unknown
// index-style magic gives Unsupported; a parent that is not an earlier bone,
// or a joint count that its arrays cannot hold, gives InvalidData. So does a
// compressed entry that claims more than 1 MiB and more than 64 times its
// stored bytes, before anything is decoded.
AssetResult<ravlin::model::Skeleton> parse_skeleton(const ResourceEntry& entry);

// The joint count of the skeleton, read from its header alone (the errors
// of parse_skeleton for what the header holds), whatever size the entry
// claims: the header reads stop at the joint count. An index-style joint
// block beyond 256 KiB is found by parsing the whole skeleton.
AssetResult<std::uint16_t> skeleton_joint_count(const ResourceEntry& entry);

// The base character's skeleton for the six variants that share one; any
// other path unchanged.
std::string_view substitute_skeleton_path(std::string_view path);

}  // namespace kestrune
