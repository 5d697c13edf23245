#pragma once
// What a handler returns: a Task (nothing, a message to handle next in the
// same pass, a toolkit Action, or a batch of tasks), and the Actions the UI
// runtime performs in order after the pass.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ravlin/app/message.hpp"

namespace ravlin::app {

// How a window opens (logical pixels). Windows open centred on the primary
// monitor and close when the user asks.
struct WindowSettings {
  float width = 0.0f;
  float height = 0.0f;
  float min_width = 0.0f;
  float min_height = 0.0f;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool accepts_drops = true;
  bool in_taskbar = true;
  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

// A window's native handle as the windowing layer gives it.
struct NativeWindowHandle {
  enum class Kind : std::uint8_t { None, Win32, X11, Wayland, Other };
  Kind kind = Kind::None;
  void* window = nullptr;        // HWND, wl_surface*
  std::uint64_t x11_window = 0;  // an X11 Window
};

struct Action {
  struct OpenWindow {
    WindowId window;
    WindowSettings settings;
  };
  struct CloseWindow {
    WindowId window;
  };
  // Makes a hidden window visible (windowed mode).
  struct ShowWindow {
    WindowId window;
  };
  // Runs `run` with the window's native handle on the main thread; the
  // message it yields is handled in a following pass. With
  // `drop_queued_input` the input that arrived while `run` ran (a modal
  // native dialog) is dropped after it.
  struct RunWithHandle {
    WindowId window;
    std::function<Message(const NativeWindowHandle&)> run;
    bool drop_queued_input = false;
  };
  // Shows a warning box with one OK button, titled `title` and owned by the
  // window, and returns at once (the box waits on a thread of its own). A
  // box that cannot be shown writes the title and the text to standard
  // error instead.
  struct ShowMessageDialog {
    WindowId window;
    std::string title;
    std::string text;
  };
  // Writes text to the standard system clipboard.
  struct WriteClipboard {
    std::string text;
  };
  // Focuses the widget; every other focusable widget loses focus.
  struct FocusWidget {
    WidgetId widget;
  };
  // Selects all text of a text input.
  struct SelectAll {
    WidgetId widget;
  };
  // Sets a scroll area's absolute offset.
  struct ScrollTo {
    WidgetId widget;
    double x = 0.0;
    double y = 0.0;
  };
  // Scrolls a scroll area by a distance relative to its offset.
  struct ScrollBy {
    WidgetId widget;
    double dx = 0.0;
    double dy = 0.0;
  };
  // Ends the event loop.
  struct Exit {};

  std::variant<OpenWindow, CloseWindow, ShowWindow, RunWithHandle, ShowMessageDialog, WriteClipboard, FocusWidget,
               SelectAll, ScrollTo, ScrollBy, Exit>
      value;
};

struct Task {
  std::variant<std::monostate, Message, Action, std::vector<Task>> value;

  static Task none() { return Task{}; }
  static Task message(Message message) { return Task{std::move(message)}; }
  static Task action(Action action) { return Task{std::move(action)}; }
  static Task batch(std::vector<Task> tasks) { return Task{std::move(tasks)}; }

  bool is_none() const { return std::holds_alternative<std::monostate>(value); }
};

// Appends the task's messages to `messages` and its actions to `actions`, in
// the order the task yields them (a batch's parts in order, depth first).
void flatten(Task task, std::vector<Message>& messages, std::vector<Action>& actions);

}  // namespace ravlin::app
