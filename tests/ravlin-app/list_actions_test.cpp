// The asset table's actions applied by preview_update: the window of built
// rows that follows the scroll reports, the selection with its Ctrl and
// Shift rules, stepping and paging, column drags and header clicks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ravlin/app/components/preview.hpp"
#include "scripted_manager.hpp"

namespace ravlin::app {
namespace {

using testing::scripted_app;
using testing::ScriptedManager;

struct Table {
  // scripted_app reads manager->rows, so the constructor sets the count before building the app.
  std::shared_ptr<ScriptedManager> manager = std::make_shared<ScriptedManager>();
  App app;
  explicit Table(std::uint64_t rows = 1000) {
    manager->rows = rows;
    app = scripted_app(manager);
    // A fresh ListState makes list() safe to dereference; the main window's component carries the
    // list.
    app.main_window.component.list = ListState{};
  }
  ListState& list() { return *app.main_window.component.list; }
  AppState& state() { return app.state; }
  // act passes the action through preview_update as a component List message and returns the Task
  // so the test can inspect it.
  Task act(ListAction action) {
    return preview_update(app.main_window.component, app.state, ComponentMessage{ComponentMessage::List{action}});
  }
  Task click(std::uint64_t row, std::uint32_t modifiers = 0) {
    // The selection rules read the modifiers from app state, not from the action, so click stores
    // them first.
    app.state.modifiers = Modifiers{modifiers};
    return act(ListAction{ListAction::RowClicked{row}});
  }
};

// A viewport of the rows area: absolute offset y, visible height h, content
// of `rows` rows.
ScrollViewport viewport(double y, double h, std::uint64_t rows, bool relative = false) {
  ScrollViewport v;
  // When relative is true, y is a fraction of the scrollable range (content height minus visible
  // height), as in the 0.5 and 1.0 cases.
  v.offset_y = {y, relative};
  v.bounds = {8, 120, 600, h};
  // The cases use 28 px per row: an offset of 27720 is row 990.
  v.content = {0, 0, 600, double(rows) * kRowHeight};
  return v;
}

// Unwraps Task, then Message::Preview, then ComponentMessage::Preview. Any other shape, including
// a batch of tasks, gives false.
bool asks_preview(const Task& task) {
  const auto* m = std::get_if<Message>(&task.value);
  if (m == nullptr) return false;
  const auto* p = std::get_if<Message::Preview>(&m->value);
  if (p == nullptr) return false;
  const auto* c = std::get_if<ComponentMessage::Preview>(&p->message.value);
  return c != nullptr && std::holds_alternative<PreviewMessage::RequestSelectionPreview>(c->message.value);
}

template <class T>
const T* action_of(const Task& task) {
  const auto* a = std::get_if<Action>(&task.value);
  return a == nullptr ? nullptr : std::get_if<T>(&a->value);
}

template <class T>
const T* message_of(const Task& task) {
  const auto* m = std::get_if<Message>(&task.value);
  return m == nullptr ? nullptr : std::get_if<T>(&m->value);
}

struct WindowCase {
  const char* name;
  std::uint64_t rows;
  double offset;
  bool relative;
  double height;
  // first and end are the expected first_row and end_row, with end exclusive.
  std::uint64_t first, end;
};

TEST(ListScrolled, WindowFollowsTheOffsetAndEndsAtTheLastRow) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In every case first = floor(offset / 28), and the window spans the larger of 50 rows and
  // ceil(h / 28) + 1, cut off at the last row by moving first back. For example, 2800.5 gives
  // 100..150, while 27720 gives 990..1040, which is pulled back to 950..1000. 55'999'721 / 28 is
  // row 1'999'990, which becomes 1'999'950. Negative and NaN offsets start at 0.
  const WindowCase cases[] = {
      {"row 990 at the top", 1000, 27720, false, 300, 950, 1000},
      {"20 rows, any offset", 20, 400, false, 300, 0, 20},
      {"20 rows at the top", 20, 0, false, 300, 0, 20},
      {"30 rows from 0", 30, 0, false, 300, 0, 30},
      {"middle", 1000, 2800.5, false, 300, 100, 150},
      {"relative half", 1000, 0.5, true, 300, 494, 544},  // 0.5 x (28000 - 300) = 13850
      {"relative end", 1000, 1.0, true, 300, 950, 1000},
      {"absolute past the end is kept within the content", 1000, 1e12, false, 300, 950, 1000},
      {"negative", 1000, -50, false, 300, 0, 50},
      {"not a number", 1000, nan, false, 300, 0, 50},
      {"two million rows", 2'000'000, 55'999'721, false, 300, 1'999'950, 2'000'000},
      // A tall rows area shows more than 50 rows: ceil(2000 / 28) + 1 = 73.
      {"2000 px high", 1000, 0, false, 2000, 0, 73},
      {"2000 px high at row 500", 1000, 14000, false, 2000, 500, 573},
      {"no rows", 0, 0, false, 300, 0, 0},
  };
  for (const auto& c : cases) {
    Table t(c.rows);
    const ScrollViewport v = viewport(c.offset, c.height, c.rows, c.relative);
    const Task task = t.act(ListAction{ListAction::ListScrolled{v}});
    EXPECT_EQ(t.state().first_row, c.first) << c.name;
    EXPECT_EQ(t.state().end_row, c.end) << c.name;
    // The viewport is stored for later steps, paging and ScrollToTop.
    ASSERT_TRUE(t.list().last_viewport) << c.name;
    // The header strip follows the rows' horizontal offset (always 0 here).
    const auto* scroll = action_of<Action::ScrollTo>(task);
    ASSERT_NE(scroll, nullptr) << c.name;
    EXPECT_EQ(scroll->widget, t.list().header_scroll_id) << c.name;
    EXPECT_EQ(scroll->x, 0.0);
    EXPECT_EQ(scroll->y, 0.0);
  }
}

TEST(ListScrolled, TheHeaderTakesTheRowsHorizontalOffset) {
  Table t;
  // The content is 600 wide by default, the same as the visible width, so only this test has room
  // to scroll sideways.
  ScrollViewport v = viewport(0, 300, 1000);
  v.content.width = 1000;
  v.offset_x = {0.25, true};  // 0.25 x (1000 - 600)
  const Task task = t.act(ListAction{ListAction::ListScrolled{v}});
  const auto* scroll = action_of<Action::ScrollTo>(task);
  ASSERT_NE(scroll, nullptr);
  // 0.25 × (1000 − 600) = 100. y stays 0 because the header strip only moves sideways.
  EXPECT_EQ(scroll->x, 100.0);
  EXPECT_EQ(scroll->y, 0.0);
}

TEST(ListActions, ScrollToTopScrollsTheRowsArea) {
  Table t;
  const Task task = t.act(ListAction{ListAction::ScrollToTop{}});
  const auto* scroll = action_of<Action::ScrollTo>(task);
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->widget, t.list().rows_scroll_id);
  EXPECT_EQ(scroll->y, 0.0);
  // A search reset the window to 50 rows; a 2000-px rows area at the top
  // would report nothing new, so the window covers it at once.
  t.list().last_viewport = viewport(0, 2000, 1000);
  t.state().first_row = 0;
  t.state().end_row = 50;
  t.act(ListAction{ListAction::ScrollToTop{}});
  EXPECT_EQ(t.state().first_row, 0u);
  // 73 = ceil(2000 / 28) + 1, taken from the stored viewport without waiting for a new scroll
  // report.
  EXPECT_EQ(t.state().end_row, 73u);
}

