/*
 * Implements the leaf widgets: button, checkbox, slider, progress bar, rule and mouse area.
 * Button, slider and mouse area keep a small state struct in their Tree node, created by
 * make_state and read through state_as, so a press, drag or hover lasts across events. on_event
 * returns Captured to end handling and reports user actions by publishing messages to the Shell.
 * draw derives a status from that state and the cursor, then asks an optional style function for
 * colors. Widgets that wrap content give the content the first chance at each event.
 */
#include "ravlin/app/ui/controls.hpp"

#include <cmath>

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/text.hpp"
#include "ravlin/app/ui/theme.hpp"

namespace ravlin::app::ui {

namespace {

// Only a left-button press matches; other buttons and other event kinds give false.
bool is_left_press(const Event& e) {
  auto* p = std::get_if<event::ButtonPressed>(&e);
  return p && p->button == MouseButton::Left;
}
bool is_left_release(const Event& e) {
  auto* p = std::get_if<event::ButtonReleased>(&e);
  return p && p->button == MouseButton::Left;
}

// Searches depth-first for the widget's own label, then the first non-empty label among its
// descendants in child order, and returns an empty string if none has one.
std::string first_label(Widget& w) {
  std::string own = w.label();
  if (!own.empty()) return own;
  for (Element& child : w.children()) {
    std::string l = first_label(*child);
    if (!l.empty()) return l;
  }
  return {};
}

// This is the fallback when no style is set. Disabled halves the alpha of both the background and
// the text, and every other status looks the same.
ButtonStyle default_button(const Theme& theme, ButtonStatus status) {
  ButtonStyle s{.background = theme.palette.primary, .text_color = theme.palette.text, .border = {kTransparent, 0, 2}};
  if (status == ButtonStatus::Disabled) {
    s.background = theme.palette.primary.with_alpha(0.5f);
    s.text_color = theme.palette.text.with_alpha(0.5f);
  }
  return s;
}

// Per-widget state lives in the Tree between events. tag() reports the state's type, and
// make_state() creates a fresh default instance.
struct ButtonState {
  bool pressed = false;
};

struct SliderState {
  bool dragging = false;
};

struct MouseAreaState {
  bool hovered = false;
};

}  // namespace

// Button -----------------------------------------------------------------------

Button button(Element content) { return Button(std::move(content)); }
// A plain string becomes a text widget that serves as the content.
Button button(std::string label) { return Button(text(std::move(label))); }

std::string Button::label() const { return first_label(*content_[0]); }
std::type_index Button::tag() const { return typeid(ButtonState); }
std::shared_ptr<void> Button::make_state() const { return std::make_shared<ButtonState>(); }

Node Button::layout(Tree& tree, const Limits& limits) {
  Limits outer = limits.width(width_).height(height_);
  // Content gets the outer limits minus padding without loosening, and sits at the padding offset
  // with no alignment.
  Node content = content_[0]->layout(tree.children[0], outer.shrink(padding_));
  Size size = outer.resolve(
      width_, height_, {content.size().width + padding_.horizontal(), content.size().height + padding_.vertical()});
  content.move_to({padding_.left, padding_.top});
  std::vector<Node> children;
  children.push_back(std::move(content));
  return Node(size, std::move(children));
}

ButtonStatus Button::status(const Tree& tree, const Layout& layout, const Cursor& cursor) const {
  // The order matters: no handler always means Disabled, and a held press reports Pressed even
  // after the cursor moves off.
  if (!on_press_) return ButtonStatus::Disabled;
  if (tree.state_as<ButtonState>().pressed) return ButtonStatus::Pressed;
  return cursor.is_over(layout.bounds()) ? ButtonStatus::Hovered : ButtonStatus::Active;
}

void Button::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
                  const Rect& viewport) const {
  ButtonStatus st = status(tree, layout, cursor);
  ButtonStyle s = style_ ? style_(r.theme(), st) : default_button(r.theme(), st);
  Rect bounds = layout.bounds();
  r.painter().frame(bounds, s.background, s.border, s.snap);
  // The style's text color applies to the content, and it is popped after the clip so the two
  // stacks stay nested.
  r.push_text_color(s.text_color);
  if (clip_) r.painter().push_clip(bounds);
  content_[0]->draw(tree.children[0], r, layout.child(0), cursor, clip_ ? viewport.intersection(bounds) : viewport);
  if (clip_) r.painter().pop_clip();
  r.pop_text_color();
}

