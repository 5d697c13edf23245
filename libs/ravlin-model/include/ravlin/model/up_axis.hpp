#pragma once
// The axis that points up in a model, an animation or a world scene.

#include <cstdint>
#include <string_view>

namespace ravlin::model {

enum class UpAxis : std::uint8_t { X = 0, Y = 1, Z = 2 };

// "x", "y" or "z", as the files write it.
constexpr std::string_view to_text(UpAxis axis) {
  switch (axis) {
    case UpAxis::X: return "x";
    case UpAxis::Y: return "y";
    case UpAxis::Z: break;
  }
  return "z";
}

}  // namespace ravlin::model
