/*
 * Builds the fixed styles of the application's views from the toolkit's palette constants. Four
 * functions give container styles for the bar, header, splash frame and toggle group. Two give
 * button styles for preview tabs and asset rows, chosen by button status and selection. Each takes
 * a Theme but reads no field of it. The two ButtonStyleFn overloads bind the selection (and row
 * colour) into a closure, so the toolkit can call them with only a theme and a status.
 */
#include "ravlin/app/views/theme.hpp"

namespace ravlin::app {

using ui::ACCENT;
using ui::ButtonStatus;
using ui::ButtonStyle;
using ui::Color;
using ui::ContainerStyle;
using ui::Radius;
using ui::Theme;

namespace {

// The text colour is always left unset, and a nullopt `fill` leaves the background unset too, as
// toggle_group_container does.
ContainerStyle filled(std::optional<Color> fill, ui::Border border) {
  return ContainerStyle{.text_color = std::nullopt, .background = fill, .border = border};
}

ButtonStyle button(std::optional<Color> fill, Color text, ui::Border border) {
  return ButtonStyle{.background = fill, .text_color = text, .border = border};
}

// Hovered and Pressed give the same look in both button styles.
bool hovered_or_pressed(ButtonStatus s) { return s == ButtonStatus::Hovered || s == ButtonStatus::Pressed; }

}  // namespace

// The bar and the header round opposite corner pairs, (4, 4, 0, 0) against (0, 0, 4, 4).
ContainerStyle bar_container(const Theme&) { return filled(ui::RAISED_GREY, {ui::RAISED_GREY, 1, Radius(4, 4, 0, 0)}); }
ContainerStyle header_container(const Theme&) {
  return filled(ui::SURFACE_GREY, {ui::RAISED_GREY, 1, Radius(0, 0, 4, 4)});
}
ContainerStyle splash_frame_container(const Theme&) { return filled(ui::BASE_GREY, {ACCENT, 1, 0}); }
ContainerStyle toggle_group_container(const Theme&) { return filled(std::nullopt, {ACCENT, 1, 4}); }

// Selection is checked first, so a selected tab keeps its look while hovered or pressed. An idle
// unselected tab has no background and a default border.
ButtonStyle preview_tab_button(const Theme&, ButtonStatus status, bool selected) {
  if (selected) return button(ui::SURFACE_GREY, ui::kWhite, {ui::SURFACE_GREY, 1, Radius(0, 0, 8, 8)});
  if (hovered_or_pressed(status)) {
    return button(ui::SURFACE_GREY, ui::MUTED_TEXT, {ui::BASE_GREY, 1, Radius(0, 0, 8, 8)});
  }
  return button(std::nullopt, ui::DIM_TEXT, {});
}

// A selected row ignores hover and press and keeps its own colour. Its border uses that same
// colour, so the edge matches the fill.
ButtonStyle asset_row_button(const Theme&, ButtonStatus status, Color row, bool selected) {
  if (hovered_or_pressed(status) && !selected) {
    return button(ui::ACCENT_PRESSED.with_alpha(0.5f), ui::kWhite, {ui::ACCENT_HOVER.with_alpha(0.75f), 1, 4});
  }
  return button(row, ui::kWhite, {row, 1, 4});
}

// Both values are captured by copy, so the returned function does not depend on the caller's
// arguments staying alive.
ui::ButtonStyleFn preview_tab_button(bool selected) {
  return [selected](const Theme& t, ButtonStatus s) { return preview_tab_button(t, s, selected); };
}
ui::ButtonStyleFn asset_row_button(Color row, bool selected) {
  return [row, selected](const Theme& t, ButtonStatus s) { return asset_row_button(t, s, row, selected); };
}

}  // namespace ravlin::app