struct ClickCase {
  const char* name;
  std::set<std::uint64_t> before;
  std::uint64_t row;
  std::uint32_t modifiers;
  std::set<std::uint64_t> after;
  // preview says whether the click should yield a selection preview request.
  bool preview;
};

TEST(RowClicked, SelectionByModifiers) {
  constexpr std::uint32_t shift = Modifiers::kShift, ctrl = Modifiers::kCtrl;
  // Shift fills from the smallest selected row to the clicked row and keeps the rest, so {5,9}
  // with 7 gives {5,6,7,9}. Ctrl and Ctrl+Shift toggle one row. A plain click replaces the
  // selection and asks for a preview only when the selection changes.
  const ClickCase cases[] = {
      {"shift below the smallest", {5, 9}, 2, shift, {2, 3, 4, 5, 9}, false},
      {"shift between", {5, 9}, 7, shift, {5, 6, 7, 9}, false},
      {"shift on an empty selection", {}, 4, shift, {4}, false},
      {"shift on the smallest", {5, 9}, 5, shift, {5, 9}, false},
      {"ctrl removes", {5, 9}, 5, ctrl, {9}, false},
      {"ctrl adds", {5, 9}, 3, ctrl, {3, 5, 9}, false},
      {"ctrl+shift toggles off", {5, 9}, 9, ctrl | shift, {5}, false},
      {"ctrl+shift toggles on", {5, 9}, 7, ctrl | shift, {5, 7, 9}, false},
      {"plain click replaces", {5, 9}, 9, 0, {9}, true},
      {"plain click on another row", {5}, 6, 0, {6}, true},
      {"plain click on the only selected row", {5}, 5, 0, {5}, false},
      {"alt does not change a plain click", {5}, 6, Modifiers::kAlt, {6}, true},
  };
  for (const auto& c : cases) {
    Table t;
    t.state().selection = c.before;
    const Task task = t.click(c.row, c.modifiers);
    EXPECT_EQ(t.state().selection, c.after) << c.name;
    EXPECT_EQ(asks_preview(task), c.preview) << c.name;
    if (!c.preview) {
      // When no preview is expected, the task must be empty, so no other work is hidden in it.
      EXPECT_TRUE(task.is_none()) << c.name;
    }
  }
}

