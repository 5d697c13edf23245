#pragma once
// The ring around the game's logo in the main window's header: a rounded
// square band filled with a two-tone green gradient that turns once every
// 5 seconds, redrawn every 33 ms while the window has the focus.

#include <optional>

#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app {

struct LogoRingState {
  std::optional<ui::Instant> start;  // the first redraw the widget saw
  float elapsed = 0;                 // seconds
  bool focused = true;
};

class LogoRing final : public ui::Widget {
 public:
  LogoRing(ui::Length width, ui::Length height, float corner_radius, float thickness)
      : width_(width), height_(height), corner_radius_(corner_radius), thickness_(thickness) {}

  std::string_view kind() const override { return "logo_ring"; }
  ui::Length width() const override { return width_; }
  ui::Length height() const override { return height_; }
  std::type_index tag() const override { return typeid(LogoRingState); }
  std::shared_ptr<void> make_state() const override { return std::make_shared<LogoRingState>(); }
  ui::Node layout(ui::Tree& tree, const ui::Limits& limits) override;
  void draw(const ui::Tree& tree, ui::Renderer& renderer, const ui::Layout& layout, const ui::Cursor& cursor,
            const ui::Rect& viewport) const override;
  ui::EventStatus on_event(ui::Tree& tree, const ui::Event& event, const ui::Layout& layout, const ui::Cursor& cursor,
                           ui::Shell& shell, const ui::Rect& viewport) override;

 private:
  ui::Length width_, height_;
  float corner_radius_, thickness_;
};

// The gradient's turn after `elapsed` seconds, radians in [0, 2 pi).
float logo_ring_angle(float elapsed);

}  // namespace ravlin::app
