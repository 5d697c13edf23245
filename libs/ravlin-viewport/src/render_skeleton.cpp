/*
 * Builds the bone overlay's vertex data: six floats per bone, its world position followed by its
 * parent's, giving one line segment per bone.
 */
#include "ravlin/viewport/render_skeleton.hpp"

namespace ravlin::viewport {

std::vector<float> bone_line_positions(const model::Skeleton& skeleton) {
  const std::vector<model::Bone>& bones = skeleton.bones;
  std::vector<float> out;
  out.reserve(bones.size() * 6);
  for (const model::Bone& bone : bones) {
    model::Vec3 parent{};
    // A negative or out-of-range parent leaves the second point at the origin.
    if (bone.parent >= 0 && static_cast<std::size_t>(bone.parent) < bones.size())
      parent = bones[static_cast<std::size_t>(bone.parent)].world_position;
    out.insert(out.end(), {bone.world_position.x, bone.world_position.y, bone.world_position.z, parent.x, parent.y,
                           parent.z});
  }
  return out;
}

}  // namespace ravlin::viewport
