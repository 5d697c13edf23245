#pragma once
// Spinner: a thin ring on which an arc grows to almost a full circle and
// shrinks again while the whole figure keeps turning. Shown while work is in
// progress; it publishes nothing and redraws itself every 16 ms.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ravlin/app/ui/canvas.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

// The standard easing: the cubic Bezier curve (0, 0), (0.2, 0), (0, 1),
// (1, 1), flattened once per process. For a progress p in 0..1 it gives the
// y of the point at the fraction p of the flattened curve's arc length.
class EasingCurve {
 public:
  static std::shared_ptr<const EasingCurve> standard();
  float value(float progress) const;

 private:
  EasingCurve();
  std::vector<Point> points_;
  std::vector<double> lengths_;  // arc length up to each point
};

enum class SpinnerPhase { Growing, Shrinking };

struct SpinnerState {
  SpinnerPhase phase = SpinnerPhase::Growing;
  float progress = 0;
  std::uint32_t rotation = 0;  // 1/2^32 of a turn, wrapping
  // Both set by the first redraw the widget hears: the redraw clock is the
  // runtime's (a manual one in tests), which the state's creation cannot see.
  std::optional<Instant> phase_start;
  std::optional<Instant> last_update;
  mutable GeometryCache geometry;
};

inline constexpr float kSpinnerMinArc = 0.3926991f;   // pi / 8
inline constexpr float kSpinnerWrapArc = 5.4977875f;  // 2 pi - pi / 4
inline constexpr std::uint32_t kSpinnerPhaseTurn = 0xE3333333u;

class Spinner final : public Widget {
 public:
  Spinner();

  std::string_view kind() const override { return "spinner"; }
  Length width() const override { return Length::fixed(size_); }
  Length height() const override { return Length::fixed(size_); }
  std::type_index tag() const override { return typeid(SpinnerState); }
  std::shared_ptr<void> make_state() const override;
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;

  // Advances the state to a redraw at `now` (steps 1 to 4 of a redraw).
  void advance(SpinnerState& state, Instant now) const;
  // The arc's start and end angles (radians, clockwise from the right) for a state.
  std::pair<double, double> arc(const SpinnerState& state) const;

 private:
  std::chrono::nanoseconds cycle_ = std::chrono::seconds(1);
  std::chrono::nanoseconds rotation_duration_ = std::chrono::seconds(2);
  std::shared_ptr<const EasingCurve> easing_;
  Color track_ = Color::grey(0.0667f);
  Color bar_ = ACCENT;
  float size_ = 48;
  float bar_height_ = 4;
};

}  // namespace ravlin::app::ui