EventStatus Button::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                             const Rect& viewport) {
  // If the content captures the event, the button's own press state is left untouched.
  if (content_[0]->on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport) ==
      EventStatus::Captured) {
    return EventStatus::Captured;
  }
  auto& state = tree.state_as<ButtonState>();
  // Without a handler, any leftover press is cleared so the button never returns already pressed.
  if (!on_press_) {
    state.pressed = false;
    return EventStatus::Ignored;
  }
  if (is_left_press(event) && cursor.is_over(layout.bounds())) {
    state.pressed = true;
    return EventStatus::Captured;
  }
  // A release ends the press wherever the cursor is, but on_press_ is published only if the cursor
  // is still over the button, so moving off before releasing cancels the press. The release is
  // captured either way.
  if (is_left_release(event) && state.pressed) {
    state.pressed = false;
    if (cursor.is_over(layout.bounds())) shell.publish(*on_press_);
    return EventStatus::Captured;
  }
  return EventStatus::Ignored;
}

MouseCursor Button::mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&) const {
  return on_press_ && cursor.is_over(layout.bounds()) ? MouseCursor::Pointer : MouseCursor::Default;
}

// Checkbox ---------------------------------------------------------------------

Checkbox checkbox(std::string label, bool checked) { return Checkbox(std::move(label), checked); }

Node Checkbox::layout(Tree&, const Limits& limits) {
  Limits l = limits.width(width_);
  // The label wraps at the width left after the box and spacing, never below 0. The result is kept
  // in text_ for draw, so draw depends on layout having run first.
  text_ = layout_text(label_, Font{}, text_size_, kLineHeightFactor, std::max(0.0, l.max.width - size_ - spacing_));
  // For example, box 16, spacing 8 and a label 50 wide give a width of 74, while an empty label
  // gives 16.
  double w = size_ + (label_.empty() ? 0 : spacing_ + text_.width);
  double h = std::max(size_, text_.height());
  // The height always shrinks to the taller of the box and the text.
  return Node(l.resolve(width_, Length::shrink(), {w, h}));
}

void Checkbox::draw(const Tree&, Renderer& r, const Layout& layout, const Cursor& cursor, const Rect&) const {
  Rect b = layout.bounds();
  CheckboxStatus st{!on_toggle_         ? CheckboxStatus::Kind::Disabled
                    : cursor.is_over(b) ? CheckboxStatus::Kind::Hovered
                                        : CheckboxStatus::Kind::Active,
                    checked_};
  CheckboxStyle s = style_ ? style_(r.theme(), st)
                           : CheckboxStyle{r.theme().palette.primary, r.theme().palette.text, {kTransparent, 0, 2}, {}};
  // The square box is centered vertically within the bounds.
  Rect box{b.x, b.y + (b.height - size_) / 2, size_, size_};
  r.painter().frame(box, s.background, s.border, true);
  // The points are fractions of the box size, so the mark scales with it. The stroke is size_/8
  // but at least 1.5, for example 2 for a box of 16.
  if (checked_) {
    // The check mark: a short and a long stroke.
    r.painter().stroke({{box.x + size_ * 0.22, box.y + size_ * 0.52},
                        {box.x + size_ * 0.42, box.y + size_ * 0.72},
                        {box.x + size_ * 0.78, box.y + size_ * 0.30}},
                       false, s.icon_color, float(std::max(1.5, size_ / 8)));
  }
  if (!label_.empty()) {
    // The label fills the width to the right of the box at full height and is centered vertically.
    Rect text_bounds{box.right() + spacing_, b.y, std::max(0.0, b.width - size_ - spacing_), b.height};
    draw_text_layout(r, label_, text_, text_bounds, Font{}, text_size_, s.text_color.value_or(r.text_color()),
                     Alignment::Start, Alignment::Center);
  }
}

