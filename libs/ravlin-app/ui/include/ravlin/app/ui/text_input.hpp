#pragma once
// A one-line text input: UTF-8 editing with a cursor and a selection,
// clipboard, Enter to submit. The value comes from the view; every edit
// publishes the new text. Without `on_input` the input is disabled.

#include <functional>
#include <optional>
#include <string>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/style.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

struct TextInputState {
  FocusState focus;
  std::size_t cursor = 0;             // byte offset in the value
  std::optional<std::size_t> anchor;  // the other end of a selection
  double scroll = 0;                  // horizontal offset of the text
  bool dragging = false;
  // Edits made since the view last gave a value (several keys of one batch).
  std::optional<std::string> edited;
};

class TextInput final : public Widget {
 public:
  TextInput(std::string placeholder, std::string value)
      : placeholder_(std::move(placeholder)), value_(std::move(value)) {}
  // clang-format off
  TextInput&& on_input(std::function<AnyMessage(std::string)> f) && { on_input_ = std::move(f); return std::move(*this); }
  TextInput&& on_submit(AnyMessage m) && { on_submit_ = std::move(m); return std::move(*this); }
  TextInput&& on_submit_maybe(std::optional<AnyMessage> m) && { on_submit_ = std::move(m); return std::move(*this); }
  TextInput&& id(WidgetId id) && { id_ = id; return std::move(*this); }
  TextInput&& padding(Padding p) && { padding_ = p; return std::move(*this); }
  TextInput&& width(Length l) && { width_ = l; return std::move(*this); }
  TextInput&& size(double s) && { size_ = s; return std::move(*this); }
  TextInput&& font(Font f) && { font_ = f; return std::move(*this); }
  TextInput&& style(TextInputStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "text_input"; }
  std::string label() const override { return value_.empty() ? placeholder_ : value_; }
  std::optional<WidgetId> id() const override { return id_; }
  Length width() const override { return width_; }
  std::type_index tag() const override;
  std::shared_ptr<void> make_state() const override;
  void diff(Tree& tree) override;
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;
  void operate(Tree& tree, const Layout& layout, Operation& operation) override;

 private:
  std::size_t offset_at(const TextInputState& s, const std::string& value, const Rect& text_area, double x) const;
  void edit(TextInputState& s, std::string value, Shell& shell);
  std::string placeholder_, value_;
  std::function<AnyMessage(std::string)> on_input_;
  std::optional<AnyMessage> on_submit_;
  std::optional<WidgetId> id_;
  Padding padding_{5};
  Length width_ = Length::fill();
  double size_ = kDefaultTextSize;
  Font font_{};
  TextInputStyleFn style_;
};
TextInput text_input(std::string placeholder, std::string value);

}  // namespace ravlin::app::ui
