/*
 * Draws an animated ring. A rounded rectangle is filled with a rotating green gradient, and a
 * smaller inner rectangle is painted over it, leaving a border thickness_ wide. on_event keeps
 * focus and timing in the tree's LogoRingState. While focused, each redraw recomputes the elapsed
 * seconds and asks for the next redraw 33 ms later, so the animation runs only while the window
 * has focus. draw turns the elapsed time into the gradient angle through logo_ring_angle.
 */
#include "ravlin/app/views/logo_ring.hpp"

#include <cmath>
#include <numbers>

#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app {

namespace {

constexpr ui::Color kLightGreen = ui::Color::rgb(0.1373f, 0.8078f, 0.4196f);  // #23CE6B
constexpr ui::Color kDarkGreen = ui::Color::rgb(0.0706f, 0.4118f, 0.2118f);   // #126936
constexpr ui::Color kInside = ui::Color::grey(0.1133f);
// One full turn of the gradient takes five seconds.
constexpr float kTurnSeconds = 5.0f;
constexpr float kRestartAfter = 16777216.0f;  // 2^24 s: beyond it f32 seconds lose their fraction

}  // namespace

// The angle is elapsed / 5 turns, wrapped to [0, 2π). For example, 7.5 s is 1.5 turns, which gives
// π.
float logo_ring_angle(float elapsed) {
  constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
  return std::fmod(elapsed / kTurnSeconds * two_pi, two_pi);
}

ui::Node LogoRing::layout(ui::Tree&, const ui::Limits& limits) {
  // The widget asks for exactly width_ by height_, within the parent's limits.
  return ui::Node(limits.width(width_).height(height_).resolve(width_, height_, {0, 0}));
}

ui::EventStatus LogoRing::on_event(ui::Tree& tree, const ui::Event& event, const ui::Layout&, const ui::Cursor&,
                                   ui::Shell& shell, const ui::Rect&) {
  auto& state = tree.state_as<LogoRingState>();
  if (std::holds_alternative<ui::event::Unfocused>(event)) {
    state.focused = false;
  } else if (std::holds_alternative<ui::event::Focused>(event)) {
    // Regaining focus asks for a redraw, which starts the timed redraw loop again.
    state.focused = true;
    shell.request_redraw();
  } else if (const auto* redraw = std::get_if<ui::event::RedrawRequested>(&event); redraw && state.focused) {
    const ui::Instant t = redraw->now;
    // start is set on the first focused redraw and is not cleared when focus is lost.
    if (!state.start) state.start = t;
    state.elapsed = 0;
    if (t > *state.start) {
      const auto since = t - *state.start;
      // Whole seconds and the nanosecond remainder are converted separately so the fraction
      // survives the float conversion. For example, 3.25 s becomes 3 + 250000000 / 1e9.
      const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
      const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole);
      state.elapsed = float(whole.count()) + float(nanos.count()) / 1e9f;
    }
    // Past 2^24 seconds, the clock restarts from this redraw.
    if (state.elapsed > kRestartAfter) {
      state.start = t;
      state.elapsed = 0;
    }
    // A redraw every 33 ms is about 30 frames per second.
    shell.request_redraw_at(t + std::chrono::milliseconds(33));
  }
  // Every event is reported as Ignored, so the ring captures none.
  return ui::EventStatus::Ignored;
}

void LogoRing::draw(const ui::Tree& tree, ui::Renderer& r, const ui::Layout& layout, const ui::Cursor&,
                    const ui::Rect&) const {
  const auto& state = tree.state_as<LogoRingState>();
  const ui::Rect b = layout.bounds();
  // The ring's angle 0 runs from the bottom edge to the top one; the
  // painter's 0 runs left to right, a quarter turn further.
  ui::Gradient gradient{logo_ring_angle(state.elapsed) - std::numbers::pi_v<float> / 2,
                        {{0.0f, kLightGreen}, {0.5f, kDarkGreen}, {1.0f, kLightGreen}}};
  r.painter().fill_rect(b, gradient, ui::Radius(corner_radius_));
  // The inner rectangle is inset by thickness_ on each side, with a corner radius 2 smaller. With
  // the header's values (36 px, radius 8, thickness 2), it is 32 px with radius 6.
  const ui::Rect inner{b.x + thickness_, b.y + thickness_, b.width - 2 * thickness_, b.height - 2 * thickness_};
  r.painter().fill_rect(inner, kInside, ui::Radius(corner_radius_ - 2));
}

}  // namespace ravlin::app