EventStatus Checkbox::on_event(Tree&, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                               const Rect&) {
  // The toggle happens on press, not release. checked_ is not changed here; only the published
  // message carries the inverted value.
  if (on_toggle_ && is_left_press(event) && cursor.is_over(layout.bounds())) {
    shell.publish(on_toggle_(!checked_));
    return EventStatus::Captured;
  }
  return EventStatus::Ignored;
}

MouseCursor Checkbox::mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&) const {
  return on_toggle_ && cursor.is_over(layout.bounds()) ? MouseCursor::Pointer : MouseCursor::Default;
}

// Slider -----------------------------------------------------------------------

Slider slider(double min, double max, double value) { return Slider(min, max, value); }
std::type_index Slider::tag() const { return typeid(SliderState); }
std::shared_ptr<void> Slider::make_state() const { return std::make_shared<SliderState>(); }

Node Slider::layout(Tree&, const Limits& limits) {
  // The height is always the fixed height_, and the width follows width_ with 0 intrinsic width.
  Limits l = limits.width(width_).height(Length::fixed(height_));
  return Node(l.resolve(width_, Length::fixed(height_), {0, height_}));
}

// The track excludes half of an 8-unit handle at each end. The fraction along it is clamped to
// 0..1, mapped into the range, and snapped to step_ counted from min_.
double Slider::value_at(const Rect& b, double x) const {
  const double handle = 8;
  double span = std::max(1.0, b.width - handle);
  double t = std::clamp((x - b.x - handle / 2) / span, 0.0, 1.0);
  double v = min_ + t * (max_ - min_);
  // For example, bounds at x 0 and width 108 give a span of 100, so x 54 gives t 0.5 and value 5
  // in range 0..10. With step 2, the 2.5 steps round to 3, giving 6.
  if (step_ > 0) v = min_ + std::round((v - min_) / step_) * step_;
  // Clamping between the smaller and the larger end also catches snapped values that overshoot the
  // range.
  return std::clamp(v, std::min(min_, max_), std::max(min_, max_));
}

void Slider::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor, const Rect&) const {
  Rect b = layout.bounds();
  const auto& state = tree.state_as<SliderState>();
  SliderStatus st = state.dragging      ? SliderStatus::Dragged
                    : cursor.is_over(b) ? SliderStatus::Hovered
                                        : SliderStatus::Active;
  SliderStyle s = style_ ? style_(r.theme(), st) : SliderStyle{};
  // Rectangle handles are handle.width wide, and other shapes use twice that width.
  double hw = s.handle.shape == SliderStyle::Handle::Shape::Rectangle ? s.handle.width : s.handle.width * 2;
  // An empty or inverted range puts the handle at the left end.
  double t = max_ > min_ ? std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0) : 0;
  // The handle travels across the width minus its own width, so it stays inside the bounds at both
  // ends.
  double hx = b.x + t * (b.width - hw);
  double rail_y = b.y + (b.height - s.rail.width) / 2;
  // The rail is split at the handle's center into the before and after colors, and a single border
  // is stroked over the whole rail.
  r.painter().fill_rect({b.x, rail_y, hx + hw / 2 - b.x, s.rail.width}, s.rail.before, s.rail.border.radius);
  r.painter().fill_rect({hx + hw / 2, rail_y, b.right() - hx - hw / 2, s.rail.width}, s.rail.after,
                        s.rail.border.radius);
  if (s.rail.border.width > 0)
    r.painter().stroke_rect({b.x, rail_y, b.width, s.rail.width}, s.rail.border.color, s.rail.border.width,
                            s.rail.border.radius);
  Rect handle{hx, b.y, hw, b.height};
  // Circle handles use half the handle width as their radius.
  Radius hr = s.handle.shape == SliderStyle::Handle::Shape::Circle ? Radius(float(hw / 2)) : Radius(s.handle.radius);
  r.painter().frame(handle, s.handle.background, {s.handle.border_color, s.handle.border_width, hr}, false);
}

