// The viewport widget's input mapping, driven through its event handler with
// a hand-made layout and cursor (no window, no GPU).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ravlin/app/message.hpp"
#include "ravlin/app/widgets/viewport_widget.hpp"

namespace ui = ravlin::app::ui;
namespace vp = ravlin::viewport;
using ravlin::app::widgets::ViewportWidget;
using ravlin::app::widgets::ViewportWidgetState;

namespace {

// The layout's place and size for every harness: the node gets its width and height, is moved to
// its x and y, and the state's bounds are set to the same four numbers, so no Resized is published
// unless a test changes the stored bounds.
const ui::Rect kBounds{10, 20, 200, 100};

// A widget over a state whose bounds already match the layout, publishing
// the bare viewport messages.
struct Harness {
  vp::ViewportState state;
  // The widget is built over state, which is declared before it and so is already made when this
  // member initialises.
  ViewportWidget widget{state, [](vp::ViewportMessage m) { return ui::AnyMessage(std::move(m)); }};
  ui::Tree tree;
  ui::Node node{ui::Size{kBounds.width, kBounds.height}};
  // An empty cursor stands for a pointer off the window or under an overlay; it is passed as the
  // widget's cursor on every send.
  std::optional<ui::Point> cursor;

  Harness() {
    state.bounds = {10, 20, 200, 100};
    // The tree must be diffed before any on_event call, and the node moved to (10, 20) so the
    // layout sits where the stored bounds say.
    widget.diff(tree);
    node.move_to({kBounds.x, kBounds.y});
  }

  struct Result {
    std::vector<vp::ViewportMessage> messages;
    ui::EventStatus status;
    bool redraw;
  };
  // Each call makes a fresh shell at five seconds past the clock's zero, so no message or redraw
  // request carries over from an earlier send; the window's viewport is 0, 0, 400, 300.
  Result send(const ui::Event& e) {
    ui::Shell shell(ui::Instant{} + std::chrono::seconds(5));
    ui::EventStatus status =
        widget.on_event(tree, e, ui::Layout(node, {0, 0}), ui::Cursor{cursor}, shell, ui::Rect{0, 0, 400, 300});
    Result r{{}, status, shell.redraw_at().has_value()};
    for (auto& m : shell.messages()) r.messages.push_back(std::any_cast<vp::ViewportMessage>(m));
    return r;
  }
  // The cursor is set before sending, so the event's position and the cursor the widget sees
  // agree.
  Result move(double x, double y) {
    cursor = ui::Point{x, y};
    return send(ui::event::CursorMoved{{x, y}});
  }
};

ui::event::KeyPressed key(const char* c, std::uint32_t mods = 0) {
  ui::event::KeyPressed k;
  k.key = ui::Key::Character;
  k.character = c;
  k.modifiers.bits = mods;
  return k;
}

// A drag must be the only message, captured, and must ask for a redraw.
void expect_drag(const Harness::Result& r, std::optional<vp::MouseButton> button, float dx, float dy,
                 std::uint32_t mods) {
  ASSERT_EQ(r.messages.size(), 1u);
  const auto* d = std::get_if<vp::Dragged>(&r.messages[0]);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->button, button);
  EXPECT_EQ(d->dx, dx);
  EXPECT_EQ(d->dy, dy);
  EXPECT_EQ(d->modifiers, mods);
  EXPECT_EQ(r.status, ui::EventStatus::Captured);
  EXPECT_TRUE(r.redraw);
}

const vp::MouseButton kLeft{vp::MouseButton::Kind::Left, 0};

}  // namespace

TEST(ViewportWidget, FirstEventReportsTheBoundsAndNothingElse) {
  Harness h;
  // Nothing here applies the Resized to the state, so its bounds stay infinite and the second
  // event reports them again; even while dirty, nothing but the size report is published.
  h.state.bounds = vp::ViewportState{}.bounds;  // a fresh state: infinite
  h.state.dirty_since = vp::ViewportClock::now();
  for (ui::Event e : {ui::Event(ui::event::RedrawRequested{}), ui::Event(key("r"))}) {
    auto r = h.send(e);
    ASSERT_EQ(r.messages.size(), 1u);
    const auto* resized = std::get_if<vp::Resized>(&r.messages[0]);
    ASSERT_NE(resized, nullptr);
    EXPECT_EQ(resized->bounds.x, 10.0f);
    EXPECT_EQ(resized->bounds.y, 20.0f);
    EXPECT_EQ(resized->bounds.width, 200.0f);
    EXPECT_EQ(resized->bounds.height, 100.0f);
    EXPECT_EQ(r.status, ui::EventStatus::Ignored);
    EXPECT_TRUE(r.redraw);
  }
  // A NaN in the stored bounds always differs.
  h.state.bounds = {10, 20, std::numeric_limits<float>::quiet_NaN(), 100};
  // NaN compares unequal to every value, so bounds holding one never match the layout and are
  // reported again.
  EXPECT_EQ(h.send(ui::event::CursorEntered{}).messages.size(), 1u);
}

