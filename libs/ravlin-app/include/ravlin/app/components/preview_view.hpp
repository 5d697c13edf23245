#pragma once
// The preview panel's element: the open preview's tabs and their content.
// Docked beside the asset table it carries a title bar with the pop-out
// button; alone (the separate preview window) it fills the window.

#include <cstdint>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app {

// `preview_request_state` is 2 while no preview load runs, else the raw
// flag (0 or 1) of the running request.
ui::Element preview_view(const PreviewState& preview, bool preview_overlay, std::uint8_t preview_request_state,
                         bool docked);

}  // namespace ravlin::app