EventStatus Slider::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                             const Rect&) {
  auto& state = tree.state_as<SliderState>();
  // Without on_change_ the slider is inert, and any drag in progress is dropped.
  if (!on_change_) {
    state.dragging = false;
    return EventStatus::Ignored;
  }
  Rect b = layout.bounds();
  // A value is published only when the snapped value differs from value_. The new value is stored,
  // so moves within the same step do not publish again.
  auto change = [&](double x) {
    double v = value_at(b, x);
    if (v != value_) {
      value_ = v;
      shell.publish(on_change_(v));
    }
  };
  // A press jumps the value to the cursor at once and then starts a drag.
  if (is_left_press(event) && cursor.is_over(b)) {
    state.dragging = true;
    change(cursor.position->x);
    return EventStatus::Captured;
  }
  // While dragging, moves and the release are handled even outside the bounds, until the left
  // button is released.
  if (state.dragging) {
    if (auto* m = std::get_if<event::CursorMoved>(&event)) {
      change(m->position.x);
      return EventStatus::Captured;
    }
    if (is_left_release(event)) {
      state.dragging = false;
      if (on_release_) shell.publish(*on_release_);
      return EventStatus::Captured;
    }
  }
  return EventStatus::Ignored;
}

MouseCursor Slider::mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor, const Rect&) const {
  // During a drag the grabbing cursor is shown even when the cursor is off the slider.
  if (tree.state_as<SliderState>().dragging) return MouseCursor::Grabbing;
  return on_change_ && cursor.is_over(layout.bounds()) ? MouseCursor::Grab : MouseCursor::Default;
}

// Progress bar and rule ------------------------------------------------------------

ProgressBar progress_bar(double min, double max, double value) { return ProgressBar(min, max, value); }

Node ProgressBar::layout(Tree&, const Limits& limits) {
  return Node(limits.width(width_).height(height_).resolve(width_, height_, {0, 0}));
}

void ProgressBar::draw(const Tree&, Renderer& r, const Layout& layout, const Cursor&, const Rect&) const {
  Rect b = layout.bounds();
  ProgressBarStyle s =
      style_ ? style_(r.theme()) : ProgressBarStyle{r.theme().palette.background, r.theme().palette.primary, {}};
  r.painter().fill_rect(b, s.background, s.border.radius);
  // For example, range 0..200 at value 50 fills the left quarter of the width. When max_ is not
  // above min_, the bar stays empty.
  double t = max_ > min_ ? std::clamp((value_ - min_) / (max_ - min_), 0.0, 1.0) : 0;
  if (t > 0) r.painter().fill_rect({b.x, b.y, b.width * t, b.height}, s.bar, s.border.radius);
  if (s.border.width > 0) r.painter().stroke_rect(b, s.border.color, s.border.width, s.border.radius);
}

Rule horizontal_rule(double height) { return Rule(Axis::Horizontal, height); }
Rule vertical_rule(double width) { return Rule(Axis::Vertical, width); }

Node Rule::layout(Tree&, const Limits& limits) {
  return Node(limits.width(width()).height(height()).resolve(width(), height(), {0, 0}));
}

