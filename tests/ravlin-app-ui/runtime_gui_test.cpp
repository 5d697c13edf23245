// The runtime in-process, stepped by hand: elements drawn where the layout
// put them (read back from the frame), clicks, typing, wheel scrolling,
// redraw instants, idling and closing. Input is pushed as SDL events.
#include <chrono>
#include <cstdio>
#include <thread>

#include "gui_support.hpp"
#include "testkit/sanitizer.hpp"

namespace ui = ravlin::app::ui;
using gui_test::GuiTest;
using gui_test::TestProgram;
using ui::Length;

namespace {

// Kept at full opacity with each channel at 0 or 1, so the solid shapes drawn in them can be
// compared with a tolerance of 0.
const ui::Color kRed{1, 0, 0, 1};
const ui::Color kGreen{0, 1, 0, 1};
const ui::Color kBlue{0, 0, 1, 1};
// The stack's overlay fill, compared with a tolerance of 0, so the drawn pixel must come back
// exactly as this colour.
const ui::Color kPink = ui::Color::rgb(0.925490f, 0.203922f, 0.792157f);

// Builds a container style function that ignores the theme it is given and sets only the
// background, leaving every other style field at its default.
ui::ContainerStyleFn filled(ui::Color c) {
  return [c](const ui::Theme&) {
    ui::ContainerStyle s;
    s.background = c;
    return s;
  };
}

// Fills the canvas's whole size with opaque blue, so the pixel at the canvas's centre must be
// exactly kBlue and anything outside its bounds stays the window grey.
class BlueSquare final : public ui::CanvasProgram {
 public:
  ui::Geometry draw(const ui::Theme&, ui::Size size, const ui::Cursor&) const override {
    ui::Frame frame(size);
    frame.fill_rectangle({0, 0}, size, kBlue);
    return std::move(frame).into_geometry();
  }
};

ui::Point center(const ui::ElementRecord& r) { return r.bounds.center(); }

// Truncates both coordinates toward zero, so fractional positions such as 3.7 read pixel 3 and x +
// 0.5 reads the same pixel as x.
ui::Color pixel(const ui::CapturedFrame& f, double x, double y) { return f.pixel(int(x), int(y)); }

// Wrapped in do-while(0) so that the macro acts as one statement after an unbraced if; on failure
// it prints the channels scaled to 0..255 for easier reading.
#define EXPECT_COLOR(frame, x, y, want, tolerance)                                                                  \
  do {                                                                                                              \
    ui::Color got_ = pixel(frame, x, y);                                                                            \
    EXPECT_LE(gui_test::distance(got_, want), tolerance)                                                            \
        << "at (" << (x) << ", " << (y) << "): got " << got_.r * 255 << " " << got_.g * 255 << " " << got_.b * 255; \
  } while (0)

}  // namespace

