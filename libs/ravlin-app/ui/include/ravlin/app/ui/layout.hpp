#pragma once
// Layout: limits handed down the element tree and the nodes handed back.
// A node's position is relative to its parent; `Layout` gives absolute
// bounds while a widget walks its children.

#include <limits>
#include <span>
#include <vector>

#include "ravlin/app/ui/geometry.hpp"

namespace ravlin::app::ui {

inline constexpr double kInfinite = std::numeric_limits<double>::infinity();

struct Limits {
  Size min{};
  Size max{kInfinite, kInfinite};

  static Limits exact(Size s) { return {s, s}; }
  // Narrows the limits to a fixed length; fill and shrink leave them as they are.
  Limits width(Length w) const;
  Limits height(Length h) const;
  Limits max_width(double w) const;
  Limits max_height(double h) const;
  // Takes the padding off both bounds.
  Limits shrink(const Padding& p) const;
  // The same maximum with no minimum.
  Limits loose() const { return {{0, 0}, max}; }
  // The size of an element with these lengths and this intrinsic size:
  // fill takes the maximum (or the intrinsic size when the maximum is
  // unbounded), shrink the intrinsic size, fixed its own; all within limits.
  Size resolve(Length w, Length h, Size intrinsic) const;
};

struct Node {
  Rect bounds{};  // position relative to the parent node
  std::vector<Node> children;

  Node() = default;
  explicit Node(Size s, std::vector<Node> c = {}) : bounds{0, 0, s.width, s.height}, children(std::move(c)) {}
  Node& move_to(Point p) {
    bounds.x = p.x;
    bounds.y = p.y;
    return *this;
  }
  Size size() const { return bounds.size(); }
};

// A node with the absolute position of its parent.
class Layout {
 public:
  Layout(const Node& node, Point parent_origin)
      : node_(&node), origin_{parent_origin.x + node.bounds.x, parent_origin.y + node.bounds.y} {}
  Rect bounds() const { return {origin_.x, origin_.y, node_->bounds.width, node_->bounds.height}; }
  Point position() const { return origin_; }
  std::size_t child_count() const { return node_->children.size(); }
  Layout child(std::size_t i) const { return Layout(node_->children[i], origin_); }
  // A child whose content is shifted by `by` (a scrolled viewport).
  Layout child_shifted(std::size_t i, Vector by) const {
    return Layout(node_->children[i], {origin_.x + by.x, origin_.y + by.y});
  }
  const Node& node() const { return *node_; }

 private:
  const Node* node_;
  Point origin_;
};

enum class Axis { Horizontal, Vertical };

}  // namespace ravlin::app::ui
