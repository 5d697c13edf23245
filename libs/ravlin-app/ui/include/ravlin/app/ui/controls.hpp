/*
 * Declares the interactive controls and one factory function for each. Every setter is
 * rvalue-qualified and returns the moved control, so a control is configured in one chain on a
 * temporary. Messages are stored either as optional values or as std::function objects that turn
 * the new value (a bool, a double or a Point) into an AnyMessage, and a control goes without a
 * message by leaving that field empty. Button, Slider and MouseArea also declare tag() and
 * make_state(), the hooks for a state object of their own; Checkbox, ProgressBar and Rule declare
 * neither.
 */
#pragma once
// Controls: button, checkbox, slider, progress bar, rule, mouse area.
// A control without a message is disabled: drawn so and sends nothing.

#include <functional>
#include <optional>
#include <string>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/style.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

// As in Container, the content is one element in a one-slot array that children() returns as a
// span.
class Button final : public Widget {
 public:
  explicit Button(Element content) { content_[0] = std::move(content); }
  // clang-format off
  Button&& on_press(AnyMessage m) && { on_press_ = std::move(m); return std::move(*this); }
  // Takes an optional so a caller can decide while building, e.g. on_press_maybe(can_save ?
  // std::optional(msg) : std::nullopt), without breaking the setter chain. This setter and
  // on_press write the same field.
  Button&& on_press_maybe(std::optional<AnyMessage> m) && { on_press_ = std::move(m); return std::move(*this); }
  Button&& padding(Padding p) && { padding_ = p; return std::move(*this); }
  Button&& width(Length l) && { width_ = l; return std::move(*this); }
  Button&& height(Length l) && { height_ = l; return std::move(*this); }
  Button&& style(ButtonStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  Button&& clip(bool c) && { clip_ = c; return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "button"; }
  std::string label() const override;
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
  ButtonStatus status(const Tree& tree, const Layout& layout, const Cursor& cursor) const;

 private:
  Element content_[1];
  std::optional<AnyMessage> on_press_;
  // Padding(5, 10) is the vertical-then-horizontal constructor: 5 pixels top and bottom, 10 left
  // and right.
  Padding padding_{5, 10};
  Length width_ = Length::shrink(), height_ = Length::shrink();
  ButtonStyleFn style_;
  bool clip_ = false;
};
Button button(Element content);
Button button(std::string label);

// checked_ is the state the program passes in. on_toggle_ turns a bool into the message to send,
// and it stays empty until on_toggle is called.
class Checkbox final : public Widget {
 public:
  Checkbox(std::string label, bool checked) : label_(std::move(label)), checked_(checked) {}
  // clang-format off
  Checkbox&& on_toggle(std::function<AnyMessage(bool)> f) && { on_toggle_ = std::move(f); return std::move(*this); }
  Checkbox&& size(double s) && { size_ = s; return std::move(*this); }
  Checkbox&& spacing(double s) && { spacing_ = s; return std::move(*this); }
  Checkbox&& text_size(double s) && { text_size_ = s; return std::move(*this); }
  Checkbox&& width(Length l) && { width_ = l; return std::move(*this); }
  Checkbox&& style(CheckboxStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "checkbox"; }
  std::string label() const override { return label_; }
  // Only width is settable; Checkbox does not override height().
  Length width() const override { return width_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;

 private:
  std::string label_;
  bool checked_;
  std::function<AnyMessage(bool)> on_toggle_;
  // text_size_ starts at kDefaultTextSize, which is 16 logical pixels, the same value size_
  // defaults to.
  double size_ = 16, spacing_ = 8, text_size_ = kDefaultTextSize;
  Length width_ = Length::shrink();
  CheckboxStyleFn style_;
  // Holds a text measurement (lines, overall width, line height) as a member. This is where the
  // non-const layout() can leave one for the const draw() to read.
  TextLayout text_;
};
Checkbox checkbox(std::string label, bool checked);

// Holds min_, max_ and value_ as the program gives them. on_change_ maps a double to a message,
// while on_release_ is a separate message that takes no value.
class Slider final : public Widget {
 public:
  Slider(double min, double max, double value) : min_(min), max_(max), value_(value) {}
  // clang-format off
  Slider&& on_change(std::function<AnyMessage(double)> f) && { on_change_ = std::move(f); return std::move(*this); }
  Slider&& on_release(AnyMessage m) && { on_release_ = std::move(m); return std::move(*this); }
  Slider&& step(double s) && { step_ = s; return std::move(*this); }
  Slider&& width(Length l) && { width_ = l; return std::move(*this); }
  Slider&& height(double h) && { height_ = h; return std::move(*this); }
  Slider&& style(SliderStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "slider"; }
  Length width() const override { return width_; }
  // height_ is a plain double wrapped in Length::fixed here, so a slider's height is always fixed.
  // height(h) takes pixels, not a Length, and defaults to 16.
  Length height() const override { return Length::fixed(height_); }
  std::type_index tag() const override;
  std::shared_ptr<void> make_state() const override;
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;

