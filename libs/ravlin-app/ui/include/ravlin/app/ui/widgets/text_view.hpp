#pragma once
// TextView: a read-only view of a text of any size with a cursor, a
// selection and copy. It keeps no copy of the text: it borrows the text and
// its line index for one frame, lays out one line box per line and draws
// only the lines inside the visible region, placed in f64 relative to that
// region, so lines far down keep whole pixels. Lines and offsets are 64-bit.
//
// The view owns the cursor and the selection: every cursor move, click,
// drag and select-all publishes the new cursor and selection; typing,
// pasting and deleting publish an edit action that a read-only view drops.
// Ctrl+C copies the selection. Tabs are shown up to the next multiple of
// four columns; the face is expected to be monospaced.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/style.hpp"
#include "ravlin/app/ui/widget.hpp"
#include "ravlin/utils/line_index.hpp"

namespace ravlin::app::ui {

// Byte offsets into the text: the cursor and the other end of the selection.
struct TextViewSelection {
  std::uint64_t cursor = 0;
  std::optional<std::uint64_t> anchor;
  friend bool operator==(const TextViewSelection&, const TextViewSelection&) = default;
};

struct TextViewAction {
  bool edit = false;  // typing, pasting or deleting
  TextViewSelection selection;
  friend bool operator==(const TextViewAction&, const TextViewAction&) = default;
};

struct TextViewState {
  FocusState focus;
  bool dragging = false;
  bool shift = false;  // held, for shift-clicks
  // Moves made since the view last gave a selection (several keys of one batch).
  std::optional<TextViewSelection> pending;
};

// The line as shown: tabs expanded to the next multiple of four columns,
// at most `max_columns` columns (one per code point otherwise).
std::string text_view_display(std::string_view line, std::uint64_t max_columns);
// The column of a byte offset in a line (counting at most `max_columns`).
std::uint64_t text_view_column(std::string_view line, std::uint64_t offset, std::uint64_t max_columns);
// The byte offset of the character boundary nearest to a column of a line.
std::uint64_t text_view_offset(std::string_view line, std::uint64_t column);

// The lines inside the visible region: the first one and how many,
// `visible_offset` being V.y minus the top of the first line.
struct TextViewLines {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};
TextViewLines text_view_visible_lines(std::uint64_t line_count, double visible_offset, double visible_height,
                                      double line_height);

using TextEditorStyleFn = std::function<TextEditorStyle(const Theme&)>;

class TextView final : public Widget {
 public:
  // `text` and `lines` must outlive the widget (it is rebuilt with every view).
  TextView(std::string_view text, const utils::LineIndex& lines, TextViewSelection selection)
      : text_(text), lines_(&lines), selection_(selection) {}
  // clang-format off
  TextView&& on_action(std::function<AnyMessage(TextViewAction)> f) && { on_action_ = std::move(f); return std::move(*this); }
  TextView&& font(Font f) && { font_ = f; return std::move(*this); }
  TextView&& size(double s) && { size_ = s; return std::move(*this); }
  TextView&& line_height(double factor) && { line_height_ = factor; return std::move(*this); }
  TextView&& padding(Padding p) && { padding_ = p; return std::move(*this); }
  TextView&& style(TextEditorStyleFn s) && { style_ = std::move(s); return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "text_view"; }
  // The beginning of the text (recorded bounds only).
  std::string label() const override { return std::string(text_.substr(0, 256)); }
  Length width() const override { return Length::fill(); }
  std::type_index tag() const override { return typeid(TextViewState); }
  std::shared_ptr<void> make_state() const override { return std::make_shared<TextViewState>(); }
  void diff(Tree& tree) override;
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  MouseCursor mouse_interaction(const Tree& tree, const Layout& layout, const Cursor& cursor,
                                const Rect& viewport) const override;
  void operate(Tree& tree, const Layout& layout, Operation& operation) override;

 private:
  double line_box() const { return size_ * line_height_; }
  double advance() const;
  std::string_view line(std::uint64_t k) const;
  std::uint64_t offset_at(const Rect& bounds, Point p) const;
  TextViewSelection moved(const TextViewSelection& from, const event::KeyPressed& key, const Rect& viewport) const;

  std::string_view text_;
  const utils::LineIndex* lines_;
  TextViewSelection selection_;
  std::function<AnyMessage(TextViewAction)> on_action_;
  Font font_ = Font::monospace();
  double size_ = kDefaultTextSize;
  double line_height_ = kLineHeightFactor;
  Padding padding_{};
  TextEditorStyleFn style_;
};

TextView text_view(std::string_view text, const utils::LineIndex& lines, TextViewSelection selection);

}  // namespace ravlin::app::ui