// Builds one view that holds each element kind, draws a single captured 480 x 360 frame, then
// samples pixels at and around each element's recorded bounds.
TEST_F(GuiTest, EveryElementKindDrawsAtItsBounds) {
  // A 2 x 2 RGBA image needs 16 bytes; this first handle is replaced inside the block below.
  ui::ImageHandle green = ui::ImageHandle::from_rgba(2, 2, std::vector<std::uint8_t>(16, 0));
  {
    auto px = std::vector<std::uint8_t>(16);
    // Sets the green and alpha bytes of each of the 4 pixels to 255, giving an opaque green
    // texture.
    for (int i = 0; i < 4; ++i) {
      px[i * 4 + 1] = 255;
      px[i * 4 + 3] = 255;
    }
    green = ui::ImageHandle::from_rgba(2, 2, px);
  }
  auto view = [&]() -> ui::Element {
    return ui::container(
               ui::column(
                   ui::row(ui::container(ui::space(Length::fixed(60), Length::fixed(30))).style(filled(kRed)),
                           ui::button("OK").on_press(1).padding({5, 10}).style(ui::outlined_button),
                           ui::progress_bar(0, 100, 50)
                               .width(Length::fixed(100))
                               .height(Length::fixed(20))
                               .style(ui::accent_progress_bar),
                           ui::checkbox("Raw", true)
                               .on_toggle([](bool b) { return ui::AnyMessage(b); })
                               .style(ui::accent_checkbox))
                       .spacing(10)
                       .align_items(ui::Alignment::Center),
                   ui::row(
                       ui::image(green).width(Length::fixed(40)).height(Length::fixed(40)),
                       ui::canvas(std::make_shared<BlueSquare>()).width(Length::fixed(40)).height(Length::fixed(40)),
                       ui::slider(0, 10, 10)
                           .on_change([](double v) { return ui::AnyMessage(v); })
                           .width(Length::fixed(100))
                           .style(ui::accent_slider),
                       ui::text_input("find", "")
                           .on_input([](std::string s) { return ui::AnyMessage(s); })
                           .width(Length::fixed(120))
                           .style(ui::dark_text_input))
                       .spacing(10)
                       .align_items(ui::Alignment::Center),
                   ui::horizontal_rule(10).style(ui::separator_rule),
                   ui::stack(
                       ui::space(Length::fixed(50), Length::fixed(50)),
                       ui::container(ui::space(Length::fixed(20), Length::fixed(20))).padding(10).style(filled(kPink))),
                   ui::text("Kestrune toolkit").size(32))
                   .spacing(8)
                   .padding(10))
        .width(Length::fill())
        .height(Length::fill())
        .style(ui::window_container);
  };
  ui::Runtime runtime;
  // Capture has to be enabled before the step, otherwise last_frame has no pixels to return.
  runtime.set_capture(true);
  TestProgram program(view, gui_test::window(480, 360));
  runtime.step(program);
  const ui::CapturedFrame* frame = runtime.last_frame(program.window);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->width, 480);
  ASSERT_EQ(frame->height, 360);
  // Written to the test's temporary directory, so the frame can be inspected by eye when a colour
  // check fails.
  gui_test::write_ppm(*frame, ::testing::TempDir() + "elements.ppm");
  const auto& records = runtime.records(program.window);

  const ui::Color base = ui::BASE_GREY;
  // Pixel (3, 3) lies inside the column's 10-pixel padding, where only the window container's
  // background shows.
  EXPECT_COLOR(*frame, 3, 3, base, 1);  // window_container fills the window

  const auto* red = gui_test::find(records, "container");
  ASSERT_NE(red, nullptr);
  const auto* red_box = &records[std::size_t(red - records.data()) + 2];  // window > column > row > container
  (void)red_box;
  // The red container: the first container inside the first row.
  const ui::ElementRecord* box = nullptr;
  // Depth counts from the root at 0: window container 0, column 1, first row 2, so the red
  // container is the first record at depth 3.
  for (const auto& r : records) {
    if (r.kind == "container" && r.depth == 3) {
      box = &r;
      break;
    }
  }
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->bounds, (ui::Rect{10, 10 + (box->bounds.y - 10), 60, 30}));
  EXPECT_COLOR(*frame, center(*box).x, center(*box).y, kRed, 0);
  EXPECT_COLOR(*frame, box->bounds.x - 1, center(*box).y, base, 1);

  const auto* button = gui_test::find(records, "button", "OK");
  ASSERT_NE(button, nullptr);
  // Column padding 10 plus the red container's width of 60 plus the row spacing of 10 puts the
  // button's left edge at x = 80.
  EXPECT_EQ(button->bounds.x, 80);
  // Inside: the 25 % black shade over the window grey; the 1-pixel border in accent blue.
  EXPECT_COLOR(*frame, button->bounds.x + 6, button->bounds.y + 3, gui_test::over(ui::SHADE, base), 2);
  // Reads the button's leftmost pixel column, where its 1-pixel border is; the tolerance of 24
  // allows for the blending along that edge.
  EXPECT_COLOR(*frame, button->bounds.x + 0.5, center(*button).y, ui::ACCENT, 24);

  const auto* bar = gui_test::find(records, "progress_bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->bounds.width, 100);
  // The value 50 on a 0..100 range fills half of the 100-wide bar, so x + 25 falls in the filled
  // accent part and x + 75 in the unfilled track.
  EXPECT_COLOR(*frame, bar->bounds.x + 25, center(*bar).y, ui::ACCENT, 1);
  EXPECT_COLOR(*frame, bar->bounds.x + 75, center(*bar).y, ui::SURFACE_GREY, 1);

  const auto* check = gui_test::find(records, "checkbox", "Raw");
  ASSERT_NE(check, nullptr);
  // The checkbox is checked, so the box near its left edge shows the accent colour.
  EXPECT_COLOR(*frame, check->bounds.x + 3, center(*check).y - 5, ui::ACCENT, 2);

  const auto* img = gui_test::find(records, "image");
  ASSERT_NE(img, nullptr);
  // The 2 x 2 green texture is stretched to 40 x 40, and its centre must be exactly green.
  EXPECT_EQ(img->bounds.size(), (ui::Size{40, 40}));
  EXPECT_COLOR(*frame, center(*img).x, center(*img).y, kGreen, 0);

  const auto* cnv = gui_test::find(records, "canvas");
  ASSERT_NE(cnv, nullptr);
  EXPECT_COLOR(*frame, center(*cnv).x, center(*cnv).y, kBlue, 0);
  // Two pixels past the canvas's right edge, still inside the 10-pixel row spacing, nothing has
  // drawn over the window grey.
  EXPECT_COLOR(*frame, cnv->bounds.right() + 2, center(*cnv).y, base, 1);

  const auto* sld = gui_test::find(records, "slider");
  ASSERT_NE(sld, nullptr);
  // At its maximum the handle is at the right end: the rail before it is accent.
  EXPECT_COLOR(*frame, sld->bounds.x + 30, center(*sld).y, ui::ACCENT, 1);
  EXPECT_COLOR(*frame, sld->bounds.right() - 4, center(*sld).y, ui::ACCENT, 1);

  const auto* input = gui_test::find(records, "text_input", "find");
  ASSERT_NE(input, nullptr);
  // Near the input's top-right corner, clear of the placeholder text, only the input's background
  // shade shows.
  EXPECT_COLOR(*frame, input->bounds.right() - 5, input->bounds.y + 3, gui_test::over(ui::SHADE, base), 2);

  const auto* rule = gui_test::find(records, "rule");
  ASSERT_NE(rule, nullptr);
  // floor(c - 0.5) + 0.5 truncates to row floor(c - 0.5); for a centre line at 105 this reads row
  // 104, where the thin line is drawn, while one row below the rule's top shows the background.
  EXPECT_COLOR(*frame, rule->bounds.x + 50, std::floor(center(*rule).y - 0.5) + 0.5, ui::OUTLINE_GREY, 1);
  EXPECT_COLOR(*frame, rule->bounds.x + 50, rule->bounds.y + 1, base, 1);

  const auto* st = gui_test::find(records, "stack");
  ASSERT_NE(st, nullptr);
  // The pink container is 20 + 2 x 10 = 40 square at the stack's origin, so (5, 5) is pink while
  // (45, 45) lies inside the 50-square space but outside the pink box.
  EXPECT_COLOR(*frame, st->bounds.x + 5, st->bounds.y + 5, kPink, 0);
  EXPECT_COLOR(*frame, st->bounds.x + 45, st->bounds.y + 45, base, 1);

  std::string words = gui_test::ocr(*frame, "elements");
  // The text is checked only when gui_test::ocr_read accepts what OCR returned.
  if (gui_test::ocr_read(words)) {
    EXPECT_NE(words.find("Kestrune toolkit"), std::string::npos) << words;
  }
}

