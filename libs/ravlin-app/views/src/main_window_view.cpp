/*
 * Builds the view of each window. app_view matches the window id to the main window, the splash or
 * the preview window. The main window shows the header and then either About, Settings, or the
 * search row, body and toolbar. Button messages are wrapped through the header, search_box and
 * toolbar helpers. when leaves a message empty to disable a button while loading or exporting. The
 * header logo sits over a LogoRing, and its pixels reach the renderer through logo_handle, which
 * keeps one image id per stored logo.
 */
#include "ravlin/app/views/main_window_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/views/asset_list.hpp"
#include "ravlin/app/views/logo_ring.hpp"
#include "ravlin/app/views/settings_view.hpp"
#include "ravlin/app/views/splash_cube.hpp"
#include "ravlin/app/views/theme.hpp"
#include "ravlin/app/windows/main_window.hpp"
#include "ravlin/utils/unicode_case.hpp"

namespace ravlin::app {

namespace {

using ui::Element;
using ui::Length;

constexpr const char* kHandle = "Halvgrim";
constexpr const char* kAsIs =
    "This software is provided \"as-is\" and without warranty of any kind. Use at your own risk.";
constexpr const char* kNotice = "Copyright 2026 Halvgrim, all rights reserved";
// The splash container's own look: white text on a 0.09 grey.
constexpr ui::Color kSplashPanel = ui::Color::grey(0.09f);

// Wraps a header action as a main-window message. The two helpers below do the same for the search
// box and the toolbar.
Message header(HeaderAction action) {
  return main_window_message(MainWindowMessage{MainWindowMessage::Header{std::move(action)}});
}
Message search_box(SearchBoxAction action) {
  return main_window_message(MainWindowMessage{MainWindowMessage::SearchBox{std::move(action)}});
}
Message toolbar(ToolbarButton button) {
  return main_window_message(MainWindowMessage{MainWindowMessage::Toolbar{button}});
}

template <class T>
std::optional<ui::AnyMessage> when(bool enabled, T message) {
  if (!enabled) return std::nullopt;
  return ui::AnyMessage(Message(std::move(message)));
}

Element outlined(std::string label, std::optional<ui::AnyMessage> message, ui::Padding padding) {
  return ui::button(std::move(label)).padding(padding).style(ui::outlined_button).on_press_maybe(std::move(message));
}

Element search_row(const App& app) {
  const AppState& s = app.state;
  const MainWindowState& w = app.main_window;
  const bool idle = !s.loading && !s.exporting;
  // Submitting needs idle state and non-empty text. The Clear button below uses the same
  // condition, so it is disabled on an empty search.
  const bool can_submit = idle && !w.search_text.empty();
  auto base = ui::text_input("Search for assets...", w.search_text)
                  .id(ui::WidgetId{w.search_input_id.value})
                  .width(Length::fixed(350))
                  .padding(5)
                  .style(ui::dark_text_input)
                  .on_submit_maybe(when(can_submit, search_box(SearchBoxAction{SearchBoxAction::Submit{}})));
  // Without an input handler the input is disabled (loading or exporting).
  ui::TextInput input = idle ? std::move(base).on_input([](std::string text) -> ui::AnyMessage {
    return search_box(SearchBoxAction{SearchBoxAction::TextChanged{std::move(text)}});
  })
                             : std::move(base);
  std::vector<Element> items;
  items.push_back(std::move(input));
  // The Search button appears only when more than kLiveSearchLimit assets are loaded. It sends the
  // same Submit as pressing Enter in the input.
  if (s.asset_manager && s.asset_manager->loaded_count() > kLiveSearchLimit) {
    items.push_back(
        outlined("Search", when(can_submit, search_box(SearchBoxAction{SearchBoxAction::Submit{}})), {5, 10, 5, 10}));
  }
  items.push_back(
      outlined("Clear", when(can_submit, search_box(SearchBoxAction{SearchBoxAction::Clear{}})), {5, 10, 5, 10}));
  // The status text fills the rest of the row, aligned to its right end.
  items.push_back(
      ui::text(status_text(s, w.search_text)).width(Length::fill()).align_x(ui::Alignment::End).color(ui::MUTED_TEXT));
  return ui::container(ui::row(std::move(items)).spacing(4).align_items(ui::Alignment::Center))
      .width(Length::fill())
      .padding(8);
}

Element bottom_toolbar(const AppState& s) {
  const bool idle = !s.loading && !s.exporting;
  const ui::Padding pad{6, 10, 6, 10};
  std::vector<Element> items;
  // Each load button appears only when a manager exists and supports that way of loading.
  const bool game = s.asset_manager && s.asset_manager->supports_game_loading();
  const bool files = s.asset_manager && s.asset_manager->supports_file_loading();
  if (game) items.push_back(outlined("Load Game", when(idle, toolbar(ToolbarButton::LoadGame)), pad));
  if (files) items.push_back(outlined("Load File", when(idle, toolbar(ToolbarButton::LoadFile)), pad));
  // Exporting the selection needs idle state and at least one selected row.
  items.push_back(
      outlined("Export Selected", when(idle && !s.selection.empty(), toolbar(ToolbarButton::ExportSelected)), pad));
  // A missing manager counts as empty, which disables Export All.
  const bool empty = !s.asset_manager || s.asset_manager->is_empty();
  items.push_back(outlined("Export All", when(idle && !empty, toolbar(ToolbarButton::ExportAll)), pad));
  if (s.exporting) {
    // Once a cancel has been sent, the button becomes a disabled "Canceling..." until the export
    // ends.
    if (s.cancel_sent) {
      items.push_back(outlined("Canceling...", std::nullopt, pad));
    } else {
      items.push_back(outlined("Cancel", when(true, toolbar(ToolbarButton::Cancel)), pad));
    }
    // The bar's value is capped at 100, but the label shows the raw progress. For example, 130
    // gives a full bar with "130%".
    Element progress = ui::stack(ui::progress_bar(0, 100, std::min<std::uint32_t>(s.progress, 100))
                                     .width(Length::fixed(200))
                                     .height(Length::fixed(32))
                                     .style(ui::accent_progress_bar),
                                 ui::container(ui::text(fmt::format("{}%", s.progress)))
                                     .width(Length::fixed(200))
                                     .height(Length::fixed(32))
                                     .center());
    items.push_back(ui::container(std::move(progress))
                        .width(Length::fill())
                        .align_x(ui::Alignment::End)
                        .align_y(ui::Alignment::Center));
  }
  return ui::container(ui::row(std::move(items)).spacing(8).align_items(ui::Alignment::Center))
      .width(Length::fill())
      .padding({10, 8, 10, 8});
}

// A 36 px ring (corner radius 8, thickness 2) lies under a centred 32 px image, so the ring's 2 px
// border shows around the logo.
Element logo_view(const std::shared_ptr<const LogoImage>& logo) {
  return ui::stack(LogoRing(Length::fixed(36), Length::fixed(36), 8, 2),
                   ui::container(ui::image(logo_handle(logo)).width(Length::fixed(32)).height(Length::fixed(32)))
                       .width(Length::fixed(36))
                       .height(Length::fixed(36))
                       .center());
}

}  // namespace

// "Loading..." takes precedence. With search text, it shows visible against loaded, for example
// "Showing 12 assets out of 400 loaded". A missing manager counts as 0.
std::string status_text(const AppState& s, const std::string& search_text) {
  if (s.loading) return "Loading...";
  const std::uint64_t visible = s.asset_manager ? s.asset_manager->visible_count() : 0;
  if (!search_text.empty()) {
    const std::uint64_t loaded = s.asset_manager ? s.asset_manager->loaded_count() : 0;
    return fmt::format("Showing {} assets out of {} loaded", visible, loaded);
  }
  return fmt::format("{} assets loaded", visible);
}

// A logo is drawable only with both sides positive and exactly 4 bytes per pixel. For example, 2×3
// needs 24 bytes. The product is computed in 64 bits.
bool logo_is_drawable(const LogoImage& logo) {
  return logo.width > 0 && logo.height > 0 &&
         std::uint64_t(logo.rgba.size()) == std::uint64_t(logo.width) * logo.height * 4;
}

ui::ImageHandle logo_handle(const std::shared_ptr<const LogoImage>& logo) {
  // One id per stored logo; the pixels are shared with the stored record,
  // so the window's texture goes away with it.
  static std::weak_ptr<const LogoImage> cached;
  static std::uint64_t cached_id = 0;
  // A null logo gives a default handle.
  if (!logo) return {};
  // A new id is taken only when the cached logo has expired or is a different object. Repeated
  // calls with the same logo reuse the id.
  if (cached.expired() || cached.lock() != logo) {
    cached = logo;
    // An empty image handle is created only to obtain a fresh id.
    cached_id = ui::ImageHandle::from_rgba(0, 0, {}).id;
  }
  // The pixel pointer aliases rgba but shares ownership of the whole LogoImage, which keeps the
  // record alive as long as the handle holds it.
  return ui::ImageHandle{cached_id, logo->width, logo->height,
                         std::shared_ptr<const std::vector<std::uint8_t>>(logo, &logo->rgba)};
}

ui::Element header_view(const App& app) {
  const MainWindowState& w = app.main_window;
  std::vector<Element> items;
  items.push_back(outlined("Donate", ui::AnyMessage(header(HeaderAction{HeaderAction::Donate{}})), {5, 10, 5, 10}));
  // The title row fills the space between Donate and the toggles and is centred there.
  items.push_back(
      ui::container(ui::row(ui::text(utils::to_uppercase(app.state.app_name)).size(32).font(ui::Font::bold()),
                            ui::text("by").size(12), ui::text(kHandle).size(14).color(HANDLE_PINK))
                        .spacing(4)
                        .align_items(ui::Alignment::Center))
          .width(Length::fill())
          .center());
  // About and Settings sit in one framed group. Each button's toggled look follows its open flag.
  items.push_back(
      ui::container(ui::row(ui::button("About")
                                .padding({5, 10, 5, 10})
                                .style(ui::toggle_button(w.about_open))
                                .on_press(header(HeaderAction{HeaderAction::ToggleAbout{}})),
                            ui::container(ui::space(Length::fixed(1), Length::fixed(20))).style(ui::divider_container),
                            ui::button("Settings")
                                .padding({5, 10, 5, 10})
                                .style(ui::toggle_button(w.settings_open))
                                .on_press(header(HeaderAction{HeaderAction::ToggleSettings{}})))
                        .align_items(ui::Alignment::Center))
          .padding(2)
          .style(toggle_group_container));
  // The logo and a 4 px gap before it are added only when a logo is set and passes
  // logo_is_drawable.
  if (w.logo && logo_is_drawable(*w.logo)) {
    items.push_back(ui::space(Length::fixed(4), Length::shrink()));
    items.push_back(logo_view(w.logo));
  }
  Element inner = ui::container(ui::row(std::move(items)).align_items(ui::Alignment::Center))
                      .width(Length::fill())
                      .padding({4, 8, 4, 8})
                      .style(header_container);
  // The outer container adds 8 px on the left and right around the framed header.
  return ui::container(std::move(inner)).width(Length::fill()).padding({0, 8, 0, 8});
}

// A centred column of messages. The last line joins the upper-cased app name with the notice.
ui::Element about_view(const AppState& s) {
  return ui::container(
             ui::column(
                 ui::text("Thank you for using my tools, built for the community of artists and modders.")
                     .size(20)
                     .color(NOTICE_GOLD),
                 ui::space(Length::shrink(), Length::fixed(20)),
                 ui::text("Found a bug or a crash? Please tell me about it on Discord or on X: @Halvgrim")
                     .size(18)
                     .color(ui::MUTED_TEXT),
                 ui::space(Length::shrink(), Length::fixed(20)), ui::text(kAsIs).color(ui::DIM_TEXT),
                 ui::text(fmt::format("\"{}\" {}.", utils::to_uppercase(s.app_name), kNotice)).color(ui::DIM_TEXT))
                 .spacing(8)
                 .align_items(ui::Alignment::Center))
      .width(Length::fill())
      .height(Length::fill())
      .center();
}

ui::Element splash_view(const AppState& s) {
  Element info =
      ui::column(
          ui::space(Length::shrink(), Length::fixed(20)),
          ui::text(utils::to_uppercase(s.app_name)).size(32).font(ui::Font::bold()), ui::text(s.description),
          ui::space(Length::shrink(), Length::fixed(42)), ui::text(fmt::format("Version {}", s.version)),
          ui::row(ui::text("Developed by:"), ui::text(kHandle).color(HANDLE_PINK)).spacing(4),
          ui::button(std::string(kWebsiteAddress))
              .padding(0)
              .style(ui::link_button)
              .on_press(Message{Message::Splash{SplashMessage{SplashMessage::OpenWebsite{}}}}),
          ui::container(
              ui::column(ui::text(kAsIs).size(14).color(ui::DIM_TEXT), ui::space(Length::shrink(), Length::fixed(10)),
                         ui::text(fmt::format("{}.", kNotice)), ui::space(Length::shrink(), Length::fixed(20))))
              .width(Length::fill())
              .height(Length::fill())
              .align_x(ui::Alignment::Start)
              .align_y(ui::Alignment::End))
          .width(Length::fill())
          .height(Length::fill())
          .padding({0, 16, 0, 16});
  // The info panel takes one portion against the cube's two, so it gets a third of the width. Its
  // style sets white text on kSplashPanel.
  Element left = ui::container(std::move(info))
                     .width(Length::portion(1))
                     .height(Length::fill())
                     .center_x()
                     .style([](const ui::Theme&) {
                       ui::ContainerStyle style;
                       style.text_color = ui::kWhite;
                       style.background = kSplashPanel;
                       return style;
                     });
  Element row = ui::row(std::move(left), SplashCube(Length::portion(2), Length::fill()))
                    .width(Length::fill())
                    .height(Length::fill());
  // A 1 px padding lets the frame style show as a 1 px border around the splash.
  return ui::container(std::move(row))
      .width(Length::fill())
      .height(Length::fill())
      .padding(1)
      .style(splash_frame_container);
}

ui::Element app_view(const App& app, WindowId window) {
  // In the main window, About takes precedence over Settings. Only when neither is open are the
  // search row, body and toolbar shown.
  if (window == app.main_window.id) {
    const MainWindowState& w = app.main_window;
    std::vector<Element> parts;
    parts.push_back(header_view(app));
    if (w.about_open) {
      parts.push_back(about_view(app.state));
    } else if (w.settings_open) {
      parts.push_back(settings_view(w, app.state));
    } else {
      parts.push_back(search_row(app));
      parts.push_back(body_view(w.component, app.state));
      parts.push_back(bottom_toolbar(app.state));
    }
    return ui::container(ui::column(std::move(parts)).width(Length::fill()).height(Length::fill()))
        .width(Length::fill())
        .height(Length::fill())
        .style(ui::window_container);
  }
  if (window == app.splash.id) return splash_view(app.state);
  // The preview window is checked only when it exists. It shows just the body, without header or
  // toolbar.
  if (app.preview_window && window == app.preview_window->id)
    return body_view(app.preview_window->component, app.state);
  // An id that matches no window gives an empty space.
  return ui::space(Length::shrink(), Length::shrink());
}

}  // namespace ravlin::app
