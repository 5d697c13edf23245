#pragma once
// Animation: keyed curves for named nodes (usually the bones of a rig), with
// a frame rate and a looping flag. Built by the animation decoder, written
// by the tesk animation writer.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ravlin/model/math.hpp"
#include "ravlin/model/up_axis.hpp"

namespace ravlin::animation {

using model::Quaternion;
using model::UpAxis;
using model::Vec3;

enum class CurveMode : std::uint8_t { Absolute = 0, Additive = 1, Relative = 2 };

// "absolute", "additive" or "relative".
constexpr std::string_view to_text(CurveMode mode) {
  switch (mode) {
    case CurveMode::Absolute: return "absolute";
    case CurveMode::Additive: return "additive";
    case CurveMode::Relative: break;
  }
  return "relative";
}

enum class CurveProperty : std::uint8_t {
  Translation = 0,   // Vec3 keys
  Rotation = 1,      // Quaternion keys
  Scale = 2,         // Vec3 keys
  Visibility = 3,    // bool keys
  Notification = 4,  // only the frames count
  BlendShape = 5,    // float keys
};

// The alternative's index is the value kind: Vector3 0, Rotation 1, Bool 2, Float 3.
using KeyframeValue = std::variant<Vec3, Quaternion, bool, float>;

struct Keyframe {
  std::uint32_t frame = 0;
  KeyframeValue value{};
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

struct AnimationCurve {
  // The node (bone) the curve drives; for a notification, its name.
  std::string node_name{};
  // In the order they were added; not sorted.
  std::vector<Keyframe> keyframes{};
  CurveMode mode = CurveMode::Absolute;
  CurveProperty property = CurveProperty::Translation;
  friend bool operator==(const AnimationCurve&, const AnimationCurve&) = default;
};

// Changes how the curves of one node apply.
struct CurveModeOverride {
  std::string node_name{};
  bool override_translation = false;
  bool override_rotation = false;
  bool override_scale = false;
  CurveMode mode = CurveMode::Absolute;
  friend bool operator==(const CurveModeOverride&, const CurveModeOverride&) = default;
};

struct Animation {
  std::vector<AnimationCurve> curves{};  // written in this order
  std::vector<CurveModeOverride> mode_overrides{};
  float frame_rate = 30.0f;
  bool looping = false;
  UpAxis up_axis = UpAxis::Z;
  friend bool operator==(const Animation&, const Animation&) = default;
};

}  // namespace ravlin::animation