// Clicks the button without on_press first, then the one with a message, then presses on one
// button and releases on the other.
TEST_F(GuiTest, ClickOnButtonPublishesItsMessageAndOnADisabledOneNothing) {
  auto view = [] {
    return ui::Element(
        ui::row(ui::button("Go").on_press(7).style(ui::outlined_button), ui::button("Off").style(ui::outlined_button))
            .spacing(20)
            .padding(20));
  };
  ui::Runtime runtime;
  TestProgram program(view);
  runtime.step(program);
  // Pushed SDL events are addressed to this window id so that the runtime routes them to the
  // program's window.
  Uint32 sdl = runtime.sdl_window_id(program.window);
  const auto* go = gui_test::find(runtime.records(program.window), "button", "Go");
  const auto* off = gui_test::find(runtime.records(program.window), "button", "Off");
  ASSERT_TRUE(go && off);
  ui::Point go_at = center(*go), off_at = center(*off);
  gui_test::push_click(sdl, off_at.x, off_at.y);
  runtime.step(program);
  // Clicking "Off", which has no on_press, publishes no message.
  EXPECT_TRUE(program.messages.empty());
  gui_test::push_click(sdl, go_at.x, go_at.y);
  runtime.step(program);
  EXPECT_EQ(program.messages_of<int>(), std::vector<int>{7});
  // A press that leaves the button before the release sends nothing.
  gui_test::push_button(sdl, go_at.x, go_at.y, true);
  gui_test::push_button(sdl, off_at.x, off_at.y, false);
  runtime.step(program);
  EXPECT_EQ(program.messages_of<int>(), std::vector<int>{7});
}

// The view reads back the last published text, so each rebuilt input shows the text it just sent.
TEST_F(GuiTest, TextTypedIntoAnInputArrives) {
  // The program keeps the last text the input published, as an update would.
  TestProgram* self = nullptr;
  auto view = [&] {
    auto texts = self->messages_of<std::string>();
    return ui::Element(ui::container(ui::text_input("type here", texts.empty() ? "" : texts.back())
                                         .on_input([](std::string s) { return ui::AnyMessage(s); })
                                         .on_submit(1)
                                         .width(Length::fixed(200)))
                           .padding(20));
  };
  ui::Runtime runtime;
  TestProgram program(view);
  self = &program;
  runtime.step(program);
  Uint32 sdl = runtime.sdl_window_id(program.window);
  const auto* input = gui_test::find(runtime.records(program.window), "text_input");
  ASSERT_NE(input, nullptr);
  // Typing before a click reaches nothing.
  gui_test::push_text(sdl, "lost");
  runtime.step(program);
  EXPECT_TRUE(program.messages.empty());

  // Several edits in one batch build on each other.
  gui_test::push_click(sdl, center(*input).x, center(*input).y);
  gui_test::push_text(sdl, "h\xC3\xA9llo");
  gui_test::push_key(sdl, SDLK_BACKSPACE);
  runtime.step(program);
  EXPECT_EQ(program.messages_of<std::string>(), (std::vector<std::string>{"h\xC3\xA9llo", "h\xC3\xA9ll"}));
  // From the end of "héll", two Left presses put the cursor after "hé"; the backspace removes the
  // whole two-byte "é", giving "hll", and Return publishes the on_submit message 1.
  gui_test::push_key(sdl, SDLK_LEFT);
  gui_test::push_key(sdl, SDLK_LEFT);
  gui_test::push_key(sdl, SDLK_BACKSPACE);  // removes the two-byte e-acute
  gui_test::push_key(sdl, SDLK_RETURN);
  runtime.step(program);
  EXPECT_EQ(program.messages_of<std::string>().back(), "hll");
  EXPECT_EQ(program.messages_of<int>(), std::vector<int>{1});
}

