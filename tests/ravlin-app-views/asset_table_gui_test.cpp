// The asset table on the runtime over a scripted game of 1,000 rows, driven
// by pushed input and the application's own update: row colours and the
// hover look, clicks with Shift and Ctrl, a double click that exports, the
// wheel moving the window of built rows under a header that stays aligned,
// a long name kept inside its cell.
// Expected colours are the theme's, mixed by hand where drawn with alpha.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "gui_support.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/app/runtime/app_runtime.hpp"
#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/views/asset_list.hpp"
#include "scripted_manager.hpp"

namespace app = ravlin::app;
namespace ui = ravlin::app::ui;
using app::testing::ScriptedManager;

namespace {

ui::Color rgb8(int r, int g, int b) { return ui::Color::rgb(r / 255.0f, g / 255.0f, b / 255.0f); }

// The main window's body (the table) as the application shows and updates it.
class TableProgram final : public ui::Program {
 public:
  explicit TableProgram(app::App& a) : app_(a) {}
  void boot(ui::Runtime& runtime) override {
    ui::WindowSettings s;
    s.size = {980, 625};
    runtime.open_window(app_.main_window.id.value, s);
  }
  std::string title(ui::WindowId) const override { return "table"; }
  ui::Element view(ui::WindowId) override { return app::body_view(app_.main_window.component, app_.state); }
  std::shared_ptr<const ui::Theme> theme(ui::WindowId) const override { return theme_; }
  bool update(ui::Runtime& runtime, std::vector<ui::WindowEvent> events, std::vector<ui::AnyMessage> msgs) override {
    std::vector<app::Message> batch;
    for (auto& m : msgs) {
      if (auto* message = std::any_cast<app::Message>(&m)) batch.push_back(std::move(*message));
    }
    const auto filter = app::app_subscription().event_listener;
    for (const auto& e : events) {
      auto event = ui::to_app_event(e.event);
      if (!event) continue;
      const auto status = e.status == ui::EventStatus::Captured ? app::EventStatus::Captured : app::EventStatus::Ignored;
      if (auto message = filter(*event, status, app::WindowId{e.window})) batch.push_back(std::move(*message));
    }
    // The test changes the App between turns: every turn builds the view.
    if (batch.empty()) return true;
    std::vector<app::Message> deferred;
    for (app::Action& action : app::app_update(app_, std::move(batch))) ui::perform_action(runtime, action, deferred);
    return true;
  }

 private:
  app::App& app_;
  std::shared_ptr<const ui::Theme> theme_ = ui::app_theme();
};

class AssetTable : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    gui_test::GuiTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    manager = std::make_shared<ScriptedManager>();
    manager->rows = 1000;
    a = app::testing::scripted_app(manager);
    a.main_window.component.list = app::ListState{};
    a.state.end_row = 50;
    runtime = std::make_unique<ui::Runtime>();
    runtime->set_capture(true);
    program = std::make_unique<TableProgram>(a);
    steps(2);  // the first frame, then its scroll report
    sdl = runtime->sdl_window_id(a.main_window.id.value);
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) runtime->step(*program);
  }
  const std::vector<ui::ElementRecord>& records() { return runtime->records(a.main_window.id.value); }
  const ui::CapturedFrame& frame() { return *runtime->last_frame(a.main_window.id.value); }
  ui::Rect text(const std::string& label) {
    const auto* r = gui_test::find(records(), "text", label);
    EXPECT_NE(r, nullptr) << label;
    return r ? r->bounds : ui::Rect{};
  }
  // A point of row r's button, right of its cells.
  ui::Point row_point(std::uint64_t r) {
    const ui::Rect cell = text("asset" + std::to_string(r));
    return {cell.x + 200, cell.center().y};
  }
  void click(std::uint64_t r, Uint16 modifiers = KMOD_NONE) {
    gui_test::push_key(sdl, SDLK_LSHIFT, modifiers);  // the modifiers the update keeps
    steps(1);
    const ui::Point p = row_point(r);
    gui_test::push_click(sdl, p.x, p.y);
    steps(2);
  }

  std::shared_ptr<ScriptedManager> manager;
  app::App a;
  std::unique_ptr<ui::Runtime> runtime;
  std::unique_ptr<TableProgram> program;
  Uint32 sdl = 0;
};

