#include "ravlin/app/ui/message_dialog.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <cstdio>
#include <thread>

#include "platform/fatal_signals.hpp"

namespace ravlin::app::ui {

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
    if (SDL_ShowMessageBox(&data, &pressed) != 0) {
      fmt::print(stderr, "{}: {}\n", title, text);
      std::fflush(stderr);
    }
    // SDL keeps per-thread data (its error text) that it frees only for
    // threads it started itself; this one is ours.
    SDL_TLSCleanup();
  }).detach();
}

}  // namespace ravlin::app::ui