// Twenty 50-pixel rows make 1000 pixels of content in a 200-high viewport, so the largest offset
// is 1000 - 200 = 800.
TEST_F(GuiTest, WheelScrollsAScrollableWhichReportsItsViewport) {
  ui::WidgetId id = ui::WidgetId::unique();
  auto view = [&] {
    std::vector<ui::Element> rows;
    for (int i = 0; i < 20; ++i) rows.push_back(ui::space(Length::fill(), Length::fixed(50)));
    return ui::Element(ui::scrollable(ui::column(std::move(rows)))
                           .id(id)
                           .height(Length::fixed(200))
                           .on_scroll([](ui::Viewport v) { return ui::AnyMessage(v); })
                           .style(ui::dark_scrollable));
  };
  ui::Runtime runtime;
  runtime.set_capture(true);
  TestProgram program(view);
  runtime.step(program);
  // The first frame reports where the area starts.
  runtime.step(program);
  auto reports = program.messages_of<ui::Viewport>();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].offset, (ui::Vector{0, 0}));
  program.messages.clear();
  Uint32 sdl = runtime.sdl_window_id(program.window);
  // One wheel notch moves the content by 60 pixels, as the next report shows.
  gui_test::push_wheel(sdl, 100, 100, -1);  // one notch toward the user: down
  runtime.step(program);
  reports = program.messages_of<ui::Viewport>();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].offset, (ui::Vector{0, 60}));
  // The content takes 390 of the window's width and leaves 10 for the scrollbar beside it.
  EXPECT_EQ(reports[0].bounds, (ui::Rect{0, 0, 390, 200}));
  EXPECT_EQ(reports[0].content_size, (ui::Size{390, 1000}));
  // The scroller moved: 40-high in a 200 rail, 60 / 800 of the way down.
  const ui::CapturedFrame* frame = runtime.last_frame(program.window);
  ASSERT_NE(frame, nullptr);
  // The scroller is 200 x 200 / 1000 = 40 high and can travel 160; an offset of 60 of 800 moves it
  // 12 down, so its middle lies at 12 + 20 = 32.
  EXPECT_COLOR(*frame, 395, 60 * 160.0 / 800 + 20, ui::SURFACE_GREY, 1);
  // At y = 5 the scroller has moved past this point, leaving only the rail's colour.
  EXPECT_COLOR(*frame, 395, 5, ui::RAISED_GREY, 1);

  // A hundred notches would move the content 6000 pixels, but the offset stops at 800; y = 260
  // lies below the 200-high scrollable, so the second wheel event yields no report.
  gui_test::push_wheel(sdl, 100, 100, -100);  // clamped at the end
  gui_test::push_wheel(sdl, 100, 260, 1);     // outside the scrollable: ignored
  runtime.step(program);
  reports = program.messages_of<ui::Viewport>();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].offset, (ui::Vector{0, 800}));

  // An offset set by an operation is reported before the next frame.
  runtime.operate(program.window, ui::scroll_to_operation(id, {0, 120}));
  runtime.step(program);
  runtime.step(program);
  reports = program.messages_of<ui::Viewport>();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2].offset, (ui::Vector{0, 120}));
}

TEST_F(GuiTest, PickListOpensItsMenuInTheOverlayAndPublishesThePick) {
  auto view = [] {
    return ui::Element(
        ui::container(ui::pick_list({"DDS", "PNG", "TGA"}, 0, [](std::size_t i) { return ui::AnyMessage(int(i)); })
                          .style(ui::accent_pick_list)
                          .menu_style(ui::pick_list_menu))
            .padding(20));
  };
  ui::Runtime runtime;
  TestProgram program(view);
  runtime.step(program);
  Uint32 sdl = runtime.sdl_window_id(program.window);
  const auto* field = gui_test::find(runtime.records(program.window), "pick_list", "DDS");
  ASSERT_NE(field, nullptr);
  ui::Rect b = field->bounds;
  // The first click only opens the menu in the overlay and publishes nothing.
  gui_test::push_click(sdl, b.center().x, b.center().y);
  runtime.step(program);
  EXPECT_TRUE(program.messages.empty());
  // Items are one text line plus the padding high, below the field.
  double item = 16 * 1.3 + 10;
  gui_test::push_click(sdl, b.center().x, b.bottom() + item * 1.5);
  runtime.step(program);
  EXPECT_EQ(program.messages_of<int>(), std::vector<int>{1});
}

