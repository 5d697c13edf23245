#pragma once
// The native popup menu of Windows, shown at the mouse cursor over one of
// the program's windows. Other systems draw their menus in the window
// (the UI toolkit's context menu), so this exists on Windows only.

#include <cstdint>
#include <vector>

namespace platform {

struct NativeMenuEntry {
  enum class Kind { Separator, Command, Submenu, Disabled };
  Kind kind = Kind::Separator;
  std::vector<char16_t> label;  // NUL-terminated UTF-16; empty for a separator
  std::uint32_t id = 0;         // commands: 1 or more
  std::vector<NativeMenuEntry> children;
};

#if defined(_WIN32)
// Builds the menu, runs its modal loop at the cursor (right button chooses
// too) and destroys it. Returns the chosen command's id, or 0 when the menu
// was dismissed, could not be shown, or `hwnd` is null.
std::uint32_t show_native_context_menu(const std::vector<NativeMenuEntry>& entries, void* hwnd);
#endif

}  // namespace platform
