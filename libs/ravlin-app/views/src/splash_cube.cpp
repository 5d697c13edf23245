/*
 * Draws a splash screen of a spinning cube over a grid. on_event uses redraw events to store a
 * start time and a current time in the widget's tree state, and asks for a redraw every 16 ms
 * until kSplashDuration has passed, then publishes Splash Finished. draw turns the elapsed
 * milliseconds into an angle, rotates the six faces, orders them by depth and fills each one as a
 * convex polygon.
 */
#include "ravlin/app/views/splash_cube.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "ravlin/app/message.hpp"
#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app {

namespace {

using ui::Color;
using ui::Point;

// A point in cube space; every corner lies at ±50 on each axis.
struct Corner {
  double x, y, z;
};

// The accent darkened and lightened by 32 and 16 in each 8-bit channel.
constexpr Color kDarkFace = Color::rgb(0.0275f, 0.4824f, 0.7059f);
constexpr Color kLightFace = Color::rgb(0.2157f, 0.6706f, 0.8941f);
// This accent is used unchanged for the two faces at z = ±50.
constexpr Color kAccentFace = Color::rgb(0.153f, 0.608f, 0.831f);

struct FaceModel {
  std::array<Corner, 4> corners;
  Color color;
};

// Faces in order: y = -50, x = 50, y = 50, x = -50, z = -50, z = 50. Each face's index becomes its
// id, and opposite faces share a colour.
constexpr std::array<FaceModel, 6> kFaces{{
    {{{{-50, -50, -50}, {50, -50, -50}, {50, -50, 50}, {-50, -50, 50}}}, kDarkFace},
    {{{{50, -50, -50}, {50, 50, -50}, {50, 50, 50}, {50, -50, 50}}}, kLightFace},
    {{{{50, 50, -50}, {-50, 50, -50}, {-50, 50, 50}, {50, 50, 50}}}, kDarkFace},
    {{{{-50, 50, -50}, {-50, -50, -50}, {-50, -50, 50}, {-50, 50, 50}}}, kLightFace},
    {{{{-50, -50, -50}, {50, -50, -50}, {50, 50, -50}, {-50, 50, -50}}}, kAccentFace},
    {{{{-50, -50, 50}, {50, -50, 50}, {50, 50, 50}, {-50, 50, 50}}}, kAccentFace},
}};

constexpr Color kGridFaint = Color::rgba(0.2f, 0.2f, 0.2f, 0.2f);
constexpr Color kGridStrong = Color::rgba(0.2f, 0.2f, 0.2f, 0.5f);
// Grid spacing in pixels; every fourth line is drawn stronger.
constexpr double kGridStep = 25;

}  // namespace

// Time is counted in whole 16 ms frames at 0.96 degrees each. For example, 1000 ms gives 62
// frames, or 59.52 degrees.
double splash_cube_angle(std::int64_t elapsed_ms) { return double(elapsed_ms / 16) * 0.96; }

// For a size of 800×600 at origin (0, 0) this gives (200, 300), a quarter of the way across and
// halfway down.
ui::Point splash_cube_centre(ui::Size size, ui::Point origin) {
  return {size.width / 4 + origin.x / 2, size.height / 2 + origin.y};
}

