#pragma once
// The asset table and the body that holds it: a header strip with one cell
// per column, the built window of 28-pixel rows between two spacers inside
// a scroll area that reports ListScrolled, a spinner while a load runs and a
// hint when nothing is listed; beside it, when a preview is open, the
// preview panel (or the panel alone in the separate preview window).
//
// Only rows of the window [first_row, end_row) become widgets, and only
// they are asked for their cells. Positions stay doubles down to the
// painter, which draws them relative to the rows area, so rows millions of
// pixels down keep exact places.

#include <cstdint>
#include <string>
#include <vector>

#include "ravlin/app/app_state.hpp"
#include "ravlin/app/ui/widget.hpp"
#include "ravlin/app/ui/widgets/context_menu.hpp"

namespace ravlin::app {

ui::Element body_view(const PreviewComponent& component, const AppState& state);

// The table: header strip above the rows, the spinner or the hint.
ui::Element asset_list_view(const ListState& list, const AppState& state);

// The hint the table shows when no row is listed.
std::string empty_list_hint(const AssetManager& manager);

// The row's context menu: "Export" (greyed while an export runs), then
// "Preview" with "Asset" and "Asset (Raw)", then "Copy" with one entry per
// column, separated by separators.
std::vector<ui::ContextMenuItem> row_menu_items(const AppState& state, std::uint64_t row);

// A stored column width as the table shows it (50..1000).
double shown_column_width(float width);

}  // namespace ravlin::app
