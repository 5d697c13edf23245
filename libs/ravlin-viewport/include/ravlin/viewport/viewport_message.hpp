#pragma once
// The input of the preview viewport: what the viewport widget reports to the
// application, and the records the messages carry.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

namespace ravlin::viewport {

// The one monotonic clock of the viewport: the state's dirty mark and the
// redraw times of rendered frames.
using ViewportClock = std::chrono::steady_clock;
using ViewportInstant = ViewportClock::time_point;

// Rectangle in logical pixels.
struct ViewportBounds {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
};

struct MouseButton {
  enum class Kind : std::uint8_t { Left, Right, Middle, Back, Forward, Other };
  Kind kind = Kind::Left;
  std::uint16_t code = 0;  // only for Other
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

// Keyboard modifier bits.
enum Modifier : std::uint32_t {
  kModifierShift = 0x4,
  kModifierCtrl = 0x20,
  kModifierAlt = 0x100,
  kModifierLogo = 0x800,
};

// A rendered frame as the UI uploaded it: an opaque handle that keeps the
// pixels resident for the UI's renderer, and the frame's size.
struct FrameImage {
  std::shared_ptr<const void> handle;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Resized {
  ViewportBounds bounds;
};
struct FrameRendered {
  FrameImage frame;
  ViewportInstant time;
};
struct ResetView {};
struct ToggleGrid {};
struct ToggleBones {};
struct ToggleWireframe {};
struct ToggleShaded {};
struct NextImage {};
struct Scrolled {
  float delta = 0;  // vertical wheel delta as the toolkit reports it
};
struct Dragged {
  std::optional<MouseButton> button;
  float dx = 0;  // previous cursor position minus the current one
  float dy = 0;
  std::uint32_t modifiers = 0;
};

// The variants in their numbered order 0 to 9.
using ViewportMessage = std::variant<Resized, FrameRendered, ResetView, ToggleGrid, ToggleBones, ToggleWireframe,
                                     ToggleShaded, NextImage, Scrolled, Dragged>;

}  // namespace ravlin::viewport
