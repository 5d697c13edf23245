/*
 * Builds paths as lists of straight-segment contours, records drawing commands into a Frame's
 * Geometry, and replays that geometry onto a Painter at an offset. Arcs and Bézier curves are
 * flattened into line_to points as they are added. GeometryCache rebuilds a Geometry only when the
 * size changes. Canvas asks its CanvasProgram for geometry on each draw, paints it clipped to its
 * bounds, and passes events and cursor queries straight to the program.
 */
#include "ravlin/app/ui/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app::ui {

Path& Path::move_to(Point p) {
  // Each call starts a new open contour holding only p, and later line_to points are added to it.
  contours_.push_back(Contour{{p}, false});
  return *this;
}

Path& Path::line_to(Point p) {
  // With no contour yet, or after close(), a fresh contour is started so a closed contour is never
  // extended.
  if (contours_.empty() || contours_.back().closed) contours_.push_back(Contour{});
  contours_.back().points.push_back(p);
  return *this;
}

Path& Path::arc(Point center, double radius, double a0, double a1) {
  // The segment count grows with arc length (sweep times radius, with radius counted as at least
  // 1), at about one segment per 3 units, clamped to 4..256. For example, a full turn at radius 10
  // gives ceil(6.283*10/3) = 21.
  int segments = std::max(4, int(std::ceil(std::abs(a1 - a0) * std::max(1.0, radius) / 3)));
  segments = std::min(segments, 256);
  // The loop runs up to i = segments inclusive, so it adds segments + 1 points from angle a0
  // through a1.
  for (int i = 0; i <= segments; ++i) {
    double a = a0 + (a1 - a0) * i / segments;
    line_to({center.x + std::cos(a) * radius, center.y + std::sin(a) * radius});
  }
  return *this;
}

Path& Path::bezier_curve_to(Point c1, Point c2, Point to, double tolerance) {
  // The curve starts at the current contour's last point, or at (0, 0) when there is none.
  const Point from = contours_.empty() || contours_.back().points.empty() ? Point{0, 0} : contours_.back().points.back();
  // The second differences bound how far a chord strays from the curve:
  // n segments keep it within 3/4 * max|d2| / n^2.
  const double d1 = std::hypot(from.x - 2 * c1.x + c2.x, from.y - 2 * c1.y + c2.y);
  const double d2 = std::hypot(c1.x - 2 * c2.x + to.x, c1.y - 2 * c2.y + to.y);
  const double bound = 0.75 * std::max(d1, d2) / std::max(tolerance, 1e-6);
  // For example, a largest second difference of 100 at tolerance 0.25 gives a bound of 300 and
  // ceil(sqrt(300)) = 18 segments. Tolerances at or below 1e-6 are treated as 1e-6.
  const int segments = std::clamp(int(std::ceil(std::sqrt(bound))), 1, 1024);
  // After close() or on an empty path, the start point opens a fresh contour, because the loop
  // below begins at t > 0 and would otherwise skip it.
  if (contours_.empty() || contours_.back().closed) move_to(from);
  for (int i = 1; i <= segments; ++i) {
    const double t = double(i) / segments, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    line_to({a * from.x + b * c1.x + c * c2.x + d * to.x, a * from.y + b * c1.y + c * c2.y + d * to.y});
  }
  return *this;
}

Path& Path::close() {
  // Adds no point. The next line_to opens a new contour, and on an empty path the call has no
  // effect.
  if (!contours_.empty()) contours_.back().closed = true;
  return *this;
}

Path Path::rectangle(Point p, Size s) {
  Path path;
  // The four corners are listed without repeating the first, and close() marks the edge back to p.
  path.move_to(p).line_to({p.x + s.width, p.y}).line_to({p.x + s.width, p.y + s.height}).line_to({p.x, p.y + s.height});
  return std::move(path.close());
}

Path Path::circle(Point center, double radius) {
  Path path;
  path.move_to({center.x + radius, center.y});
  path.arc(center, radius, 0, 2 * std::numbers::pi);
  return std::move(path.close());
}

Path Path::line(Point a, Point b) {
  Path path;
  path.move_to(a).line_to(b);
  return path;
}

void Frame::fill(const Path& path, Color c) {
  Geometry::Command cmd;
  cmd.kind = Geometry::Command::Kind::Fill;
  cmd.path = path;
  cmd.color = c;
  geometry_.commands.push_back(std::move(cmd));
}

// gradient_bounds is in frame coordinates and is shifted by the paint origin together with the
// path.
void Frame::fill(const Path& path, const Gradient& g, const Rect& gradient_bounds) {
  Geometry::Command cmd;
  cmd.kind = Geometry::Command::Kind::FillGradient;
  cmd.path = path;
  cmd.gradient = g;
  cmd.gradient_bounds = gradient_bounds;
  geometry_.commands.push_back(std::move(cmd));
}

