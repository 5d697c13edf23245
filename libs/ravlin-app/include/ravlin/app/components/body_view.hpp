#pragma once
// The body of a window with a list-and-preview component: the asset table
// (header strip, the hint shown when nothing is listed, and the built window
// of rows inside a scroll area that reports ListScrolled) and, when a
// preview is open, the preview panel beside it or alone.

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app {

ui::Element body_view(const PreviewComponent& component, const AppState& state);

// The hint the table shows when no row is listed.
std::string empty_list_hint(const AssetManager& manager);

}  // namespace ravlin::app
