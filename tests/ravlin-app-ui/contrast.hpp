#pragma once
// Legibility arithmetic for theme tests: relative luminance and contrast
// ratio as WCAG 2 defines them, and a translucent colour laid over an opaque
// one.

#include <algorithm>
#include <cmath>
#include <optional>

#include "ravlin/app/ui/geometry.hpp"

namespace ravlin::app::ui::testing {

// WCAG 2's minimum contrast for large text and for the parts of controls.
inline constexpr double kMinTextContrast = 3.0;

inline double linear_channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

inline double relative_luminance(const Color& c) {
  return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

// From 1 (the same luminance) to 21 (black on white).
inline double contrast(const Color& a, const Color& b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// `top` drawn over the opaque `below`.
inline Color over(const Color& top, const Color& below) {
  auto mix = [&](float t, float b) { return t * top.a + b * (1 - top.a); };
  return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), 1};
}

// The contrast of `ink` on a widget's optional (maybe translucent) fill,
// itself drawn over the opaque `backdrop`.
inline double ink_contrast(const Color& ink, const std::optional<Color>& fill, const Color& backdrop) {
  const Color below = fill ? over(*fill, backdrop) : backdrop;
  return contrast(over(ink, below), below);
}

}  // namespace ravlin::app::ui::testing