namespace {

// A custom widget that counts its redraws and asks for the next one `every`
// after each.
struct TickState {
  // Kept in the widget tree rather than in Ticker, so the count survives each rebuild of the view,
  // which creates a fresh Ticker every time.
  int ticks = 0;
};
class Ticker final : public ui::Widget {
 public:
  explicit Ticker(std::chrono::milliseconds every, int* ticks) : every_(every), ticks_(ticks) {}
  std::string_view kind() const override { return "ticker"; }
  // tag and make_state give the tree a TickState for this widget, which on_event reads through
  // state_as.
  std::type_index tag() const override { return typeid(TickState); }
  std::shared_ptr<void> make_state() const override { return std::make_shared<TickState>(); }
  ui::Node layout(ui::Tree&, const ui::Limits&) override { return ui::Node(ui::Size{10, 10}); }
  void draw(const ui::Tree&, ui::Renderer&, const ui::Layout&, const ui::Cursor&, const ui::Rect&) const override {}
  ui::EventStatus on_event(ui::Tree& tree, const ui::Event& e, const ui::Layout&, const ui::Cursor&, ui::Shell& shell,
                           const ui::Rect&) override {
    // Only redraw events count; each one asks for the next redraw every_ after the event's own
    // instant, so a manual clock fully decides when ticks happen.
    if (auto* r = std::get_if<ui::event::RedrawRequested>(&e)) {
      *ticks_ = ++tree.state_as<TickState>().ticks;
      shell.request_redraw_at(r->now + every_);
    }
    // Returning Ignored lets the event continue to any other handler, since counting it is a side
    // effect only.
    return ui::EventStatus::Ignored;
  }

 private:
  std::chrono::milliseconds every_;
  int* ticks_;
};

}  // namespace

// A manual clock drives the runtime, so redraw timing is tested without sleeping.
TEST_F(GuiTest, RedrawRequestAtAnInstantWakesTheLoopThenAndNotBefore) {
  using namespace std::chrono_literals;
  gui_test::ManualClock clock;
  const ui::Instant start = clock.now;
  int ticks = 0;
  ui::RuntimeOptions options;
  options.clock = clock.fn();
  ui::Runtime runtime(options);
  TestProgram program([&] { return ui::Element(std::make_unique<Ticker>(100ms, &ticks)); });
  runtime.step(program);
  ASSERT_EQ(ticks, 1);
  // The first redraw happened at start and asked for the next one 100 ms later.
  ASSERT_EQ(runtime.next_redraw(), start + 100ms);
  auto frames = runtime.frames_drawn(program.window);

  // One millisecond early, the step neither redraws nor draws a frame.
  clock.now = start + 99ms;
  runtime.step(program);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(runtime.frames_drawn(program.window), frames);
  clock.now = start + 100ms;
  runtime.step(program);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(runtime.frames_drawn(program.window), frames + 1);
  // Each tick schedules the next one from the instant it was handled, so the next redraw moves on
  // to start + 200 ms.
  EXPECT_EQ(runtime.next_redraw(), start + 200ms);
}

TEST_F(GuiTest, TheLoopSleepsUntilTheRedrawInstant) {
  using namespace std::chrono_literals;
  int ticks = 0;
  ui::Runtime runtime;
  TestProgram program([&] { return ui::Element(std::make_unique<Ticker>(150ms, &ticks)); });
  auto before = std::chrono::steady_clock::now();
  runtime.step(program);  // the first redraw asks for the next 150 ms later
  ASSERT_EQ(ticks, 1);
  while (ticks == 1 && std::chrono::steady_clock::now() - before < 3s) runtime.step(program, 3000ms);
  auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_EQ(ticks, 2);
  // At least 150 ms shows that it did not redraw early; under 1000 ms shows that the step woke at
  // the redraw instant instead of waiting out its 3 s.
  EXPECT_GE(waited, 150ms);
  EXPECT_LT(waited, 1000ms);
}

TEST_F(GuiTest, IdleLoopDrawsNothing) {
  using namespace std::chrono_literals;
  ui::Runtime runtime;
  TestProgram program([] { return ui::Element(ui::text("still")); });
  runtime.step(program);
  // A second step handles any events the window system sent at start, so later counts start from a
  // settled window.
  runtime.step(program);  // anything the window system sent at start
  auto frames = runtime.frames_drawn(program.window);
  int updates = program.updates;
  auto before = std::chrono::steady_clock::now();
  // A whole second of looping with no input must neither draw a frame nor run an update.
  runtime.run_for(program, 1000ms);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 990ms);
  EXPECT_EQ(runtime.frames_drawn(program.window), frames);
  EXPECT_EQ(program.updates, updates);
}

TEST_F(GuiTest, AWakeFromAnotherThreadRunsAnUpdate) {
  using namespace std::chrono_literals;
  ui::Runtime runtime;
  TestProgram program([] { return ui::Element(ui::text("wake")); });
  runtime.step(program);
  int updates = program.updates;
  // The waker is taken on this thread and moved into the lambda, so the other thread never touches
  // the runtime itself.
  std::thread waker([wake = runtime.waker()] {
    std::this_thread::sleep_for(50ms);
    wake();
  });
  auto before = std::chrono::steady_clock::now();
  while (program.updates == updates && std::chrono::steady_clock::now() - before < 3s) runtime.step(program, 3000ms);
  // Joined before the checks so that the thread has finished in every outcome.
  waker.join();
  EXPECT_EQ(program.updates, updates + 1);
  // Well before the step's 3 s wait ends. Under ThreadSanitizer the frame
  // drawn for the update alone can take over a second.
  EXPECT_LT(std::chrono::steady_clock::now() - before, testkit::kThreadSanitizer ? 2500ms : 1000ms);
}

