#pragma once
// The settings page: seven tabs presenting every field of the settings.
// It never changes the settings: each control sends a copy with its one
// field changed as MainWindow SettingsPage Apply.

#include <string>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app {

ui::Element settings_view(const MainWindowState& window, const AppState& state);
ui::Element settings_tab_button(std::string label, bool selected, std::uint8_t index);

// The far-clip value the slider shows (the stored one limited to
// 10000..1000000) and the volume the slider shows (at most 50). The stored
// values stay as the settings file holds them.
std::uint32_t shown_far_clip(std::uint32_t far_clip);
std::uint32_t shown_volume(std::uint32_t volume);

}  // namespace ravlin::app
