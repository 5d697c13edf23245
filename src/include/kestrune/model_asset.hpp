#pragma once
// Model resources ("model" static, "baseModel" skinned): the mount-time probe.

#include "kestrune/asset_error.hpp"
#include "kestrune/resource_file.hpp"
#include "kestrune/wolf.hpp"

namespace kestrune {

// Reads the model header (header only) and gives the Model asset with its
// mesh and bone counts. An index-style skinned model finds its skeleton by
// exact name in `skeletons` (the container's skeletons so far); a missing
// one, or one that is not a Skeleton, gives Unsupported.
AssetResult<Asset> probe_model_asset(ResourceEntry entry, bool skinned, const AssetNameMap& skeletons);

}  // namespace kestrune