void Frame::fill_rectangle(Point top_left, Size size, Color c) { fill(Path::rectangle(top_left, size), c); }

void Frame::stroke(const Path& path, Stroke s) {
  Geometry::Command cmd;
  cmd.kind = Geometry::Command::Kind::Stroke;
  cmd.path = path;
  cmd.color = s.color;
  cmd.width = s.width;
  geometry_.commands.push_back(std::move(cmd));
}

void Frame::fill_text(std::string text, Point position, Color c, double size, Font font) {
  Geometry::Command cmd;
  cmd.kind = Geometry::Command::Kind::Text;
  cmd.text = std::move(text);
  cmd.position = position;
  cmd.color = c;
  cmd.size = size;
  cmd.font = font;
  geometry_.commands.push_back(std::move(cmd));
}

// The other geometry's commands are appended after the ones already recorded, so they are replayed
// later.
void Frame::draw(const Geometry& g) {
  geometry_.commands.insert(geometry_.commands.end(), g.commands.begin(), g.commands.end());
}

// draw_fn runs only on the first call or when size differs from the last build. Changes to
// anything else that draw_fn reads do not show until the size changes.
const Geometry& GeometryCache::draw(Size size, const std::function<void(Frame&)>& draw_fn) {
  if (!cached_ || size_ != size) {
    Frame frame(size);
    draw_fn(frame);
    cached_ = std::move(frame).into_geometry();
    size_ = size;
  }
  return *cached_;
}

namespace {

// Checks that every turn around the closed polygon has the same cross-product sign, wrapping past
// the end. Collinear turns are skipped, and polygons with fewer than four points count as convex.
bool is_convex(const std::vector<Point>& p) {
  if (p.size() < 4) return true;
  int sign = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    const Point& c = p[(i + 2) % p.size()];
    double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (cross == 0) continue;
    int s = cross > 0 ? 1 : -1;
    if (sign == 0)
      sign = s;
    else if (s != sign)
      return false;
  }
  return true;
}

}  // namespace

void paint_geometry(Painter& painter, const Geometry& geometry, Point origin) {
  auto moved = [origin](const std::vector<Point>& pts) {
    std::vector<Point> out;
    out.reserve(pts.size());
    for (Point p : pts) out.push_back({p.x + origin.x, p.y + origin.y});
    return out;
  };
  for (const auto& cmd : geometry.commands) {
    switch (cmd.kind) {
      case Geometry::Command::Kind::Fill:
        // Each contour is painted separately, as convex or general polygon.
        for (const auto& c : cmd.path.contours()) {
          auto pts = moved(c.points);
          if (is_convex(pts))
            painter.fill_convex(pts, cmd.color);
          else
            painter.fill_polygon(pts, cmd.color);
        }
        break;
      case Geometry::Command::Kind::FillGradient:
        for (const auto& c : cmd.path.contours()) {
          // Gradient fills always use fill_convex, whatever the contour's shape.
          painter.fill_convex(moved(c.points), cmd.gradient, cmd.gradient_bounds.translate({origin.x, origin.y}));
        }
        break;
      case Geometry::Command::Kind::Stroke:
        for (const auto& c : cmd.path.contours()) painter.stroke(moved(c.points), c.closed, cmd.color, cmd.width);
        break;
      case Geometry::Command::Kind::Text:
        painter.text(cmd.text, {cmd.position.x + origin.x, cmd.position.y + origin.y}, cmd.font, cmd.size, cmd.color);
        break;
    }
  }
}

Canvas canvas(std::shared_ptr<CanvasProgram> program) { return Canvas(std::move(program)); }

Node Canvas::layout(Tree&, const Limits& limits) {
  // With an intrinsic size of 0 by 0, only width_, height_ and the limits give the canvas its
  // size.
  return Node(limits.width(width_).height(height_).resolve(width_, height_, {0, 0}));
}

void Canvas::draw(const Tree&, Renderer& r, const Layout& layout, const Cursor& cursor, const Rect&) const {
  Rect b = layout.bounds();
  Cursor local = cursor;
  // The program sees the cursor relative to the canvas's top-left corner, and a missing position
  // stays missing.
  if (local.position) local.position = Point{local.position->x - b.x, local.position->y - b.y};
  Geometry g = program_->draw(r.theme(), b.size(), local);
  // The clip keeps the program's drawing inside the bounds and is popped right after painting.
  r.painter().push_clip(b);
  paint_geometry(r.painter(), g, b.position());
  r.painter().pop_clip();
}

EventStatus Canvas::on_event(Tree&, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                             const Rect&) {
  // Unlike draw, the cursor is passed to the program without being shifted to canvas-local
  // coordinates.
  return program_->on_event(event, layout.bounds(), cursor, shell);
}

MouseCursor Canvas::mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&) const {
  return program_->mouse_interaction(layout.bounds(), cursor);
}

}  // namespace ravlin::app::ui
