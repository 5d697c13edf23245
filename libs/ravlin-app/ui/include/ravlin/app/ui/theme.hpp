#pragma once
// The program's one look: the theme "Ravlin" (dark greys, one blue accent),
// the named colours and the named styles of the toolkit's widgets. The
// entries of single views live with the views (ravlin/app/views/theme.hpp).

#include <memory>
#include <string>

#include "ravlin/app/ui/style.hpp"

namespace ravlin::app::ui {

struct Palette {
  Color background;
  Color text;
  Color primary;
  Color success;
  Color warning;
  Color danger;
  friend bool operator==(const Palette&, const Palette&) = default;
};

struct Theme {
  std::string name;
  Palette palette;
};

// A new shared instance of the theme "Ravlin".
std::shared_ptr<const Theme> app_theme();

// Named colours. The accent shades are stored, not computed at run time.
inline constexpr Color ACCENT = Color::rgb(0.152941f, 0.607843f, 0.831373f);
inline constexpr Color ACCENT_HOVER = Color::rgb(0.364706f, 0.705882f, 0.873529f);    // 25 % toward white
inline constexpr Color ACCENT_PRESSED = Color::rgb(0.114706f, 0.455882f, 0.623529f);  // times 0.75
inline constexpr Color LINK_HOVER = Color::rgb(0.407059f, 0.725490f, 0.881961f);      // 30 % toward white
inline constexpr Color BASE_GREY = Color::grey(0.066667f);
inline constexpr Color SURFACE_GREY = Color::grey(0.113333f);
inline constexpr Color RAISED_GREY = Color::grey(0.16f);
inline constexpr Color OUTLINE_GREY = Color::grey(0.206667f);
inline constexpr Color DISABLED_GREY = Color::grey(0.172549f);
inline constexpr Color MUTED_TEXT = Color::grey(0.75f);
inline constexpr Color DIM_TEXT = Color::grey(0.5f);
inline constexpr Color SHADE = Color::rgba(0, 0, 0, 0.25f);

// Containers (status-free).
ContainerStyle window_container(const Theme&);
ContainerStyle surface_container(const Theme&);
ContainerStyle panel_container(const Theme&);
ContainerStyle overlay_container(const Theme&);
ContainerStyle divider_container(const Theme&);
ContainerStyle resize_handle_container(const Theme&);
ContainerStyle tooltip_container(const Theme&);

// Buttons. The styles that capture a value come as a pure function of the
// value too, and as a factory of the style function a widget keeps.
ButtonStyle outlined_button(const Theme&, ButtonStatus);
ButtonStyle toggle_button(const Theme&, ButtonStatus, bool on);
ButtonStyle tab_button(const Theme&, ButtonStatus, bool selected);
ButtonStyle icon_button(const Theme&, ButtonStatus);
ButtonStyle link_button(const Theme&, ButtonStatus);
ButtonStyleFn toggle_button(bool on);
ButtonStyleFn tab_button(bool selected);

// Other widgets.
TextInputStyle dark_text_input(const Theme&, TextInputStatus);
PickListStyle accent_pick_list(const Theme&, PickListStatus);
MenuStyle pick_list_menu(const Theme&);
CheckboxStyle accent_checkbox(const Theme&, CheckboxStatus);
SliderStyle accent_slider(const Theme&, SliderStatus);
ScrollableStyle dark_scrollable(const Theme&, ScrollableStatus);
TextEditorStyle text_view_editor(const Theme&);
ProgressBarStyle accent_progress_bar(const Theme&);
RuleStyle separator_rule(const Theme&);

}  // namespace ravlin::app::ui
