/*
 * Shows multi-line text read-only, with a caret and a selection, on a grid where each character is
 * one column as wide as "M" and tabs stop at multiples of 4. The selection comes from the caller.
 * The widget's own changes go out through on_action_ and are kept in TextViewState::pending until
 * diff clears it when the next view arrives. Edits such as typing, deletion, Enter, Tab, paste or
 * cut are not applied here; they publish an action marked as an edit, carrying the current
 * selection. draw touches only the rows that text_view_visible_lines finds visible.
 */
#include "ravlin/app/ui/widgets/text_view.hpp"

#include <algorithm>
#include <cmath>

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app::ui {

namespace {

constexpr std::uint64_t kTabColumns = 4;

// The start of the character before `i`; a "\r\n" counts as one.
std::uint64_t previous_boundary(std::string_view s, std::uint64_t i) {
  // The i >= 2 check keeps s[i - 2] in range.
  if (i >= 2 && s[i - 1] == '\n' && s[i - 2] == '\r') return i - 2;
  return utils::utf8_previous_boundary(s, i);
}

// The start of the character after `i`; a "\r\n" counts as one.
std::uint64_t next_boundary(std::string_view s, std::uint64_t i) {
  if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') return i + 2;
  return utils::utf8_next_boundary(s, i);
}

// A tab jumps to the next multiple of 4 (column 5 gives 8, column 8 gives 12). Any other
// character, multi-byte ones included, takes one column, since callers step by UTF-8 boundaries.
std::uint64_t column_after(char c, std::uint64_t column) {
  return c == '\t' ? (column / kTabColumns + 1) * kTabColumns : column + 1;
}

// An anchor equal to the cursor counts as no selection.
bool has_selection(const TextViewSelection& s) { return s.anchor && *s.anchor != s.cursor; }

std::pair<std::uint64_t, std::uint64_t> ordered(const TextViewSelection& s) {
  // With no selection both ends are the cursor, so begin == end tells callers there is nothing to
  // cover.
  if (!has_selection(s)) return {s.cursor, s.cursor};
  return {std::min(*s.anchor, s.cursor), std::max(*s.anchor, s.cursor)};
}

// A count of lines or columns from a non-negative double, saturated.
std::uint64_t to_count(double v) {
  // NaN and negatives give 0; the cap keeps the cast to an integer defined for huge values.
  if (!(v > 0)) return 0;
  if (v >= 1.0e15) return std::uint64_t{1000000000000000};
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Expands tabs to spaces and stops at max_columns, cutting a tab that crosses it. Example: "a\tb"
// with max_columns 3 gives "a" followed by two spaces, and "b" is dropped.
std::string text_view_display(std::string_view line, std::uint64_t max_columns) {
  std::string out;
  std::uint64_t column = 0;
  std::uint64_t i = 0;
  while (i < line.size() && column < max_columns) {
    const std::uint64_t next = utils::utf8_next_boundary(line, i);
    if (line[i] == '\t') {
      const std::uint64_t to = column_after('\t', column);
      out.append(static_cast<std::size_t>(std::min(to, max_columns) - column), ' ');
      column = to;
    } else {
      out.append(line.substr(i, next - i));
      ++column;
    }
    i = next;
  }
  return out;
}

// Counts the columns before a byte offset, which is clamped to the line. The result is capped at
// max_columns.
std::uint64_t text_view_column(std::string_view line, std::uint64_t offset, std::uint64_t max_columns) {
  offset = std::min<std::uint64_t>(offset, line.size());
  std::uint64_t column = 0;
  for (std::uint64_t i = 0; i < offset && column < max_columns; i = utils::utf8_next_boundary(line, i)) {
    column = column_after(line[i], column);
  }
  return std::min(column, max_columns);
}

// Inverse of text_view_column: returns the character boundary nearest to a column. Example: in
// "\tx" the tab spans columns 0..4, so column 1 (1 * 2 < 4) gives offset 0 and column 3 gives
// offset 1. Columns past the end give line.size().
std::uint64_t text_view_offset(std::string_view line, std::uint64_t column) {
  std::uint64_t at = 0;
  std::uint64_t i = 0;
  while (i < line.size()) {
    const std::uint64_t after = column_after(line[i], at);
    if (after > column) {
      // Nearer to the character's left or right edge.
      return (column - at) * 2 < after - at ? i : utils::utf8_next_boundary(line, i);
    }
    at = after;
    i = utils::utf8_next_boundary(line, i);
  }
  return line.size();
}

TextViewLines text_view_visible_lines(std::uint64_t line_count, double visible_offset, double visible_height,
                                      double line_height) {
  // A non-positive or NaN line height would divide by zero.
  if (!(line_height > 0)) return {};
  // Example: offset 25, height 50, line height 20 give first 1 and count ceil(2.5) + 1 = 4, rows
  // 1..4. The extra row covers partly shown rows at both edges.
  const double first = std::floor(visible_offset / line_height);
  // Scrolled past the last line, or no lines at all, leaves nothing to show; a negative first
  // clamps to 0 through to_count.
  if (!(first < static_cast<double>(line_count))) return {};
  const std::uint64_t begin = to_count(first);
  const std::uint64_t count = to_count(std::ceil(std::max(0.0, visible_height) / line_height) + 1);
  return {begin, std::min(count, line_count - begin)};
}

TextView text_view(std::string_view text, const utils::LineIndex& lines, TextViewSelection selection) {
  return TextView(text, lines, selection);
}

double TextView::advance() const {
  const double w = text_width("M", font_, size_);
  // Falls back to 0.6 of the font size when the font reports no width.
  return w > 0 ? w : size_ * 0.6;
}

std::string_view TextView::line(std::uint64_t k) const {
  const ravlin::utils::LineSpan span = lines_->line_span(text_, k);
  return text_.substr(static_cast<std::size_t>(span.start), static_cast<std::size_t>(span.end - span.start));
}

void TextView::diff(Tree& tree) {
  Widget::diff(tree);
  auto& s = tree.state_as<TextViewState>();
  s.pending.reset();  // the view's selection is current again
  // Without a handler the widget ignores every event, so it must not hold focus.
  if (!on_action_) s.focus.focused = false;
}

Node TextView::layout(Tree&, const Limits& limits) {
  // Fills the width; height is every line's box plus the vertical padding.
  const double height = static_cast<double>(lines_->line_count()) * line_box() + padding_.vertical();
  return Node(limits.resolve(Length::fill(), Length::shrink(), {padding_.horizontal(), height}));
}

std::uint64_t TextView::offset_at(const Rect& bounds, Point p) const {
  // Points above the text give row 0 through to_count, and points below clamp to the last line; x
  // rounds to the nearest column edge.
  const double row = std::floor((p.y - bounds.y - padding_.top) / line_box());
  const std::uint64_t k = std::min(to_count(row), lines_->line_count() - 1);
  const std::uint64_t column = to_count(std::round((p.x - bounds.x - padding_.left) / advance()));
  return lines_->line_start(text_, k) + text_view_offset(line(k), column);
}

TextViewSelection TextView::moved(const TextViewSelection& from, const event::KeyPressed& key,
                                  const Rect& viewport) const {
  const bool shift = key.modifiers.shift();
  TextViewSelection to = from;
  // Shift keeps the existing anchor or sets one at the old cursor; without Shift the selection
  // collapses onto the new cursor.
  auto move_to = [&](std::uint64_t offset) {
    if (shift) {
      if (!to.anchor) to.anchor = to.cursor;
    } else {
      to.anchor.reset();
    }
    to.cursor = offset;
  };
  // A move by whole lines keeps the column.
  auto by_lines = [&](std::int64_t delta) {
    // The column is measured without a cap, so a move by lines keeps the visual column even past
    // long lines; the target line clamps to the first and last lines.
    const std::uint64_t k = lines_->line_of(text_, from.cursor);
    const std::uint64_t column =
        text_view_column(line(k), from.cursor - lines_->line_start(text_, k), UINT64_MAX);
    std::uint64_t target = k;
    if (delta < 0) {
      target = k >= static_cast<std::uint64_t>(-delta) ? k - static_cast<std::uint64_t>(-delta) : 0;
    } else {
      target = std::min(k + static_cast<std::uint64_t>(delta), lines_->line_count() - 1);
    }
    move_to(lines_->line_start(text_, target) + text_view_offset(line(target), column));
  };
  const auto [begin, end] = ordered(from);
  // A page is the number of whole rows the viewport holds, at least 1.
  const std::int64_t page =
      static_cast<std::int64_t>(std::max<std::uint64_t>(1, to_count(viewport.height / line_box())));
  switch (key.key) {
    case Key::Left:
      // Without Shift, Left or Right over a selection lands on that selection's near edge instead
      // of stepping one character.
      move_to(!shift && has_selection(from) ? begin : previous_boundary(text_, from.cursor));
      break;
    case Key::Right:
      move_to(!shift && has_selection(from) ? end : next_boundary(text_, from.cursor));
      break;
    case Key::Up: by_lines(-1); break;
    case Key::Down: by_lines(1); break;
    case Key::PageUp: by_lines(-page); break;
    case Key::PageDown: by_lines(page); break;
    case Key::Home:
      // Ctrl jumps to the start or end of the whole text instead of the line.
      move_to(key.modifiers.ctrl() ? 0 : lines_->line_start(text_, lines_->line_of(text_, from.cursor)));
      break;
    case Key::End:
      move_to(key.modifiers.ctrl() ? text_.size() : lines_->line_end(text_, lines_->line_of(text_, from.cursor)));
      break;
    default: break;
  }
  return to;
}

EventStatus TextView::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor,
                               Shell& shell, const Rect& viewport) {
  auto& s = tree.state_as<TextViewState>();
  if (!on_action_) return EventStatus::Ignored;
  const Rect bounds = layout.bounds();
  // A pending selection is this widget's latest change that the caller has not yet sent back; the
  // cursor is clamped in case the text shrank.
  TextViewSelection selection = s.pending.value_or(selection_);
  selection.cursor = std::min<std::uint64_t>(selection.cursor, text_.size());
  auto publish = [&](TextViewSelection next) {
    // Storing it first lets later events in the same pass build on this change.
    s.pending = next;
    shell.publish(on_action_(TextViewAction{false, next}));
  };
  auto publish_edit = [&] { shell.publish(on_action_(TextViewAction{true, selection})); };

  if (auto* p = std::get_if<event::ButtonPressed>(&event); p && p->button == MouseButton::Left) {
    const Rect visible = bounds.intersection(viewport);
    // A press outside the visible part drops focus and stays Ignored, so other widgets can take
    // it.
    if (!cursor.is_over(visible)) {
      s.focus.focused = false;
      return EventStatus::Ignored;
    }
    const std::uint64_t at = offset_at(bounds, *cursor.position);
    if (p->clicks >= 2) {
      // A double click selects the line.
      const std::uint64_t k = lines_->line_of(text_, at);
      // A double click selects the whole line, with the cursor at its end and the anchor at its
      // start.
      publish({lines_->line_end(text_, k), lines_->line_start(text_, k)});
    } else if (s.focus.focused && s.shift) {
      // A Shift-click while focused extends from the existing anchor, or from the old cursor when
      // there is none.
      publish({at, selection.anchor.value_or(selection.cursor)});
    } else {
      publish({at, at});
    }
    s.focus.focused = true;
    s.dragging = true;
    return EventStatus::Captured;
  }
  if (auto* m = std::get_if<event::ModifiersChanged>(&event)) {
    // Only the Shift state is stored, for the Shift-click handling above.
    s.shift = m->modifiers.shift();
    return EventStatus::Ignored;
  }
  if (auto* m = std::get_if<event::CursorMoved>(&event); m && s.dragging) {
    // Dragging moves the cursor while the anchor stays where the press set it.
    publish({offset_at(bounds, m->position), selection.anchor.value_or(selection.cursor)});
    return EventStatus::Captured;
  }
  if (std::holds_alternative<event::ButtonReleased>(event) && s.dragging) {
    s.dragging = false;
    return EventStatus::Captured;
  }
  // Every event below this point needs focus.
  if (!s.focus.focused) return EventStatus::Ignored;

  if (std::holds_alternative<event::TextInput>(event)) {
    publish_edit();
    return EventStatus::Captured;
  }
  if (auto* k = std::get_if<event::KeyPressed>(&event)) {
    switch (k->key) {
      case Key::Left:
      case Key::Right:
      case Key::Up:
      case Key::Down:
      case Key::Home:
      case Key::End:
      case Key::PageUp:
      case Key::PageDown:
        publish(moved(selection, *k, viewport));
        break;
      case Key::Backspace:
      case Key::Delete:
      case Key::Enter:
      case Key::Tab:
        publish_edit();
        break;
      case Key::Escape:
        s.focus.focused = false;
        break;
      case Key::Character:
        if (k->modifiers.ctrl() && k->character == "a") {
          // Select all puts the cursor at the end and the anchor at 0.
          publish({text_.size(), 0});
        } else if (k->modifiers.ctrl() && k->character == "c") {
          const auto [begin, end] = ordered(selection);
          if (begin != end) {
            // Copying is done here directly; it publishes nothing because the selection does not
            // change.
            shell.write_clipboard(
                std::string(text_.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin))));
          }
        } else if (k->modifiers.ctrl() && (k->character == "v" || k->character == "x")) {
          publish_edit();
        }
        break;
      default: break;
    }
    // While focused, every key press is captured, even one no case handles.
    return EventStatus::Captured;
  }
  if (std::holds_alternative<event::KeyReleased>(event)) return EventStatus::Captured;
  return EventStatus::Ignored;
}