TEST(ListActions, DoubleClickSelectsTheRowAndExportsIt) {
  Table t;
  t.state().selection = {1, 2, 3};
  // The double-clicked row replaces the whole selection, and ExportSelected is queued for it.
  const Task task = t.act(ListAction{ListAction::RowDoubleClicked{7}});
  EXPECT_EQ(t.state().selection, (std::set<std::uint64_t>{7}));
  EXPECT_NE(message_of<Message::ExportSelected>(task), nullptr);
}

TEST(ListActions, StepsWithOneSelectedRowOnly) {
  struct Case {
    const char* name;
    std::uint64_t rows;
    std::set<std::uint64_t> before;
    bool next;
    std::set<std::uint64_t> after;
    bool acts;
  };
  // A step only acts with exactly one row selected and a neighbour inside 0..rows−1. Otherwise
  // both the selection and the task stay empty.
  const Case cases[] = {
      {"down", 10, {3}, true, {4}, true},
      {"up", 10, {3}, false, {2}, true},
      {"down on the last row", 10, {9}, true, {9}, false},
      {"up on the first row", 10, {0}, false, {0}, false},
      {"down with two selected", 10, {3, 4}, true, {3, 4}, false},
      {"up with two selected", 10, {3, 4}, false, {3, 4}, false},
      {"down with none selected", 10, {}, true, {}, false},
      {"down in an empty list", 0, {0}, true, {0}, false},
  };
  for (const auto& c : cases) {
    Table t(c.rows);
    t.state().selection = c.before;
    const Task task = c.next ? t.act(ListAction{ListAction::SelectNext{}}) : t.act(ListAction{ListAction::SelectPrevious{}});
    EXPECT_EQ(t.state().selection, c.after) << c.name;
    // No viewport reported yet: only the preview request, no scrolling.
    EXPECT_EQ(asks_preview(task), c.acts) << c.name;
    if (!c.acts) {
      EXPECT_TRUE(task.is_none()) << c.name;
    }
  }
}

TEST(ListActions, AStepScrollsTheNewRowIntoViewOnceAViewportIsKnown) {
  Table t;
  t.list().last_viewport = viewport(280, 300, 1000);  // rows 10 to 20 show
  t.state().selection = {20};
  const Task task = t.act(ListAction{ListAction::SelectNext{}});
  // With a viewport known, the result is a batch: the preview request first, then the scroll.
  const auto& tasks = std::get<std::vector<Task>>(task.value);
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_TRUE(asks_preview(tasks[0]));
  const auto* scroll = action_of<Action::ScrollTo>(tasks[1]);
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->widget, t.list().rows_scroll_id);
  // Row 21 ends at 21 × 28 + 28 = 616, so scrolling to 316 puts its bottom at the bottom of the
  // 300 px area.
  EXPECT_EQ(scroll->y, 21 * 28 + 28 - 300.0);  // bottom edge meets the bottom
}

TEST(ScrollRowIntoView, BothEdgesAndInside) {
  // A default ListState is enough here; only its rows scroll id is read.
  const ListState list;
  const ScrollViewport v = viewport(280, 300, 1000);  // 280..580
  // Rows span row×28 to row×28+28. Row 25 ends at 728, so the target is 428. Row 20 spans 560..588
  // and runs past 580, so the target is 288. Row 9 spans 252..280 and starts above 280, so the
  // target is 252. Rows already fully shown keep 280.
  struct Case {
    std::uint64_t row;
    double target;
  } cases[] = {
      {25, 728 - 300.0},  // below: bottom 728 meets 580's place
      {5, 140},           // above: top edge at the top
      {10, 280},          // first shown row: unchanged
      {12, 280},          // inside
      {20, 588 - 300.0},  // cut at the bottom (560..588)
      {9, 252},           // cut at the top
  };
  for (const auto& c : cases) {
    const Task task = scroll_row_into_view(list, v, c.row);
    const auto* scroll = action_of<Action::ScrollTo>(task);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget, list.rows_scroll_id);
    EXPECT_EQ(scroll->x, 0.0);
    EXPECT_EQ(scroll->y, c.target) << c.row;
  }
}

