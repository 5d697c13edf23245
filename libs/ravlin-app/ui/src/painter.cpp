/*
 * Draws shapes, text and images into one ImGui draw list, turning every logical coordinate into
 * framebuffer pixels by the painter's scale. Rounded rectangles become point paths built from
 * corner arcs. Gradients are drawn by clipping a convex shape into bands between the stops and
 * recolouring each vertex ImGui emits. Simple polygons of any shape are ear-clipped into
 * triangles. Clip rectangles are pushed in pixels and read back in logical units.
 */
#include "ravlin/app/ui/painter.hpp"

#include <imgui.h>

#include <cmath>
#include <numbers>

namespace ravlin::app::ui {

namespace {

// Points passed here are already in pixels.
ImVec2 v(Point p) { return ImVec2(float(p.x), float(p.y)); }

// Rounds the edges rather than the position and size apart, so neighbouring snapped rects share an
// edge: x 0.4 with width 1.2 becomes x 0 with width 2, because the right edge 1.6 rounds to 2.
Rect snapped(const Rect& r) {
  double x0 = std::round(r.x), y0 = std::round(r.y);
  double x1 = std::round(r.right()), y1 = std::round(r.bottom());
  return {x0, y0, x1 - x0, y1 - y0};
}

// Each radius is kept between 0 and half the shorter side, so corners never overlap: a 10x6 rect
// limits radii to 3, and a rect of negative size limits them to 0.
Radius clamp_radius(Radius r, const Rect& rect) {
  float limit = float(std::min(rect.width, rect.height) / 2);
  auto c = [limit](float x) { return std::clamp(x, 0.0f, std::max(0.0f, limit)); };
  return {c(r.top_left), c(r.top_right), c(r.bottom_right), c(r.bottom_left)};
}

Color lerp(Color a, Color b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// Stops are searched in stored order. Before the first offset or past the last, the end colour
// holds; an empty list gives transparent. Two stops at the same offset give a hard edge in the
// second one's colour. With stops red at 0 and blue at 1, t 0.25 is a quarter of the way to blue.
Color gradient_at(const Gradient& g, float t) {
  if (g.stops.empty()) return kTransparent;
  if (t <= g.stops.front().offset) return g.stops.front().color;
  for (std::size_t i = 1; i < g.stops.size(); ++i) {
    const auto& a = g.stops[i - 1];
    const auto& b = g.stops[i];
    if (t <= b.offset) {
      float span = b.offset - a.offset;
      return span <= 0 ? b.color : lerp(a.color, b.color, (t - a.offset) / span);
    }
  }
  return g.stops.back().color;
}

// The gradient line across `bounds` for an angle: start point and direction
// scaled so that t = dot(p - start, dir) runs 0..1 over the bounds.
struct GradientLine {
  Point start;
  Vector dir;
  float t(Point p) const { return float((p.x - start.x) * dir.x + (p.y - start.y) * dir.y); }
};

// The length is the bounds' extent along the direction, so the far corners land on t 0 and 1.
// Angle 0 on a 100x50 rect gives length 100 with t running left to right; angle π/2 gives 50 with
// t running top to bottom.
GradientLine gradient_line(float angle, const Rect& b) {
  double c = std::cos(angle), s = std::sin(angle);
  double length = std::abs(b.width * c) + std::abs(b.height * s);
  // A zero-size bounds would otherwise divide by zero.
  if (length <= 0) length = 1;
  Point center = b.center();
  Point start{center.x - c * length / 2, center.y - s * length / 2};
  return {start, {c / length, s / length}};
}

// Keeps the part of a convex polygon where the gradient parameter is >= lo
// (or <= hi), one half-plane at a time.
std::vector<Point> clip_half(const std::vector<Point>& poly, const GradientLine& line, float limit, bool keep_above) {
  std::vector<Point> out;
  auto inside = [&](Point p) { return keep_above ? line.t(p) >= limit : line.t(p) <= limit; };
  for (std::size_t i = 0; i < poly.size(); ++i) {
    Point a = poly[i], b = poly[(i + 1) % poly.size()];
    bool ia = inside(a), ib = inside(b);
    if (ia) out.push_back(a);
    // When an edge crosses the limit, its crossing point is added, found by interpolating t
    // linearly; ia != ib means ta != tb, so the divisor is not zero.
    if (ia != ib) {
      float ta = line.t(a), tb = line.t(b);
      double k = (limit - ta) / (tb - ta);
      out.push_back({a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k});
    }
  }
  return out;
}

// Points run clockwise on screen (y down), starting at the top-left corner. Each arc has at least
// 2 segments, more for larger radii: radius 9 gives ceil(4.5) = 5 segments, 6 points.
std::vector<Point> rect_points(const Rect& r, Radius radius) {
  std::vector<Point> pts;
  // Each corner: its point when square, else an arc around its centre.
  auto corner = [&](double px, double py, double cx, double cy, float rad, double a0) {
    if (rad <= 0) {
      pts.push_back({px, py});
      return;
    }
    int segments = std::max(2, int(std::ceil(rad / 2)));
    for (int i = 0; i <= segments; ++i) {
      double a = a0 + (std::numbers::pi / 2) * i / segments;
      pts.push_back({cx + std::cos(a) * rad, cy + std::sin(a) * rad});
    }
  };
  const double pi = std::numbers::pi;
  corner(r.x, r.y, r.x + radius.top_left, r.y + radius.top_left, radius.top_left, pi);
  corner(r.right(), r.y, r.right() - radius.top_right, r.y + radius.top_right, radius.top_right, pi * 1.5);
  corner(r.right(), r.bottom(), r.right() - radius.bottom_right, r.bottom() - radius.bottom_right, radius.bottom_right,
         0);
  corner(r.x, r.bottom(), r.x + radius.bottom_left, r.bottom() - radius.bottom_left, radius.bottom_left, pi / 2);
  return pts;
}

}  // namespace

// Logical pixels to framebuffer pixels.
Point Painter::px(Point p) const { return {p.x * scale_, p.y * scale_}; }

Rect Painter::px(const Rect& r) const { return {r.x * scale_, r.y * scale_, r.width * scale_, r.height * scale_}; }

Radius Painter::px(Radius r) const {
  const float s = float(scale_);
  return {r.top_left * s, r.top_right * s, r.bottom_right * s, r.bottom_left * s};
}

std::vector<Point> Painter::px(const std::vector<Point>& points) const {
  std::vector<Point> out;
  out.reserve(points.size());
  for (Point p : points) out.push_back(px(p));
  return out;
}

// Replaces the draw list's current path with the rect outline; callers then fill or stroke it.
void Painter::path_rect(const Rect& r, Radius radius) {
  list_->PathClear();
  for (Point p : rect_points(r, radius)) list_->PathLineTo(v(p));
}

// With snap, the pixel rect is rounded before drawing.
void Painter::fill_rect(const Rect& rect, Color c, Radius radius, bool snap) {
  Rect r = snap ? snapped(px(rect)) : px(rect);
  // Empty rects and fully transparent colours draw nothing.
  if (r.empty() || c.a <= 0) return;
  // Radii are scaled first, then clamped against the pixel rect.
  radius = clamp_radius(px(radius), r);
  if (radius.is_zero()) {
    list_->AddRectFilled(v(r.position()), ImVec2(float(r.right()), float(r.bottom())), c.packed());
    return;
  }
  path_rect(r, radius);
  list_->PathFillConvex(c.packed());
}

void Painter::fill_rect(const Rect& rect, const Gradient& g, Radius radius) {
  const Rect r = px(rect);
  if (r.empty()) return;
  fill_gradient(rect_points(r, clamp_radius(px(radius), r)), g, r);
}

// The stroke follows a rect inset by half the width, so the whole line falls inside rect: a 2 px
// line on a 0..10 rect runs along 1..9 and covers 0..10. Radii shrink by half the width in the
// same way.
void Painter::stroke_rect(const Rect& rect, Color c, float line_width, Radius radius, bool snap) {
  Rect r = snap ? snapped(px(rect)) : px(rect);
  const float width = line_width * float(scale_);
  if (r.empty() || width <= 0 || c.a <= 0) return;
  double half = width / 2.0;
  Rect inner{r.x + half, r.y + half, std::max(0.0, r.width - width), std::max(0.0, r.height - width)};
  Radius rad = clamp_radius(px(radius), r);
  auto shrink = [half](float x) { return std::max(0.0f, x - float(half)); };
  rad = {shrink(rad.top_left), shrink(rad.top_right), shrink(rad.bottom_right), shrink(rad.bottom_left)};
  path_rect(inner, rad);
  list_->PathStroke(c.packed(), ImDrawFlags_Closed, width);
}

// Fill first, so the border is drawn over it.
void Painter::frame(const Rect& r, std::optional<Color> fill, const Border& border, bool snap) {
  if (fill) fill_rect(r, *fill, border.radius, snap);
  if (border.width > 0) stroke_rect(r, border.color, border.width, border.radius, snap);
}

// Points must form a convex shape; fewer than three draw nothing.
void Painter::fill_convex(const std::vector<Point>& points, Color c) {
  if (points.size() < 3 || c.a <= 0) return;
  list_->PathClear();
  for (Point p : points) list_->PathLineTo(v(px(p)));
  list_->PathFillConvex(c.packed());
}

void Painter::fill_convex(const std::vector<Point>& points, const Gradient& g, const Rect& bounds) {
  fill_gradient(px(points), g, px(bounds));
}

// Points and bounds are already in pixels here; the public overloads convert them.
void Painter::fill_gradient(const std::vector<Point>& points, const Gradient& g, const Rect& bounds) {
  if (points.size() < 3 || g.stops.empty()) return;
  GradientLine line = gradient_line(g.angle, bounds);
  // One band between each pair of neighbouring stops (and the ends), each
  // filled with exact per-vertex colours: linear within a band.
  std::vector<float> cuts;
  // The stop offsets cut the shape: n stops give n+1 bands (below the first, between each pair,
  // above the last).
  for (const auto& s : g.stops) cuts.push_back(s.offset);
  std::vector<std::vector<Point>> bands;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    std::vector<Point> band = points;
    // Band i keeps t >= cuts[i-1] and t <= cuts[i]; a band clipped to fewer than three points is
    // left out.
    if (i > 0) band = clip_half(band, line, cuts[i - 1], true);
    if (i < cuts.size() && band.size() >= 3) band = clip_half(band, line, cuts[i], false);
    if (band.size() >= 3) bands.push_back(std::move(band));
  }
  // The flags are restored after the loop, so later fills stay anti-aliased.
  ImDrawListFlags saved = list_->Flags;
  if (bands.size() > 1) list_->Flags &= ~ImDrawListFlags_AntiAliasedFill;  // no seams between bands
  for (const auto& band : bands) {
    // Marks where this band's vertices begin, so only they are recoloured.
    int first = list_->VtxBuffer.Size;
    list_->PathClear();
    for (Point p : band) list_->PathLineTo(v(p));
    // Filled white so that each vertex's alpha carries only ImGui's anti-aliasing fringe; the
    // colours are replaced below.
    list_->PathFillConvex(0xFFFFFFFF);
    for (int i = first; i < list_->VtxBuffer.Size; ++i) {
      ImDrawVert& vert = list_->VtxBuffer[i];
      // Each vertex takes the colour at its own position, so within a band ImGui's interpolation
      // between vertices stays exact.
      Color c = gradient_at(g, line.t({vert.pos.x, vert.pos.y}));
      std::uint32_t alpha_scale = vert.col >> 24;  // the fringe fades out
      Color scaled = c.with_alpha(c.a * float(alpha_scale) / 255.0f);
      vert.col = scaled.packed();
    }
  }
  list_->Flags = saved;
}

// Any simple polygon, convex or not. The sign of the shoelace area gives its orientation, so
// convex corners test positive either way.
void Painter::fill_polygon(const std::vector<Point>& points, Color c) {
  if (points.size() < 3 || c.a <= 0) return;
  const std::vector<Point> pts = px(points);
  // Ear clipping of a simple polygon of either orientation.
  std::vector<std::size_t> idx(pts.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  double area = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point& a = pts[i];
    const Point& b = pts[(i + 1) % pts.size()];
    area += a.x * b.y - b.x * a.y;
  }
  double sign = area >= 0 ? 1 : -1;
  auto cross = [](Point a, Point b, Point c2) { return (b.x - a.x) * (c2.y - a.y) - (b.y - a.y) * (c2.x - a.x); };
  auto inside = [&](Point p, Point a, Point b, Point c2) {
    return sign * cross(a, b, p) > 0 && sign * cross(b, c2, p) > 0 && sign * cross(c2, a, p) > 0;
  };
  // guard caps the rounds at n².
  std::size_t guard = 0;
  while (idx.size() > 3 && guard++ < pts.size() * pts.size()) {
    bool clipped = false;
    for (std::size_t i = 0; i < idx.size(); ++i) {
      Point a = pts[idx[(i + idx.size() - 1) % idx.size()]], b = pts[idx[i]], c2 = pts[idx[(i + 1) % idx.size()]];
      // Reflex or collinear corners are not ears.
      if (sign * cross(a, b, c2) <= 0) continue;
      bool ear = true;
      for (std::size_t j : idx) {
        const Point& p = pts[j];
        // Points equal to a corner of the triangle are skipped, so duplicated vertices do not
        // block an ear.
        if (p == a || p == b || p == c2) continue;
        if (inside(p, a, b, c2)) {
          ear = false;
          break;
        }
      }
      if (!ear) continue;
      list_->AddTriangleFilled(v(a), v(b), v(c2), c.packed());
      // Removes the ear's tip, then the search starts again from the first vertex.
      idx.erase(idx.begin() + std::ptrdiff_t(i));
      clipped = true;
      break;
    }
    if (!clipped) break;  // degenerate: stop rather than loop
  }
  // If clipping stopped early with more than three vertices left, that remainder stays unfilled.
  if (idx.size() == 3) list_->AddTriangleFilled(v(pts[idx[0]]), v(pts[idx[1]]), v(pts[idx[2]]), c.packed());
}

void Painter::stroke(const std::vector<Point>& points, bool closed, Color c, float width) {
  if (points.size() < 2 || c.a <= 0) return;
  list_->PathClear();
  for (Point p : points) list_->PathLineTo(v(px(p)));
  // The line width is scaled to pixels too.
  list_->PathStroke(c.packed(), closed ? ImDrawFlags_Closed : ImDrawFlags_None, width * float(scale_));
}

void Painter::line(Point a, Point b, Color c, float width) {
  list_->AddLine(v(px(a)), v(px(b)), c.packed(), width * float(scale_));
}

void Painter::circle(Point center, double radius, Color c) {
  list_->AddCircleFilled(v(px(center)), float(radius * scale_), c.packed());
}

void Painter::text(std::string_view text, Point top_left, Font font, double size, Color c) {
  if (text.empty() || c.a <= 0) return;
  // Glyphs baked at the window's pixel size, placed on whole pixels (ImGui
  // floors the start): as sharp as at scale 1.
  ImFont& f = font_for(font, size, scale_);
  // Pixel font size is size * scale, taken from the font baked for this scale.
  list_->AddText(&f, float(size * scale_), v(px(top_left)), c.packed(), text.data(), text.data() + text.size());
}

void Painter::image(TextureId texture, const Rect& rect, Color tint) {
  const Rect r = px(rect);
  // The texture id is passed through ImGui's pointer-typed id; the UVs cover the whole texture.
  list_->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)), v(r.position()),
                  ImVec2(float(r.right()), float(r.bottom())), ImVec2(0, 0), ImVec2(1, 1), tint.packed());
}

void Painter::push_clip(const Rect& rect) {
  const Rect r = px(rect);
  // The new clip is intersected with the current one.
  list_->PushClipRect(v(r.position()), ImVec2(float(r.right()), float(r.bottom())), true);
}

void Painter::pop_clip() { list_->PopClipRect(); }

// The current clip, converted back to logical pixels.
Rect Painter::clip() const {
  ImVec2 a = list_->GetClipRectMin(), b = list_->GetClipRectMax();
  return {a.x / scale_, a.y / scale_, (double(b.x) - a.x) / scale_, (double(b.y) - a.y) / scale_};
}

}  // namespace ravlin::app::ui
