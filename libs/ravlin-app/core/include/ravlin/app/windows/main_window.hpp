#pragma once
// The window updates: what the main window, the splash window and the
// separate preview window do with their messages, and opening the
// separate preview window.

#include <string_view>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/message.hpp"
#include "ravlin/app/task.hpp"

namespace ravlin::app {

// Live search while at most this many assets are loaded.
inline constexpr std::uint64_t kLiveSearchLimit = 500000;

// The maker's web page: the splash window shows it as its link's text and
// opens it. The donation page is opened by the header's "Donate".
inline constexpr std::string_view kWebsiteAddress = "https://halvgrim.example";
inline constexpr std::string_view kDonationAddress = "https://halvgrim.example/donate";

Task main_window_update(MainWindowState& window, AppState& state, MainWindowMessage message);
Task splash_window_update(SplashWindowState& splash, SplashMessage message);
Task preview_window_update(PreviewWindowState& window, AppState& state, PreviewWindowMessage message);

// Opens the separate preview window and queues PreviewSelection. There is at
// most one: while it is open, it is shown and focused again instead.
Task open_preview_window(App& app);
// The same without PreviewSelection: the open request alone.
Task open_preview_window_only(App& app);

}  // namespace ravlin::app
