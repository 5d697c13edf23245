/*
 * Implements a scrolling container that lays out one child with unbounded size along its scroll
 * axes, then draws it clipped to a viewport and shifted by a stored offset, with a rail and
 * scroller beside it for each scrolled axis. ScrollState is the shared per-widget state: the
 * offset, the grab point during a scroller drag, and the last viewport reported. Every offset
 * write goes through scroll_to, which clamps it. parts turns state and layout into viewport, rail
 * and scroller rectangles and is recomputed by each drawing, event and operation method. on_event
 * runs handle_event first and then report, so on_scroll_ sees the offset after the event.
 */
#include "ravlin/app/ui/scrollable.hpp"

#include <cmath>

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/theme.hpp"

namespace ravlin::app::ui {

namespace {

// Applied when a WheelScrolled delta is not in pixels: a delta of 2 becomes 120 pixels.
constexpr double kLinePixels = 60;  // one wheel notch
// Minimum scroller length in pixels, unless the rail itself is shorter than this.
constexpr double kMinScroller = 10;

// Both counts as vertical and as horizontal, so each predicate only rejects the other single axis.
bool vertical(ScrollDirection d) { return d != ScrollDirection::Horizontal; }
bool horizontal(ScrollDirection d) { return d != ScrollDirection::Vertical; }

// Fallback style when style_ is unset: the status is ignored, both axes share one rail look, and
// there is no gap fill.
ScrollableStyle default_scrollable(const Theme& t, ScrollableStatus) {
  ScrollableStyle::Rail rail{
      t.palette.background, {kTransparent, 0, 2}, {t.palette.text.with_alpha(0.3f), {kTransparent, 0, 2}}};
  return ScrollableStyle{{}, rail, rail, std::nullopt, {}};
}

}  // namespace

// Clamps each axis to [0, content - viewport]; when content fits, the upper bound is 0. Example:
// content height 500, viewport 200, requested y 400 gives y 300.
void ScrollState::scroll_to(Vector absolute, Size viewport, Size content) {
  offset.x = std::clamp(absolute.x, 0.0, std::max(0.0, content.width - viewport.width));
  offset.y = std::clamp(absolute.y, 0.0, std::max(0.0, content.height - viewport.height));
}

Scrollable scrollable(Element content) { return Scrollable(std::move(content)); }

std::type_index Scrollable::tag() const { return typeid(ScrollState); }
std::shared_ptr<void> Scrollable::make_state() const { return std::make_shared<ScrollState>(); }

Node Scrollable::layout(Tree& tree, const Limits& limits) {
  Limits outer = limits.width(width_).height(height_);
  // The bars sit beside the content and take their width from it.
  double bar_v = vertical(direction_) ? bar_width_ : 0;
  double bar_h = horizontal(direction_) ? bar_width_ : 0;
  // Scrolled axes get an infinite maximum so the child takes its natural extent; other axes are
  // capped at the outer maximum minus the bar thickness.
  Limits content_limits{{0, 0},
                        {horizontal(direction_) ? kInfinite : std::max(0.0, outer.max.width - bar_v),
                         vertical(direction_) ? kInfinite : std::max(0.0, outer.max.height - bar_h)}};
  Node content = content_[0]->layout(tree.children[0], content_limits);
  // The natural size passed to resolve includes the bars, so an unconstrained scrollable fits
  // content plus bars.
  Size size = outer.resolve(width_, height_, {content.size().width + bar_v, content.size().height + bar_h});
  auto& state = tree.state_as<ScrollState>();
  // Re-clamps the stored offset because a new layout may have shrunk the content or grown the
  // viewport.
  state.scroll_to(state.offset, {size.width - bar_v, size.height - bar_h}, content.size());
  std::vector<Node> kids;
  kids.push_back(std::move(content));
  return Node(size, std::move(kids));
}

Scrollable::Parts Scrollable::parts(const ScrollState& state, const Layout& layout) const {
  Rect b = layout.bounds();
  Parts p;
  p.content = layout.child(0).bounds().size();
  double bar_v = vertical(direction_) ? bar_width_ : 0;
  double bar_h = horizontal(direction_) ? bar_width_ : 0;
  p.viewport = {b.x, b.y, std::max(0.0, b.width - bar_v), std::max(0.0, b.height - bar_h)};
  if (bar_v > 0) {
    Rect rail{p.viewport.right(), b.y, bar_v, p.viewport.height};
    // Scroller length is proportional to the visible fraction. Example: rail and viewport 200,
    // content 800 give ratio 0.25 and h 50; range 600 and offset 300 put the scroller top at
    // rail.y + 150 * 0.5 = rail.y + 75.
    double ratio = p.content.height > 0 ? std::min(1.0, p.viewport.height / p.content.height) : 1;
    double h = std::max(std::min(kMinScroller, rail.height), rail.height * ratio);
    double range = p.content.height - p.viewport.height;
    double y = range > 0 ? rail.y + (rail.height - h) * (state.offset.y / range) : rail.y;
    p.vertical_rail = rail;
    p.vertical_scroller = Rect{rail.x, y, rail.width, h};
  }
  if (bar_h > 0) {
    Rect rail{b.x, p.viewport.bottom(), p.viewport.width, bar_h};
    double ratio = p.content.width > 0 ? std::min(1.0, p.viewport.width / p.content.width) : 1;
    double w = std::max(std::min(kMinScroller, rail.width), rail.width * ratio);
    double range = p.content.width - p.viewport.width;
    double x = range > 0 ? rail.x + (rail.width - w) * (state.offset.x / range) : rail.x;
    p.horizontal_rail = rail;
    p.horizontal_scroller = Rect{x, rail.y, w, rail.height};
  }
  return p;
}

void Scrollable::report(ScrollState& s, const Parts& p, Shell& shell) const {
  Viewport vp{s.offset, p.viewport, p.content};
  // Publishes only when the viewport differs from the last one, but last_reported is updated even
  // when no callback is set.
  if (on_scroll_ && (!s.last_reported || *s.last_reported != vp)) shell.publish(on_scroll_(vp));
  s.last_reported = vp;
}

void Scrollable::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
                      const Rect& viewport) const {
  const auto& state = tree.state_as<ScrollState>();
  Parts p = parts(state, layout);
  // Dragged wins over Hovered; the two flags mark whether the vertical and horizontal axes have
  // nothing to scroll.
  ScrollableStatus st{state.grab                        ? ScrollableStatus::Kind::Dragged
                      : cursor.is_over(layout.bounds()) ? ScrollableStatus::Kind::Hovered
                                                        : ScrollableStatus::Kind::Active,
                      p.content.height <= p.viewport.height, p.content.width <= p.viewport.width};
  ScrollableStyle s = style_ ? style_(r.theme(), st) : default_scrollable(r.theme(), st);
  r.painter().frame(layout.bounds(), s.container.background, s.container.border, true);

  // The content, relative to the viewport: its origin is the viewport minus
  // the offset, both in double, so only small numbers reach the painter.
  Cursor inner = cursor.is_over(p.viewport) ? cursor : Cursor{};
  // The clip keeps the shifted child inside the viewport; it is popped before the bars are drawn
  // so they are not clipped.
  r.painter().push_clip(p.viewport);
  content_[0]->draw(tree.children[0], r, layout.child_shifted(0, {-state.offset.x, -state.offset.y}), inner,
                    viewport.intersection(p.viewport));
  r.painter().pop_clip();

  auto draw_bar = [&](const std::optional<Rect>& rail, const std::optional<Rect>& scroller,
                      const ScrollableStyle::Rail& look) {
    // parts sets each rail together with its scroller, so dereferencing the scroller is valid
    // whenever the rail is present.
    if (!rail) return;
    r.painter().frame(*rail, look.background, look.border, true);
    r.painter().frame(*scroller, look.scroller.color, look.scroller.border, true);
  };
  draw_bar(p.vertical_rail, p.vertical_scroller, s.vertical_rail);
  draw_bar(p.horizontal_rail, p.horizontal_scroller, s.horizontal_rail);
  // Fills the corner square where the two bars meet, which neither rail covers.
  if (s.gap && p.vertical_rail && p.horizontal_rail) {
    r.painter().fill_rect({p.vertical_rail->x, p.horizontal_rail->y, p.vertical_rail->width, p.horizontal_rail->height},
                          *s.gap);
  }
}

