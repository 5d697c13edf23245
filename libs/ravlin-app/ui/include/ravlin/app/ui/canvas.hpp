#pragma once
// A canvas: a program draws paths, fills, strokes and text into a frame the
// size of the widget; a geometry cache keeps drawn frames until cleared.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/app/ui/painter.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

class Path {
 public:
  Path& move_to(Point p);
  Path& line_to(Point p);
  // An arc around `center` from angle a0 to a1 (radians, clockwise on screen).
  Path& arc(Point center, double radius, double a0, double a1);
  // A cubic Bezier curve from the current point, flattened into line
  // segments no farther than `tolerance` pixels from the curve.
  Path& bezier_curve_to(Point control1, Point control2, Point to, double tolerance = 0.1);
  Path& close();
  static Path rectangle(Point top_left, Size size);
  static Path circle(Point center, double radius);
  static Path line(Point a, Point b);

  struct Contour {
    std::vector<Point> points;
    bool closed = false;
  };
  const std::vector<Contour>& contours() const { return contours_; }

 private:
  std::vector<Contour> contours_;
};

struct Stroke {
  Color color = kWhite;
  float width = 1;
};

// Drawn geometry, positioned relative to the frame's top-left corner.
struct Geometry {
  struct Command {
    enum class Kind { Fill, FillGradient, Stroke, Text } kind = Kind::Fill;
    Path path;
    Color color;
    Gradient gradient;
    Rect gradient_bounds;
    float width = 1;
    std::string text;
    Point position;
    Font font;
    double size = kDefaultTextSize;
  };
  std::vector<Command> commands;
};

class Frame {
 public:
  explicit Frame(Size size) : size_(size) {}
  Size size() const { return size_; }
  Point center() const { return {size_.width / 2, size_.height / 2}; }
  void fill(const Path& path, Color c);
  void fill(const Path& path, const Gradient& g, const Rect& gradient_bounds);
  void fill_rectangle(Point top_left, Size size, Color c);
  void stroke(const Path& path, Stroke s);
  void fill_text(std::string text, Point position, Color c, double size = kDefaultTextSize, Font font = {});
  void draw(const Geometry& g);
  Geometry into_geometry() && { return std::move(geometry_); }

 private:
  Size size_;
  Geometry geometry_;
};

class GeometryCache {
 public:
  void clear() { cached_.reset(); }
  // The cached geometry for `size`, drawn anew when cleared or resized.
  const Geometry& draw(Size size, const std::function<void(Frame&)>& draw_fn);

 private:
  std::optional<Geometry> cached_;
  Size size_{};
};

// Replays geometry at an origin.
void paint_geometry(Painter& painter, const Geometry& geometry, Point origin);

class CanvasProgram {
 public:
  virtual ~CanvasProgram() = default;
  virtual Geometry draw(const Theme& theme, Size bounds, const Cursor& cursor_in_frame) const = 0;
  virtual EventStatus on_event(const Event&, const Rect& /*bounds*/, const Cursor&, Shell&) {
    return EventStatus::Ignored;
  }
  virtual MouseCursor mouse_interaction(const Rect& /*bounds*/, const Cursor&) const { return MouseCursor::Default; }
};

class Canvas final : public Widget {
 public:
  explicit Canvas(std::shared_ptr<CanvasProgram> program) : program_(std::move(program)) {}
  // clang-format off
  Canvas&& width(Length l) && { width_ = l; return std::move(*this); }
  Canvas&& height(Length l) && { height_ = l; return std::move(*this); }
  // clang-format on
  std::string_view kind() const override { return "canvas"; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;

 private:
  std::shared_ptr<CanvasProgram> program_;
  Length width_ = Length::fill(), height_ = Length::fill();
};
Canvas canvas(std::shared_ptr<CanvasProgram> program);

}  // namespace ravlin::app::ui
