/*
 * Builds and checks bone hierarchies for the model writers. Bone names pass through
 * sanitize_asset_name, and each bone's parent must come earlier in the list.
 * generate_world_transforms walks the list once, composing each bone's local position, rotation
 * and scale onto its parent's world values. Matrices hold 16 floats, column by column (element
 * column*4+row), with the translation in the last column. validate also range-checks the bone
 * indices held by IK handles and constraints.
 */
#include "ravlin/model/skeleton.hpp"

#include <algorithm>

#include "ravlin/utils/sanitize.hpp"

namespace ravlin::model {

// Spaces become "_" before the shared file-name sanitizing, so "left arm" reaches it as
// "left_arm". A leading digit gets a "_" prefix: sanitized "3_arm" becomes "_3_arm". An empty
// result or "default" becomes "_default".
std::string sanitize_asset_name(std::string_view name) {
  std::string spaced(name);
  std::replace(spaced.begin(), spaced.end(), ' ', '_');
  std::string result = utils::sanitize_file_name(spaced);
  if (result.empty() || result == "default") return "_default";
  if (result.front() >= '0' && result.front() <= '9') result.insert(result.begin(), '_');
  return result;
}

Bone::Bone(std::optional<std::string_view> bone_name, std::int32_t parent_index) : parent(parent_index) {
  // An absent name stays absent, and bone_name later supplies a numbered one.
  if (bone_name) name = sanitize_asset_name(*bone_name);
}

Matrix4 quaternion_to_matrix(const Quaternion& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float n = x * x + y * y + z * z + w * w;
  // Scaling by 2/n instead of 2 gives a pure rotation for a non-unit quaternion. For the zero
  // quaternion s is 0, which yields the identity matrix.
  const float s = n > 0.0f ? 2.0f / n : 0.0f;
  return Matrix4{
      // column 0
      1.0f - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y), 0.0f,
      // column 1
      s * (x * y - w * z), 1.0f - s * (x * x + z * z), s * (y * z + w * x), 0.0f,
      // column 2
      s * (x * z + w * y), s * (y * z - w * x), 1.0f - s * (x * x + y * y), 0.0f,
      // column 3
      0.0f, 0.0f, 0.0f, 1.0f};
}

Matrix4 matrix_multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 result{};
  for (std::size_t column = 0; column < 4; ++column) {
    for (std::size_t row = 0; row < 4; ++row) {
      // Standard product a*b: the element at (row, column) is row `row` of a dotted with column
      // `column` of b, stored at column*4+row.
      result[column * 4 + row] = at(a, row, 0) * at(b, 0, column) + at(a, row, 1) * at(b, 1, column) +
                                 at(a, row, 2) * at(b, 2, column) + at(a, row, 3) * at(b, 3, column);
    }
  }
  return result;
}

Quaternion quaternion_multiply(const Quaternion& p, const Quaternion& l) {
  // Hamilton product p*l. Applied to a vector, it rotates by l first, then by p.
  return Quaternion{
      p.w * l.x + p.x * l.w + p.y * l.z - p.z * l.y,
      p.w * l.y - p.x * l.z + p.y * l.w + p.z * l.x,
      p.w * l.z + p.x * l.y - p.y * l.x + p.z * l.w,
      p.w * l.w - p.x * l.x - p.y * l.y - p.z * l.z,
  };
}

Skeleton Skeleton::with_capacity(std::size_t bone_count) {
  Skeleton skeleton;
  skeleton.bones.reserve(bone_count);
  return skeleton;
}

namespace {

// A negative parent marks a root; any other parent must have a smaller index than its bone. For
// example, bone 2 with parent 2 or 5 fails, and the error carries the bone index and the parent.
// The forward-only order lets a single pass compute world transforms.
Result<void, ModelError> check_parents(const std::vector<Bone>& bones) {
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const std::int32_t parent = bones[i].parent;
    if (parent >= 0 && static_cast<std::size_t>(parent) >= i) {
      return Err{ModelError{ModelErrorKind::BoneParentOutOfRange, i, static_cast<std::size_t>(parent)}};
    }
  }
  return ok;
}

}  // namespace

