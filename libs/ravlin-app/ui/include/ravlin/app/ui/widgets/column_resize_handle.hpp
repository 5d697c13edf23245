#pragma once
// ColumnResizeHandle: the small bar after a table column's header that drags
// the column's right edge. A left press in a zone 5 px wider than the handle
// on each side starts a drag; each cursor move publishes the horizontal
// movement and the release publishes the end message once.

#include <cstddef>
#include <functional>

#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

struct ColumnResizeHandleState {
  bool dragging = false;
  float last_x = 0;  // the cursor at the last drag step
  bool hovered = false;
};

class ColumnResizeHandle final : public Widget {
 public:
  ColumnResizeHandle(std::size_t column, std::function<AnyMessage(float dx)> on_resize, AnyMessage release)
      : column_(column), on_resize_(std::move(on_resize)), release_(std::move(release)) {}

  std::string_view kind() const override { return "column_resize_handle"; }
  std::string label() const override;
  Length width() const override { return Length::fixed(4); }
  Length height() const override { return Length::fixed(26); }
  std::type_index tag() const override { return typeid(ColumnResizeHandleState); }
  std::shared_ptr<void> make_state() const override;
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;

 private:
  std::size_t column_;
  std::function<AnyMessage(float dx)> on_resize_;
  AnyMessage release_;
};

}  // namespace ravlin::app::ui
