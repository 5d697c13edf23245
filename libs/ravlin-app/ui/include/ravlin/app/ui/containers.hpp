/*
 * Declares the layout widgets: Space, which only reserves room, Container, which wraps one element
 * with sizing, padding, alignment, style and clipping, Flex for rows and columns, and Stack for
 * layered children. Their setters are rvalue-qualified and return the moved object, so settings
 * chain on a temporary such as container(x).padding(4).center(), and a named widget must be
 * std::move'd before it can be configured. Each widget reports its width and height as lengths for
 * its parent, and the widgets with children hand them out as a span.
 */
#pragma once
// Layout elements: container, row, column, stack and space.

#include <vector>

#include "ravlin/app/ui/style.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

class Space final : public Widget {
 public:
  // Keeps both lengths exactly as given, and width() and height() return them, so a Space can be
  // fill, a portion, shrink or fixed along each axis.
  Space(Length w, Length h) : width_(w), height_(h) {}
  std::string_view kind() const override { return "space"; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  Node layout(Tree&, const Limits& limits) override;
  // Draws nothing: a Space only takes the room its layout gives it.
  void draw(const Tree&, Renderer&, const Layout&, const Cursor&, const Rect&) const override {}

 private:
  Length width_, height_;
};
Space space(Length width, Length height);
Space horizontal_space();  // fill x shrink
Space vertical_space();    // shrink x fill

// Wraps exactly one element. Unless a setter is called, it uses shrink lengths, no maximum, no
// padding, start alignment on both axes, no style and no clipping.
class Container final : public Widget {
 public:
  // The single element lives in a one-slot array so that children() can return it as a span of
  // length one.
  explicit Container(Element content) { content_[0] = std::move(content); }
  // clang-format off
  Container&& width(Length l) && { width_ = l; return std::move(*this); }
  Container&& height(Length l) && { height_ = l; return std::move(*this); }
  // max_width and max_height take plain pixels, not a Length, and while unset they stay kInfinite,
  // which means no cap.
  Container&& max_width(double w) && { max_width_ = w; return std::move(*this); }
  Container&& max_height(double h) && { max_height_ = h; return std::move(*this); }
  Container&& padding(Padding p) && { padding_ = p; return std::move(*this); }
  Container&& align_x(Alignment a) && { align_x_ = a; return std::move(*this); }
  Container&& align_y(Alignment a) && { align_y_ = a; return std::move(*this); }
  Container&& center_x() && { align_x_ = Alignment::Center; return std::move(*this); }
  Container&& center_y() && { align_y_ = Alignment::Center; return std::move(*this); }
  Container&& center() && { align_x_ = align_y_ = Alignment::Center; return std::move(*this); }
  Container&& style(ContainerStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  Container&& clip(bool c) && { clip_ = c; return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "container"; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  std::span<Element> children() override { return content_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;

 private:
  Element content_[1];
  Length width_ = Length::shrink(), height_ = Length::shrink();
  double max_width_ = kInfinite, max_height_ = kInfinite;
  Padding padding_{};
  Alignment align_x_ = Alignment::Start, align_y_ = Alignment::Start;
  ContainerStyleFn style_;
  bool clip_ = false;
};
Container container(Element content);

// Row (horizontal) and column (vertical): children one after the other with
// spacing; fill children share what the others leave by their portions.
class Flex final : public Widget {
 public:
  // children defaults to empty, so a Flex can be made bare and then filled with push or add.
  explicit Flex(Axis axis, std::vector<Element> children = {}) : axis_(axis), children_(std::move(children)) {}
  // clang-format off
  Flex&& push(Element e) && { children_.push_back(std::move(e)); return std::move(*this); }
  // This is the one lvalue-qualified setter, and it returns a reference, so a named Flex can be
  // filled in a loop without moving it, e.g. Flex f(Axis::Vertical); for (...) f.add(x);.
  Flex& add(Element e) & { children_.push_back(std::move(e)); return *this; }
  Flex&& spacing(double s) && { spacing_ = s; return std::move(*this); }
  Flex&& padding(Padding p) && { padding_ = p; return std::move(*this); }
  Flex&& width(Length l) && { width_ = l; return std::move(*this); }
  Flex&& height(Length l) && { height_ = l; return std::move(*this); }
  // clang-format on
  // Alignment of the children across the main axis.
  // clang-format off
  Flex&& align_items(Alignment a) && { align_ = a; return std::move(*this); }
  Flex&& clip(bool c) && { clip_ = c; return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return axis_ == Axis::Horizontal ? "row" : "column"; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  std::span<Element> children() override { return children_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;

 private:
  Axis axis_;
  std::vector<Element> children_;
  double spacing_ = 0;
  Padding padding_{};
  Length width_ = Length::shrink(), height_ = Length::shrink();
  Alignment align_ = Alignment::Start;
  bool clip_ = false;
};

// Wraps each argument in an Element and appends it in argument order through a comma fold, so
// row(a, b, c) holds a, b, c from left to right.
template <class... E>
Flex row(E&&... children) {
  std::vector<Element> v;
  (v.push_back(Element(std::forward<E>(children))), ...);
  return Flex(Axis::Horizontal, std::move(v));
}
template <class... E>
Flex column(E&&... children) {
  std::vector<Element> v;
  (v.push_back(Element(std::forward<E>(children))), ...);
  return Flex(Axis::Vertical, std::move(v));
}
// These overloads serve a child list whose length is known only at run time; the vector is moved
// straight into the Flex.
inline Flex row(std::vector<Element> children) { return Flex(Axis::Horizontal, std::move(children)); }
inline Flex column(std::vector<Element> children) { return Flex(Axis::Vertical, std::move(children)); }

// Children on top of each other, all at the stack's origin; the last is on top.
class Stack final : public Widget {
 public:
  // Stack has no spacing, padding, alignment or clipping setting of its own; only its width and
  // height can be set.
  explicit Stack(std::vector<Element> children) : children_(std::move(children)) {}
  // clang-format off
  Stack&& width(Length l) && { width_ = l; return std::move(*this); }
  Stack&& height(Length l) && { height_ = l; return std::move(*this); }
  // clang-format on
  std::string_view kind() const override { return "stack"; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  std::span<Element> children() override { return children_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;

 private:
  std::vector<Element> children_;
  Length width_ = Length::shrink(), height_ = Length::shrink();
};
// Builds the child vector the same way row and column do, keeping argument order.
template <class... E>
Stack stack(E&&... children) {
  std::vector<Element> v;
  (v.push_back(Element(std::forward<E>(children))), ...);
  return Stack(std::move(v));
}

// Lays out a flex line; shared by row, column and tests of the algorithm.
Node layout_flex(Axis axis, const Limits& limits, Length width, Length height, const Padding& padding, double spacing,
                 Alignment align, std::span<Element> children, std::vector<Tree>& trees);

}  // namespace ravlin::app::ui