TEST(ViewportWidget, KeysMapOnlyWithoutModifiers) {
  struct Case {
    const char* character;
    std::uint32_t mods;
    std::optional<std::size_t> variant;
  };
  // Index 2 to 7 for r, g, b, w, m and n; an unmapped letter, a two-character string or any of the
  // modifier bits listed gives nothing, ignored, with no redraw.
  const Case cases[] = {
      {"r", 0, 2},   {"g", 0, 3},   {"b", 0, 4},   {"w", 0, 5},  {"m", 0, 6},  {"n", 0, 7},
      {"x", 0, {}},  {"rg", 0, {}}, {"r", 0x4, {}}, {"g", 0x20, {}}, {"w", 0x100, {}}, {"n", 0x800, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.character) + " mods " + std::to_string(c.mods));
    Harness h;
    auto r = h.send(key(c.character, c.mods));
    if (c.variant) {
      ASSERT_EQ(r.messages.size(), 1u);
      EXPECT_EQ(r.messages[0].index(), *c.variant);
      EXPECT_EQ(r.status, ui::EventStatus::Captured);
      EXPECT_TRUE(r.redraw);
    } else {
      EXPECT_TRUE(r.messages.empty());
      EXPECT_EQ(r.status, ui::EventStatus::Ignored);
      EXPECT_FALSE(r.redraw);
    }
  }
  Harness h;
  ui::event::KeyPressed enter;
  enter.key = ui::Key::Enter;
  EXPECT_TRUE(h.send(enter).messages.empty());
  auto repeat = key("g");
  repeat.repeat = true;
  // A repeated press still maps; a release never does.
  EXPECT_EQ(h.send(repeat).messages.size(), 1u);
  EXPECT_TRUE(h.send(ui::event::KeyReleased{ui::Key::Character, "g", {}}).messages.empty());
  // A press an earlier widget captured maps to nothing.
  EXPECT_FALSE(ravlin::app::widgets::viewport_key_message(key("r"), ui::EventStatus::Captured));
  EXPECT_TRUE(ravlin::app::widgets::viewport_key_message(key("r"), ui::EventStatus::Ignored));
}

TEST(ViewportWidget, DragsCarryButtonDeltaAndModifiers) {
  Harness h;
  // Moving over the widget with no button: a drag with none, from (0, 0).
  expect_drag(h.move(50, 60), std::nullopt, -50, -60, 0);
  // A press over the widget and a modifier change publish nothing themselves; both are carried by
  // the next drag.
  EXPECT_TRUE(h.send(ui::event::ButtonPressed{ui::MouseButton::Left}).messages.empty());
  EXPECT_TRUE(h.send(ui::event::ModifiersChanged{{0x100}}).messages.empty());
  // From (50, 60) to (70, 50): 50 - 70 = -20 and 60 - 50 = 10.
  expect_drag(h.move(70, 50), kLeft, -20, 10, 0x100);
  // The drag goes on outside the bounds (x 10..210, y 20..120).
  expect_drag(h.move(300, 130), kLeft, -230, -80, 0x100);
  EXPECT_TRUE(h.send(ui::event::ButtonReleased{ui::MouseButton::Right}).messages.empty());
  // After the release, here of Right while Left was held, a move outside the bounds publishes
  // nothing.
  EXPECT_TRUE(h.move(310, 140).messages.empty());
  // Pressed outside, then moved inside: no button.
  h.send(ui::event::ModifiersChanged{{0}});
  h.send(ui::event::ButtonPressed{ui::MouseButton::Left});
  // The delta runs from the last published drag at (300, 130), not from the press at (310, 140):
  // 300 - 200 = 100 and 130 - 100 = 30.
  expect_drag(h.move(200, 100), std::nullopt, 100, 30, 0);
  // The cursor off the window (or under an overlay) is never inside.
  h.cursor.reset();
  EXPECT_TRUE(h.send(ui::event::CursorMoved{{100, 100}}).messages.empty());
}

