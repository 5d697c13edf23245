// The toolkit's own custom widgets on the runtime: the spinner's ring read
// back from drawn frames at instants of a manual clock; the context menu's
// in-window popup opened, used and dismissed by pushed input.
#include <chrono>
#include <cmath>
#include <numbers>

#include "gui_support.hpp"
#include "ravlin/app/ui/widgets/context_menu.hpp"
#include "ravlin/app/ui/widgets/spinner.hpp"

namespace ui = ravlin::app::ui;
using gui_test::GuiTest;
using gui_test::TestProgram;

namespace {

constexpr double kPi = std::numbers::pi;
const ui::Color kTrack = ui::Color::grey(0.0667f);
// Behind the spinner, so the track stands out from the window's own #111111.
const ui::Color kBehind = ui::Color::grey(0.5f);

ui::Element on_grey(ui::Element content) {
  return ui::container(std::move(content))
      .width(ui::Length::fill())
      .height(ui::Length::fill())
      .style([](const ui::Theme&) {
        ui::ContainerStyle s;
        s.background = kBehind;
        return s;
      });
}

// The pixel on the middle of the ring's stroke at an angle (clockwise from
// the right): the 48-px spinner at the window's corner has centre (24, 24)
// and radius 24 - 4.
ui::Color ring_pixel(const ui::CapturedFrame& f, double angle) {
  return f.pixel(int(std::floor(24 + 20 * std::cos(angle))), int(std::floor(24 + 20 * std::sin(angle))));
}

TEST_F(GuiTest, SpinnerRingAtTheStartAndAfterOneSecond) {
  using namespace std::chrono_literals;
  gui_test::ManualClock clock;
  const ui::Instant start = clock.now;
  ui::RuntimeOptions options;
  options.clock = clock.fn();
  ui::Runtime runtime(options);
  runtime.set_capture(true);
  TestProgram program([] { return on_grey(ui::Element(ui::Spinner{})); }, gui_test::window(200, 200));
  runtime.step(program);
  ASSERT_EQ(runtime.next_redraw(), start + 16ms);
  const ui::CapturedFrame* frame = runtime.last_frame(program.window);
  ASSERT_NE(frame, nullptr);

  // 0 s: no rotation, progress 0: the arc covers 0..pi/8; the rest is track.
  struct Probe {
    double angle;
    bool bar;
  };
  const Probe at_start[] = {{kPi / 16, true}, {kPi / 2, false}, {kPi, false}, {3 * kPi / 2, false}, {-kPi / 16, false}};
  EXPECT_LE(gui_test::distance(frame->pixel(24, 24), kBehind), 1);  // inside the ring
  EXPECT_LE(gui_test::distance(frame->pixel(60, 24), kBehind), 1);  // beside it
  for (const auto& p : at_start) {
    const ui::Color c = ring_pixel(*frame, p.angle);
    EXPECT_LE(gui_test::distance(c, p.bar ? ui::ACCENT : kTrack), 3) << "0 s, angle " << p.angle;
  }

  // 1 s: half a turn from the steady rotation (2 s a turn) and progress 1:
  // the arc runs from pi over pi/8 + 7 pi/4, leaving the gap 7pi/8..pi.
  clock.now = start + 1s;
  runtime.step(program);
  frame = runtime.last_frame(program.window);
  ASSERT_NE(frame, nullptr);
  const Probe at_one[] = {{15 * kPi / 16, false}, {kPi + kPi / 16, true}, {3 * kPi / 2, true},
                          {0, true},              {kPi / 2, true},        {3 * kPi / 4, true}};
  for (const auto& p : at_one) {
    const ui::Color c = ring_pixel(*frame, p.angle);
    EXPECT_LE(gui_test::distance(c, p.bar ? ui::ACCENT : kTrack), 3) << "1 s, angle " << p.angle;
  }
  EXPECT_EQ(runtime.next_redraw(), start + 1s + 16ms);
}

// A window with one 300 x 28 row at (0, 0) carrying the asset table's menu;
// `exporting` greys out "Export", `shown` false replaces the row by a spinner.
struct MenuWindow {
  bool exporting = false;
  bool shown = true;
  ui::Runtime runtime;
  TestProgram program;
  Uint32 sdl = 0;

  MenuWindow()
      : program([this] { return view(); }) {
    runtime.set_capture(true);
    runtime.step(program);
    sdl = runtime.sdl_window_id(program.window);
  }

  ui::Element view() const {
    if (!shown) return ui::Element(ui::Spinner{});
    auto command = [](std::string label, std::string message) {
      return ui::ContextMenuItem{std::move(label), {}, ui::AnyMessage(std::move(message))};
    };
    std::vector<ui::ContextMenuItem> items;
    items.push_back(exporting ? ui::ContextMenuItem{"Export", {}, std::nullopt} : command("Export", "export"));
    items.push_back({});
    items.push_back({"Preview", {command("Asset", "preview"), command("Asset (Raw)", "preview raw")}, std::nullopt});
    items.push_back({});
    items.push_back({"Copy", {command("Name", "copy name"), command("Type", "copy type")}, std::nullopt});
    ui::Element row = ui::container(ui::space(ui::Length::fixed(300), ui::Length::fixed(28))).style([](const ui::Theme&) {
      ui::ContainerStyle s;
      s.background = kBehind;
      return s;
    });
    return ui::Element(ui::ContextMenu(std::move(row), std::move(items)));
  }