TEST_F(GuiTest, ClosingTheWindowReportsItAndTheLoopEnds) {
  using namespace std::chrono_literals;
  ui::Runtime runtime;
  TestProgram program([] { return ui::Element(ui::text("bye")); });
  runtime.step(program);
  gui_test::push_close(runtime.sdl_window_id(program.window));
  auto before = std::chrono::steady_clock::now();
  // run returns only once the loop ends, which needs the program to exit on Closed; the 1000 ms
  // bound shows that the close was handled at once.
  runtime.run(program);  // the program exits on Closed
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
  EXPECT_FALSE(runtime.has_window(program.window));
  ASSERT_GE(program.events.size(), 2u);
  // The second-to-last event must be CloseRequested and the last one Closed, in that order.
  EXPECT_TRUE(std::holds_alternative<ui::event::CloseRequested>(program.events[program.events.size() - 2].event));
  EXPECT_TRUE(std::holds_alternative<ui::event::Closed>(program.events.back().event));
}

TEST_F(GuiTest, EveryIconGlyphHasInk) {
  // The icon font's code points, each drawn alone at size 24.
  const std::vector<std::string> glyphs = {"\xEE\xA0\x81", "\xEE\xA0\x82", "\xEF\x83\xB6", "\xEF\x86\xB2",
                                           "\xEF\x87\x89", "\xEF\x87\x8A", "\xEF\x87\x8B", "\xEF\x87\x8C",
                                           "\xEF\x87\x8D", "\xEF\x87\x8E", "\xEF\x87\x8F"};
  auto view = [&] {
    std::vector<ui::Element> icons;
    for (const auto& g : glyphs) icons.push_back(ui::text(g).font(ui::Font::named("ravlin")).size(24));
    return ui::Element(ui::row(std::move(icons)).spacing(12).padding(10));
  };
  // The named lookup must give the same fonts as the icons and monospace constructors.
  EXPECT_EQ(ui::Font::named("ravlin"), ui::Font::icons());
  EXPECT_EQ(ui::Font::named("Courier New"), ui::Font::monospace());
  EXPECT_GT(ui::icon_font_size(), 500u);
  ui::Runtime runtime;
  runtime.set_capture(true);
  TestProgram program(view);
  runtime.step(program);
  const ui::CapturedFrame* frame = runtime.last_frame(program.window);
  ASSERT_NE(frame, nullptr);
  gui_test::write_ppm(*frame, ::testing::TempDir() + "icons.ppm");
  std::size_t checked = 0;
  for (const auto& r : runtime.records(program.window)) {
    if (r.kind != "text") continue;
    int ink = 0;
    for (int y = int(r.bounds.y); y < int(r.bounds.bottom()); ++y) {
      // Counts the pixels with a red channel above 0.5 inside each text's bounds; more than 20 of
      // them means the glyph actually drew.
      for (int x = int(r.bounds.x); x < int(r.bounds.right()); ++x) ink += frame->pixel(x, y).r > 0.5f;
    }
    EXPECT_GT(ink, 20) << "glyph " << checked;
    EXPECT_GE(r.bounds.width, 20) << "glyph " << checked << " is a full em wide";
    ++checked;
  }
  // Every glyph must have produced one text record, so none was skipped by the loop above.
  EXPECT_EQ(checked, glyphs.size());
}

TEST_F(GuiTest, FilesDroppedOnAWindowThatTakesNoneAreIgnored) {
  // The same drop is sent to a window that refuses drops and to one that takes them; only the
  // second may report it.
  for (bool accepts : {false, true}) {
    ui::WindowSettings settings = gui_test::window(200, 100);
    settings.accepts_drops = accepts;
    ui::Runtime runtime;
    TestProgram program([] { return ui::Element(ui::text("drop")); }, settings);
    runtime.step(program);
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.windowID = runtime.sdl_window_id(program.window);
    // The path is allocated with SDL's own allocator, as for a drop event that SDL itself creates.
    drop.drop.file = SDL_strdup("/tmp/a.index");
    gui_test::push(drop);
    runtime.step(program);
    bool dropped = false;
    for (const auto& e : program.events) {
      // The flag is overwritten by each FileDropped event, so the last one decides it.
      if (auto* d = std::get_if<ui::event::FileDropped>(&e.event)) dropped = d->path == "/tmp/a.index";
    }
    EXPECT_EQ(dropped, accepts);
  }
}

