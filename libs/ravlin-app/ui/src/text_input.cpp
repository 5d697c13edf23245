/*
 * Implements a single-line editable text field whose per-node TextInputState holds the cursor, an
 * optional selection anchor, a drag flag, focus, and edited. edited is a local copy of the last
 * edit, kept until diff runs for a rebuilt view. on_event handles the mouse first: a click places
 * the cursor, a double click selects all, and a drag extends the selection. Keys and typed text
 * are handled only while focused. Every change goes through replace_selection and edit, which
 * store the new value and publish the message built by on_input_. draw renders edited if present,
 * else value_, scrolled to keep the cursor visible. All offsets are UTF-8 byte indices moved with
 * boundary helpers.
 */
#include "ravlin/app/ui/text_input.hpp"

#include <cmath>

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app::ui {

namespace {

// Returns the selection as an ordered [begin, end) pair, or an empty range at the cursor when
// there is no anchor or it equals the cursor. For example, anchor 7 and cursor 3 give {3, 7}.
std::pair<std::size_t, std::size_t> selection(const TextInputState& s) {
  if (!s.anchor || *s.anchor == s.cursor) return {s.cursor, s.cursor};
  return {std::min(*s.anchor, s.cursor), std::max(*s.anchor, s.cursor)};
}

TextInputStyle default_input(const Theme& theme, TextInputStatus status) {
  TextInputStyle s{.background = theme.palette.background,
                   .border = {theme.palette.text.with_alpha(0.4f), 1, 2},
                   .icon = theme.palette.text,
                   .placeholder = theme.palette.text.with_alpha(0.5f),
                   .value = theme.palette.text,
                   .selection = theme.palette.primary};
  // Focus swaps the border to the primary colour, and a disabled field draws its value in the
  // dimmer placeholder colour.
  if (status == TextInputStatus::Focused) s.border.color = theme.palette.primary;
  if (status == TextInputStatus::Disabled) s.value = s.placeholder;
  return s;
}

}  // namespace

TextInput text_input(std::string placeholder, std::string value) {
  return TextInput(std::move(placeholder), std::move(value));
}

std::type_index TextInput::tag() const { return typeid(TextInputState); }
std::shared_ptr<void> TextInput::make_state() const { return std::make_shared<TextInputState>(); }

void TextInput::diff(Tree& tree) {
  Widget::diff(tree);
  auto& s = tree.state_as<TextInputState>();
  // The rebuilt view's value_ now supersedes the local edit.
  s.edited.reset();  // the view's value is current again
  // Clamped because the new value may be shorter than the old one.
  s.cursor = std::min(s.cursor, value_.size());
  if (s.anchor) s.anchor = std::min(*s.anchor, value_.size());
  // Without an input callback the field is disabled, so it cannot stay focused.
  if (!on_input_) s.focus.focused = false;
}

Node TextInput::layout(Tree&, const Limits& limits) {
  // The height is fixed at one line (size_ times kLineHeightFactor) plus the vertical padding. The
  // minimum width is just the horizontal padding.
  double h = size_ * kLineHeightFactor + padding_.vertical();
  Limits l = limits.width(width_).height(Length::fixed(h));
  return Node(l.resolve(width_, Length::fixed(h), {padding_.horizontal(), h}));
}

// Maps an x coordinate to the nearest character boundary. It adds s.scroll to the x measured from
// the text area, measures each boundary's prefix width, and keeps the closest one. It starts from
// offset 0, and on ties it keeps the earlier offset.
std::size_t TextInput::offset_at(const TextInputState& s, const std::string& value, const Rect& area, double x) const {
  double target = x - area.x + s.scroll;
  std::size_t best = 0;
  double best_distance = std::abs(target);
  for (std::size_t i = utils::utf8_next_boundary(value, 0); i <= value.size();
       i = utils::utf8_next_boundary(value, i)) {
    double d = std::abs(text_width(std::string_view(value).substr(0, i), font_, size_) - target);
    if (d < best_distance) best_distance = d, best = i;
    // Stops once the end offset has been measured.
    if (i == value.size()) break;
  }
  return best;
}

void TextInput::edit(TextInputState& s, std::string value, Shell& shell) {
  // Stored so that later events and draws see the edit before a rebuilt view supplies value_
  // again.
  s.edited = value;
  shell.publish(on_input_(std::move(value)));
}

EventStatus TextInput::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor,
                                Shell& shell, const Rect&) {
  auto& s = tree.state_as<TextInputState>();
  // A disabled field handles no events at all.
  if (!on_input_) return EventStatus::Ignored;
  Rect area = layout.bounds().shrink(padding_);
  // Works on the latest local edit when there is one.
  std::string value = s.edited.value_or(value_);
  s.cursor = std::min(s.cursor, value.size());

  if (auto* p = std::get_if<event::ButtonPressed>(&event); p && p->button == MouseButton::Left) {
    // A click elsewhere drops focus and the selection but returns Ignored, so the click still
    // reaches other widgets.
    if (!cursor.is_over(layout.bounds())) {
      s.focus.focused = false;
      s.anchor.reset();
      return EventStatus::Ignored;
    }
    s.focus.focused = true;
    // A double (or further) click selects the whole value.
    if (p->clicks >= 2) {
      s.anchor = 0;
      s.cursor = value.size();
    } else {
      s.cursor = offset_at(s, value, area, cursor.position->x);
      // The anchor is set at the click point, so a following drag selects from there.
      s.anchor = s.cursor;
      s.dragging = true;
    }
    return EventStatus::Captured;
  }
  if (auto* m = std::get_if<event::CursorMoved>(&event); m && s.dragging) {
    // Only the cursor follows the drag; the anchor stays put, which forms the selection.
    s.cursor = offset_at(s, value, area, m->position.x);
    return EventStatus::Captured;
  }
  if (std::holds_alternative<event::ButtonReleased>(event) && s.dragging) {
    s.dragging = false;
    return EventStatus::Captured;
  }
  // Keys and typed text act only on a focused field.
  if (!s.focus.focused) return EventStatus::Ignored;

  // Computed once before the key handling; Backspace and Delete overwrite this range to remove a
  // single character.
  std::size_t sel_begin = selection(s).first, sel_end = selection(s).second;
  // Splices the replacement over the selection, places the cursor after it, and clears the anchor.
  // For example, "hello" with selection 1..4 replaced by "EY" gives "hEYo" with the cursor at 3.
  auto replace_selection = [&](std::string_view with) {
    std::string v = value.substr(0, sel_begin);
    v += with;
    v += value.substr(sel_end);
    s.cursor = sel_begin + with.size();
    s.anchor.reset();
    edit(s, std::move(v), shell);
  };

  if (auto* t = std::get_if<event::TextInput>(&event)) {
    replace_selection(t->text);
    return EventStatus::Captured;
  }
  if (auto* k = std::get_if<event::KeyPressed>(&event)) {
    bool shift = k->modifiers.shift();
    // With Shift held, the selection is extended, keeping an existing anchor or starting one at
    // the cursor. Without Shift, the selection collapses.
    auto move_to = [&](std::size_t to) {
      if (shift) {
        if (!s.anchor) s.anchor = s.cursor;
      } else {
        s.anchor.reset();
      }
      s.cursor = to;
    };
    switch (k->key) {
      case Key::Enter:
        if (on_submit_) shell.publish(*on_submit_);
        break;
      case Key::Backspace:
        if (sel_begin != sel_end) {
          replace_selection("");
        } else if (s.cursor > 0) {
          // With no selection, Backspace deletes the character before the cursor by making that
          // character the range.
          sel_begin = utils::utf8_previous_boundary(value, s.cursor);
          sel_end = s.cursor;
          replace_selection("");
        }
        break;
      case Key::Delete:
        if (sel_begin != sel_end) {
          replace_selection("");
        } else if (s.cursor < value.size()) {
          sel_begin = s.cursor;
          sel_end = utils::utf8_next_boundary(value, s.cursor);
          replace_selection("");
        }
        break;
      case Key::Left:
        // Without Shift, an existing selection collapses to its start instead of moving the
        // cursor.
        if (!shift && sel_begin != sel_end)
          move_to(sel_begin);
        else
          move_to(utils::utf8_previous_boundary(value, s.cursor));
        break;
      case Key::Right:
        if (!shift && sel_begin != sel_end)
          move_to(sel_end);
        else
          move_to(utils::utf8_next_boundary(value, s.cursor));
        break;
      case Key::Home:
        move_to(0);
        break;
      case Key::End:
        move_to(value.size());
        break;
      case Key::Escape:
        s.focus.focused = false;
        s.anchor.reset();
        break;
      case Key::Character:
        // Only Ctrl shortcuts are handled here; typed characters arrive as the TextInput event.
        if (k->modifiers.ctrl()) {
          if (k->character == "a") {
            s.anchor = 0;
            s.cursor = value.size();
          } else if (k->character == "c" && sel_begin != sel_end) {
            shell.write_clipboard(value.substr(sel_begin, sel_end - sel_begin));
          } else if (k->character == "x" && sel_begin != sel_end) {
            shell.write_clipboard(value.substr(sel_begin, sel_end - sel_begin));
            replace_selection("");
          } else if (k->character == "v") {
            std::string pasted = shell.read_clipboard();
            // One line only.
            for (char& c : pasted) {
              if (c == '\n' || c == '\r') c = ' ';
            }
            replace_selection(pasted);
          }
        }
        break;
      default:
        break;
    }
    // Every key press is captured while the field is focused, even an unhandled one.
    return EventStatus::Captured;
  }
  if (std::holds_alternative<event::KeyReleased>(event)) return EventStatus::Captured;
  return EventStatus::Ignored;
}

