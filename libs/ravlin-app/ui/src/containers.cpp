/*
 * Lays out and draws the layout widgets: Space, the padded single-child Container, Flex rows and
 * columns, and Stack. Each layout call narrows the parent's Limits for its children, resolves its
 * own size from its width and height Lengths using the children's extent as intrinsic size, then
 * moves each child Node into place. Child i is paired with tree.children[i] and layout.child(i).
 * layout_flex handles rows and columns with one algorithm over a main axis and a cross axis.
 */
#include "ravlin/app/ui/containers.hpp"

#include <cmath>

#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app::ui {

Space space(Length width, Length height) { return Space(width, height); }
Space horizontal_space() { return Space(Length::fill(), Length::shrink()); }
Space vertical_space() { return Space(Length::shrink(), Length::fill()); }

// With an intrinsic size of 0 by 0, only width_, height_ and the limits give a Space its size.
Node Space::layout(Tree&, const Limits& limits) {
  return Node(limits.width(width_).height(height_).resolve(width_, height_, {0, 0}));
}

// Container ------------------------------------------------------------------

Container container(Element content) { return Container(std::move(content)); }

Node Container::layout(Tree& tree, const Limits& limits) {
  Limits outer = limits.width(width_).height(height_).max_width(max_width_).max_height(max_height_);
  Limits inner = outer.shrink(padding_);
  // loose() lets the content come out smaller than the inner limits, which leaves room for
  // alignment.
  Node content = content_[0]->layout(tree.children[0], inner.loose());
  Size size = outer.resolve(
      width_, height_, {content.size().width + padding_.horizontal(), content.size().height + padding_.vertical()});
  // Clamped at 0 so that padding larger than the resolved size never produces a negative area to
  // align in.
  double inner_w = std::max(0.0, size.width - padding_.horizontal());
  double inner_h = std::max(0.0, size.height - padding_.vertical());
  // For example, width 200 with padding 10 on each side leaves 180 in which align_offset places
  // the content.
  content.move_to({padding_.left + align_offset(align_x_, inner_w, content.size().width),
                   padding_.top + align_offset(align_y_, inner_h, content.size().height)});
  std::vector<Node> children;
  children.push_back(std::move(content));
  return Node(size, std::move(children));
}

void Container::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
                     const Rect& viewport) const {
  Rect bounds = layout.bounds();
  std::optional<Color> text_color;
  if (style_) {
    ContainerStyle s = style_(r.theme());
    r.painter().frame(bounds, s.background, s.border, s.snap);
    text_color = s.text_color;
  }
  // The text color is pushed before the clip and popped after it, so the two stacks stay nested.
  if (text_color) r.push_text_color(*text_color);
  Rect visible = viewport;
  if (clip_) {
    r.painter().push_clip(bounds);
    // When clipping, the child's viewport shrinks to the visible part of the bounds.
    visible = viewport.intersection(bounds);
  }
  content_[0]->draw(tree.children[0], r, layout.child(0), cursor, visible);
  if (clip_) r.painter().pop_clip();
  if (text_color) r.pop_text_color();
}

EventStatus Container::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor,
                                Shell& shell, const Rect& viewport) {
  return content_[0]->on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport);
}

// Row and column ---------------------------------------------------------------

namespace {

// Maps main and cross onto width and height: main is width when horizontal and height when
// vertical.
struct AxisView {
  Axis axis;
  double main(Size s) const { return axis == Axis::Horizontal ? s.width : s.height; }
  double cross(Size s) const { return axis == Axis::Horizontal ? s.height : s.width; }
  Length main(const Widget& w) const { return axis == Axis::Horizontal ? w.width() : w.height(); }
  Length cross(const Widget& w) const { return axis == Axis::Horizontal ? w.height() : w.width(); }
  Size size(double main, double cross) const {
    return axis == Axis::Horizontal ? Size{main, cross} : Size{cross, main};
  }
  Point point(double main, double cross) const {
    return axis == Axis::Horizontal ? Point{main, cross} : Point{cross, main};
  }
};

}  // namespace