Result<void, ModelError> Skeleton::generate_world_transforms() {
  RAVLIN_TRY(check_parents(bones));
  // check_parents guarantees that a parent precedes its child, so the parent's world values are
  // already final when the child is reached.
  for (Bone& bone : bones) {
    if (bone.is_root()) {
      bone.world_position = bone.local_position;
      bone.world_rotation = bone.local_rotation;
      bone.world_scale = bone.local_scale;
      continue;
    }
    const Bone& p = bones[static_cast<std::size_t>(bone.parent)];
    // The parent's upper 3x3 is its rotation matrix with row i multiplied by
    // scale component i. The child's position is the parent's position plus
    // that matrix applied to the local position: the translation that
    // P x T(local) x P^-1 yields for an invertible P, and still finite when
    // a parent scale component is zero.
    const Matrix4 r = quaternion_to_matrix(p.world_rotation);
    const float scale[3] = {p.world_scale.x, p.world_scale.y, p.world_scale.z};
    const Vec3& l = bone.local_position;
    float moved[3];
    for (std::size_t row = 0; row < 3; ++row) {
      const float m0 = scale[row] * at(r, row, 0);
      const float m1 = scale[row] * at(r, row, 1);
      const float m2 = scale[row] * at(r, row, 2);
      moved[row] = m0 * l.x + m1 * l.y + m2 * l.z;
    }
    // Example: a parent at (1,0,0) with identity rotation and scale (2,2,2), and a local position
    // of (1,0,0), gives moved = (2,0,0) and a world position of (3,0,0).
    bone.world_position = Vec3{p.world_position.x + moved[0], p.world_position.y + moved[1],
                               p.world_position.z + moved[2]};
    bone.world_rotation = quaternion_multiply(p.world_rotation, bone.local_rotation);
    // World scale is a component-wise product, with no rotation of the axes.
    bone.world_scale = Vec3{p.world_scale.x * bone.local_scale.x, p.world_scale.y * bone.local_scale.y,
                            p.world_scale.z * bone.local_scale.z};
  }
  return ok;
}

Result<void, ModelError> Skeleton::validate() const {
  RAVLIN_TRY(check_parents(bones));
  const std::size_t count = bones.size();
  // Only a present index at or past the bone count fails; an absent optional bone passes.
  const auto bad = [count](std::optional<std::size_t> bone) { return bone && *bone >= count; };
  for (std::size_t i = 0; i < ik_handles.size(); ++i) {
    const IkHandle& h = ik_handles[i];
    // The start and end bones are always present and are wrapped so that all five go through the
    // same check. The error carries the handle index and the first bad bone.
    for (std::optional<std::size_t> bone : {std::optional{h.start_bone}, std::optional{h.end_bone}, h.target_bone,
                                            h.pole_vector_bone, h.pole_bone}) {
      if (bad(bone)) return Err{ModelError{ModelErrorKind::IkHandleBoneOutOfRange, i, *bone}};
    }
  }
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const Constraint& c = constraints[i];
    for (std::size_t bone : {c.constraint_bone, c.target_bone}) {
      if (bone >= count) return Err{ModelError{ModelErrorKind::ConstraintBoneOutOfRange, i, bone}};
    }
  }
  return ok;
}

// Column-major: rotation columns 0 to 2 with row i multiplied by world_scale component i, matching
// the scaling in generate_world_transforms, and the world position in column 3. The same 2/n
// normalising applies, so a zero rotation leaves only the scale on the diagonal.
Matrix4 Bone::world_matrix() const {
  const Quaternion& q = world_rotation;
  const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  const float s = n > 0.0f ? 2.0f / n : 0.0f;
  const float xx = q.x * (q.x * s), yy = q.y * (q.y * s), zz = q.z * (q.z * s);
  const float xy = q.x * (q.y * s), xz = q.x * (q.z * s), yz = q.y * (q.z * s);
  const float wx = q.w * (q.x * s), wy = q.w * (q.y * s), wz = q.w * (q.z * s);
  const Vec3& k = world_scale;
  const Vec3& p = world_position;
  return {(1.0f - (yy + zz)) * k.x, (xy + wz) * k.y, (xz - wy) * k.z, 0.0f,
          (xy - wz) * k.x, (1.0f - (xx + zz)) * k.y, (yz + wx) * k.z, 0.0f,
          (xz + wy) * k.x, (yz - wx) * k.y, (1.0f - (xx + yy)) * k.z, 0.0f,
          p.x, p.y, p.z, 1.0f};
}

}  // namespace ravlin::model
