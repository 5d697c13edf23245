#include "ravlin/app/ui/message_dialog.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <cstdio>
#include <string_view>
#include <thread>

#include "platform/fatal_signals.hpp"
#if defined(_WIN32)
#include <SDL_syswm.h>

#include "platform/message_box.hpp"
#include "ravlin/utils/utf8.hpp"
#endif

namespace ravlin::app::ui {

namespace {

void write_unshown(std::string_view title, std::string_view text, std::string_view cause) {
  fmt::print(stderr, "{}: {}\n(the message box could not be shown: {})\n", title, text, cause);
  std::fflush(stderr);
}

}  // namespace

#if defined(_WIN32)

// SDL's box may not have a parent made by another thread (it runs a dialog
// of its own there); the system's MessageBoxW may: it disables the owner
// across threads and runs the box's loop on this one, while the owner's
// thread goes on drawing.
void show_message_dialog(std::uint32_t owner, std::string title, std::string text) {
  void* owner_window = nullptr;
  SDL_Window* parent = owner != 0 && SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetWindowFromID(owner) : nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (parent && SDL_GetWindowWMInfo(parent, &info) && info.subsystem == SDL_SYSWM_WINDOWS) {
    owner_window = info.info.win.window;
  }
  platform::start_thread([owner_window, title = std::move(title), text = std::move(text)] {
    const std::error_code error =
        platform::show_warning_box(owner_window, utils::to_utf16_nul(title), utils::to_utf16_nul(text));
    if (error) write_unshown(title, text, error.message());
  }).detach();
}

#else

void show_message_dialog(std::uint32_t owner, std::string title, std::string text) {
  // SDL's windows live on the main thread: the owner is found here.
  SDL_Window* parent = owner != 0 && SDL_WasInit(SDL_INIT_VIDEO) != 0 ? SDL_GetWindowFromID(owner) : nullptr;
  platform::start_thread([parent, title = std::move(title), text = std::move(text)] {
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
    if (SDL_ShowMessageBox(&data, &pressed) != 0) write_unshown(title, text, SDL_GetError());
    // SDL keeps per-thread data (its error text) that it frees only for
    // threads it started itself; this one is ours.
    SDL_TLSCleanup();
  }).detach();
}

#endif

}  // namespace ravlin::app::ui
