#pragma once
// ActivityBars: a row of 25 thin vertical bars that pulse like a level meter
// while playing and shrink to dots when not. Decoration: each bar's height
// comes from a hash of its index and a seed, and a sine wave moves over the
// row. While playing it is also a clock: it republishes its message at most
// every 0.066 s and asks for a redraw every 33 ms.

#include <array>
#include <cstdint>
#include <vector>

#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

inline constexpr std::size_t kActivityBarCount = 25;

// Bar heights 0.3 to 1.0 for a seed.
std::array<float, kActivityBarCount> activity_bar_heights(std::uint64_t seed);

struct ActivityBarsState {
  std::array<float, kActivityBarCount> heights{};
  Instant start{};
  std::uint64_t seed = 0;
  float elapsed = 0;
  float last_tick = 0;
  bool playing = false;
  bool dimmed = false;
};

// The bars' rectangles for a state inside bounds, in index order.
std::vector<Rect> activity_bar_rects(const ActivityBarsState& state, const Rect& bounds);

class ActivityBars final : public Widget {
 public:
  ActivityBars(AnyMessage message, Length width, Length height, std::uint64_t seed, bool playing, bool dimmed)
      : message_(std::move(message)), width_(width), height_(height), seed_(seed), playing_(playing),
        dimmed_(dimmed) {}

  std::string_view kind() const override { return "activity_bars"; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  std::type_index tag() const override { return typeid(ActivityBarsState); }
  std::shared_ptr<void> make_state() const override;
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;

 private:
  AnyMessage message_;
  Length width_;
  Length height_;
  std::uint64_t seed_;
  bool playing_;
  bool dimmed_;
};

}  // namespace ravlin::app::ui
