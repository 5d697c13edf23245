/*
 * Gives a window's scale relative to 96 DPI. It uses GetDpiForWindow when the system has it, and
 * otherwise the horizontal DPI of the window's device context.
 */
#include "platform/window_scale.hpp"

#include "windows_api.hpp"

namespace platform {

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);

// Windows 10 1607 and later; earlier systems have one DPI for every monitor.
GetDpiForWindowFn dpi_for_window() {
  // Looked up once, on the first call; null when user32 lacks the function.
  static const GetDpiForWindowFn found = [] {
    const HMODULE user = ::GetModuleHandleW(L"user32.dll");
    const FARPROC address = user != nullptr ? ::GetProcAddress(user, "GetDpiForWindow") : nullptr;
    return reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(address));
  }();
  return found;
}

}  // namespace

double window_scale(void* win32_window) {
  const HWND window = static_cast<HWND>(win32_window);
  if (window == nullptr) return 1.0;
  UINT dpi = 0;
  if (const GetDpiForWindowFn get = dpi_for_window()) {
    dpi = get(window);
  } else if (const HDC dc = ::GetDC(window)) {
    dpi = static_cast<UINT>(::GetDeviceCaps(dc, LOGPIXELSX));
    ::ReleaseDC(window, dc);
  }
  // 96 DPI is a scale of 1.0, so 144 DPI gives 1.5. A DPI of 0, when nothing could be read, falls
  // back to 1.0.
  return dpi > 0 ? static_cast<double>(dpi) / 96.0 : 1.0;
}

}  // namespace platform
