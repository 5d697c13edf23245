#pragma once
// A scrollable: a viewport over content that may be larger. Offsets are
// doubles and content is drawn relative to the viewport, so rows millions of
// pixels down keep exact positions. The bar sits beside the content (it takes
// its width) once the content overflows.

#include <functional>
#include <optional>

#include "ravlin/app/ui/style.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

enum class ScrollDirection { Vertical, Horizontal, Both };

struct ScrollState {
  Vector offset{};
  std::optional<Point> grab;  // where a scroller was grabbed (cursor minus scroller origin)
  Axis grabbed_axis = Axis::Vertical;
  std::optional<Viewport> last_reported;
  bool hovered = false;
  void scroll_to(Vector absolute, Size viewport, Size content);
};

class Scrollable final : public Widget {
 public:
  explicit Scrollable(Element content) { content_[0] = std::move(content); }
  // clang-format off
  Scrollable&& id(WidgetId id) && { id_ = id; return std::move(*this); }
  Scrollable&& on_scroll(std::function<AnyMessage(Viewport)> f) && { on_scroll_ = std::move(f); return std::move(*this); }
  Scrollable&& direction(ScrollDirection d) && { direction_ = d; return std::move(*this); }
  Scrollable&& width(Length l) && { width_ = l; return std::move(*this); }
  Scrollable&& height(Length l) && { height_ = l; return std::move(*this); }
  Scrollable&& bar_width(double w) && { bar_width_ = w; return std::move(*this); }
  Scrollable&& style(ScrollableStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "scrollable"; }
  std::optional<WidgetId> id() const override { return id_; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  std::type_index tag() const override;
  std::shared_ptr<void> make_state() const override;
  std::span<Element> children() override { return content_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;
  void operate(Tree& tree, const Layout& layout, Operation& operation) override;
  void record(const Tree& tree, const Layout& layout, std::size_t depth, std::vector<ElementRecord>& out) override;
  void overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) override;

  // Geometry of one frame (content area, bars), in absolute coordinates.
  struct Parts {
    Rect viewport;
    Size content;
    std::optional<Rect> vertical_rail, vertical_scroller;
    std::optional<Rect> horizontal_rail, horizontal_scroller;
  };
  Parts parts(const ScrollState& state, const Layout& layout) const;

 private:
  void report(ScrollState& s, const Parts& p, Shell& shell) const;
  EventStatus handle_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                           const Rect& viewport);
  Element content_[1];
  std::optional<WidgetId> id_;
  std::function<AnyMessage(Viewport)> on_scroll_;
  ScrollDirection direction_ = ScrollDirection::Vertical;
  Length width_ = Length::fill(), height_ = Length::fill();
  double bar_width_ = 10;
  ScrollableStyleFn style_;
};
Scrollable scrollable(Element content);

// Operations the program runs on a window's tree.
std::unique_ptr<Operation> focus_operation(WidgetId id);
std::unique_ptr<Operation> select_all_operation(WidgetId id);
std::unique_ptr<Operation> scroll_to_operation(WidgetId id, Vector absolute_offset);
std::unique_ptr<Operation> scroll_by_operation(WidgetId id, Vector delta);

}  // namespace ravlin::app::ui
