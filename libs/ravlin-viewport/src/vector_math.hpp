#pragma once
// Vector helpers of the camera and mesh code.

#include <cmath>

#include "ravlin/model/math.hpp"

namespace ravlin::viewport::detail {

using model::Vec3;

// The shortest length taken as a direction (float epsilon).
inline constexpr float kEpsilon = 1.1920929e-7f;

inline Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Unit length, or unchanged when too short to tell a direction.
inline Vec3 normalized(Vec3 v) {
  float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length > kEpsilon) return {v.x / length, v.y / length, v.z / length};
  return v;
}

}  // namespace ravlin::viewport::detail
