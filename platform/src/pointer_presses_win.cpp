#include "platform/pointer_presses.hpp"

#include "windows_api.hpp"

namespace platform {

namespace {

// The window procedure the window had, kept as a property of the window.
constexpr wchar_t kPrevious[] = L"kestrune.window_procedure";

bool is_button_message(UINT message) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_XBUTTONDBLCLK:
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK move_then_press(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  const auto previous = reinterpret_cast<WNDPROC>(::GetPropW(window, kPrevious));
  if (previous == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  // The key state is the low word (an X button's message names the button
  // in the high word); the position, in client pixels, is the same.
  if (is_button_message(message)) ::CallWindowProcW(previous, window, WM_MOUSEMOVE, wparam & 0xFFFF, lparam);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    ::RemovePropW(window, kPrevious);
  }
  return ::CallWindowProcW(previous, window, message, wparam, lparam);
}

}  // namespace

void move_before_presses(void* win32_window) {
  const HWND window = static_cast<HWND>(win32_window);
  if (window == nullptr || ::GetPropW(window, kPrevious) != nullptr) return;
  const LONG_PTR previous = ::GetWindowLongPtrW(window, GWLP_WNDPROC);
  if (previous == 0 || !::SetPropW(window, kPrevious, reinterpret_cast<HANDLE>(previous))) return;
  ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&move_then_press));
}

}  // namespace platform
