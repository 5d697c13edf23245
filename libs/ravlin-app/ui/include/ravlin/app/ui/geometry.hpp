#pragma once
// Positions, sizes, lengths and colours of the toolkit. Positions and sizes are
// doubles: content inside a scrollable may lie millions of pixels away from
// its viewport, and only the final, viewport-relative position becomes f32.

#include <algorithm>
#include <cstdint>

namespace ravlin::app::ui {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Vector {
  double x = 0;
  double y = 0;
  friend bool operator==(const Vector&, const Vector&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// Space inside a widget's edge: (top, right, bottom, left).
struct Padding {
  double top = 0;
  double right = 0;
  double bottom = 0;
  double left = 0;

  constexpr Padding() = default;
  constexpr Padding(double all) : top(all), right(all), bottom(all), left(all) {}  // NOLINT
  constexpr Padding(double vertical, double horizontal)
      : top(vertical), right(horizontal), bottom(vertical), left(horizontal) {}
  constexpr Padding(double t, double r, double b, double l) : top(t), right(r), bottom(b), left(l) {}
  constexpr double horizontal() const { return left + right; }
  constexpr double vertical() const { return top + bottom; }
  friend bool operator==(const Padding&, const Padding&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  constexpr Point position() const { return {x, y}; }
  constexpr Size size() const { return {width, height}; }
  constexpr Point center() const { return {x + width / 2, y + height / 2}; }
  constexpr double right() const { return x + width; }
  constexpr double bottom() const { return y + height; }
  constexpr bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
  constexpr Rect shrink(const Padding& p) const {
    return {x + p.left, y + p.top, std::max(0.0, width - p.horizontal()), std::max(0.0, height - p.vertical())};
  }
  constexpr Rect expand(double by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
  constexpr Rect translate(Vector v) const { return {x + v.x, y + v.y, width, height}; }
  // The overlap of two rectangles; empty (zero size) when they do not meet.
  constexpr Rect intersection(const Rect& o) const {
    double left = std::max(x, o.x), top = std::max(y, o.y);
    double r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    if (r <= left || b <= top) return {left, top, 0, 0};
    return {left, top, r - left, b - top};
  }
  constexpr bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// RGBA with components 0 to 1.
struct Color {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 1;

  static constexpr Color rgb(float r, float g, float b) { return {r, g, b, 1}; }
  static constexpr Color rgba(float r, float g, float b, float a) { return {r, g, b, a}; }
  static constexpr Color grey(float v, float a = 1) { return {v, v, v, a}; }
  constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  // Packed as ImGui wants it (ABGR in a 32-bit word), rounded to 8 bits.
  std::uint32_t packed() const;
  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color kTransparent{0, 0, 0, 0};
inline constexpr Color kWhite{1, 1, 1, 1};
inline constexpr Color kBlack{0, 0, 0, 1};

// Corner radii: top-left, top-right, bottom-right, bottom-left.
struct Radius {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;

  constexpr Radius() = default;
  constexpr Radius(float all) : top_left(all), top_right(all), bottom_right(all), bottom_left(all) {}  // NOLINT
  constexpr Radius(float tl, float tr, float br, float bl)
      : top_left(tl), top_right(tr), bottom_right(br), bottom_left(bl) {}
  constexpr bool is_zero() const { return top_left == 0 && top_right == 0 && bottom_right == 0 && bottom_left == 0; }
  friend bool operator==(const Radius&, const Radius&) = default;
};

enum class Alignment { Start, Center, End };

// How much of its parent's space an element takes along one axis.
struct Length {
  enum class Kind { Fill, FillPortion, Shrink, Fixed };
  Kind kind = Kind::Shrink;
  double value = 0;  // the portion or the fixed size

  static constexpr Length fill() { return {Kind::Fill, 1}; }
  static constexpr Length portion(std::uint16_t n) { return {Kind::FillPortion, double(n)}; }
  static constexpr Length shrink() { return {Kind::Shrink, 0}; }
  static constexpr Length fixed(double px) { return {Kind::Fixed, px}; }
  // The share of the remaining space this length asks for (0 for shrink and fixed).
  constexpr double fill_factor() const { return kind == Kind::Fill ? 1 : kind == Kind::FillPortion ? value : 0; }
  constexpr bool is_fill() const { return fill_factor() > 0; }
  friend bool operator==(const Length&, const Length&) = default;
};

// Aligns an inner extent inside an outer one.
constexpr double align_offset(Alignment a, double outer, double inner) {
  switch (a) {
    case Alignment::Start:
      return 0;
    case Alignment::Center:
      return (outer - inner) / 2;
    case Alignment::End:
      return outer - inner;
  }
  return 0;
}

}  // namespace ravlin::app::ui
