/*
 * Draws an indeterminate progress ring: a track circle with a coloured arc whose ends move along a
 * shared easing curve. Each RedrawRequested event advances the SpinnerState (rotation in 1/2^32
 * turns, the Growing or Shrinking phase and the progress through it) and schedules another redraw
 * one frame later. draw turns that state into start and end angles through arc() and strokes them
 * into the state's geometry, which advance clears on every step. The easing curve is flattened
 * once into points with cumulative lengths and shared by every spinner.
 */
#include "ravlin/app/ui/widgets/spinner.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app::ui {

namespace {

constexpr auto kFramePeriod = std::chrono::milliseconds(16);
// The curve is unit-sized: a tolerance of a ten-thousandth keeps the
// measured arc length well within f32 precision of the progress.
constexpr double kEasingTolerance = 1e-4;

// Seconds of a duration as f64, 0 for negative durations.
double seconds_of(std::chrono::nanoseconds d) {
  return d.count() > 0 ? std::chrono::duration<double>(d).count() : 0.0;
}

}  // namespace

// Flattens the cubic from (0,0) to (1,1) into a polyline. lengths_[i] is the distance along it up
// to points_[i], starting at 0, so lengths_ never decreases, which the lower_bound in value()
// relies on.
EasingCurve::EasingCurve() {
  Path path;
  path.move_to({0, 0}).bezier_curve_to({0.2, 0}, {0, 1}, {1, 1}, kEasingTolerance);
  points_ = path.contours().front().points;
  lengths_.reserve(points_.size());
  double total = 0;
  for (std::size_t i = 0; i < points_.size(); ++i) {
    if (i > 0) total += std::hypot(points_[i].x - points_[i - 1].x, points_[i].y - points_[i - 1].y);
    lengths_.push_back(total);
  }
}

std::shared_ptr<const EasingCurve> EasingCurve::standard() {
  // A function-local static, built on the first call; every Spinner shares this one curve.
  static const std::shared_ptr<const EasingCurve> curve(new EasingCurve());
  return curve;
}

// Maps progress to y by distance along the curve, not by x. Example: if the total length is 2 and
// progress is 0.5, the target is 1; with lengths_ {0, 0.8, 1.2, ...} lower_bound lands on 2, t =
// (1 - 0.8) / 0.4 = 0.5, and y lies halfway between points 1 and 2.
float EasingCurve::value(float progress) const {
  // Also catches NaN; the ends return exactly 0 and 1, the curve's end points.
  if (!(progress > 0)) return float(points_.front().y);
  if (progress >= 1) return float(points_.back().y);
  const double target = double(progress) * lengths_.back();
  const auto it = std::lower_bound(lengths_.begin(), lengths_.end(), target);
  // Clamped to 1 so that i - 1 is a valid index even when the target is 0.
  const std::size_t i = std::size_t(std::max<std::ptrdiff_t>(1, it - lengths_.begin()));
  const double span = lengths_[i] - lengths_[i - 1];
  const double t = span > 0 ? (target - lengths_[i - 1]) / span : 0;
  return float(points_[i - 1].y + (points_[i].y - points_[i - 1].y) * t);
}

Spinner::Spinner() : easing_(EasingCurve::standard()) {}

std::shared_ptr<void> Spinner::make_state() const { return std::make_shared<SpinnerState>(); }

Node Spinner::layout(Tree&, const Limits& limits) {
  return Node(limits.resolve(Length::fixed(size_), Length::fixed(size_), Size{size_, size_}));
}

void Spinner::advance(SpinnerState& state, Instant now) const {
  // Seeding both times on the first call makes the first step rotate by 0.
  if (!state.phase_start) state.phase_start = now;
  if (!state.last_update) state.last_update = now;
  const auto elapsed = std::max(std::chrono::nanoseconds(0), now - *state.phase_start);
  // The rotation since the last update in 1/2^32 turns, saturated to u32.
  const double turns = seconds_of(now - *state.last_update) / seconds_of(rotation_duration_) * 4294967296.0;
  // Example: rotation_duration_ 1 s and 16 ms since the last update give 0.016 * 2^32, about 68.7
  // million units.
  std::uint32_t extra = 0;
  if (turns >= 4294967295.0)
    extra = 4294967295u;
  else if (turns > 0)
    extra = std::uint32_t(turns);
  // At Shrinking's end the arc is {a + wrap, a + min + wrap}, and Growing at progress 0 draws {a,
  // a + min}, so this hand-off advances rotation by kSpinnerPhaseTurn instead of the elapsed
  // rotation.
  if (elapsed > cycle_) {
    if (state.phase == SpinnerPhase::Growing) {
      state.phase = SpinnerPhase::Shrinking;
      state.rotation += extra;
    } else {
      state.phase = SpinnerPhase::Growing;
      state.rotation += kSpinnerPhaseTurn;
    }
    state.progress = 0;
    state.phase_start = now;
  } else {
    state.progress = float(seconds_of(elapsed)) / float(seconds_of(cycle_));
    state.rotation += extra;
  }
  state.last_update = now;
  // Drops the cached drawing so the next draw strokes the new angles.
  state.geometry.clear();
}

std::pair<double, double> Spinner::arc(const SpinnerState& state) const {
  // 2^32 rotation units make one full turn; for example 2^30 gives pi / 2.
  const double a = double(state.rotation) / 4294967296.0 * 2 * std::numbers::pi;
  const double e = easing_->value(state.progress);
  // Growing holds the start at a and stretches the end; Shrinking holds the end and pulls the
  // start after it.
  if (state.phase == SpinnerPhase::Growing) return {a, a + kSpinnerMinArc + e * kSpinnerWrapArc};
  return {a + e * kSpinnerWrapArc, a + kSpinnerMinArc + kSpinnerWrapArc};
}

EventStatus Spinner::on_event(Tree& tree, const Event& event, const Layout&, const Cursor&, Shell& shell,
                              const Rect&) {
  const auto* redraw = std::get_if<event::RedrawRequested>(&event);
  if (redraw == nullptr) return EventStatus::Ignored;
  advance(tree.state_as<SpinnerState>(), redraw->now);
  // Rescheduling on every redraw keeps the animation running; Ignored lets other widgets see the
  // same event.
  shell.request_redraw_at(redraw->now + kFramePeriod);
  return EventStatus::Ignored;
}

void Spinner::draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor&, const Rect&) const {
  const auto& state = tree.state_as<SpinnerState>();
  const Rect bounds = layout.bounds();
  const Geometry& geometry = state.geometry.draw(bounds.size(), [&](Frame& frame) {
    const Point center = frame.center();
    // The band is inset by its own thickness and clamped to 0 when the bounds are smaller than
    // that.
    const double radius = std::max(0.0, frame.size().width / 2 - bar_height_);
    frame.stroke(Path::circle(center, radius), Stroke{track_, bar_height_});
    const auto [from, to] = arc(state);
    Path arc_path;
    arc_path.arc(center, radius, from, to);
    frame.stroke(arc_path, Stroke{bar_, bar_height_});
  });
  paint_geometry(renderer.painter(), geometry, bounds.position());
}

}  // namespace ravlin::app::ui