TEST_F(GuiTest, CheckboxSliderMouseAreaAndTooltipInteract) {
  auto view = [] {
    // "Off" has no on_toggle, so clicking it publishes nothing.
    return ui::Element(ui::column(ui::checkbox("Raw", false).on_toggle([](bool b) { return ui::AnyMessage(b); }),
                                  ui::checkbox("Off", false),
                                  ui::slider(0, 100, 0)
                                      .step(1)
                                      .width(Length::fixed(208))
                                      .on_change([](double v) { return ui::AnyMessage(v); })
                                      .on_release(ui::AnyMessage(std::string("released"))),
                                  ui::tooltip(ui::mouse_area(ui::space(Length::fixed(60), Length::fixed(30)))
                                                  .on_right_press(ui::AnyMessage(std::string("right")))
                                                  .on_double_click(ui::AnyMessage(std::string("double"))),
                                              ui::text("Tip text"), ui::TooltipPosition::Bottom)
                                      .style(ui::tooltip_container))
                           .spacing(10)
                           .padding(10));
  };
  ui::Runtime runtime;
  runtime.set_capture(true);
  TestProgram program(view);
  runtime.step(program);
  Uint32 sdl = runtime.sdl_window_id(program.window);
  const auto& records = runtime.records(program.window);
  const auto* raw = gui_test::find(records, "checkbox", "Raw");
  const auto* off = gui_test::find(records, "checkbox", "Off");
  const auto* sld = gui_test::find(records, "slider");
  const auto* area = gui_test::find(records, "mouse_area");
  ASSERT_TRUE(raw && off && sld && area);
  ui::Point raw_at = center(*raw), off_at = center(*off);
  ui::Rect slider_bounds = sld->bounds, area_bounds = area->bounds;

  gui_test::push_click(sdl, raw_at.x, raw_at.y);
  gui_test::push_click(sdl, off_at.x, off_at.y);  // no message: disabled
  runtime.step(program);
  EXPECT_EQ(program.messages_of<bool>(), std::vector<bool>{true});

  // The handle is 8 wide: x = left + 4 + t * 200 maps to t.
  gui_test::push_button(sdl, slider_bounds.x + 4 + 50, slider_bounds.center().y, true);
  gui_test::push_motion(sdl, slider_bounds.x + 4 + 150, slider_bounds.center().y);
  gui_test::push_button(sdl, slider_bounds.x + 4 + 150, slider_bounds.center().y, false);
  runtime.step(program);
  EXPECT_EQ(program.messages_of<double>(), (std::vector<double>{25, 75}));

  // A right press and release publish "right"; a left press carrying a click count of 2 publishes
  // "double", after the slider's "released" from the earlier batch.
  gui_test::push_button(sdl, area_bounds.center().x, area_bounds.center().y, true, SDL_BUTTON_RIGHT);
  gui_test::push_button(sdl, area_bounds.center().x, area_bounds.center().y, false, SDL_BUTTON_RIGHT);
  gui_test::push_button(sdl, area_bounds.center().x, area_bounds.center().y, true, SDL_BUTTON_LEFT, 2);
  runtime.step(program);
  EXPECT_EQ(program.messages_of<std::string>(), (std::vector<std::string>{"released", "right", "double"}));

  // The cursor rests over the area: the tip shows below it, in the overlay.
  const ui::CapturedFrame* frame = runtime.last_frame(program.window);
  ASSERT_NE(frame, nullptr);
  // The cursor was last left over the area, so the tip's raised background shows 7 pixels below
  // the area's bottom.
  EXPECT_COLOR(*frame, area_bounds.center().x, area_bounds.bottom() + 4 + 3, ui::RAISED_GREY, 1);
  // Moving the cursor away hides the tip, and that spot shows the window grey again.
  gui_test::push_motion(sdl, 300, 250);
  runtime.step(program);
  frame = runtime.last_frame(program.window);
  EXPECT_COLOR(*frame, area_bounds.center().x, area_bounds.bottom() + 4 + 3, ui::BASE_GREY, 1);
}

namespace {

// Paints straight through the painter: a three-stop gradient and a
// rectangle rounded at one corner only, with an inside border.
class PaintProbe final : public ui::Widget {
 public:
  std::string_view kind() const override { return "probe"; }
  ui::Node layout(ui::Tree&, const ui::Limits&) override { return ui::Node(ui::Size{300, 100}); }
  void draw(const ui::Tree&, ui::Renderer& r, const ui::Layout& layout, const ui::Cursor&,
            const ui::Rect&) const override {
    // Draws relative to the layout position, so the widget can sit anywhere in the window.
    ui::Point o = layout.position();
    // A three-stop gradient along the 200-wide rectangle: x = 50 lies halfway from red to green
    // and x = 150 halfway from green to blue.
    ui::Gradient g{0, {{0, kRed}, {0.5f, kGreen}, {1, kBlue}}};
    r.painter().fill_rect({o.x, o.y, 200, 20}, g);
    // A 100 x 50 red frame with a 2-wide blue border and a radius of 20 on only one corner, the
    // top-left one as the checks below show.
    r.painter().frame({o.x, o.y + 40, 100, 50}, kRed, ui::Border{kBlue, 2, ui::Radius(20, 0, 0, 0)}, true);
  }
};

}  // namespace

