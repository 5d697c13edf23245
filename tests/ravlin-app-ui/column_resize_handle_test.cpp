// The column-resize handle: its hover zone, left drags publishing the
// horizontal movement, the one end message and the cursor it asks for.
#include <gtest/gtest.h>

#include <utility>

#include "ravlin/app/ui/widgets/column_resize_handle.hpp"

namespace ravlin::app::ui {
namespace {

// What each drag move publishes: the column and the horizontal change since the previous cursor
// position.
struct Resized {
  std::size_t column;
  float dx;
};
// The single message published when the left button is released after a drag.
struct Ended {
  std::size_t column;
};

// A handle at (100, 10), 4 x 26, for column 2.
struct HandleHarness {
  // Column 2's handle: the closure turns each drag step into Resized, and Ended is the fixed
  // message sent on release.
  Element handle = Element(ColumnResizeHandle(
      2, [](float dx) { return AnyMessage(Resized{2, dx}); }, AnyMessage(Ended{2})));
  Tree tree;
  Node node;
  std::optional<Point> cursor;
  std::vector<AnyMessage> messages;

  // diff creates the handle's state in the tree, which layout and state() need; the node is then
  // placed at (100, 10).
  HandleHarness() {
    handle->diff(tree);
    node = handle->layout(tree, Limits{});
    node.move_to({100, 10});
  }
  ColumnResizeHandleState& state() { return tree.state_as<ColumnResizeHandleState>(); }
  // Keeps the latest CursorMoved position as the cursor handed to the handle, and collects
  // whatever the handle published into a fresh shell.
  EventStatus send(const Event& event) {
    if (const auto* m = std::get_if<event::CursorMoved>(&event)) cursor = m->position;
    Shell shell(Instant{});
    const EventStatus status =
        handle->on_event(tree, event, Layout(node, {0, 0}), Cursor{cursor}, shell, Rect{0, 0, 800, 600});
    for (auto& m : shell.messages()) messages.push_back(std::move(m));
    return status;
  }
  EventStatus move(double x, double y) { return send(event::CursorMoved{{x, y}}); }
  EventStatus press(MouseButton b = MouseButton::Left) { return send(event::ButtonPressed{b}); }
  EventStatus release(MouseButton b = MouseButton::Left) { return send(event::ButtonReleased{b}); }
  // Asks which cursor the handle wants at the last recorded position.
  MouseCursor mouse() const {
    return handle->mouse_interaction(tree, Layout(node, {0, 0}), Cursor{cursor}, Rect{0, 0, 800, 600});
  }
};

TEST(ColumnResizeHandle, FixedSizeWithinTheLimits) {
  HandleHarness h;
  EXPECT_EQ(h.node.size(), (Size{4, 26}));
  // Tight limits shrink the handle: a maximum of 3 x 20 gives 3 x 20.
  EXPECT_EQ(h.handle->layout(h.tree, Limits{{0, 0}, {3, 20}}).size(), (Size{3, 20}));
}

TEST(ColumnResizeHandle, HoverZoneIsFivePixelsWiderOnEachSide) {
  // Horizontally the zone is [95, 109): the handle spans 100 to 104, widened by 5 on each side;
  // vertically it stays 10 to 36, no wider.
  const std::pair<Point, bool> cases[] = {{{95, 20}, true},  {{94.9, 20}, false}, {{108.9, 20}, true},
                                          {{109, 20}, false}, {{102, 9.5}, false}, {{102, 35.9}, true},
                                          {{102, 36}, false}};
  for (const auto& [p, inside] : cases) {
    HandleHarness h;
    h.move(p.x, p.y);
    EXPECT_EQ(h.state().hovered, inside) << p.x << "," << p.y;
    EXPECT_EQ(h.mouse(), inside ? MouseCursor::ResizeHorizontal : MouseCursor::Default) << p.x << "," << p.y;
  }
}

TEST(ColumnResizeHandle, DragPublishesEachMoveAndTheEndOnce) {
  HandleHarness h;
  h.move(107, 20);  // 3 px right of the handle's right edge
  EXPECT_EQ(h.press(), EventStatus::Captured);
  EXPECT_TRUE(h.state().dragging);
  // dx is measured from the previous move, not from the press: 107 to 117 gives 10, then 117 to
  // 113 gives -4.
  EXPECT_EQ(h.move(117, 20), EventStatus::Captured);
  EXPECT_EQ(h.move(113, 300), EventStatus::Captured);  // far below: the drag goes on
  EXPECT_EQ(h.mouse(), MouseCursor::ResizeHorizontal);  // out of the zone, still dragging
  EXPECT_EQ(h.release(), EventStatus::Captured);
  // A second release after the drag has ended is ignored and sends no second Ended.
  EXPECT_EQ(h.release(), EventStatus::Ignored);
  EXPECT_EQ(h.move(120, 300), EventStatus::Ignored);
  // Two Resized and one Ended; the move after the release added nothing.
  ASSERT_EQ(h.messages.size(), 3u);
  const auto* first = std::any_cast<Resized>(&h.messages[0]);
  const auto* second = std::any_cast<Resized>(&h.messages[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->dx, 10.0f);
  EXPECT_EQ(second->dx, -4.0f);
  EXPECT_EQ(first->column, 2u);
  ASSERT_NE(std::any_cast<Ended>(&h.messages[2]), nullptr);
  EXPECT_EQ(h.mouse(), MouseCursor::Default);
}

TEST(ColumnResizeHandle, OtherButtonsAndStrayReleasesDoNothing) {
  HandleHarness h;
  h.move(102, 20);
  // Only the left button starts a drag, so the right press leaves dragging false.
  EXPECT_EQ(h.press(MouseButton::Right), EventStatus::Ignored);
  EXPECT_FALSE(h.state().dragging);
  EXPECT_EQ(h.move(112, 20), EventStatus::Ignored);
  EXPECT_EQ(h.release(MouseButton::Right), EventStatus::Ignored);
  EXPECT_EQ(h.release(), EventStatus::Ignored);  // a left release with no press on the handle
  // A left press outside the zone starts nothing either.
  h.move(150, 20);
  // 150 lies outside [95, 109), so this left press is ignored.
  EXPECT_EQ(h.press(), EventStatus::Ignored);
  h.move(160, 20);
  EXPECT_TRUE(h.messages.empty());
}

}  // namespace
}  // namespace ravlin::app::ui
