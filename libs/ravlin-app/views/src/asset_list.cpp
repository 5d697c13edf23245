/*
 * Builds the main window's asset table and the body that sets it beside the preview.
 * asset_list_view picks a spinner, a hint text or the rows. rows_view builds only the rows from
 * first_row up to end_row, with spacers above and below sized to the skipped rows, so the scroll
 * range covers the whole list. The header strip and the rows are two separate scrollables, found
 * by the ids kept in ListState. Every click, drag and scroll is sent as a ListAction through
 * main_window_list. Header cells, resize handles and row cells all take their width from
 * shown_column_width, so they stay lined up.
 */
#include "ravlin/app/views/asset_list.hpp"

#include <algorithm>

#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/ui/widgets/column_resize_handle.hpp"
#include "ravlin/app/ui/widgets/context_menu.hpp"
#include "ravlin/app/ui/widgets/spinner.hpp"
#include "ravlin/app/views/preview_view.hpp"
#include "ravlin/app/views/theme.hpp"

namespace ravlin::app {

namespace {

using ui::Element;
using ui::Length;

constexpr ui::Color kHintGrey = ui::Color::grey(0.75f);
// Rows alternate by index parity: odd indices take kOddRow and even ones (row 0 first) take
// kEvenRow.
constexpr ui::Color kOddRow = ui::Color::grey(0.09f);
constexpr ui::Color kEvenRow = ui::Color::grey(0.1133f);
constexpr double kHeaderHeight = 30;
constexpr double kCellPadding = 4;  // before the first cell and between cells

// Copies the model's four channels one by one into the toolkit's colour.
ui::Color to_color(const Rgba& c) { return ui::Color::rgba(c.r, c.g, c.b, c.a); }

// Sort states 1 and 2 show a glyph of the icon font after the name.
constexpr const char* kSortedUp = "\xEF\x87\x8B";    // U+F1CB
constexpr const char* kSortedDown = "\xEF\x87\x8C";  // U+F1CC

// A header cell is the leading padding, the name and, when sorted, a glyph. It has the clamped
// column width and is clipped so a long name cannot spill into the next column. A press sends
// HeaderClicked with the column index.
Element header_cell(const ColumnSpec& column, std::uint64_t index) {
  std::vector<Element> parts;
  parts.push_back(ui::space(Length::fixed(kCellPadding), Length::shrink()));
  parts.push_back(ui::text(column.name).line_height(ui::kLineHeightFactor));
  // Any sort value other than 1 or 2, such as 0, shows the bare name with no glyph.
  if (column.sort == 1 || column.sort == 2) {
    parts.push_back(ui::text(column.sort == 1 ? kSortedUp : kSortedDown).font(ui::Font::icons()));
    parts.push_back(ui::space(Length::fixed(8), Length::shrink()));
  }
  // The whole cell is the press target, not just the name text.
  return ui::mouse_area(ui::row(std::move(parts))
                            .width(Length::fixed(shown_column_width(column.width)))
                            .height(Length::fill())
                            .align_items(ui::Alignment::Center)
                            .clip(true))
      .on_press(main_window_list(ListAction{ListAction::HeaderClicked{index}}));
}

// The header strip: each cell followed by its column's drag handle (4 px
// wide, like the spacing between row cells, so header name i starts where
// row cell i starts). The handles lie in a layer above the cells: a handle's
// zone reaches 5 px into the cells on both sides and takes presses there
// before the cell under it would.
Element header_strip(const ListState& list, const std::vector<ColumnSpec>& columns) {
  std::vector<Element> cells;
  std::vector<Element> handles;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The clamped width is used for both the cell and the spacer in the handle layer, so each
    // handle lands on the gap that follows its cell.
    const double width = shown_column_width(columns[i].width);
    cells.push_back(header_cell(columns[i], i));
    // This gap is kCellPadding wide, like the spacing between row cells.
    cells.push_back(ui::space(Length::fixed(kCellPadding), Length::shrink()));
    // In the handle layer, a spacer as wide as cell i pushes handle i over the gap after that
    // cell.
    handles.push_back(ui::space(Length::fixed(width), Length::shrink()));
    // Each drag step sends ColumnResized with its horizontal delta dx. The third argument is the
    // message the handle gives when the drag ends.
    handles.push_back(ui::ColumnResizeHandle(
        i, [i](float dx) -> ui::AnyMessage { return main_window_list(ListAction{ListAction::ColumnResized{i, dx}}); },
        main_window_list(ListAction{ListAction::ColumnResizeEnded{i}})));
  }
  // The stack's second layer, the handles, lies above the cells.
  Element strip = ui::stack(ui::row(std::move(cells)).height(Length::fill()).align_items(ui::Alignment::Center),
                            ui::row(std::move(handles)).height(Length::fill()).align_items(ui::Alignment::Center))
                      .height(Length::fill());
  // No bar of its own: the list keeps its offset at the rows' horizontal one.
  return ui::container(ui::scrollable(std::move(strip))
                           .id(ui::WidgetId{list.header_scroll_id.value})
                           .direction(ui::ScrollDirection::Horizontal)
                           .bar_width(0))
      .width(Length::fill())
      .height(Length::fixed(kHeaderHeight))
      .style(bar_container);
}

// A row: its cells in a mouse area (clicks), in a button (the look), in the
// row's context menu.
Element row_element(const ListState& list, const AppState& state, std::uint64_t r) {
  // A row counts as selected when its index is in the selection set.
  const bool selected = state.selection.count(r) != 0;
  std::vector<AssetRowCell> cells = state.asset_manager->asset_row(RowIndex{r});
  std::vector<Element> texts;
  // Only as many texts as there are both cells and columns are made. For example, 5 cells and 3
  // columns give 3 texts.
  for (std::size_t i = 0; i < std::min(cells.size(), state.columns.size()); ++i) {
    // Colour precedence: a selected row is always white. Otherwise the cell's own colour comes
    // first, then the column's colour, then white.
    ui::Color colour = ui::kWhite;
    if (!selected) {
      if (cells[i].colour) {
        colour = to_color(*cells[i].colour);
      } else if (state.columns[i].colour) {
        colour = to_color(*state.columns[i].colour);
      }
    }
    // A text wider than its cell is cut there and ends with an ellipsis.
    texts.push_back(ui::text(std::move(cells[i].text))
                        .width(Length::fixed(shown_column_width(state.columns[i].width)))
                        .line_height(ui::kLineHeightFactor)
                        .wrap(false)
                        .ellipsis(true)
                        .color(colour));
  }
  // Selected rows take the accent colour. Others alternate, for example row 4 is even and row 5 is
  // odd.
  const ui::Color row_colour = selected ? ui::ACCENT : (r % 2 == 1 ? kOddRow : kEvenRow);
  // The left padding and the spacing are both kCellPadding, matching the padding inside each
  // header cell and the gap after it.
  Element cells_row = ui::mouse_area(ui::row(std::move(texts))
                                         .width(Length::fill())
                                         .height(Length::fill())
                                         .padding({0, 0, 0, kCellPadding})
                                         .spacing(kCellPadding)
                                         .align_items(ui::Alignment::Center)
                                         .clip(true))
                          .on_press(main_window_list(ListAction{ListAction::RowClicked{r}}))
                          .on_double_click(main_window_list(ListAction{ListAction::RowDoubleClicked{r}}));
  // The mouse area takes the presses; the button gives the row its look and
  // is disabled (no hover) while a column is dragged.
  std::optional<ui::AnyMessage> pressed;
  // While a column is being resized, pressed stays empty, which leaves the button disabled.
  if (!list.column_resizing) pressed = main_window_list(ListAction{ListAction::RowButtonPressed{}});
  // The context menu wraps the button, and its entries come from row_menu_items for this same row
  // index.
  return ui::ContextMenu(ui::button(std::move(cells_row))
                             .width(Length::fill())
                             .height(Length::fixed(kRowHeight))
                             .padding(0)
                             .style(asset_row_button(row_colour, selected))
                             .on_press_maybe(std::move(pressed)),
                         row_menu_items(state, r));
}

// Copies the offsets and bounds, and places the content rectangle at the origin with the content
// size. Both offset flags are set to false.
ScrollViewport to_scroll_viewport(const ui::Viewport& v) {
  ScrollViewport out;
  out.offset_x = {v.offset.x, false};
  out.offset_y = {v.offset.y, false};
  out.bounds = {v.bounds.x, v.bounds.y, v.bounds.width, v.bounds.height};
  out.content = {0, 0, v.content_size.width, v.content_size.height};
  return out;
}

Element rows_view(const ListState& list, const AppState& state) {
  const std::uint64_t visible = state.asset_manager->visible_count();
  // first is clamped to the visible count. If first_row lies past the end after the list shrinks
  // (for example visible 100, first_row 120), no rows are built and the top spacer covers all 100
  // rows.
  const std::uint64_t first = std::min(state.first_row, visible);
  // end is kept between first and the smaller of visible and first + kMaxWindowRows, so no more
  // than kMaxWindowRows row elements are ever built.
  const std::uint64_t end = std::clamp(state.end_row, first, std::min(visible, first + kMaxWindowRows));
  std::vector<Element> rows;
  // The two extra slots are the top and bottom spacers.
  rows.reserve(std::size_t(end - first) + 2);
  // The top spacer is first × kRowHeight tall, so the built rows sit at their true scroll
  // positions.
  rows.push_back(ui::space(Length::fill(), Length::fixed(double(first) * kRowHeight)));
  for (std::uint64_t r = first; r < end; ++r) rows.push_back(row_element(list, state, r));
  // The bottom spacer stands for rows end to visible. Together with the top spacer and the built
  // rows, the column is visible × kRowHeight tall.
  rows.push_back(ui::space(Length::fill(), Length::fixed(double(visible - end) * kRowHeight)));
  return ui::scrollable(ui::column(std::move(rows)).width(Length::fill()))
      .id(ui::WidgetId{list.rows_scroll_id.value})
      .bar_width(16)
      .style(ui::dark_scrollable)
      .on_scroll([](ui::Viewport v) -> ui::AnyMessage {
        // Every scroll reports the converted viewport as ListScrolled.
        return main_window_list(ListAction{ListAction::ListScrolled{to_scroll_viewport(v)}});
      });
}

}  // namespace