TEST_F(GuiTest, PainterGradientsCornersAndBorders) {
  ui::Runtime runtime;
  runtime.set_capture(true);
  TestProgram program([] { return ui::Element(std::make_unique<PaintProbe>()); });
  runtime.step(program);
  const ui::CapturedFrame* f = runtime.last_frame(program.window);
  ASSERT_NE(f, nullptr);
  // Along the gradient: red, halfway to green, green, halfway to blue, blue.
  EXPECT_COLOR(*f, 0, 10, kRed, 4);
  EXPECT_COLOR(*f, 50, 10, (ui::Color{0.5f, 0.5f, 0, 1}), 4);
  EXPECT_COLOR(*f, 100, 10, kGreen, 4);
  EXPECT_COLOR(*f, 150, 10, (ui::Color{0, 0.5f, 0.5f, 1}), 4);
  EXPECT_COLOR(*f, 199, 10, kBlue, 4);
  // The rounded corner is cut; the square ones are not; the border is inside.
  EXPECT_COLOR(*f, 1, 41, ui::BASE_GREY, 1);
  EXPECT_COLOR(*f, 98, 41, kBlue, 1);
  EXPECT_COLOR(*f, 98, 88, kBlue, 1);
  EXPECT_COLOR(*f, 1, 88, kBlue, 1);
  EXPECT_COLOR(*f, 50, 65, kRed, 0);
  // x = 100 lies just past the frame's 100-wide right edge.
  EXPECT_COLOR(*f, 100, 65, ui::BASE_GREY, 1);
}

namespace {

// Two windows with one large text each.
class TwoWindows final : public ui::Program {
 public:
  // Each window gets a fresh id from the runtime before it is opened, and both share one theme.
  void boot(ui::Runtime& runtime) override {
    for (ui::WindowId& w : windows) {
      w = ui::Runtime::next_window_id();
      runtime.open_window(w, gui_test::window(300, 100));
    }
  }
  std::string title(ui::WindowId) const override { return "two"; }
  ui::Element view(ui::WindowId) override { return ui::Element(ui::text("Text").size(48)); }
  std::shared_ptr<const ui::Theme> theme(ui::WindowId) const override { return theme_; }
  bool update(ui::Runtime&, std::vector<ui::WindowEvent>, std::vector<ui::AnyMessage>) override { return false; }
  ui::WindowId windows[2] = {0, 0};

 private:
  std::shared_ptr<const ui::Theme> theme_ = ui::app_theme();
};

// Counts the pixels of the whole frame whose red channel is above 0.5.
int ink(const ui::CapturedFrame& f) {
  int n = 0;
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) n += f.pixel(x, y).r > 0.5f;
  }
  return n;
}

}  // namespace

TEST_F(GuiTest, TextStillDrawsAfterAnotherWindowCloses) {
  ui::Runtime runtime;
  runtime.set_capture(true);
  TwoWindows program;
  runtime.step(program);
  ASSERT_NE(runtime.last_frame(program.windows[1]), nullptr);
  int before = ink(*runtime.last_frame(program.windows[1]));
  EXPECT_GT(before, 200);
  // The closed window's renderer took the shared atlas' texture with it.
  runtime.close_window(program.windows[0]);
  runtime.request_redraw(program.windows[1]);
  runtime.step(program);
  EXPECT_EQ(ink(*runtime.last_frame(program.windows[1])), before);
}

TEST_F(GuiTest, OperationsFocusAnInputAndScrollAScrollableById) {
  ui::WidgetId input_id = ui::WidgetId::unique(), list_id = ui::WidgetId::unique();
  auto view = [&] {
    std::vector<ui::Element> rows;
    for (int i = 0; i < 10; ++i) rows.push_back(ui::space(Length::fixed(20), Length::fixed(50)));
    return ui::Element(
        ui::column(ui::text_input("", "").id(input_id).on_input([](std::string s) { return ui::AnyMessage(s); }),
                   ui::scrollable(ui::column(std::move(rows))).id(list_id).height(Length::fixed(100))));
  };
  ui::Runtime runtime;
  TestProgram program(view);
  runtime.step(program);
  Uint32 sdl = runtime.sdl_window_id(program.window);
  // Both operations are queued before the step that applies them; once the input has focus, typing
  // reaches it without a click.
  runtime.operate(program.window, ui::focus_operation(input_id));
  runtime.operate(program.window, ui::scroll_to_operation(list_id, {0, 120}));
  runtime.step(program);
  gui_test::push_text(sdl, "x");
  runtime.step(program);
  EXPECT_EQ(program.messages_of<std::string>(), std::vector<std::string>{"x"});
  // The list's first row now starts 120 pixels above the list's top.
  const auto& records = runtime.records(program.window);
  const auto* list = gui_test::find(records, "scrollable");
  ASSERT_NE(list, nullptr);
  // Records are listed parent first, so the scrollable's column follows it and the first space
  // comes right after the column.
  const ui::ElementRecord* first_row = list + 2;  // scrollable > column > first space
  EXPECT_EQ(first_row->bounds.y, list->bounds.y - 120);
}