std::vector<CubeFace> splash_cube_faces(double angle_degrees, ui::Point centre) {
  // The angle arrives in degrees and is converted to radians for cos and sin.
  const double theta = angle_degrees * std::numbers::pi / 180.0;
  const double c = std::cos(theta), s = std::sin(theta);
  struct Drawn {
    CubeFace face;
    float depth;
  };
  std::vector<Drawn> drawn;
  for (std::size_t i = 0; i < kFaces.size(); ++i) {
    // Points start empty and are filled in below; the colour and id come from kFaces.
    Drawn d{{{}, kFaces[i].color, int(i)}, 0.0f};
    float depth_sum = 0;
    for (const Corner& p : kFaces[i].corners) {
      // About z, then about x; orthographic.
      double x1 = p.x * c - p.y * s, y1 = p.x * s + p.y * c, z1 = p.z;
      double y2 = y1 * c - z1 * s, z2 = y1 * s + z1 * c;
      // Only x and y are kept for the screen point; the rotated z is used only for depth.
      d.face.points.push_back({centre.x + x1, centre.y + y2});
      depth_sum += float(z2);
    }
    // Depth is the average rotated z of the face's four corners.
    d.depth = depth_sum / 4.0f;
    drawn.push_back(std::move(d));
  }
  // Deeper faces are painted later; equal depths keep the face order.
  std::stable_sort(drawn.begin(), drawn.end(), [](const Drawn& a, const Drawn& b) { return a.depth < b.depth; });
  std::vector<CubeFace> out;
  for (Drawn& d : drawn) out.push_back(std::move(d.face));
  return out;
}

// The widget asks for width_ × height_, fitted to the limits it is given.
ui::Node SplashCube::layout(ui::Tree&, const ui::Limits& limits) {
  return ui::Node(limits.width(width_).height(height_).resolve(width_, height_, {0, 0}));
}

ui::EventStatus SplashCube::on_event(ui::Tree& tree, const ui::Event& event, const ui::Layout&, const ui::Cursor&,
                                     ui::Shell& shell, const ui::Rect&) {
  // All other events are ignored without changing state.
  const auto* redraw = std::get_if<ui::event::RedrawRequested>(&event);
  if (!redraw) return ui::EventStatus::Ignored;
  auto& state = tree.state_as<SplashCubeState>();
  const ui::Instant t = redraw->now;
  // The first redraw sets the start time, so the animation's clock begins when the widget first
  // draws.
  if (!state.start) {
    state.start = t;
    state.now = t;
  }
  if (t - *state.start >= kSplashDuration) {
    // The picture stays where it was; the splash window's update acts on the first of these.
    shell.publish(Message{Message::Splash{SplashMessage{SplashMessage::Finished{}}}});
    return ui::EventStatus::Ignored;
  }
  state.now = t;
  // Redraws every 16 ms, the same frame length splash_cube_angle counts in.
  shell.request_redraw_at(t + std::chrono::milliseconds(16));
  return ui::EventStatus::Ignored;
}

void SplashCube::draw(const ui::Tree& tree, ui::Renderer& r, const ui::Layout& layout, const ui::Cursor&,
                      const ui::Rect&) const {
  const ui::Rect b = layout.bounds();
  // Bounds smaller than one pixel draw nothing.
  if (b.width < 1 || b.height < 1) return;
  const auto& state = tree.state_as<SplashCubeState>();
  ui::Painter& p = r.painter();
  p.push_clip(b);
  // Grid: one-pixel lines whose left / top edge sits on each multiple of 25.
  for (double v = 0; v <= b.width || v <= b.height; v += kGridStep) {
    // Lines whose index is 3 mod 4 are strong, that is v = 75, 175, 275 and so on.
    const bool strong = std::fmod(v / kGridStep, 4.0) == 3.0;
    const Color color = strong ? kGridStrong : kGridFaint;
    p.fill_rect({b.x + v, b.y, 1, b.height}, color);
    p.fill_rect({b.x, b.y + v, b.width, 1}, color);
  }
  // Before the first redraw the angle is 0.
  std::int64_t ms = 0;
  if (state.start) {
    ms = std::chrono::duration_cast<std::chrono::milliseconds>(state.now - *state.start).count();
  }
  const ui::Point centre = splash_cube_centre(b.size(), b.position());
  // Faces come back in painting order, so later fills cover earlier ones.
  for (const CubeFace& face : splash_cube_faces(splash_cube_angle(ms), {b.x + centre.x, b.y + centre.y})) {
    p.fill_convex(face.points, face.color);
  }
  p.pop_clip();
}

}  // namespace ravlin::app
