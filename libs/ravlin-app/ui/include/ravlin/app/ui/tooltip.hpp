/*
 * Declares a widget with two children, the content in slot 0 and the tip in slot 1, that takes its
 * size from the content alone. Gap, padding and style are set by chained calls on a temporary.
 * TooltipOverlay is a friend, so it can read these private fields and the position.
 */
#pragma once
// A tooltip: while the cursor is over the content, the tip is drawn in the
// overlay layer beside it.

#include "ravlin/app/ui/style.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

enum class TooltipPosition { Top, Bottom, Left, Right, FollowCursor };

class Tooltip final : public Widget {
 public:
  // The content must go in slot 0: width() and height() read only that slot, while children()
  // exposes both.
  Tooltip(Element content, Element tip, TooltipPosition position) : position_(position) {
    children_[0] = std::move(content);
    children_[1] = std::move(tip);
  }
  // clang-format off
  Tooltip&& gap(double g) && { gap_ = g; return std::move(*this); }
  // Each setter works only on an rvalue, so calls chain as tooltip(...).gap(8).padding(...) before
  // the result moves into an Element.
  Tooltip&& padding(Padding p) && { padding_ = p; return std::move(*this); }
  Tooltip&& style(ContainerStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "tooltip"; }
  // The tip adds nothing to the widget's size.
  Length width() const override { return children_[0]->width(); }
  Length height() const override { return children_[0]->height(); }
  std::type_index tag() const override;
  std::shared_ptr<void> make_state() const override;
  std::span<Element> children() override { return children_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;
  void record(const Tree& tree, const Layout& layout, std::size_t depth, std::vector<ElementRecord>& out) override;
  void overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) override;

 private:
  friend class TooltipOverlay;
  // Two children, so the state tree diffs content and tip separately by position.
  Element children_[2];
  TooltipPosition position_;
  double gap_ = 4;
  Padding padding_{4};
  ContainerStyleFn style_;
};
Tooltip tooltip(Element content, Element tip, TooltipPosition position);

}  // namespace ravlin::app::ui