void TextInput::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor, const Rect&) const {
  const auto& s = tree.state_as<TextInputState>();
  Rect b = layout.bounds();
  // The status is chosen in priority order: disabled, then focused, then hovered, then active.
  TextInputStatus st = !on_input_          ? TextInputStatus::Disabled
                       : s.focus.focused   ? TextInputStatus::Focused
                       : cursor.is_over(b) ? TextInputStatus::Hovered
                                           : TextInputStatus::Active;
  TextInputStyle style = style_ ? style_(r.theme(), st) : default_input(r.theme(), st);
  r.painter().frame(b, style.background, style.border, true);
  Rect area = b.shrink(padding_);
  const std::string& value = s.edited ? *s.edited : value_;
  double text_y = area.y + (area.height - size_) / 2;
  // Clipped to the padded area so that scrolled text does not spill over the border.
  r.painter().push_clip(area);
  if (value.empty()) {
    r.painter().text(placeholder_, {area.x, text_y}, font_, size_, style.placeholder);
  } else {
    double cursor_x = text_width(std::string_view(value).substr(0, std::min(s.cursor, value.size())), font_, size_);
    // Shifts the text left just enough to keep the cursor inside the area with a 2-unit margin.
    // For example, cursor_x 150 in a width of 100 gives a scroll of 52.
    double scroll = std::max(0.0, cursor_x - area.width + 2);
    auto [sb, se] = selection(s);
    if (s.focus.focused && sb != se) {
      double x0 = text_width(std::string_view(value).substr(0, sb), font_, size_);
      double x1 = text_width(std::string_view(value).substr(0, se), font_, size_);
      r.painter().fill_rect({area.x + x0 - scroll, area.y, x1 - x0, area.height}, style.selection);
    }
    r.painter().text(value, {area.x - scroll, text_y}, font_, size_, style.value);
  }
  if (s.focus.focused) {
    // Recomputed here because the caret is also drawn over an empty value, where the branch above
    // never measures it.
    double cursor_x = text_width(std::string_view(value).substr(0, std::min(s.cursor, value.size())), font_, size_);
    double scroll = std::max(0.0, cursor_x - area.width + 2);
    // Floored so that the 1-wide caret lands on a whole x coordinate.
    r.painter().fill_rect({std::floor(area.x + cursor_x - scroll), area.y, 1, area.height}, style.value);
  }
  r.painter().pop_clip();
}

MouseCursor TextInput::mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&) const {
  if (!cursor.is_over(layout.bounds())) return MouseCursor::Default;
  // The pointer shows a text cursor when the field is editable and a not-allowed cursor when it is
  // disabled.
  return on_input_ ? MouseCursor::Text : MouseCursor::NotAllowed;
}

void TextInput::operate(Tree& tree, const Layout&, Operation& operation) {
  auto& s = tree.state_as<TextInputState>();
  operation.focusable(s.focus, id_);
  // Captures the size of value_, not of any pending edit, for the select-all callback.
  std::size_t size = value_.size();
  operation.text_input(id_, [&s, size] {
    s.anchor = 0;
    s.cursor = size;
  });
}

}  // namespace ravlin::app::ui
