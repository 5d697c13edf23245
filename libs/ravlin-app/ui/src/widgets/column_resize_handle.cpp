/*
 * Implements a handle that resizes a column when dragged sideways. Its hover zone reaches 5 px
 * past each side of its bounds. A left press in that zone starts a drag, each later cursor move
 * publishes on_resize_ with the x movement since the previous move, and the left release ends the
 * drag and publishes release_. The hover and drag flags live in the tree state, which
 * mouse_interaction also reads to show the horizontal resize cursor.
 */
#include "ravlin/app/ui/widgets/column_resize_handle.hpp"

#include <charconv>

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/theme.hpp"

namespace ravlin::app::ui {

namespace {

constexpr double kZoneMargin = 5;

// Whether the cursor is in the handle's zone: 5 px wider on each side, as tall.
bool in_zone(const Cursor& cursor, const Rect& b) {
  if (!cursor.position) return false;
  const Point p = *cursor.position;
  return p.x >= b.x - kZoneMargin && p.x < b.x + b.width + kZoneMargin && p.y >= b.y && p.y < b.y + b.height;
}

}  // namespace

std::string ColumnResizeHandle::label() const {
  char text[24];
  // The label is the column_ value written as decimal digits.
  const auto end = std::to_chars(text, text + sizeof(text), column_).ptr;
  return std::string(text, end);
}

std::shared_ptr<void> ColumnResizeHandle::make_state() const { return std::make_shared<ColumnResizeHandleState>(); }

Node ColumnResizeHandle::layout(Tree&, const Limits& limits) {
  return Node(limits.resolve(width(), height(), Size{0, 0}));
}

void ColumnResizeHandle::draw(const Tree&, Renderer& renderer, const Layout& layout, const Cursor&,
                              const Rect&) const {
  const ContainerStyle style = resize_handle_container(renderer.theme());
  renderer.painter().frame(layout.bounds(), style.background, style.border, style.snap);
}

EventStatus ColumnResizeHandle::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor,
                                         Shell& shell, const Rect&) {
  auto& state = tree.state_as<ColumnResizeHandleState>();
  // Hover is refreshed on every event, before the event kind is checked, so a change triggers a
  // redraw even on events the handle otherwise ignores.
  const bool hovered = in_zone(cursor, layout.bounds());
  if (hovered != state.hovered) {
    state.hovered = hovered;
    shell.request_redraw();
  }
  if (const auto* press = std::get_if<event::ButtonPressed>(&event)) {
    if (press->button == MouseButton::Left && hovered) {
      state.dragging = true;
      // The position is dereferenced only when hovered, and in_zone reports hover only when a
      // position is present.
      state.last_x = float(cursor.position->x);
      return EventStatus::Captured;
    }
  } else if (const auto* moved = std::get_if<event::CursorMoved>(&event)) {
    // Once dragging, moves are followed wherever the cursor goes, not just inside the zone. Each
    // delta counts from the last move: x 100 then 107 publishes on_resize_(7).
    if (state.dragging) {
      const float x = float(moved->position.x);
      const float dx = x - state.last_x;
      state.last_x = x;
      shell.publish(on_resize_(dx));
      return EventStatus::Captured;
    }
  } else if (const auto* release = std::get_if<event::ButtonReleased>(&event)) {
    // release_ is published only for the left release that ends a drag.
    if (release->button == MouseButton::Left && state.dragging) {
      state.dragging = false;
      shell.publish(release_);
      return EventStatus::Captured;
    }
  }
  return EventStatus::Ignored;
}

MouseCursor ColumnResizeHandle::mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                                  const Rect&) const {
  const auto& state = tree.state_as<ColumnResizeHandleState>();
  return state.dragging || in_zone(cursor, layout.bounds()) ? MouseCursor::ResizeHorizontal : MouseCursor::Default;
}

}  // namespace ravlin::app::ui
