#pragma once
// The preview panel's element: the open preview's tabs and their content.
// Docked beside the asset table it carries a title bar with the pop-out
// button; alone (the separate preview window) it fills the window.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app {

// `preview_request_state` is 2 while no preview load runs, else the raw
// flag (0 or 1) of the running request.
ui::Element preview_view(const PreviewState& preview, bool preview_overlay, std::uint8_t preview_request_state,
                         bool docked);

// Which tabs have a message, in tab order (Viewport, Text, Binary, Audio).
std::array<bool, 4> preview_tabs_enabled(const PreviewState& preview);

// The status line's left and right texts.
std::pair<std::string, std::string> preview_status_texts(const PreviewState& preview);

// The information box's lines (label, value) over the viewport.
std::vector<std::pair<std::string, std::string>> preview_info_lines(const PreviewState& preview);

}  // namespace ravlin::app