EventStatus Scrollable::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor,
                                 Shell& shell, const Rect& viewport) {
  const EventStatus status = handle_event(tree, event, layout, cursor, shell, viewport);
  // Offsets set by operations and sizes changed by a new layout are
  // reported with the next event (at the latest the redraw before a frame).
  auto& state = tree.state_as<ScrollState>();
  // Runs after every event, even ignored ones, so offsets changed by operations or a relayout are
  // reported too.
  report(state, parts(state, layout), shell);
  return status;
}

EventStatus Scrollable::handle_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor,
                                     Shell& shell, const Rect& viewport) {
  auto& state = tree.state_as<ScrollState>();
  Parts p = parts(state, layout);
  // While a scroller is dragged, the child gets an empty cursor so it does not react to the
  // pointer.
  Cursor inner = cursor.is_over(p.viewport) && !state.grab ? cursor : Cursor{};
  // The child sees the event first; if it captures it, the scrollable neither scrolls nor starts a
  // drag.
  if (content_[0]->on_event(tree.children[0], event, layout.child_shifted(0, {-state.offset.x, -state.offset.y}), inner,
                            shell, viewport.intersection(p.viewport)) == EventStatus::Captured) {
    return EventStatus::Captured;
  }
  // on_event reports the new offset once the event is handled.
  auto set_offset = [&](Vector to) { state.scroll_to(to, p.viewport.size(), p.content); };

  if (auto* w = std::get_if<event::WheelScrolled>(&event)) {
    // Wheel events only scroll when the pointer is inside the whole widget, bars included.
    if (!cursor.is_over(layout.bounds())) return EventStatus::Ignored;
    double dx = w->pixels ? w->dx : w->dx * kLinePixels;
    double dy = w->pixels ? w->dy : w->dy * kLinePixels;
    if (!horizontal(direction_)) dx = 0;
    if (!vertical(direction_)) {
      // A horizontal-only area scrolls sideways with the ordinary wheel.
      if (dx == 0) dx = dy;
      dy = 0;
    }
    // The offset moves opposite to the delta's sign; scroll_to clamps it at either end.
    set_offset({state.offset.x - dx, state.offset.y - dy});
    return EventStatus::Captured;
  }
  // Only left presses with a known pointer position can hit a rail.
  if (auto* b = std::get_if<event::ButtonPressed>(&event); b && b->button == MouseButton::Left && cursor.position) {
    Point c = *cursor.position;
    auto grab = [&](Axis axis, const Rect& rail, const Rect& scroller) {
      if (!scroller.contains(c)) {
        // A press on the rail centres the scroller there.
        if (axis == Axis::Vertical) {
          double range = p.content.height - p.viewport.height;
          // t is the fraction of free rail travel at which the scroller centre would sit. Example:
          // rail.y 0, height 200, scroller 50, press at y 100 gives t = 75 / 150 = 0.5, so offset
          // 300 with range 600. The max(1.0, ...) avoids dividing by zero when the scroller fills
          // the rail.
          double t = (c.y - rail.y - scroller.height / 2) / std::max(1.0, rail.height - scroller.height);
          set_offset({state.offset.x, std::clamp(t, 0.0, 1.0) * range});
        } else {
          double range = p.content.width - p.viewport.width;
          double t = (c.x - rail.x - scroller.width / 2) / std::max(1.0, rail.width - scroller.width);
          set_offset({std::clamp(t, 0.0, 1.0) * range, state.offset.y});
        }
        // Recomputed so the grab point below is measured from the scroller's new position.
        p = parts(state, layout);
      }
      const Rect& now = axis == Axis::Vertical ? *p.vertical_scroller : *p.horizontal_scroller;
      // Stores the pointer relative to the scroller's top-left, so a drag keeps that spot under
      // the pointer.
      state.grab = Point{c.x - now.x, c.y - now.y};
      state.grabbed_axis = axis;
    };
    // The rails do not overlap, and a press in the corner square between them hits neither rail
    // and is ignored.
    if (p.vertical_rail && p.vertical_rail->contains(c)) {
      grab(Axis::Vertical, *p.vertical_rail, *p.vertical_scroller);
      return EventStatus::Captured;
    }
    if (p.horizontal_rail && p.horizontal_rail->contains(c)) {
      grab(Axis::Horizontal, *p.horizontal_rail, *p.horizontal_scroller);
      return EventStatus::Captured;
    }
    return EventStatus::Ignored;
  }
  if (state.grab) {
    if (auto* m = std::get_if<event::CursorMoved>(&event)) {
      if (state.grabbed_axis == Axis::Vertical) {
        const Rect& rail = *p.vertical_rail;
        // Inverts the scroller placement in parts: scroller top minus rail top, divided by the
        // free travel, gives the offset fraction.
        double t = (m->position.y - state.grab->y - rail.y) / std::max(1.0, rail.height - p.vertical_scroller->height);
        set_offset({state.offset.x, std::clamp(t, 0.0, 1.0) * (p.content.height - p.viewport.height)});
      } else {
        const Rect& rail = *p.horizontal_rail;
        double t = (m->position.x - state.grab->x - rail.x) / std::max(1.0, rail.width - p.horizontal_scroller->width);
        set_offset({std::clamp(t, 0.0, 1.0) * (p.content.width - p.viewport.width), state.offset.y});
      }
      return EventStatus::Captured;
    }
    // A release anywhere ends the drag, even outside the widget.
    if (std::holds_alternative<event::ButtonReleased>(event)) {
      state.grab.reset();
      return EventStatus::Captured;
    }
  }
  return EventStatus::Ignored;
}