TEST(ListActions, PagingScrollsByTheWholeRowsThatFit) {
  Table t;
  EXPECT_TRUE(t.act(ListAction{ListAction::PageDown{}}).is_none());  // no viewport yet
  t.list().last_viewport = viewport(0, 300, 1000);
  const Task page_down = t.act(ListAction{ListAction::PageDown{}});
  const auto* down = action_of<Action::ScrollBy>(page_down);
  ASSERT_NE(down, nullptr);
  EXPECT_EQ(down->widget, t.list().rows_scroll_id);
  EXPECT_EQ(down->dx, 0.0);
  // 300 / 28 ≈ 10.7 rows fit, so a page is 10 whole rows: 280 px.
  EXPECT_EQ(down->dy, 280.0);
  const Task page_up = t.act(ListAction{ListAction::PageUp{}});
  const auto* up = action_of<Action::ScrollBy>(page_up);
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->dy, -280.0);
  // Paging moves the view only; the selection stays on row 4.
  t.state().selection = {4};
  t.act(ListAction{ListAction::PageDown{}});
  EXPECT_EQ(t.state().selection, (std::set<std::uint64_t>{4}));
}

TEST(ListActions, ColumnDragsAreClampedWhenTheyEnd) {
  // During a drag the moves are added to the width unchecked; the clamp applies at
  // ColumnResizeEnded. Name goes 350 + 500 + 350 = 1200, then down to 1000. Type goes 115 − 50 −
  // 45 = 20, then up to 50. The non-finite moves on column 3 must leave no trace in the width.
  struct Case {
    std::uint64_t column;
    std::vector<float> moves;
    float during, after;
  } cases[] = {
      {0, {500, 350}, 1200, 1000},  // Name 350
      {1, {-50, -45}, 20, 50},      // Type 115
      {2, {30}, 180, 180},
      {3, {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 10}, 260, 260},
  };
  for (const auto& c : cases) {
    Table t;
    for (float dx : c.moves) t.act(ListAction{ListAction::ColumnResized{c.column, dx}});
    EXPECT_TRUE(t.list().column_resizing);
    EXPECT_EQ(t.state().columns[c.column].width, c.during) << c.column;
    t.act(ListAction{ListAction::ColumnResizeEnded{c.column}});
    EXPECT_FALSE(t.list().column_resizing);
    EXPECT_EQ(t.state().columns[c.column].width, c.after) << c.column;
  }
  // A column that does not exist changes nothing but the flag.
  Table t;
  const auto columns = t.state().columns;
  // Index 4 is past the shown columns; only column_resizing changes.
  t.act(ListAction{ListAction::ColumnResized{4, 10}});
  EXPECT_TRUE(t.list().column_resizing);
  t.act(ListAction{ListAction::ColumnResizeEnded{4}});
  EXPECT_FALSE(t.list().column_resizing);
  EXPECT_EQ(t.state().columns, columns);
}

TEST(ListActions, HeaderClicksSortOnlySortableColumns) {
  Table t;
  // With their default sort values none of the five columns reacts to a header click.
  for (std::uint64_t i = 0; i < 5; ++i) EXPECT_TRUE(t.act(ListAction{ListAction::HeaderClicked{i}}).is_none()) << i;
  // Once columns 1 and 2 have a sort value, a click queues Sort with the clicked index.
  t.state().columns[1].sort = 0;
  t.state().columns[2].sort = 2;
  for (std::uint64_t i : {1, 2}) {
    const Task task = t.act(ListAction{ListAction::HeaderClicked{i}});
    const auto* sort = message_of<Message::Sort>(task);
    ASSERT_NE(sort, nullptr);
    EXPECT_EQ(sort->column, std::optional<std::size_t>(i));
  }
}

TEST(ListActions, TheSeparatePreviewWindowHasNoListAndIgnoresThem) {
  Table t;
  // Like the pop-out window, this component has a preview but no list.
  PreviewComponent separate;
  separate.preview = new_preview_state();
  t.state().selection = {5};
  const ListAction actions[] = {ListAction{ListAction::RowClicked{2}}, ListAction{ListAction::SelectNext{}},
                                ListAction{ListAction::ListScrolled{viewport(28000, 300, 1000)}},
                                ListAction{ListAction::ColumnResized{0, 10}}};
  // Each action returns an empty task and leaves the selection, column width and window start
  // unchanged.
  for (const auto& a : actions) {
    EXPECT_TRUE(preview_update(separate, t.state(), ComponentMessage{ComponentMessage::List{a}}).is_none());
  }
  EXPECT_EQ(t.state().selection, (std::set<std::uint64_t>{5}));
  EXPECT_EQ(t.state().columns[0].width, 350.0f);
  EXPECT_EQ(t.state().first_row, 0u);
}

}  // namespace
}  // namespace ravlin::app