// The menu is: Export, a default item, a Preview submenu, another default item, then a Copy
// submenu with one entry per column in column order.
std::vector<ui::ContextMenuItem> row_menu_items(const AppState& state, std::uint64_t row) {
  // Builds a leaf item: a label, no children, and the message wrapped as AnyMessage.
  auto command = [](std::string label, Message message) {
    return ui::ContextMenuItem{std::move(label), {}, ui::AnyMessage(std::move(message))};
  };
  std::vector<ui::ContextMenuItem> items;
  // Greyed (no message) while an export runs.
  items.push_back(state.exporting ? ui::ContextMenuItem{"Export", {}, std::nullopt}
                                  : command("Export", Message{Message::ExportAsset{row}}));
  items.push_back({});
  // Preview has only children and no message of its own. The second child sets the raw flag to
  // true.
  items.push_back({"Preview",
                   {command("Asset", Message{Message::PreviewAsset{row, false}}),
                    command("Asset (Raw)", Message{Message::PreviewAsset{row, true}})},
                   std::nullopt});
  items.push_back({});
  ui::ContextMenuItem copy{"Copy", {}, std::nullopt};
  // Each Copy child carries the row and the column index. With no columns, Copy has no children.
  for (std::size_t i = 0; i < state.columns.size(); ++i) {
    copy.children.push_back(command(state.columns[i].name, Message{Message::CopyColumn{row, i}}));
  }
  items.push_back(std::move(copy));
  return items;
}

