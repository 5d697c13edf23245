#pragma once
// The skeleton of a model preview: one line per bone, from the bone to its
// parent (to the origin for a root).

#include <vector>

#include "ravlin/model/skeleton.hpp"

namespace ravlin::viewport {

// Two positions (x, y, z) per bone, in world space. A parent index at or
// beyond the bone count draws as a root.
std::vector<float> bone_line_positions(const model::Skeleton& skeleton);

}  // namespace ravlin::viewport