  // Pushed input, handled in one turn.
  void right_click(double x, double y) {
    gui_test::push_button(sdl, x, y, true, SDL_BUTTON_RIGHT);
    gui_test::push_button(sdl, x, y, false, SDL_BUTTON_RIGHT);
    runtime.step(program);
  }
  void left_click(double x, double y) {
    gui_test::push_motion(sdl, x, y);
    gui_test::push_click(sdl, x, y);
    runtime.step(program);
  }
  void hover(double x, double y) {
    gui_test::push_motion(sdl, x, y);
    runtime.step(program);
  }
  void key(SDL_Keycode k) {
    gui_test::push_key(sdl, k);
    runtime.step(program);
  }
  std::vector<std::string> published() const { return program.messages_of<std::string>(); }
  // Whether the popup's top edge (its accent border) shows where the menu
  // opened at (50, 20).
  bool popup_shown() const {
    const ui::CapturedFrame* f = runtime.last_frame(program.window);
    return f && gui_test::distance(f->pixel(100, 20), ui::ACCENT) <= 2;
  }
};

// The popup opened at (50, 20), by hand: 4 px padding, 26-px rows and 9-px
// separators (Export 24-50, Preview 59-85, Copy 94-120), 140 px wide; a
// submenu opens at the parent's right edge less 2 (x 188), its first row
// level with the parent's row.
constexpr double kMenuX = 100;
constexpr double kExportY = 37, kPreviewY = 72, kCopyY = 107;
constexpr double kSubX = 230;

TEST_F(GuiTest, ContextMenuPopupOpensAndSubmenuEntriesPublish) {
  MenuWindow w;
  EXPECT_FALSE(w.popup_shown());
  w.right_click(50, 20);
  ASSERT_TRUE(w.popup_shown());
  const std::string words = gui_test::ocr(*w.runtime.last_frame(w.program.window), "context_menu");
  if (gui_test::ocr_read(words)) {
    for (const char* label : {"Export", "Preview", "Copy"}) EXPECT_NE(words.find(label), std::string::npos) << words;
  }
  // Hovering "Copy" opens its submenu; clicking "Type" publishes its message and closes the menu.
  w.hover(kMenuX, kCopyY);
  w.left_click(kSubX, kCopyY + 26);
  EXPECT_EQ(w.published(), std::vector<std::string>{"copy type"});
  EXPECT_FALSE(w.popup_shown());

  // "Preview" > "Asset (Raw)" with the right button, as native menus allow.
  w.right_click(50, 20);
  w.hover(kMenuX, kPreviewY);
  gui_test::push_motion(w.sdl, kSubX, kPreviewY + 26);
  gui_test::push_button(w.sdl, kSubX, kPreviewY + 26, true, SDL_BUTTON_RIGHT);
  gui_test::push_button(w.sdl, kSubX, kPreviewY + 26, false, SDL_BUTTON_RIGHT);
  w.runtime.step(w.program);
  EXPECT_EQ(w.published(), (std::vector<std::string>{"copy type", "preview raw"}));
  EXPECT_FALSE(w.popup_shown());
}

TEST_F(GuiTest, ContextMenuDismissedOrGreyedPublishesNothing) {
  MenuWindow w;
  // Escape.
  w.right_click(50, 20);
  ASSERT_TRUE(w.popup_shown());
  w.key(SDLK_ESCAPE);
  EXPECT_FALSE(w.popup_shown());
  // A click elsewhere.
  w.right_click(50, 20);
  ASSERT_TRUE(w.popup_shown());
  w.left_click(350, 250);
  EXPECT_FALSE(w.popup_shown());
  // A greyed "Export": the click does nothing and the menu stays open.
  w.exporting = true;
  w.right_click(50, 20);
  ASSERT_TRUE(w.popup_shown());
  w.left_click(kMenuX, kExportY);
  EXPECT_TRUE(w.popup_shown());
  // A click on a submenu's own entry only opens it.
  w.left_click(kMenuX, kPreviewY);
  EXPECT_TRUE(w.popup_shown());
  w.key(SDLK_ESCAPE);
  EXPECT_TRUE(w.published().empty());
}

TEST_F(GuiTest, ContextMenuPopupClosesWhenItsWidgetLeavesTheTree) {
  MenuWindow w;
  w.right_click(50, 20);
  ASSERT_TRUE(w.popup_shown());
  // A load starts: the rows give way to a spinner.
  w.shown = false;
  w.hover(10, 200);
  EXPECT_FALSE(w.popup_shown());
  // The rows come back: the popup does not, and a click where "Export" was
  // publishes nothing.
  w.shown = true;
  w.hover(10, 210);
  EXPECT_FALSE(w.popup_shown());
  w.left_click(kMenuX, kExportY);
  EXPECT_TRUE(w.published().empty());
}

}  // namespace
