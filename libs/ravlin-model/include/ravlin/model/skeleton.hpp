#pragma once
// Skeleton: the bones of a model or of an animation's rig, with the IK
// handles and constraints that some rigs carry. A producer creates bones
// with their local transforms and calls generate_world_transforms(); the
// writers read both the local and the world transforms.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ravlin/model/error.hpp"
#include "ravlin/model/math.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::model {

// The name rule shared by bone, material and export names: blanks become
// "_", then the file-name sanitiser; an empty result or "default" becomes
// "_default"; a result that starts with an ASCII digit gets "_" in front.
std::string sanitize_asset_name(std::string_view name);

struct Bone {
  // A bone with identity transforms (position 0, rotation identity, scale 1)
  // in local and world space. A present name is sanitised with
  // sanitize_asset_name; an absent one stays absent. A negative parent marks
  // a root.
  Bone(std::optional<std::string_view> name, std::int32_t parent);

  std::optional<std::string> name{};
  std::int32_t parent = -1;
  Vec3 local_position{};
  Quaternion local_rotation{};
  Vec3 local_scale{1.0f, 1.0f, 1.0f};
  Vec3 world_position{};
  Quaternion world_rotation{};
  Vec3 world_scale{1.0f, 1.0f, 1.0f};
  // Carried by the formats that know it; takes no part in the transforms.
  bool segment_scale_compensate = true;

  bool is_root() const { return parent < 0; }
  // The bind matrix of the world transform, f32, column by column:
  // translation · scale · rotation (each rotation row times its axis scale).
  // A zero rotation gives the scaled identity.
  Matrix4 world_matrix() const;
  friend bool operator==(const Bone&, const Bone&) = default;
};

// Every bone reference is an index into the skeleton's bones.
struct IkHandle {
  std::optional<std::string> name{};
  std::size_t start_bone = 0;
  std::size_t end_bone = 0;
  std::optional<std::size_t> target_bone{};
  std::optional<std::size_t> pole_vector_bone{};
  std::optional<std::size_t> pole_bone{};
  std::optional<Vec3> target_offset{};  // a position offset, scaled with the model
  bool use_target_rotation = false;
  friend bool operator==(const IkHandle&, const IkHandle&) = default;
};

enum class ConstraintType : std::uint8_t { Point = 0, Orient = 1, Scale = 2 };

// "pt", "or" or "sc".
constexpr std::string_view to_text(ConstraintType type) {
  switch (type) {
    case ConstraintType::Point: return "pt";
    case ConstraintType::Orient: return "or";
    case ConstraintType::Scale: break;
  }
  return "sc";
}

struct NoOffset {
  friend bool operator==(NoOffset, NoOffset) = default;
};
struct MaintainOffset {
  friend bool operator==(MaintainOffset, MaintainOffset) = default;
};
// The alternative's index is the offset kind: None 0, MaintainOffset 1,
// Vector3 2, Quaternion 3.
using ConstraintOffset = std::variant<NoOffset, MaintainOffset, Vec3, Quaternion>;

struct Constraint {
  std::optional<std::string> name{};
  ConstraintType constraint_type = ConstraintType::Point;
  std::size_t constraint_bone = 0;  // the constrained bone
  std::size_t target_bone = 0;      // the bone it follows
  ConstraintOffset offset{};
  float weight = 1.0f;
  bool skip_x = false;
  bool skip_y = false;
  bool skip_z = false;
  friend bool operator==(const Constraint&, const Constraint&) = default;
};

struct Skeleton {
  // An empty skeleton with room for bone_count bones.
  static Skeleton with_capacity(std::size_t bone_count);

  // A bone's parent comes before it in this list.
  std::vector<Bone> bones{};
  std::vector<IkHandle> ik_handles{};
  std::vector<Constraint> constraints{};

  // Fills every bone's world position, rotation and scale from the local
  // ones, in list order. A parent index that is not that of an earlier bone
  // is refused before anything changes.
  Result<void, ModelError> generate_world_transforms();

  // Checks the rules every consumer relies on: each parent is negative or an
  // earlier bone, and each bone index held by an IK handle or a constraint is
  // that of a bone.
  Result<void, ModelError> validate() const;

  friend bool operator==(const Skeleton&, const Skeleton&) = default;
};

}  // namespace ravlin::model
