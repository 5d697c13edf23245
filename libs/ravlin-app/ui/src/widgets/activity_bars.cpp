/*
 * Draws a row of animated bars whose heights follow a seeded pattern and a sine wave over time.
 * make_state seeds the per-bar heights and the start time. on_event first copies the widget's
 * playing, dimmed and seed settings into that state. While playing, on each redraw request it
 * stores the elapsed seconds, publishes message_ at most once per tick and asks for another redraw
 * one frame later. draw only reads the stored elapsed time, so the picture moves only as redraw
 * events arrive.
 */
#include "ravlin/app/ui/widgets/activity_bars.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app::ui {

namespace {

constexpr double kBarPitch = 8;
constexpr float kTickSeconds = 0.066f;
constexpr auto kFramePeriod = std::chrono::milliseconds(33);
constexpr float kRestartSeconds = 16777216.0f;  // 2^24: beyond it f32 seconds lose the frame period

constexpr Color kBarEdge{0.1147f, 0.4559f, 0.6235f, 1.0f};
constexpr Color kBarMiddle{0.153f, 0.608f, 0.831f, 1.0f};

}  // namespace

// Each index is mixed with the seed by multiply and shift steps, so a given seed always yields the
// same heights. The 64-bit result scaled by 2^-64 lies in [0, 1), and * 0.7 + 0.3 maps each height
// into 0.3 to 1.0.
std::array<float, kActivityBarCount> activity_bar_heights(std::uint64_t seed) {
  std::array<float, kActivityBarCount> heights{};
  for (std::uint64_t i = 0; i < kActivityBarCount; ++i) {
    std::uint64_t z = (i + seed) * 0x5851F42D4C957F2DULL + 1;
    z ^= z >> 33;
    z *= 0xFF51AFD7ED558CCDULL;
    z ^= z >> 33;
    z *= 0xFF51AFD7ED558CCDULL;
    z ^= z >> 33;
    heights[i] = static_cast<float>(static_cast<double>(z) * 0x1p-64) * 0.7f + 0.3f;
  }
  return heights;
}

std::vector<Rect> activity_bar_rects(const ActivityBarsState& state, const Rect& bounds) {
  std::vector<Rect> rects;
  rects.reserve(kActivityBarCount);
  const double cy = bounds.y + bounds.height / 2;
  // The bars are centred as a group: each takes an 8-px slot and is drawn 4 px wide, starting 2 px
  // into its slot.
  const double x0 = bounds.x + (bounds.width - kBarPitch * kActivityBarCount) / 2;
  // The amplitude is capped at 325, so a bar reaches at most 325 * 0.2 = 65 px from the centre
  // line. Bounds 200 px high give an amplitude of 100 and at most 20 px.
  const double amplitude = std::min(bounds.height, 650.0) / 2;
  for (std::size_t i = 0; i < kActivityBarCount; ++i) {
    // h is a half-height, so each bar spans cy - h to cy + h. When not playing, every bar is a
    // flat 4-px line.
    double h = 2;
    if (state.playing) {
      // The wave runs from 0 to 1; each bar is shifted 0.3 radians in phase, and the wave moves 4
      // radians per second of elapsed time.
      const double wave = 0.5 * std::sin(0.3 * static_cast<double>(i) + 4.0 * state.elapsed) + 0.5;
      h = wave * state.heights[i] * amplitude * 0.2;
    }
    rects.push_back(Rect{x0 + kBarPitch * static_cast<double>(i) + 2, cy - h, 4, 2 * h});
  }
  return rects;
}

std::shared_ptr<void> ActivityBars::make_state() const {
  auto state = std::make_shared<ActivityBarsState>();
  state->heights = activity_bar_heights(seed_);
  state->start = Clock::now();
  state->seed = seed_;
  state->playing = playing_;
  state->dimmed = dimmed_;
  return state;
}

Node ActivityBars::layout(Tree&, const Limits& limits) { return Node(limits.resolve(width_, height_, Size{0, 0})); }

void ActivityBars::draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor&,
                        const Rect&) const {
  const auto& state = tree.state_as<ActivityBarsState>();
  // Dimmed bars are drawn at a quarter of their alpha.
  const float alpha = state.dimmed ? 0.25f : 1.0f;
  const Gradient gradient{std::numbers::pi_v<float> / 2,
                          {{0.0f, kBarEdge.with_alpha(kBarEdge.a * alpha)},
                           {0.5f, kBarMiddle.with_alpha(kBarMiddle.a * alpha)},
                           {1.0f, kBarEdge.with_alpha(kBarEdge.a * alpha)}}};
  for (const Rect& bar : activity_bar_rects(state, layout.bounds())) {
    renderer.painter().fill_rect(bar, gradient, Radius(4));
  }
}

EventStatus ActivityBars::on_event(Tree& tree, const Event& event, const Layout&, const Cursor&, Shell& shell,
                                   const Rect&) {
  auto& state = tree.state_as<ActivityBarsState>();
  // The widget's current settings are copied into the state on every event, not in diff. A new
  // seed regenerates the heights but does not request a redraw.
  if (state.playing != playing_) {
    state.playing = playing_;
    shell.request_redraw();
  }
  if (state.dimmed != dimmed_) {
    state.dimmed = dimmed_;
    shell.request_redraw();
  }
  if (state.seed != seed_) {
    state.seed = seed_;
    state.heights = activity_bar_heights(seed_);
  }
  const auto* redraw = std::get_if<event::RedrawRequested>(&event);
  if (!state.playing || redraw == nullptr) return EventStatus::Ignored;
  const Instant now = redraw->now;
  float elapsed = 0;
  // Elapsed time is built from whole seconds plus the nanosecond remainder, so the float keeps
  // sub-second precision instead of rounding one large nanosecond count. A time at or before start
  // leaves it at 0.
  if (now > state.start) {
    const auto since = now - state.start;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    elapsed = static_cast<float>(seconds.count()) + static_cast<float>(nanos.count()) / 1e9f;
  }
  if (elapsed > kRestartSeconds) {
    state.start = now;
    state.last_tick = 0;
    elapsed = 0;
  }
  state.elapsed = elapsed;
  // A message goes out only when more than 0.066 s have passed since the last one, however often
  // redraws arrive.
  if (elapsed - state.last_tick > kTickSeconds) {
    state.last_tick = elapsed;
    shell.publish(message_);
  }
  // Scheduling the next frame keeps the animation going; once playing is false, no further redraw
  // is requested here.
  shell.request_redraw_at(now + kFramePeriod);
  // Always Ignored, so the redraw event still reaches other widgets.
  return EventStatus::Ignored;
}

}  // namespace ravlin::app::ui
