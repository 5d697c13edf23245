#pragma once
// The native message dialog: a warning box with one OK button. It runs on a
// thread of its own, so neither the update nor the interface waits for it.
// SDL shows it (on X11 from a forked child, on Wayland through zenity);
// the thread only waits for the answer.

#include <cstdint>
#include <string>

namespace ravlin::app::ui {

// Shows `text` titled `title`, owned by the window whose SDL id is
// `owner` (0 or a closed window: no owner; Runtime::sdl_window_id gives
// it), and returns at once. A box that cannot be shown writes the title and
// the text to standard error instead.
void show_message_dialog(std::uint32_t owner, std::string title, std::string text);

}  // namespace ravlin::app::ui