MouseCursor Scrollable::mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                          const Rect& viewport) const {
  const auto& state = tree.state_as<ScrollState>();
  Parts p = parts(state, layout);
  // During a drag the pointer shape stays default instead of following whatever child lies under
  // it.
  if (state.grab) return MouseCursor::Default;
  Cursor inner = cursor.is_over(p.viewport) ? cursor : Cursor{};
  return content_[0]->mouse_interaction(tree.children[0], layout.child_shifted(0, {-state.offset.x, -state.offset.y}),
                                        inner, viewport.intersection(p.viewport));
}

void Scrollable::operate(Tree& tree, const Layout& layout, Operation& operation) {
  auto& state = tree.state_as<ScrollState>();
  Parts p = parts(state, layout);
  // The operation gets this widget's state, id, viewport and content size before it recurses into
  // the child, which is laid out at its scrolled position.
  operation.scrollable(state, id_, p.viewport, p.content);
  content_[0]->operate(tree.children[0], layout.child_shifted(0, {-state.offset.x, -state.offset.y}), operation);
}

void Scrollable::record(const Tree& tree, const Layout& layout, std::size_t depth, std::vector<ElementRecord>& out) {
  // The scrollable itself is recorded at its unshifted bounds, and its child at depth + 1.
  out.push_back(ElementRecord{std::string(kind()), label(), id(), layout.bounds(), depth});
  // Children at their drawn position.
  const auto& state = tree.state_as<ScrollState>();
  content_[0]->record(tree.children[0], layout.child_shifted(0, {-state.offset.x, -state.offset.y}), depth + 1, out);
}

