#include "ravlin/app/message_dialog.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fmt/format.h>

#include <cstdio>
#include <thread>

namespace ravlin::app {
namespace {

// SDL numbers its windows from 1; the program has at most a handful.
constexpr Uint32 kMaxWindowIds = 64;

bool same_window(SDL_Window* window, const NativeWindowHandle& owner) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) return false;
  switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_WINDOWS)
    case SDL_SYSWM_WINDOWS:
      return owner.kind == NativeWindowHandle::Kind::Win32 && owner.window == info.info.win.window;
#endif
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
      return owner.kind == NativeWindowHandle::Kind::X11 && owner.x11_window == info.info.x11.window;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
      return owner.kind == NativeWindowHandle::Kind::Wayland && owner.window == info.info.wl.surface;
#endif
    default:
      return false;
  }
}

// The SDL window behind a native handle, found among SDL's windows; called on
// the main thread, where SDL's windows live.
SDL_Window* sdl_window_for(const NativeWindowHandle& owner) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return nullptr;
  for (Uint32 id = 1; id <= kMaxWindowIds; ++id) {
    SDL_Window* window = SDL_GetWindowFromID(id);
    if (window != nullptr && same_window(window, owner)) return window;
  }
  return nullptr;
}

}  // namespace

void show_message_dialog(const NativeWindowHandle& owner, std::string title, std::string text) {
  SDL_Window* parent = sdl_window_for(owner);
  std::thread([parent, title = std::move(title), text = std::move(text)] {
    SDL_MessageBoxButtonData ok{};
    ok.flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    ok.buttonid = 0;
    ok.text = "OK";
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_WARNING;
    data.window = parent;
    data.title = title.c_str();
    data.message = text.c_str();
    data.numbuttons = 1;
    data.buttons = &ok;
    int pressed = -1;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
      fmt::print(stderr, "{}: {}\n", title, text);
      std::fflush(stderr);
    }
    // SDL keeps per-thread data (its error text) that it frees only for
    // threads it started itself; this one is ours.
    SDL_TLSCleanup();
  }).detach();
}

}  // namespace ravlin::app