TEST_F(AssetTable, RowColoursSelectedCellsAndTheHoveredRow) {
  a.state.selection = {2};
  runtime->waker()();
  steps(1);
  const double x = 900;
  EXPECT_LE(gui_test::distance(frame().pixel(int(x), int(row_point(0).y)), rgb8(0x1D, 0x1D, 0x1D)), 2);
  EXPECT_LE(gui_test::distance(frame().pixel(int(x), int(row_point(1).y)), rgb8(0x17, 0x17, 0x17)), 2);
  EXPECT_LE(gui_test::distance(frame().pixel(int(x), int(row_point(2).y)), rgb8(0x27, 0x9B, 0xD4)), 2);
  // The selected row's cells are white: the brightest pixel of each cell.
  const double row2 = row_point(2).y;
  for (const char* cell : {"asset2", "Model", "N/A"}) {
    ui::Rect b;
    for (const auto& r : records()) {
      if (r.kind == "text" && r.label == cell && std::abs(r.bounds.center().y - row2) < 1) b = r.bounds;
    }
    int brightest = 0;
    for (int y = int(b.y); y < int(b.bottom()); ++y) {
      for (int px = int(b.x); px < int(b.x + 20); ++px) {
        const ui::Color c = frame().pixel(px, y);
        brightest = std::max(brightest, int(std::lround(std::min({c.r, c.g, c.b}) * 255)));
      }
    }
    EXPECT_GE(brightest, 250) << cell;
  }
  // An unselected row under the cursor: ACCENT_PRESSED at alpha 0.5 over
  // the surface grey (0x1D): (29, 73, 94).
  const ui::Point p = row_point(4);
  gui_test::push_motion(sdl, p.x, p.y);
  steps(1);
  EXPECT_LE(gui_test::distance(frame().pixel(int(x), int(p.y)), rgb8(29, 73, 94)), 2);
  // The selected row keeps its colour under the cursor.
  gui_test::push_motion(sdl, p.x, row_point(2).y);
  steps(1);
  EXPECT_LE(gui_test::distance(frame().pixel(int(x), int(row_point(2).y)), rgb8(0x27, 0x9B, 0xD4)), 2);
}

TEST_F(AssetTable, ClicksWithShiftAndCtrlADoubleClickExportsAndArrowDownSteps) {
  click(3);
  EXPECT_EQ(a.state.selection, (std::set<std::uint64_t>{3}));
  click(6, KMOD_LSHIFT);
  EXPECT_EQ(a.state.selection, (std::set<std::uint64_t>{3, 4, 5, 6}));
  click(4, KMOD_LCTRL);
  EXPECT_EQ(a.state.selection, (std::set<std::uint64_t>{3, 5, 6}));
  click(1, KMOD_LCTRL | KMOD_LSHIFT);
  EXPECT_EQ(a.state.selection, (std::set<std::uint64_t>{1, 3, 5, 6}));

  gui_test::push_key(sdl, SDLK_LSHIFT, KMOD_NONE);
  steps(1);
  const ui::Point p = row_point(8);
  gui_test::push_button(sdl, p.x, p.y, true, SDL_BUTTON_LEFT, 1);
  gui_test::push_button(sdl, p.x, p.y, false, SDL_BUTTON_LEFT, 1);
  gui_test::push_button(sdl, p.x, p.y, true, SDL_BUTTON_LEFT, 2);
  gui_test::push_button(sdl, p.x, p.y, false, SDL_BUTTON_LEFT, 2);
  steps(2);
  EXPECT_EQ(a.state.selection, (std::set<std::uint64_t>{8}));
  EXPECT_TRUE(a.state.exporting);
  ASSERT_TRUE(manager->wait_calls("export", 1));
  EXPECT_EQ(manager->locked([&] { return manager->export_calls; }), (std::vector<std::vector<std::uint64_t>>{{8}}));

  gui_test::push_key(sdl, SDLK_DOWN);
  steps(2);
  EXPECT_EQ(a.state.selection, (std::set<std::uint64_t>{9}));
}

TEST_F(AssetTable, TheWheelMovesTheWindowAndTheHeaderStaysAligned) {
  ui::Rect rows_area;
  for (const auto& r : records()) {
    if (r.id && r.id->value == a.main_window.component.list->rows_scroll_id.value) rows_area = r.bounds;
  }
  const ui::Point p = row_point(3);
  gui_test::push_wheel(sdl, p.x, p.y, -100);  // 100 notches of 60 px: 6000 px down
  steps(3);
  // Row 214 (at 5992) is the first shown, 8 px above the area's top.
  EXPECT_EQ(a.state.first_row, 214u);
  EXPECT_EQ(a.state.end_row, 264u);
  const ui::Rect first = text("asset214");
  EXPECT_EQ(gui_test::find(records(), "text", "asset213"), nullptr);
  EXPECT_NEAR(first.center().y, rows_area.y - 8 + 14, 0.01);
  // Header names start where their cells start.
  EXPECT_EQ(text("Name").x, first.x);
  EXPECT_EQ(text("Type").x, text("Model").x);
  EXPECT_EQ(text("Status").x, text("Loaded").x);
  // The row drawn at the top is the one the window starts with.
  EXPECT_LE(gui_test::distance(frame().pixel(900, int(first.center().y)), rgb8(0x1D, 0x1D, 0x1D)), 2);
}