void Rule::draw(const Tree&, Renderer& r, const Layout& layout, const Cursor&, const Rect&) const {
  Rect b = layout.bounds();
  RuleStyle s = style_ ? style_(r.theme()) : RuleStyle{r.theme().palette.text.with_alpha(0.3f)};
  // Draws a one-unit line through the middle, placed on a whole-unit row. For example, bounds at y
  // 10 with height 5 have center 12.5, so the line covers 12 to 13.
  Rect line = axis_ == Axis::Horizontal ? Rect{b.x, std::floor(b.center().y - 0.5), b.width, 1}
                                        : Rect{std::floor(b.center().x - 0.5), b.y, 1, b.height};
  r.painter().fill_rect(line, s.color, s.radius, s.snap);
}

// Mouse area -------------------------------------------------------------------

MouseArea mouse_area(Element content) { return MouseArea(std::move(content)); }
std::type_index MouseArea::tag() const { return typeid(MouseAreaState); }
std::shared_ptr<void> MouseArea::make_state() const { return std::make_shared<MouseAreaState>(); }

Node MouseArea::layout(Tree& tree, const Limits& limits) {
  // Limits pass through unchanged, so the area is exactly the size of its content.
  Node content = content_[0]->layout(tree.children[0], limits);
  Size size = content.size();
  std::vector<Node> children;
  children.push_back(std::move(content));
  return Node(size, std::move(children));
}

void MouseArea::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
                     const Rect& viewport) const {
  content_[0]->draw(tree.children[0], r, layout.child(0), cursor, viewport);
}

EventStatus MouseArea::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor,
                                Shell& shell, const Rect& viewport) {
  if (content_[0]->on_event(tree.children[0], event, layout.child(0), cursor, shell, viewport) ==
      EventStatus::Captured) {
    return EventStatus::Captured;
  }
  auto& state = tree.state_as<MouseAreaState>();
  Rect b = layout.bounds();
  bool over = cursor.is_over(b);
  // Moving or leaving updates hover and publishes on_enter_ or on_exit_ only when hover changes.
  // on_move_ gets the cursor position relative to the area. These events stay Ignored so other
  // widgets still see them.
  if (std::holds_alternative<event::CursorMoved>(event) || std::holds_alternative<event::CursorLeft>(event)) {
    if (over != state.hovered) {
      state.hovered = over;
      if (over && on_enter_) shell.publish(*on_enter_);
      if (!over && on_exit_) shell.publish(*on_exit_);
    }
    if (over && on_move_) shell.publish(on_move_({cursor.position->x - b.x, cursor.position->y - b.y}));
    return EventStatus::Ignored;
  }
  // All other events count only while the cursor is over the area.
  if (!over) return EventStatus::Ignored;
  if (auto* p = std::get_if<event::ButtonPressed>(&event)) {
    bool handled = false;
    if (p->button == MouseButton::Left) {
      // A left double click publishes both on_press_ and on_double_click_.
      if (on_press_) shell.publish(*on_press_), handled = true;
      if (p->clicks == 2 && on_double_click_) shell.publish(*on_double_click_), handled = true;
    } else if (p->button == MouseButton::Right && on_right_press_) {
      shell.publish(*on_right_press_), handled = true;
    } else if (p->button == MouseButton::Middle && on_middle_press_) {
      shell.publish(*on_middle_press_), handled = true;
    }
    // The event is captured only when some handler was published; a press with no matching handler
    // passes through.
    return handled ? EventStatus::Captured : EventStatus::Ignored;
  }
  // A left release needs only the cursor over the area, not a press that started inside it.
  if (is_left_release(event) && on_release_) {
    shell.publish(*on_release_);
    return EventStatus::Captured;
  }
  return EventStatus::Ignored;
}

MouseCursor MouseArea::mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                         const Rect& viewport) const {
  MouseCursor inner = content_[0]->mouse_interaction(tree.children[0], layout.child(0), cursor, viewport);
  // The content's cursor takes priority, and the area's own interaction applies only where the
  // content reports Default.
  if (inner != MouseCursor::Default) return inner;
  return interaction_ && cursor.is_over(layout.bounds()) ? *interaction_ : MouseCursor::Default;
}

}  // namespace ravlin::app::ui
