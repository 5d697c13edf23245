/*
 * Builds the application's start: the main window's and the splash window's settings, boot with
 * fresh window and widget ids and the two opening actions, window titles, first-letter
 * capitalisation, and the rounding of a logo's corners through its alpha.
 */
#include "ravlin/app/app_state.hpp"

#include <algorithm>
#include <cmath>

#include "ravlin/utils/unicode_case.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app {

ResultSender disconnected_sender() {
  // The receiver is dropped at once: every send through this sender is lost.
  auto channel = threads::make_channel<Message>();
  return std::move(channel.first);
}

WindowSettings main_window_settings() {
  // The main window opens hidden, and its minimum size equals its opening size.
  return WindowSettings{.width = 980.0f,
                        .height = 625.0f,
                        .min_width = 980.0f,
                        .min_height = 625.0f,
                        .visible = false,
                        .resizable = true,
                        .decorations = true,
                        .accepts_drops = true,
                        .in_taskbar = true};
}

WindowSettings splash_window_settings() {
  // The splash has a fixed size, no decorations and no taskbar entry, and it refuses dropped
  // files.
  return WindowSettings{.width = 865.0f,
                        .height = 570.0f,
                        .min_width = 865.0f,
                        .min_height = 570.0f,
                        .visible = true,
                        .resizable = false,
                        .decorations = false,
                        .accepts_drops = false,
                        .in_taskbar = false};
}

std::pair<App, Task> boot(AppState state) {
  App app;
  app.main_window.id = WindowId::unique();
  app.splash.id = WindowId::unique();
  app.splash.active = true;
  app.main_window.search_input_id = WidgetId::unique();
  app.main_window.component.list = ListState{};
  app.state = std::move(state);
  // The main window is opened before the splash.
  Task open = Task::batch({
      Task::action(Action{Action::OpenWindow{app.main_window.id, main_window_settings()}}),
      Task::action(Action{Action::OpenWindow{app.splash.id, splash_window_settings()}}),
  });
  return {std::move(app), std::move(open)};
}

std::string window_title(const App& app, WindowId window) {
  // For example, app_name "ravlin" and version "1.2" give "Ravlin v1.2" for both windows; an
  // unknown window gets an empty title.
  if (window == app.main_window.id || window == app.splash.id) {
    return capitalize_first(app.state.app_name) + " v" + app.state.version;
  }
  if (app.preview_window && app.preview_window->id == window) {
    return capitalize_first(app.state.app_name) + " | Asset Preview";
  }
  return {};
}

std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  std::size_t end = 0;
  // The first code point may be several bytes: "élan" ends at byte 2 and becomes "Élan".
  utils::decode_utf8(text, end);  // one whole scalar value (or one ill-formed sequence)
  return utils::to_uppercase(text.substr(0, end)) + std::string(text.substr(end));
}

LogoImage round_icon_corners(LogoImage image) {
  const float hx = static_cast<float>(image.width) / 2.0f;
  const float hy = static_cast<float>(image.height) / 2.0f;
  // The radius is at most 12 and never more than half a side: a 20×10 image gives r = 5.
  const float r = std::min({12.0f, hx, hy});
  // A side of 0 gives radius 0 and the image unchanged (no pixel position
  // can be taken modulo a width of 0).
  if (r == 0.0f || image.rgba.size() < 4) return image;
  const std::uint64_t width = image.width;
  const std::uint64_t pixels = image.rgba.size() / 4;
  // The pixel count comes from the buffer size, not the height. d is the pixel centre's signed
  // distance to the rounded rectangle, so d ≤ -0.5 keeps full alpha and d ≥ 0.5 makes the pixel
  // transparent.
  for (std::uint64_t i = 0; i < pixels; ++i) {
    const float x = static_cast<float>(i % width);
    const float y = static_cast<float>(i / width);
    const float px = x + 0.5f - hx;
    const float py = y + 0.5f - hy;
    const float qx = std::abs(px) - (hx - r);
    const float qy = std::abs(py) - (hy - r);
    const float mx = std::max(qx, 0.0f);
    const float my = std::max(qy, 0.0f);
    const float outside = std::sqrt(mx * mx + my * my);
    const float d = outside + std::min(std::max(qx, qy), 0.0f) - r;
    const float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
    std::uint8_t& alpha = image.rgba[static_cast<std::size_t>(i * 4 + 3)];
    // Only alpha is scaled; the colour channels are kept.
    alpha = static_cast<std::uint8_t>(std::clamp(static_cast<float>(alpha) * coverage, 0.0f, 255.0f));
  }
  return image;
}

}  // namespace ravlin::app