TEST_F(AssetTable, DraggingAHandleMovesTheNextHeaderCell) {
  const auto* handle = gui_test::find(records(), "column_resize_handle");
  ASSERT_NE(handle, nullptr);
  const double type_x = text("Type").x;
  EXPECT_EQ(handle->bounds.right() + 4, type_x);
  // A press 3 px right of the handle (over the next cell) starts the drag.
  const double x = handle->bounds.right() + 3, y = handle->bounds.center().y;
  gui_test::push_motion(sdl, x, y);
  gui_test::push_button(sdl, x, y, true);
  steps(1);
  gui_test::push_motion(sdl, x + 40, y + 100);  // the drag goes on below the header
  steps(2);
  EXPECT_TRUE(a.main_window.component.list->column_resizing);
  EXPECT_EQ(a.state.columns[0].width, 390.0f);
  EXPECT_EQ(text("Type").x, type_x + 40);
  EXPECT_EQ(text("Model").x, type_x + 40);
  gui_test::push_motion(sdl, x + 60, y);
  gui_test::push_button(sdl, x + 60, y, false);
  steps(2);
  EXPECT_FALSE(a.main_window.component.list->column_resizing);
  EXPECT_EQ(a.state.columns[0].width, 410.0f);
  EXPECT_EQ(text("Type").x, type_x + 60);
  EXPECT_EQ(text("Model").x, type_x + 60);
}

TEST_F(AssetTable, ASpinnerWhileLoadingInsteadOfRows) {
  a.state.loading = true;
  runtime->waker()();
  steps(1);
  const auto* spinner = gui_test::find(records(), "spinner");
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->bounds.width, 48);
  EXPECT_EQ(gui_test::find(records(), "text", "asset0"), nullptr);
  // Centred in the body, whose 48 x 48 ring shows the track or the bar.
  const ui::Point c = spinner->bounds.center();
  int ring = 0;
  for (int dx = -24; dx < 24; ++dx) {
    const ui::Color p = frame().pixel(int(c.x) + dx, int(c.y));
    ring += gui_test::distance(p, rgb8(0x11, 0x11, 0x11)) <= 2 || gui_test::distance(p, rgb8(0x27, 0x9B, 0xD4)) <= 2;
  }
  EXPECT_GE(ring, 4);
  EXPECT_LE(gui_test::distance(frame().pixel(int(c.x), int(c.y)), rgb8(0x1D, 0x1D, 0x1D)), 2);
}

// The brightest grey level in a box of a frame.
int brightest(const ui::CapturedFrame& f, ui::Rect box) {
  int best = 0;
  for (int y = int(box.y); y < int(box.bottom()); ++y) {
    for (int x = int(box.x); x < int(box.right()); ++x) {
      const ui::Color c = f.pixel(x, y);
      best = std::max(best, int(std::lround(std::min({c.r, c.g, c.b}) * 255)));
    }
  }
  return best;
}