TEST(ViewportWidget, ButtonsMapToTheViewportsButtons) {
  struct Case {
    ui::MouseButton button;
    vp::MouseButton want;
  };
  const Case cases[] = {
      {ui::MouseButton::Left, {vp::MouseButton::Kind::Left, 0}},
      {ui::MouseButton::Right, {vp::MouseButton::Kind::Right, 0}},
      {ui::MouseButton::Middle, {vp::MouseButton::Kind::Middle, 0}},
      {ui::MouseButton::Other, {vp::MouseButton::Kind::Other, 0}},
  };
  for (const auto& c : cases) {
    Harness h;
    h.cursor = ui::Point{20, 30};
    // The press at (20, 30) publishes nothing, so the drag is measured from (0, 0): -25 and -30.
    h.send(ui::event::ButtonPressed{c.button});
    // The last position is still (0, 0): only published drags move it.
    expect_drag(h.move(25, 30), c.want, -25, -30, 0);
  }
}

TEST(ViewportWidget, WheelOnlyOverTheWidget) {
  Harness h;
  // Bounds run x 10 to 210 and y 20 to 120; (209.5, 119.5) is inside, while x 210 below is already
  // outside.
  h.cursor = ui::Point{209.5, 119.5};
  // Only the second value becomes the delta; the first is dropped.
  auto r = h.send(ui::event::WheelScrolled{3, -1.5, true});
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(std::get<vp::Scrolled>(r.messages[0]).delta, -1.5f);
  EXPECT_EQ(r.status, ui::EventStatus::Captured);
  EXPECT_TRUE(r.redraw);
  h.cursor = ui::Point{210, 50};
  EXPECT_TRUE(h.send(ui::event::WheelScrolled{0, 2, false}).messages.empty());
  h.cursor.reset();
  EXPECT_TRUE(h.send(ui::event::WheelScrolled{0, 2, false}).messages.empty());
}

TEST(ViewportWidget, RedrawRendersOnlyWhileDirtyAndDropsAFailedFrame) {
  Harness h;  // no GPU: every render fails and gives the empty frame
  h.state.dirty_since = vp::ViewportClock::now();
  // With no GPU the render gives the empty frame, which is dropped: no FrameRendered, no capture
  // and no redraw request.
  auto r = h.send(ui::event::RedrawRequested{});
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(r.status, ui::EventStatus::Ignored);
  EXPECT_FALSE(r.redraw);
}

TEST(ViewportWidget, FramesWrapOnlyWholeImages) {
  using ravlin::app::widgets::wrap_frame;
  // Two by one pixels need 2 * 1 * 4 = 8 bytes, which is what is given; two by two would need 16,
  // so the eight bytes below are refused, as is the empty frame.
  auto ok = wrap_frame(vp::RenderedFrame{2, 1, std::vector<std::uint8_t>(8, 7)});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width, 2u);
  EXPECT_EQ(ok->height, 1u);
  const ui::ImageHandle* image = ravlin::app::widgets::frame_image(*ok);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixels->size(), 8u);
  EXPECT_FALSE(wrap_frame(vp::RenderedFrame{}));
  EXPECT_FALSE(wrap_frame(vp::RenderedFrame{2, 2, std::vector<std::uint8_t>(8, 7)}));
  // Each frame is a new image to the toolkit.
  auto again = wrap_frame(vp::RenderedFrame{2, 1, std::vector<std::uint8_t>(8, 7)});
  // Identical pixels still give a new image id, so the toolkit never reuses an earlier frame's
  // image.
  EXPECT_NE(ravlin::app::widgets::frame_image(*again)->id, image->id);
}

TEST(ViewportWidget, FillsItsLimitsAndPublishesThePreviewMessage) {
  vp::ViewportState state;
  // Built without a publisher, the widget wraps its messages in the application's Message, nested
  // through Preview, Preview and ViewportEvent as unpacked below.
  ViewportWidget widget(state);
  ui::Tree tree;
  widget.diff(tree);
  // The widget takes the largest size its limits allow.
  ui::Node node = widget.layout(tree, ui::Limits{{0, 0}, {300, 200}});
  EXPECT_EQ(node.size().width, 300);
  EXPECT_EQ(node.size().height, 200);

  ui::Shell shell(ui::Instant{});
  // Neither a cursor nor a viewport is needed for the size report: the fresh state's bounds differ
  // from the layout, so any event publishes one.
  widget.on_event(tree, ui::event::CursorLeft{}, ui::Layout(node, {0, 0}), ui::Cursor{}, shell, {});
  ASSERT_EQ(shell.messages().size(), 1u);  // Resized, as the application's Preview message
  const auto& message = std::any_cast<const ravlin::app::Message&>(shell.messages()[0]);
  const auto& component = std::get<ravlin::app::Message::Preview>(message.value).message;
  const auto& preview = std::get<ravlin::app::ComponentMessage::Preview>(component.value).message;
  const auto& event = std::get<ravlin::app::PreviewMessage::ViewportEvent>(preview.value);
  EXPECT_EQ(event.message.index(), 0u);
}
