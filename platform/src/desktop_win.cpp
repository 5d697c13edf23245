#include "platform/desktop.hpp"

#include "windows_api.hpp"

namespace platform {

bool desktop_can_show_windows() {
  // A hidden 1 x 1 pop-up of a system class, destroyed at once.
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return false;
  ::DestroyWindow(window);
  return true;
}

}  // namespace platform
