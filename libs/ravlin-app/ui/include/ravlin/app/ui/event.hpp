#pragma once
// What the toolkit tells widgets and the program: mouse, keyboard, text and
// window events of one window, taken from the windowing layer's event fields.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "ravlin/app/ui/geometry.hpp"

namespace ravlin::app::ui {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// Keyboard modifiers as a bit set.
struct Modifiers {
  static constexpr std::uint32_t kShift = 0x4;
  static constexpr std::uint32_t kCtrl = 0x20;
  static constexpr std::uint32_t kAlt = 0x100;
  static constexpr std::uint32_t kLogo = 0x800;
  std::uint32_t bits = 0;

  constexpr bool shift() const { return bits & kShift; }
  constexpr bool ctrl() const { return bits & kCtrl; }
  constexpr bool alt() const { return bits & kAlt; }
  constexpr bool logo() const { return bits & kLogo; }
  constexpr bool none() const { return bits == 0; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class MouseButton { Left, Right, Middle, Other };

enum class Key {
  Unidentified,
  Character,  // a printable key: see KeyPressed::character
  Enter,
  Escape,
  Backspace,
  Delete,
  Tab,
  Space,
  Left,
  Right,
  Up,
  Down,
  Home,
  End,
  PageUp,
  PageDown,
};

namespace event {

struct CursorMoved {
  Point position;
};
struct CursorEntered {};
struct CursorLeft {};
struct ButtonPressed {
  MouseButton button = MouseButton::Left;
  int clicks = 1;  // 2 for a double click
};
struct ButtonReleased {
  MouseButton button = MouseButton::Left;
};
// Wheel movement; lines (one notch = 1) unless `pixels`.
struct WheelScrolled {
  double dx = 0;
  double dy = 0;
  bool pixels = false;
};
struct KeyPressed {
  Key key = Key::Unidentified;
  std::string character;  // for Key::Character: the key's lower-case text
  Modifiers modifiers{};
  bool repeat = false;
};
struct KeyReleased {
  Key key = Key::Unidentified;
  std::string character;
  Modifiers modifiers{};
};
struct TextInput {
  std::string text;
};
// The modifier keys held changed (reported before the key event that changed them).
struct ModifiersChanged {
  Modifiers modifiers{};
};
// The window's turn to redraw; widgets that asked for a redraw advance here.
struct RedrawRequested {
  Instant now;
};
struct Resized {
  Size size;
};
struct Focused {};
struct Unfocused {};
struct FileDropped {
  std::filesystem::path path;
};
struct CloseRequested {};
// The runtime opened the window.
struct Opened {};
// The runtime closed the window (after a close request or a close action).
struct Closed {};

}  // namespace event

using Event =
    std::variant<event::CursorMoved, event::CursorEntered, event::CursorLeft, event::ButtonPressed,
                 event::ButtonReleased, event::WheelScrolled, event::KeyPressed, event::KeyReleased, event::TextInput,
                 event::ModifiersChanged, event::RedrawRequested, event::Resized, event::Focused, event::Unfocused,
                 event::FileDropped, event::CloseRequested, event::Opened, event::Closed>;

enum class EventStatus { Ignored, Captured };

using WindowId = std::uint64_t;

struct WindowEvent {
  WindowId window = 0;
  Event event;
  EventStatus status = EventStatus::Ignored;  // whether a widget captured it
};

enum class MouseCursor {
  Default,
  Pointer,
  Text,
  Grab,
  Grabbing,
  ResizeHorizontal,
  ResizeVertical,
  Crosshair,
  NotAllowed
};

}  // namespace ravlin::app::ui