 private:
  double value_at(const Rect& bounds, double x) const;
  double min_, max_, value_;
  std::function<AnyMessage(double)> on_change_;
  std::optional<AnyMessage> on_release_;
  double step_ = 1;
  // Width defaults to fill, unlike Button and Checkbox, whose widths default to shrink.
  Length width_ = Length::fill();
  double height_ = 16;
  SliderStyleFn style_;
};
Slider slider(double min, double max, double value);

// Declares no on_event or mouse_interaction, so it only lays out and draws value_ against min_ and
// max_. Width defaults to fill and height to a fixed 30 pixels.
class ProgressBar final : public Widget {
 public:
  ProgressBar(double min, double max, double value) : min_(min), max_(max), value_(value) {}
  // clang-format off
  ProgressBar&& width(Length l) && { width_ = l; return std::move(*this); }
  ProgressBar&& height(Length l) && { height_ = l; return std::move(*this); }
  ProgressBar&& style(ProgressBarStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  // clang-format on
  std::string_view kind() const override { return "progress_bar"; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;

 private:
  double min_, max_, value_;
  Length width_ = Length::fill(), height_ = Length::fixed(30);
  ProgressBarStyleFn style_;
};
ProgressBar progress_bar(double min, double max, double value);

// A separator line across the space it takes, 1 pixel thick, centred.
class Rule final : public Widget {
 public:
  // axis_ picks which dimension fills. For example, Rule(Axis::Horizontal, 20) reports width fill
  // and height fixed 20, while a vertical one reports the reverse.
  Rule(Axis axis, double space) : axis_(axis), space_(space) {}
  // clang-format off
  Rule&& style(RuleStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  // clang-format on
  std::string_view kind() const override { return "rule"; }
  Length width() const override { return axis_ == Axis::Horizontal ? Length::fill() : Length::fixed(space_); }
  Length height() const override { return axis_ == Axis::Horizontal ? Length::fixed(space_) : Length::fill(); }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;

 private:
  Axis axis_;
  double space_;
  RuleStyleFn style_;
};
Rule horizontal_rule(double height);
Rule vertical_rule(double width);

// Mouse input around any content.
class MouseArea final : public Widget {
 public:
  explicit MouseArea(Element content) { content_[0] = std::move(content); }
  // clang-format off
  MouseArea&& on_press(AnyMessage m) && { on_press_ = std::move(m); return std::move(*this); }
  MouseArea&& on_release(AnyMessage m) && { on_release_ = std::move(m); return std::move(*this); }
  MouseArea&& on_right_press(AnyMessage m) && { on_right_press_ = std::move(m); return std::move(*this); }
  MouseArea&& on_middle_press(AnyMessage m) && { on_middle_press_ = std::move(m); return std::move(*this); }
  MouseArea&& on_double_click(AnyMessage m) && { on_double_click_ = std::move(m); return std::move(*this); }
  MouseArea&& on_enter(AnyMessage m) && { on_enter_ = std::move(m); return std::move(*this); }
  MouseArea&& on_exit(AnyMessage m) && { on_exit_ = std::move(m); return std::move(*this); }
  MouseArea&& on_move(std::function<AnyMessage(Point)> f) && { on_move_ = std::move(f); return std::move(*this); }
  MouseArea&& interaction(MouseCursor c) && { interaction_ = c; return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "mouse_area"; }
  // There is no size setter: width() and height() forward the content's own lengths, so a parent
  // sees the same fill, shrink or fixed lengths as for the bare content.
  Length width() const override { return content_[0]->width(); }
  Length height() const override { return content_[0]->height(); }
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

 private:
  Element content_[1];
  // Each event has its own optional message, so any subset can be set. Left, right and middle
  // presses and double clicks are separate fields.
  std::optional<AnyMessage> on_press_, on_release_, on_right_press_, on_middle_press_, on_double_click_, on_enter_,
      on_exit_;
  // on_move_ is the only MouseArea callback that takes a value: it turns a Point into the message.
  std::function<AnyMessage(Point)> on_move_;
  // Stays empty unless interaction() is called; once set, it holds the MouseCursor the program
  // chose for the area.
  std::optional<MouseCursor> interaction_;
};
MouseArea mouse_area(Element content);

}  // namespace ravlin::app::ui