// Clamps a stored width into [kMinColumnWidth, kMaxColumnWidth]. Both the header and the rows use
// it, so a width outside that range shows the same everywhere.
double shown_column_width(float width) {
  return std::clamp(double(width), double(kMinColumnWidth), double(kMaxColumnWidth));
}

std::string empty_list_hint(const AssetManager& m) {
  // Something is loaded but nothing is visible, so the current search filtered everything out.
  if (m.loaded_count() > 0) return "No assets were found. Try adjusting your search term.";
  // With nothing loaded, the hint names only the loading ways the manager supports.
  const bool files = m.supports_file_loading(), game = m.supports_game_loading();
  if (files && game) return "Load a running game or supported game file to view and export assets.";
  if (files) return "Load a supported game file to view and export assets.";
  if (game) return "Load a running game to view and export assets.";
  return "No supported loading mechanisms available.";
}

ui::Element asset_list_view(const ListState& list, const AppState& state) {
  Element body;
  // Loading takes precedence over the empty check. The header strip is still shown above the
  // spinner or the hint.
  if (state.loading) {
    body = ui::Spinner{};
  } else if (state.asset_manager->is_empty()) {
    body = ui::text(empty_list_hint(*state.asset_manager)).line_height(ui::kLineHeightFactor).color(kHintGrey);
  } else {
    body = rows_view(list, state);
  }
  return ui::column(header_strip(list, state.columns), ui::container(std::move(body))
                                                           .width(Length::fill())
                                                           .height(Length::fill())
                                                           .center()
                                                           .style(ui::surface_container))
      .width(Length::fill())
      .height(Length::fill());
}

ui::Element body_view(const PreviewComponent& component, const AppState& state) {
  // The list is shown only when the component has list state and an asset manager exists.
  const bool list = component.list && state.asset_manager;
  std::vector<Element> parts;
  if (list) parts.push_back(asset_list_view(*component.list, state));
  if (component.preview) {
    // The last argument tells the preview it is docked beside the list, so it draws its title bar
    // only in that case.
    parts.push_back(preview_view(*component.preview, state.settings.preview_overlay, state.preview_request_state, list));
  }
  // Beside the list there is no top or bottom padding. A preview on its own gets 8 px on all
  // sides.
  return ui::container(ui::row(std::move(parts)).spacing(4).width(Length::fill()).height(Length::fill()))
      .width(Length::fill())
      .height(Length::fill())
      .padding(list ? ui::Padding{0, 8, 0, 8} : ui::Padding{8, 8, 8, 8});
}

}  // namespace ravlin::app