// A name of 270 characters, far wider than its column, ends with an
// ellipsis inside its cell: beside it, the gap before the next cell and each
// other cell right of its own text hold only the row's colour.
TEST_F(AssetTable, ALongNameStaysInsideItsCell) {
  std::string name;
  while (name.size() < 270) name += "textures/environment/props_";
  name.resize(270);
  manager->names[0] = name;
  runtime->waker()();
  steps(1);
  const ui::Rect cell = text(name);
  ASSERT_EQ(cell.width, 350);
  // The row's own pixels: from the name cell's end to the rows' scrollbar.
  ui::Rect rows_area;
  for (const auto& r : records()) {
    if (r.id && r.id->value == a.main_window.component.list->rows_scroll_id.value) rows_area = r.bounds;
  }
  const ui::Color row_colour = rgb8(0x1D, 0x1D, 0x1D);
  const double y = cell.center().y;
  std::vector<ui::Rect> own;  // the other cells' texts
  for (const char* other : {"Model", "Loaded", "N/A"}) {
    for (const auto& r : records()) {
      if (r.kind == "text" && r.label == other && std::abs(r.bounds.center().y - y) < 1) {
        own.push_back({r.bounds.x, r.bounds.y, ui::text_width(other, ui::Font{}, ui::kDefaultTextSize) + 1,
                       r.bounds.height});
      }
    }
  }
  ASSERT_EQ(own.size(), 3u);
  int stray = 0;
  for (int py = int(cell.y); py < int(cell.bottom()); ++py) {
    for (int px = int(cell.right()); px < int(rows_area.right() - 16); ++px) {
      const bool in_own = std::any_of(own.begin(), own.end(), [&](const ui::Rect& b) {
        return px + 1 > b.x && px < b.right();
      });
      if (!in_own && gui_test::distance(frame().pixel(px, py), row_colour) > 2) ++stray;
    }
  }
  EXPECT_EQ(stray, 0);
  // The cell's end shows the ellipsis: text pixels in its last 24 pixels.
  EXPECT_GE(brightest(frame(), {cell.right() - 24, cell.y, 24, cell.height}), 200);
}

// The popup opens at the right click: 4 px padding, 26-px rows, 9-px
// separators (Export, Preview, Copy at +4, +39, +74), 140 px wide; a
// submenu opens at the parent's right edge less 2, its first entry level
// with the parent's entry.
TEST_F(AssetTable, RowMenuCopiesACellAndGreysExportWhileExporting) {
  const ui::Point at = row_point(5);
  const ui::Point menu{at.x, at.y};
  gui_test::push_motion(sdl, at.x, at.y);
  gui_test::push_button(sdl, at.x, at.y, true, SDL_BUTTON_RIGHT);
  gui_test::push_button(sdl, at.x, at.y, false, SDL_BUTTON_RIGHT);
  steps(1);
  const std::string words = gui_test::ocr(frame(), "row_menu");
  if (gui_test::ocr_read(words)) {
    for (const char* label : {"Export", "Preview", "Copy"}) EXPECT_NE(words.find(label), std::string::npos) << words;
  }
  // Entries in the menu's text grey (0.75), a greyed one dimmer (0.5).
  EXPECT_GE(brightest(frame(), {menu.x + 12, menu.y + 4, 100, 26}), 185);
  // "Copy" > "Type": the row's type cell on the clipboard.
  gui_test::push_motion(sdl, menu.x + 50, menu.y + 87);
  steps(1);
  gui_test::push_motion(sdl, menu.x + 180, menu.y + 74 + 26 + 13);
  gui_test::push_click(sdl, menu.x + 180, menu.y + 74 + 26 + 13);
  steps(2);
  char* clipboard = SDL_GetClipboardText();
  ASSERT_NE(clipboard, nullptr);
  EXPECT_STREQ(clipboard, "Model");
  SDL_free(clipboard);

  // While exporting "Export" is greyed and a click on it does nothing.
  a.state.exporting = true;
  runtime->waker()();
  steps(1);
  gui_test::push_motion(sdl, at.x, at.y);
  gui_test::push_button(sdl, at.x, at.y, true, SDL_BUTTON_RIGHT);
  gui_test::push_button(sdl, at.x, at.y, false, SDL_BUTTON_RIGHT);
  steps(1);
  const int export_level = brightest(frame(), {menu.x + 12, menu.y + 4, 100, 26});
  const int preview_level = brightest(frame(), {menu.x + 12, menu.y + 39, 100, 26});
  EXPECT_GE(preview_level, 185);
  EXPECT_LE(export_level, 140);
  gui_test::push_motion(sdl, menu.x + 50, menu.y + 17);
  gui_test::push_click(sdl, menu.x + 50, menu.y + 17);
  steps(2);
  EXPECT_EQ(manager->calls("export"), 0u);
}

TEST_F(AssetTable, PageDownScrollsWholeRowsAndTheWindowFollows) {
  // The rows area is 595 px high: a page is 21 rows, 588 px.
  for (int i = 0; i < 3; ++i) {
    gui_test::push_key(sdl, SDLK_PAGEDOWN);
    steps(2);
  }
  steps(1);
  EXPECT_EQ(a.state.first_row, 63u);
  EXPECT_EQ(a.state.end_row, 113u);
  EXPECT_EQ(a.main_window.component.list->last_viewport->offset_y.value, 1764.0);
  EXPECT_NE(gui_test::find(records(), "text", "asset63"), nullptr);
  EXPECT_EQ(gui_test::find(records(), "text", "asset62"), nullptr);
}

}  // namespace
