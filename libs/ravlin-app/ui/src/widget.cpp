/*
 * Supplies the default behaviour of the widget tree and the helpers that layouts and renderers
 * share. A Widget pairs with a Tree node, which holds its state and child trees, and with a
 * Layout, which holds child layouts at the same indices. diff keeps the tree's shape in step with
 * the children. The event, cursor, operate, record and overlay methods walk elements, trees and
 * layouts side by side and stop at the shorter of elements and layout children. Limits narrows min
 * and max sizes and resolves Length values against them, while Color, Viewport and ImageHandle
 * give packed colours, scroll fractions and shared pixel buffers.
 */
#include "ravlin/app/ui/widget.hpp"

#include <cmath>

#include "ravlin/app/ui/layout.hpp"
#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/utils/unique_id.hpp"

namespace ravlin::app::ui {

std::uint32_t Color::packed() const {
  auto byte = [](float v) -> std::uint32_t {
    float c = std::clamp(v, 0.0f, 1.0f);
    return std::uint32_t(std::lround(c * 255.0f));
  };
  return byte(r) | (byte(g) << 8) | (byte(b) << 16) | (byte(a) << 24);
}

// The application core draws its widget ids from the same counter, so an id
// the core names never meets one the toolkit drew.
WidgetId WidgetId::unique() { return WidgetId{utils::unique_id()}; }

// Each axis is the offset as a fraction of how far the content can scroll: content 1000 wide in
// bounds 200 with offset.x 400 gives 0.5. When the content fits, the axis is 0, which also keeps
// the division away from zero.
Vector Viewport::relative_offset() const {
  double rx = content_size.width > bounds.width ? offset.x / (content_size.width - bounds.width) : 0;
  double ry = content_size.height > bounds.height ? offset.y / (content_size.height - bounds.height) : 0;
  return {rx, ry};
}

// A changed tag means a different widget now sits at this place, so its state is rebuilt and the
// old child trees are dropped. With the same tag, existing state is kept and is only created if it
// is absent.
void Widget::diff(Tree& tree) {
  if (tree.tag != tag()) {
    tree.tag = tag();
    tree.state = make_state();
    tree.children.clear();
  } else if (!tree.state) {
    tree.state = make_state();
  }
  diff_children(children(), tree);
}

// Resizing first makes the child trees match the element count: surplus trees are destroyed, and
// new ones start empty until the child's own diff fills them. Null elements leave their tree slot
// untouched.
void diff_children(std::span<Element> children, Tree& tree) {
  tree.children.resize(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i]) children[i]->diff(tree.children[i]);
  }
}

EventStatus Widget::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                             const Rect& viewport) {
  return children_on_event(children(), tree, event, layout, cursor, shell, viewport);
}

MouseCursor Widget::mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                      const Rect& viewport) const {
  return children_mouse_interaction(const_cast<Widget*>(this)->children(), tree, layout, cursor, viewport);
}

// The walk stops at the shorter of the element list and the layout's children, so each index into
// tree.children lines up with a layout child.
void Widget::operate(Tree& tree, const Layout& layout, Operation& operation) {
  auto kids = children();
  for (std::size_t i = 0; i < kids.size() && i < layout.child_count(); ++i) {
    kids[i]->operate(tree.children[i], layout.child(i), operation);
  }
}

// Records this widget before its children, so the output is a pre-order listing in which each
// entry's depth is one more than its parent's.
void Widget::record(const Tree& tree, const Layout& layout, std::size_t depth, std::vector<ElementRecord>& out) {
  out.push_back(ElementRecord{std::string(kind()), label(), id(), layout.bounds(), depth});
  auto kids = children();
  for (std::size_t i = 0; i < kids.size() && i < layout.child_count(); ++i) {
    kids[i]->record(tree.children[i], layout.child(i), depth + 1, out);
  }
}

void Widget::overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) {
  auto kids = children();
  for (std::size_t i = 0; i < kids.size() && i < layout.child_count(); ++i) {
    kids[i]->overlays(tree.children[i], layout.child(i), out);
  }
}

EventStatus children_on_event(std::span<Element> children, Tree& tree, const Event& event, const Layout& layout,
                              const Cursor& cursor, Shell& shell, const Rect& viewport) {
  EventStatus status = EventStatus::Ignored;
  // Top-most (last) first, so a stacked child sees the event before what is under it.
  for (std::size_t k = children.size(); k-- > 0;) {
    if (k >= layout.child_count()) continue;
    // Every child is still offered the event after one captures it; capturing only sets the
    // returned status and tells the shell.
    if (children[k]->on_event(tree.children[k], event, layout.child(k), cursor, shell, viewport) ==
        EventStatus::Captured) {
      status = EventStatus::Captured;
      shell.mark_captured();
    }
  }
  return status;
}

