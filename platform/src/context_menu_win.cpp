#include "platform/context_menu.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "wide_text.hpp"

namespace platform {

namespace {

using detail::wide;

// Appends the entries to `menu`. A submenu that cannot be attached is
// destroyed here; once attached, its parent owns it.
void append_entries(HMENU menu, const std::vector<NativeMenuEntry>& entries) {
  for (const NativeMenuEntry& entry : entries) {
    switch (entry.kind) {
      case NativeMenuEntry::Kind::Separator:
        ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        break;
      case NativeMenuEntry::Kind::Command:
        ::AppendMenuW(menu, MF_STRING, UINT_PTR(entry.id), wide(entry.label));
        break;
      case NativeMenuEntry::Kind::Submenu: {
        HMENU submenu = ::CreatePopupMenu();
        if (submenu == nullptr) break;
        append_entries(submenu, entry.children);
        if (!::AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(submenu), wide(entry.label))) {
          ::DestroyMenu(submenu);
        }
        break;
      }
      case NativeMenuEntry::Kind::Disabled:
        ::AppendMenuW(menu, MF_GRAYED, 0, wide(entry.label));
        break;
    }
  }
}

}  // namespace

std::uint32_t show_native_context_menu(const std::vector<NativeMenuEntry>& entries, void* hwnd) {
  if (hwnd == nullptr) return 0;
  HMENU menu = ::CreatePopupMenu();
  if (menu == nullptr) return 0;
  append_entries(menu, entries);
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // With TPM_RETURNCMD the result is the chosen command's id, 0 when the menu
  // was dismissed or failed.
  const BOOL chosen = ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, cursor.x, cursor.y, 0,
                                       static_cast<HWND>(hwnd), nullptr);
  ::DestroyMenu(menu);  // and its submenus
  return chosen > 0 ? std::uint32_t(chosen) : 0;
}

}  // namespace platform
