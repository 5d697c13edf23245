#pragma once
// The system's own message box on Windows. Other systems have none in the
// platform layer: there the UI toolkit shows its windowing library's box.

#include <system_error>
#include <vector>

namespace platform {

#if defined(_WIN32)
// Shows a box with the warning icon and one OK button (MessageBoxW), titled
// `title` and showing `text` (both NUL-terminated UTF-16), owned by
// `owner` (an HWND, null for none). Unlike SDL's box it may be called on any
// thread, whichever thread made the owner: the box runs its own message
// loop on the calling thread and keeps the owner disabled while it shows.
// Returns when the user closes it: no error, or the system's error when
// the box could not be shown.
std::error_code show_warning_box(void* owner, const std::vector<char16_t>& title, const std::vector<char16_t>& text);
#endif

}  // namespace platform
