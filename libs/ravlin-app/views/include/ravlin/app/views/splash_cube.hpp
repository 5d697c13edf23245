#pragma once
// The splash window's animation: a faint square grid and a flat-shaded cube
// turning 0.96 degrees every 16 ms. It also times the splash: from 3.072 s
// after the first redraw it sees, every redraw publishes Splash(Finished).

#include <optional>
#include <vector>

#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app {

struct SplashCubeState {
  std::optional<ui::Instant> start;  // the first redraw the widget saw
  ui::Instant now{};                 // the last animated redraw
};

// How long the splash shows before it hands over to the main window.
inline constexpr auto kSplashDuration = std::chrono::milliseconds(3072);

class SplashCube final : public ui::Widget {
 public:
  SplashCube(ui::Length width, ui::Length height) : width_(width), height_(height) {}

  std::string_view kind() const override { return "splash_cube"; }
  ui::Length width() const override { return width_; }
  ui::Length height() const override { return height_; }
  std::type_index tag() const override { return typeid(SplashCubeState); }
  std::shared_ptr<void> make_state() const override { return std::make_shared<SplashCubeState>(); }
  ui::Node layout(ui::Tree& tree, const ui::Limits& limits) override;
  void draw(const ui::Tree& tree, ui::Renderer& renderer, const ui::Layout& layout, const ui::Cursor& cursor,
            const ui::Rect& viewport) const override;
  ui::EventStatus on_event(ui::Tree& tree, const ui::Event& event, const ui::Layout& layout, const ui::Cursor& cursor,
                           ui::Shell& shell, const ui::Rect& viewport) override;

 private:
  ui::Length width_, height_;
};

// The cube's rotation after `elapsed_ms` whole milliseconds, in degrees.
double splash_cube_angle(std::int64_t elapsed_ms);

// The six faces as drawn for an angle (degrees) and a cube centre, in
// painting order (ascending mean depth): four screen points and a colour.
struct CubeFace {
  std::vector<ui::Point> points;
  ui::Color color;
  int index = 0;
};
std::vector<CubeFace> splash_cube_faces(double angle_degrees, ui::Point centre);

// The cube centre in canvas coordinates for a canvas of `size` whose
// top-left corner sits at `origin` in its window.
ui::Point splash_cube_centre(ui::Size size, ui::Point origin);

}  // namespace ravlin::app