// Non-fill children are sized first, and fill children then split the leftover main space by fill
// factor. Children that fill across are then laid out again at the final cross size, and all
// children are placed in order with spacing between them.
Node layout_flex(Axis axis, const Limits& limits, Length width, Length height, const Padding& padding, double spacing,
                 Alignment align, std::span<Element> children, std::vector<Tree>& trees) {
  AxisView ax{axis};
  Limits outer = limits.width(width).height(height);
  Limits inner = outer.shrink(padding);
  const double max_main = ax.main(inner.max);
  const double max_cross = ax.cross(inner.max);
  const std::size_t n = children.size();
  const double total_spacing = n > 1 ? spacing * double(n - 1) : 0;
  // When the main axis is unbounded, fill factors are ignored and every child is measured in the
  // first pass with infinite room.
  const bool bounded = std::isfinite(max_main);

  std::vector<Node> nodes(n);
  double used = total_spacing;
  double cross_extent = 0;
  double fill_sum = 0;
  // Children that do not fill along the main axis take their size first.
  for (std::size_t i = 0; i < n; ++i) {
    double factor = ax.main(*children[i]).fill_factor();
    if (factor > 0 && bounded) {
      fill_sum += factor;
      continue;
    }
    // Room shrinks with each earlier child and the spacing reserved up front, so earlier children
    // claim space first and later ones can get 0.
    double room = bounded ? std::max(0.0, max_main - used) : kInfinite;
    Limits child{{0, 0}, ax.size(room, max_cross)};
    nodes[i] = children[i]->layout(trees[i], child);
    used += ax.main(nodes[i].size());
    cross_extent = std::max(cross_extent, ax.cross(nodes[i].size()));
  }
  // Fill children share what is left by their portions.
  if (fill_sum > 0) {
    // For example, max_main 300 and spacing 10 across three children (20 reserved), plus one fixed
    // child of 80, leave 200. Fill factors 1 and 2 then get about 66.7 and 133.3.
    double remaining = std::max(0.0, max_main - used);
    for (std::size_t i = 0; i < n; ++i) {
      double factor = ax.main(*children[i]).fill_factor();
      if (factor <= 0) continue;
      double share = remaining * factor / fill_sum;
      // Setting both the minimum and the maximum main size to share forces the child to exactly
      // its portion.
      Limits child{ax.size(share, 0), ax.size(share, max_cross)};
      nodes[i] = children[i]->layout(trees[i], child);
      used += ax.main(nodes[i].size());
      cross_extent = std::max(cross_extent, ax.cross(nodes[i].size()));
    }
  }

  const double pad_main = axis == Axis::Horizontal ? padding.horizontal() : padding.vertical();
  const double pad_cross = axis == Axis::Horizontal ? padding.vertical() : padding.horizontal();
  // The intrinsic main size is the total used space, spacing included, plus padding. The intrinsic
  // cross size is the largest child cross size plus padding.
  Size intrinsic = ax.size(used + pad_main, cross_extent + pad_cross);
  Size size = outer.resolve(width, height, intrinsic);
  Padding p = padding;
  double main_start = axis == Axis::Horizontal ? p.left : p.top;
  double cross_start = axis == Axis::Horizontal ? p.top : p.left;
  double cross_size = std::max(0.0, ax.cross(size) - pad_cross);

  // Children that fill across take the line's full cross size.
  for (std::size_t i = 0; i < n; ++i) {
    // The child keeps the main size it already has and takes the padded cross size exactly.
    if (!ax.cross(*children[i]).is_fill()) continue;
    double m = ax.main(nodes[i].size());
    Size exact = ax.size(m, cross_size);
    nodes[i] = children[i]->layout(trees[i], Limits{exact, exact});
  }

  double pos = main_start;
  for (std::size_t i = 0; i < n; ++i) {
    // Leftover main space is not distributed, so any slack stays after the last child.
    double c = cross_start + align_offset(align, cross_size, ax.cross(nodes[i].size()));
    nodes[i].move_to(ax.point(pos, c));
    pos += ax.main(nodes[i].size()) + spacing;
  }
  return Node(size, std::move(nodes));
}

Node Flex::layout(Tree& tree, const Limits& limits) {
  return layout_flex(axis_, limits, width_, height_, padding_, spacing_, align_, children_, tree.children);
}

void Flex::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor, const Rect& viewport) const {
  Rect visible = viewport;
  if (clip_) {
    r.painter().push_clip(layout.bounds());
    visible = viewport.intersection(layout.bounds());
  }
  draw_children(const_cast<Flex*>(this)->children_, tree, r, layout, cursor, visible);
  if (clip_) r.painter().pop_clip();
}

// Stack --------------------------------------------------------------------------

Node Stack::layout(Tree& tree, const Limits& limits) {
  // Each child is measured on its own against the same loosened limits and none is moved, so all
  // children overlap at the stack's origin. The stack's intrinsic size is the largest child width
  // and height.
  Limits outer = limits.width(width_).height(height_);
  std::vector<Node> nodes;
  Size extent{};
  for (std::size_t i = 0; i < children_.size(); ++i) {
    nodes.push_back(children_[i]->layout(tree.children[i], outer.loose()));
    extent.width = std::max(extent.width, nodes.back().size().width);
    extent.height = std::max(extent.height, nodes.back().size().height);
  }
  return Node(outer.resolve(width_, height_, extent), std::move(nodes));
}

void Stack::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
                 const Rect& viewport) const {
  draw_children(const_cast<Stack*>(this)->children_, tree, r, layout, cursor, viewport);
}

}  // namespace ravlin::app::ui
