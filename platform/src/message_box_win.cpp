/*
 * Shows a modal warning box with an OK button over the given owner window and returns an error
 * code only when the box could not be shown.
 */
#include "platform/message_box.hpp"

#include "windows_api.hpp"

#include "wide_text.hpp"

namespace platform {

std::error_code show_warning_box(void* owner, const std::vector<char16_t>& title, const std::vector<char16_t>& text) {
  const HWND window = static_cast<HWND>(owner);
  if (::MessageBoxW(window, detail::wide(text), detail::wide(title), MB_OK | MB_ICONWARNING) != 0) return {};
  const DWORD error = ::GetLastError();
  // MessageBoxW returns 0 on failure. If no last error was recorded, ERROR_GEN_FAILURE is used so
  // the failure never reads as success.
  return {error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE, std::system_category()};
}

}  // namespace platform
