#pragma once
// The program's own entries of the theme "Ravlin": the colours of single
// texts (the maker's handle, notices) and the styles that one view each uses
// (the header, the table and preview bars, the splash frame, the About and
// Settings toggles, the preview tabs, the asset rows). The shared look is
// the toolkit's (ravlin/app/ui/theme.hpp).

#include "ravlin/app/ui/style.hpp"
#include "ravlin/app/ui/theme.hpp"

namespace ravlin::app {

inline constexpr ui::Color HANDLE_PINK = ui::Color::rgb(0.925490f, 0.203922f, 0.792157f);
inline constexpr ui::Color NOTICE_GOLD = ui::Color::rgb(0.831373f, 0.686275f, 0.215686f);
inline constexpr ui::Color OK_GREEN = ui::Color::rgb(0.137255f, 0.807843f, 0.419608f);

ui::ContainerStyle bar_container(const ui::Theme&);
ui::ContainerStyle header_container(const ui::Theme&);
ui::ContainerStyle splash_frame_container(const ui::Theme&);
ui::ContainerStyle toggle_group_container(const ui::Theme&);

// The two buttons that capture a value, as a pure function and as the
// factory of the style function a widget keeps.
ui::ButtonStyle preview_tab_button(const ui::Theme&, ui::ButtonStatus, bool selected);
ui::ButtonStyle asset_row_button(const ui::Theme&, ui::ButtonStatus, ui::Color row, bool selected);
ui::ButtonStyleFn preview_tab_button(bool selected);
ui::ButtonStyleFn asset_row_button(ui::Color row, bool selected);

}  // namespace ravlin::app
