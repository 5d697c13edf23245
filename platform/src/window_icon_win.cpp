/*
 * Takes the first icon out of the running executable once, and posts it to a window as both its
 * big and its small icon.
 */
#include "platform/window_icon.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <string>

namespace platform {

void* exe_icon() {
  // The icon is extracted on the first call and kept for every later one. A failure is kept too,
  // as a null icon.
  static HICON const icon = [] {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return HICON{};
      // A length equal to the buffer size means the path was cut off, so the buffer doubles and
      // the call repeats.
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(path.size() * 2);
    }
    // 0: no icon; 1: not an executable or icon file.
    const HICON found = ::ExtractIconW(::GetModuleHandleW(nullptr), path.c_str(), 0);
    return reinterpret_cast<UINT_PTR>(found) > 1 ? found : HICON{};
  }();
  return icon;
}

void apply_window_icon(void* win32_window) {
  if (win32_window == nullptr) return;
  const HWND window = static_cast<HWND>(win32_window);
  // The messages are posted, not sent, so these calls return without waiting on the window's
  // thread. A null icon is posted as well.
  const LPARAM icon = reinterpret_cast<LPARAM>(exe_icon());
  ::PostMessageW(window, WM_SETICON, ICON_BIG, icon);
  ::PostMessageW(window, WM_SETICON, ICON_SMALL, icon);
}

}  // namespace platform
