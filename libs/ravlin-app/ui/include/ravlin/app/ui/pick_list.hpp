/*
 * Holds a pick list's configuration: the options, the index of the chosen one (may be empty), the
 * callback that turns a picked index into the message published, and how the field and its menu
 * look. The widget draws itself as the closed field and, through overlays, supplies the open list
 * drawn below it in the overlay layer, while make_state supplies the state it keeps in the tree
 * under tag. PickListMenu, a friend, reads the private fields directly.
 */
#pragma once
// A pick list: shows the selected option; a click opens the list of options
// in the overlay layer below it; picking one publishes its index.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/style.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

class PickList final : public Widget {
 public:
  PickList(std::vector<std::string> options, std::optional<std::size_t> selected,
           std::function<AnyMessage(std::size_t)> on_select)
      : options_(std::move(options)), selected_(selected), on_select_(std::move(on_select)) {}
  // clang-format off
  PickList&& placeholder(std::string p) && { placeholder_ = std::move(p); return std::move(*this); }
  // These setters, like placeholder above, take only an rvalue and return the same object moved,
  // so they chain on a temporary such as pick_list(...).width(...); a named PickList needs
  // std::move first.
  PickList&& width(Length l) && { width_ = l; return std::move(*this); }
  PickList&& padding(Padding p) && { padding_ = p; return std::move(*this); }
  PickList&& text_size(double s) && { text_size_ = s; return std::move(*this); }
  PickList&& style(PickListStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  PickList&& menu_style(MenuStyleFn s) && { menu_style_ = std::move(s); return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "pick_list"; }
  std::string label() const override;
  Length width() const override { return width_; }
  std::type_index tag() const override;
  std::shared_ptr<void> make_state() const override;
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;
  void overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) override;

 private:
  // The menu overlay reads the options, the selected index, on_select_ and menu_style_ straight
  // from here.
  friend class PickListMenu;
  std::vector<std::string> options_;
  std::optional<std::size_t> selected_;
  std::function<AnyMessage(std::size_t)> on_select_;
  std::string placeholder_;
  // By default the field is only as wide as its content needs.
  Length width_ = Length::shrink();
  Padding padding_{5, 10};
  double text_size_ = kDefaultTextSize;
  PickListStyleFn style_;
  MenuStyleFn menu_style_;
};
// Builds the widget from the same three values as the constructor, as a temporary ready for the
// chained setters.
PickList pick_list(std::vector<std::string> options, std::optional<std::size_t> selected,
                   std::function<AnyMessage(std::size_t)> on_select);

}  // namespace ravlin::app::ui
