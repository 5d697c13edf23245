/*
 * Defines the application theme's palette and the style functions that widgets call with a theme
 * and, for most kinds, a status. Most functions ignore the theme and build styles from fixed named
 * colours. Functions with a status pick border or fill colours per status. The toggle and tab
 * overloads that take a bool bind it into a ButtonStyleFn, so a widget can pass them where a
 * two-argument style function is expected.
 */
#include "ravlin/app/ui/theme.hpp"

namespace ravlin::app::ui {

// Builds a new shared theme on each call.
std::shared_ptr<const Theme> app_theme() {
  return std::make_shared<const Theme>(Theme{
      .name = "Ravlin",
      .palette = {.background = BASE_GREY,
                  .text = kWhite,
                  .primary = ACCENT,
                  .success = Color::rgb(0.070588f, 0.400000f, 0.309804f),
                  .warning = Color::rgb(0.717647f, 0.494118f, 0.200000f),
                  .danger = Color::rgb(0.764706f, 0.258824f, 0.247059f)},
  });
}

namespace {

// Leaves text_color unset so that the container does not override the inherited text colour.
ContainerStyle filled(std::optional<Color> fill, Border border = {}) {
  return ContainerStyle{.text_color = std::nullopt, .background = fill, .border = border};
}

bool hovered_or_pressed(ButtonStatus s) { return s == ButtonStatus::Hovered || s == ButtonStatus::Pressed; }

ButtonStyle button(std::optional<Color> fill, Color text, Border border) {
  return ButtonStyle{.background = fill, .text_color = text, .border = border};
}

}  // namespace

ContainerStyle window_container(const Theme&) { return filled(BASE_GREY); }
ContainerStyle surface_container(const Theme&) { return filled(SURFACE_GREY); }
ContainerStyle panel_container(const Theme&) { return filled(SURFACE_GREY, {RAISED_GREY, 1, 4}); }
// A translucent base fill with an invisible rounded border, so only the corner rounding shows.
ContainerStyle overlay_container(const Theme&) { return filled(BASE_GREY.with_alpha(0.75f), {kTransparent, 0, 4}); }
ContainerStyle divider_container(const Theme&) { return filled(kWhite.with_alpha(0.1f)); }
ContainerStyle resize_handle_container(const Theme&) { return filled(BASE_GREY, {BASE_GREY, 2, 4}); }
ContainerStyle tooltip_container(const Theme&) {
  ContainerStyle s = filled(RAISED_GREY, {RAISED_GREY, 1, 4});
  // Set explicitly so that the tooltip overlay pushes white text over its content.
  s.text_color = kWhite;
  return s;
}

ButtonStyle outlined_button(const Theme&, ButtonStatus status) {
  switch (status) {
    case ButtonStatus::Active:
      return button(SHADE, kWhite, {ACCENT, 1, 4});
    case ButtonStatus::Hovered:
      return button(SHADE, kWhite, {ACCENT_HOVER, 1, 4});
    case ButtonStatus::Pressed:
      return button(SHADE, kWhite, {ACCENT_PRESSED, 1, 4});
    case ButtonStatus::Disabled:
      // Disabled drops the fill and dims both the text and the border.
      return button(std::nullopt, DISABLED_GREY, {ACCENT.with_alpha(0.3f), 1, 4});
  }
  // Reached only for a status outside the listed enumerators, which yields a default-constructed
  // style.
  return {};
}

ButtonStyle toggle_button(const Theme&, ButtonStatus status, bool on) {
  // On wins over status; an off button gets a faint accent fill only while hovered or pressed.
  Color fill = on ? ACCENT : hovered_or_pressed(status) ? ACCENT.with_alpha(0.1f) : SHADE;
  return button(fill, kWhite, {kTransparent, 1, 2});
}

ButtonStyle tab_button(const Theme&, ButtonStatus status, bool selected) {
  Color fill = selected ? RAISED_GREY : SURFACE_GREY;
  switch (status) {
    case ButtonStatus::Hovered:
      return button(fill, kWhite, {ACCENT_HOVER, 1, 4});
    case ButtonStatus::Pressed:
      return button(fill, kWhite, {ACCENT_PRESSED, 1, 4});
    default:
      // When neither hovered nor pressed, a selected tab gets an accent border, while an
      // unselected tab's border matches its fill and so does not show.
      return button(fill, kWhite, {selected ? ACCENT : SURFACE_GREY, 1, 4});
  }
}

ButtonStyle icon_button(const Theme&, ButtonStatus status) {
  return button(std::nullopt, hovered_or_pressed(status) ? kWhite : DIM_TEXT, {});
}

ButtonStyle link_button(const Theme&, ButtonStatus status) {
  return button(std::nullopt, hovered_or_pressed(status) ? LINK_HOVER : ACCENT, {});
}

ButtonStyleFn toggle_button(bool on) {
  // Captures the bool by value, so the returned function stays valid after the call.
  return [on](const Theme& t, ButtonStatus s) { return toggle_button(t, s, on); };
}
ButtonStyleFn tab_button(bool selected) {
  return [selected](const Theme& t, ButtonStatus s) { return tab_button(t, s, selected); };
}

TextInputStyle dark_text_input(const Theme&, TextInputStatus status) {
  TextInputStyle s{.background = SHADE,
                   .border = {ACCENT, 1, 4},
                   .icon = kWhite,
                   .placeholder = MUTED_TEXT,
                   .value = kWhite,
                   .selection = ACCENT};
  switch (status) {
    case TextInputStatus::Active:
      break;
    case TextInputStatus::Hovered:
    // Hover and focus share the same brighter border.
    case TextInputStatus::Focused:
      s.border.color = ACCENT_HOVER;
      break;
    case TextInputStatus::Disabled:
      s.border.color = ACCENT.with_alpha(0.3f);
      // Disabled dims every text colour of the field to the same grey.
      s.icon = s.placeholder = s.value = DISABLED_GREY;
      break;
  }
  return s;
}

PickListStyle accent_pick_list(const Theme&, PickListStatus status) {
  // One edge colour drives both the handle and the border, brightening on hover and darkening when
  // opened.
  Color edge = status.kind == PickListStatus::Kind::Opened    ? ACCENT_PRESSED
               : status.kind == PickListStatus::Kind::Hovered ? ACCENT_HOVER
                                                              : ACCENT;
  return PickListStyle{.text_color = kWhite,
                       .placeholder_color = MUTED_TEXT,
                       .handle_color = edge,
                       .background = SHADE,
                       .border = {edge, 1, 4}};
}

MenuStyle pick_list_menu(const Theme&) {
  return MenuStyle{.background = SURFACE_GREY,
                   .border = {ACCENT, 1, 4},
                   .text_color = MUTED_TEXT,
                   .selected_text_color = kWhite,
                   .selected_background = ACCENT};
}

CheckboxStyle accent_checkbox(const Theme&, CheckboxStatus status) {
  // Kinds not listed fall through to a default-constructed style.
  switch (status.kind) {
    case CheckboxStatus::Kind::Active:
      return {ACCENT, kWhite, {kTransparent, 0, 4}, kWhite};
    case CheckboxStatus::Kind::Hovered:
      return {ACCENT_HOVER, kWhite, {kTransparent, 0, 4}, kWhite};
    case CheckboxStatus::Kind::Disabled:
      return {ACCENT_PRESSED, kWhite, {kTransparent, 0, 4}, DISABLED_GREY};
  }
  return {};
}

SliderStyle accent_slider(const Theme&, SliderStatus status) {
  // The handle colour follows hover and drag, and its border uses the same colour.
  Color handle = status == SliderStatus::Hovered   ? ACCENT_HOVER
                 : status == SliderStatus::Dragged ? ACCENT_PRESSED
                                                   : ACCENT;
  return SliderStyle{
      .rail = {.before = ACCENT, .after = kWhite, .width = 4, .border = {kTransparent, 0, 2}},
      .handle = {.shape = SliderStyle::Handle::Shape::Rectangle,
                 .width = 8,
                 .radius = 4,
                 .background = handle,
                 .border_width = 1,
                 .border_color = handle},
  };
}

ScrollableStyle dark_scrollable(const Theme&, ScrollableStatus status) {
  // A disabled axis gets a raised-grey scroller border with radius 2, while an enabled one gets a
  // border in the scroller colour with radius 0.
  auto rail = [](bool disabled) {
    return ScrollableStyle::Rail{
        .background = RAISED_GREY,
        .border = {OUTLINE_GREY, 1, 2},
        .scroller = {.color = SURFACE_GREY,
                     .border = disabled ? Border{RAISED_GREY, 1, 2} : Border{SURFACE_GREY, 1, 0}},
    };
  };
  return ScrollableStyle{
      .container = {},
      .vertical_rail = rail(status.vertical_disabled),
      .horizontal_rail = rail(status.horizontal_disabled),
      .gap = std::nullopt,
      .auto_scroll = {.background = kTransparent, .border = {}, .shadow = {}, .icon = kWhite},
  };
}

TextEditorStyle text_view_editor(const Theme&) {
  return TextEditorStyle{
      .background = SURFACE_GREY, .border = {}, .placeholder = kWhite, .value = kWhite, .selection = ACCENT};
}

ProgressBarStyle accent_progress_bar(const Theme&) {
  return ProgressBarStyle{.background = SURFACE_GREY, .bar = ACCENT, .border = {kTransparent, 0, 4}};
}

// A full-length rule in the outline grey with square ends.
RuleStyle separator_rule(const Theme&) {
  return RuleStyle{.color = OUTLINE_GREY, .radius = 0, .fill = RuleFill::Full, .snap = true};
}

}  // namespace ravlin::app::ui
