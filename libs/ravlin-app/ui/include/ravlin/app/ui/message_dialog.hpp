#pragma once
// The native message dialog: a warning box with one OK button. It runs on a
// thread of its own, so neither the update nor the interface waits for it.
// On Windows it is the system's box (platform/message_box.hpp), which an
// owner window of another thread allows; elsewhere SDL shows it (on X11
// from a forked child, on Wayland through zenity) and the thread only waits
// for the answer.

#include <cstdint>
#include <string>

namespace ravlin::app::ui {

// Shows `text` titled `title`, owned by the window whose SDL id is
// `owner` (0 or a closed window: no owner; Runtime::sdl_window_id gives
// it), and returns at once. A box that cannot be shown writes the title, the
// text and the cause to standard error instead.
void show_message_dialog(std::uint32_t owner, std::string title, std::string text);

}  // namespace ravlin::app::ui