void TextView::draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor&,
                    const Rect& viewport) const {
  const auto& s = tree.state_as<TextViewState>();
  const TextEditorStyle style = style_ ? style_(renderer.theme()) : TextEditorStyle{};
  const Rect bounds = layout.bounds();
  const Rect visible = bounds.intersection(viewport);
  if (!(visible.width > 0) || !(visible.height > 0)) return;
  Painter& painter = renderer.painter();
  painter.fill_rect(visible, style.background);
  painter.push_clip(visible);
  const double box = line_box();
  const double adv = advance();
  const double left = bounds.x + padding_.left;
  // Top of the first line relative to the visible top: both terms are
  // small where it matters, whatever the scroll offset.
  const double top = (bounds.y - visible.y) + padding_.top;
  // Columns reaching one past the visible right edge; text beyond them is neither built nor drawn.
  const std::uint64_t max_columns = to_count(std::ceil((visible.x + visible.width - left) / adv)) + 1;
  const TextViewSelection selection = s.pending.value_or(selection_);
  const auto [sel_begin, sel_end] = ordered(selection);
  // UINT64_MAX matches no row, so an unfocused view draws no caret.
  const std::uint64_t cursor_line = s.focus.focused ? lines_->line_of(text_, selection.cursor) : UINT64_MAX;
  // -top is how far the visible top lies below the first line. Example: bounds.y 1000 above
  // visible.y with top padding 4 gives -top 996 and, with 20-pixel rows, first row 49.
  const TextViewLines shown = text_view_visible_lines(lines_->line_count(), -top, visible.height, box);
  for (std::uint64_t k = shown.first; k < shown.first + shown.count; ++k) {
    const double y = visible.y + (top + static_cast<double>(k) * box);
    // One look-up per row: each line start may cost a scan of up to 4 KiB.
    const ravlin::utils::LineSpan span = lines_->line_span(text_, k);
    const std::uint64_t start = span.start;
    const std::string_view content =
        text_.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(span.end - start));
    const std::uint64_t next_start = span.next;
    // The row overlaps the selection when the selection starts before the next line's start and
    // ends after this one's start; start + 1 keeps the test usable when next is not past start.
    if (sel_begin != sel_end && sel_begin < std::max(next_start, start + 1) && sel_end > start) {
      // A selection that began on an earlier line starts this row at column 0.
      const std::uint64_t c0 = text_view_column(content, sel_begin > start ? sel_begin - start : 0, max_columns);
      // A selection that runs past the line break covers one more column.
      const std::uint64_t c1 = sel_end > start + content.size()
                                   ? text_view_column(content, content.size(), max_columns) + 1
                                   : text_view_column(content, sel_end - start, max_columns);
      if (c1 > c0) {
        painter.fill_rect({left + static_cast<double>(c0) * adv, y, static_cast<double>(c1 - c0) * adv, box},
                          style.selection.with_alpha(0.5f));
      }
    }
    // Centres the font's size vertically within the line box.
    painter.text(text_view_display(content, max_columns), {left, y + (box - size_) / 2}, font_, size_, style.value);
    if (k == cursor_line) {
      const std::uint64_t column = text_view_column(content, selection.cursor - start, max_columns);
      // The caret is one pixel wide, floored onto a whole pixel.
      painter.fill_rect({std::floor(left + static_cast<double>(column) * adv), y, 1, box}, style.value);
    }
  }
  painter.pop_clip();
}

MouseCursor TextView::mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor,
                                        const Rect& viewport) const {
  return cursor.is_over(layout.bounds().intersection(viewport)) ? MouseCursor::Text : MouseCursor::Default;
}

void TextView::operate(Tree& tree, const Layout&, Operation& operation) {
  // Exposes the focus flag to focus operations without an id.
  operation.focusable(tree.state_as<TextViewState>().focus, std::nullopt);
}

}  // namespace ravlin::app::ui