void draw_children(std::span<Element> children, const Tree& tree, Renderer& renderer, const Layout& layout,
                   const Cursor& cursor, const Rect& viewport) {
  for (std::size_t i = 0; i < children.size() && i < layout.child_count(); ++i) {
    Layout child = layout.child(i);
    // Children whose bounds lie wholly outside the viewport are skipped. A child with empty bounds
    // is still drawn, since its intersection would always be empty.
    if (child.bounds().intersection(viewport).empty() && !child.bounds().empty()) continue;
    children[i]->draw(tree.children[i], renderer, child, cursor, viewport);
  }
}

MouseCursor children_mouse_interaction(std::span<Element> children, const Tree& tree, const Layout& layout,
                                       const Cursor& cursor, const Rect& viewport) {
  // Children are asked from the top-most down, and the first one that wants a non-default cursor
  // decides it.
  for (std::size_t k = children.size(); k-- > 0;) {
    if (k >= layout.child_count()) continue;
    MouseCursor c = children[k]->mouse_interaction(tree.children[k], layout.child(k), cursor, viewport);
    if (c != MouseCursor::Default) return c;
  }
  return MouseCursor::Default;
}

// Limits ------------------------------------------------------------------

Limits Limits::width(Length w) const {
  // A Fixed length pins min and max to the value clamped into the current range; other kinds leave
  // the limits as they are. Using max(min, max) as the upper bound keeps clamp valid if max has
  // fallen below min. With min 10, max 100 and Fixed 150, the width becomes exactly 100.
  Limits l = *this;
  if (w.kind == Length::Kind::Fixed) {
    double v = std::clamp(w.value, min.width, std::max(min.width, max.width));
    l.min.width = l.max.width = v;
  }
  return l;
}

Limits Limits::height(Length h) const {
  Limits l = *this;
  if (h.kind == Length::Kind::Fixed) {
    double v = std::clamp(h.value, min.height, std::max(min.height, max.height));
    l.min.height = l.max.height = v;
  }
  return l;
}

Limits Limits::max_width(double w) const {
  Limits l = *this;
  // The new maximum can only shrink and never drops below the minimum: min 50, max 300 and w 20
  // give a max of 50.
  l.max.width = std::max(l.min.width, std::min(l.max.width, w));
  return l;
}

Limits Limits::max_height(double h) const {
  Limits l = *this;
  l.max.height = std::max(l.min.height, std::min(l.max.height, h));
  return l;
}

Limits Limits::shrink(const Padding& p) const {
  Limits l = *this;
  // Padding comes off both bounds, each floored at zero, so padding wider than the limits leaves a
  // zero range rather than a negative one.
  l.min.width = std::max(0.0, l.min.width - p.horizontal());
  l.min.height = std::max(0.0, l.min.height - p.vertical());
  l.max.width = std::max(0.0, l.max.width - p.horizontal());
  l.max.height = std::max(0.0, l.max.height - p.vertical());
  return l;
}

namespace {
double resolve_axis(Length len, double min, double max, double intrinsic) {
  switch (len.kind) {
    case Length::Kind::Fill:
    case Length::Kind::FillPortion:
      // Fill and FillPortion take the whole maximum when it is finite. Under an unbounded maximum
      // they fall back to the intrinsic size, at least min: min 0, max infinite and intrinsic 40
      // give 40.
      return std::isinf(max) ? std::max(min, intrinsic) : max;
    case Length::Kind::Shrink:
      return std::clamp(intrinsic, min, std::max(min, max));
    case Length::Kind::Fixed:
      return std::clamp(len.value, min, std::max(min, max));
  }
  // Reached only for a kind value outside the listed cases.
  return intrinsic;
}
}  // namespace

Size Limits::resolve(Length w, Length h, Size intrinsic) const {
  return {resolve_axis(w, min.width, max.width, intrinsic.width),
          resolve_axis(h, min.height, max.height, intrinsic.height)};
}

// Renderer and images ---------------------------------------------------------

Color Renderer::text_color() const { return text_colors_.empty() ? kWhite : text_colors_.back(); }

ImageHandle ImageHandle::from_rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels) {
  // Ids come from one process-wide atomic counter that starts at 1, so this function never hands
  // out 0 and concurrent calls get distinct ids. The pixels are moved into a buffer held through a
  // shared pointer to const.
  static std::atomic<std::uint64_t> next{1};
  return ImageHandle{next.fetch_add(1), width, height,
                     std::make_shared<const std::vector<std::uint8_t>>(std::move(pixels))};
}

bool ImageHandle::valid() const {
  // A valid image has exactly 4 bytes per pixel, counted in size_t: 2 by 3 pixels needs 24 bytes.
  return pixels && width > 0 && height > 0 && pixels->size() == std::size_t(width) * height * 4;
}

}  // namespace ravlin::app::ui
