/*
 * Wraps a content element (child 0) with a tip element (child 1) that appears in an overlay while
 * the cursor is over the content. Tooltip itself lays out, draws, and routes events only through
 * the content. on_event records the cursor position in TooltipState and requests a redraw when
 * that visibility changes, or when the cursor moves in follow-cursor mode. overlays adds a
 * TooltipOverlay while a position is recorded. The overlay lays the tip out against the window,
 * places it beside the content or above the cursor, keeps it inside the window, and draws it with
 * the optional container style.
 */
#include "ravlin/app/ui/tooltip.hpp"

#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app::ui {

namespace {
struct TooltipState {
  std::optional<Point> cursor;  // while over the content
};
}  // namespace

// Holds references to the widget and its state tree, so it must not outlive them.
class TooltipOverlay final : public Overlay {
 public:
  TooltipOverlay(Tooltip& tip, Tree& tree, Rect content, Point cursor)
      : tip_(tip), tree_(tree), content_(content), cursor_(cursor) {}

  // The tip is laid out loosely in the window minus the padding and offset by the padding. The
  // overlay's size is the tip plus the padding, and it is then placed relative to the content
  // bounds.
  Node layout(Size window) override {
    const Padding& p = tip_.padding_;
    Limits limits = Limits{{0, 0}, window}.shrink(p);
    tip_node_ = tip_.children_[1]->layout(tree_.children[1], limits.loose());
    tip_node_.move_to({p.left, p.top});
    Size size{tip_node_.size().width + p.horizontal(), tip_node_.size().height + p.vertical()};
    double g = tip_.gap_;
    Point at;
    switch (tip_.position_) {
      case TooltipPosition::Top:
        // Centred above the content. For example, content at x 100 and width 40 (centre 120) with
        // a tip 60 wide gives x 90.
        at = {content_.center().x - size.width / 2, content_.y - g - size.height};
        break;
      case TooltipPosition::Bottom:
        at = {content_.center().x - size.width / 2, content_.bottom() + g};
        break;
      case TooltipPosition::Left:
        at = {content_.x - g - size.width, content_.center().y - size.height / 2};
        break;
      case TooltipPosition::Right:
        at = {content_.right() + g, content_.center().y - size.height / 2};
        break;
      case TooltipPosition::FollowCursor:
        // The left edge sits at the cursor, and the tip sits above it by the gap.
        at = {cursor_.x, cursor_.y - g - size.height};
        break;
    }
    // Kept inside the window.
    at.x = std::clamp(at.x, 0.0, std::max(0.0, window.width - size.width));
    // The max with zero pins a tip larger than the window to the origin. For example, window width
    // 800, tip width 100 and at.x 750 give 700.
    at.y = std::clamp(at.y, 0.0, std::max(0.0, window.height - size.height));
    std::vector<Node> kids;
    kids.push_back(tip_node_);
    Node n(size, std::move(kids));
    n.move_to(at);
    return n;
  }

  void draw(Renderer& r, const Layout& layout, const Cursor& cursor) override {
    std::optional<Color> text;
    // The frame and text colour apply only when a style function is set.
    if (tip_.style_) {
      ContainerStyle s = tip_.style_(r.theme());
      r.painter().frame(layout.bounds(), s.background, s.border, s.snap);
      text = s.text_color;
    }
    if (text) r.push_text_color(*text);
    tip_.children_[1]->draw(tree_.children[1], r, layout.child(0), cursor, layout.bounds());
    if (text) r.pop_text_color();
  }

  bool is_over(const Layout&, Point) override { return false; }  // never in the way of the cursor

 private:
  Tooltip& tip_;
  Tree& tree_;
  Rect content_;
  Point cursor_;
  Node tip_node_;
};

Tooltip tooltip(Element content, Element tip, TooltipPosition position) {
  return Tooltip(std::move(content), std::move(tip), position);
}

std::type_index Tooltip::tag() const { return typeid(TooltipState); }
std::shared_ptr<void> Tooltip::make_state() const { return std::make_shared<TooltipState>(); }

// Only the content is sized; the tip takes no space in the normal layout.
Node Tooltip::layout(Tree& tree, const Limits& limits) {
  Node content = children_[0]->layout(tree.children[0], limits);
  Size size = content.size();
  std::vector<Node> kids;
  kids.push_back(std::move(content));
  return Node(size, std::move(kids));
}

void Tooltip::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
                   const Rect& viewport) const {
  children_[0]->draw(tree.children[0], r, layout.child(0), cursor, viewport);
}

EventStatus Tooltip::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                              const Rect& viewport) {
  auto& state = tree.state_as<TooltipState>();
  if (std::holds_alternative<event::CursorMoved>(event) || std::holds_alternative<event::CursorLeft>(event)) {
    // A position is kept only while the cursor is over the content.
    std::optional<Point> now = cursor.is_over(layout.bounds()) ? cursor.position : std::nullopt;
    // A redraw is needed when the tip appears or disappears, or when a follow-cursor tip should
    // move.
    if (now.has_value() != state.cursor.has_value() ||
        (position_ == TooltipPosition::FollowCursor && now && state.cursor && *now != *state.cursor)) {
      shell.request_redraw();
    }
    state.cursor = now;
  }
  // The content gets every event whatever the tooltip's own bookkeeping did.
  return children_[0]->on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport);
}

MouseCursor Tooltip::mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                       const Rect& viewport) const {
  return children_[0]->mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
}

void Tooltip::record(const Tree& tree, const Layout& layout, std::size_t depth, std::vector<ElementRecord>& out) {
  // Records the tooltip and then only its content; the tip is not recorded.
  out.push_back(ElementRecord{std::string(kind()), label(), id(), layout.bounds(), depth});
  children_[0]->record(tree.children[0], layout.child(0), depth + 1, out);
}

void Tooltip::overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) {
  // The content's own overlays come first, and the tip is added after them.
  children_[0]->overlays(tree.children[0], layout.child(0), out);
  if (tree.state_as<TooltipState>().cursor) {
    out.push_back(
        std::make_unique<TooltipOverlay>(*this, tree, layout.child(0).bounds(), *tree.state_as<TooltipState>().cursor));
  }
}

}  // namespace ravlin::app::ui
