#pragma once
// Drawing over ImDrawList: rectangles with per-corner radii, inside borders,
// linear gradients, polygons, strokes, clips, text and images. Coordinates,
// sizes and widths come in as doubles in logical pixels relative to the
// window; the painter draws them at its scale (the window's pixels per
// logical pixel) and they become f32 only here.

#include <cstdint>
#include <string_view>
#include <vector>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/geometry.hpp"
#include "ravlin/app/ui/style.hpp"

struct ImDrawList;

namespace ravlin::app::ui {

struct GradientStop {
  float offset = 0;  // 0..1 along the gradient
  Color color;
};

// A linear gradient across a shape's bounds; the angle is in radians, 0
// running left to right, pi/2 top to bottom.
struct Gradient {
  float angle = 0;
  std::vector<GradientStop> stops;
};

// An RGBA image on the GPU (see Renderer::texture_for).
using TextureId = std::uint64_t;

class Painter {
 public:
  explicit Painter(ImDrawList& list, double scale = 1) : list_(&list), scale_(scale) {}

  double scale() const { return scale_; }

  void fill_rect(const Rect& r, Color c, Radius radius = {}, bool snap = false);
  void fill_rect(const Rect& r, const Gradient& g, Radius radius = {});
  // A border drawn inside the rectangle's edge.
  void stroke_rect(const Rect& r, Color c, float width, Radius radius = {}, bool snap = false);
  // Background (if any) and border of a widget frame. A snapped frame lies
  // on whole pixels of the scaled drawing.
  void frame(const Rect& r, std::optional<Color> fill, const Border& border, bool snap);
  void fill_convex(const std::vector<Point>& points, Color c);
  void fill_convex(const std::vector<Point>& points, const Gradient& g, const Rect& gradient_bounds);
  // Any simple polygon (triangulated by ear clipping).
  void fill_polygon(const std::vector<Point>& points, Color c);
  void stroke(const std::vector<Point>& points, bool closed, Color c, float width);
  void line(Point a, Point b, Color c, float width);
  void circle(Point center, double radius, Color c);
  void text(std::string_view text, Point top_left, Font font, double size, Color c);
  void image(TextureId texture, const Rect& r, Color tint = kWhite);

  // Clipping to a rectangle (intersected with the current clip).
  void push_clip(const Rect& r);
  void pop_clip();
  Rect clip() const;

  ImDrawList& list() { return *list_; }

 private:
  // Logical pixels to the drawing's pixels.
  Point px(Point p) const;
  Rect px(const Rect& r) const;
  Radius px(Radius r) const;
  std::vector<Point> px(const std::vector<Point>& points) const;
  // In the drawing's pixels.
  void path_rect(const Rect& r, Radius radius);
  void fill_gradient(const std::vector<Point>& points, const Gradient& g, const Rect& bounds);
  ImDrawList* list_;
  double scale_;
};

}  // namespace ravlin::app::ui