void Scrollable::overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) {
  auto& state = tree.state_as<ScrollState>();
  // Overlays are collected with the same shift as drawing, so they line up with the scrolled
  // content.
  content_[0]->overlays(tree.children[0], layout.child_shifted(0, {-state.offset.x, -state.offset.y}), out);
}

// Operations ---------------------------------------------------------------------

namespace {

class FocusOp final : public Operation {
 public:
  explicit FocusOp(WidgetId id) : id_(id) {}
  // Sets focused to true only for the matching id and to false for every other focusable visited,
  // so one pass moves the focus.
  void focusable(FocusState& s, std::optional<WidgetId> id) override { s.focused = id && *id == id_; }

 private:
  WidgetId id_;
};

class SelectAllOp final : public Operation {
 public:
  explicit SelectAllOp(WidgetId id) : id_(id) {}
  void text_input(std::optional<WidgetId> id, const std::function<void()>& select_all) override {
    // Calls the selection callback only for the text input whose id matches.
    if (id && *id == id_) select_all();
  }

 private:
  WidgetId id_;
};

class ScrollOp final : public Operation {
 public:
  ScrollOp(WidgetId id, Vector v, bool relative) : id_(id), v_(v), relative_(relative) {}
  void scrollable(ScrollState& s, std::optional<WidgetId> id, const Rect& bounds, Size content) override {
    if (!id || *id != id_) return;
    // A relative operation adds v_ to the current offset, an absolute one uses v_ directly; both
    // are clamped against this visit's bounds and content.
    Vector to = relative_ ? Vector{s.offset.x + v_.x, s.offset.y + v_.y} : v_;
    s.scroll_to(to, bounds.size(), content);
  }

 private:
  WidgetId id_;
  Vector v_;
  bool relative_;
};

}  // namespace

std::unique_ptr<Operation> focus_operation(WidgetId id) { return std::make_unique<FocusOp>(id); }
std::unique_ptr<Operation> select_all_operation(WidgetId id) { return std::make_unique<SelectAllOp>(id); }
// Absolute scroll to an offset; values out of range are clamped when the operation reaches the
// widget.
std::unique_ptr<Operation> scroll_to_operation(WidgetId id, Vector offset) {
  return std::make_unique<ScrollOp>(id, offset, false);
}
// Relative scroll by a delta from the offset held when the operation runs.
std::unique_ptr<Operation> scroll_by_operation(WidgetId id, Vector delta) {
  return std::make_unique<ScrollOp>(id, delta, true);
}

}  // namespace ravlin::app::ui
