// The read-only text view: tab expansion and column arithmetic, the lines
// drawn far down a large text, and clicks, drags, keys and copy turned into
// cursor and selection actions (edits become edit actions).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/widgets/text_view.hpp"

using namespace ravlin::app::ui;
using ravlin::utils::LineIndex;

TEST(TextView, TabsAndColumns) {
  EXPECT_EQ(text_view_display("a\tb", 100), "a   b");
  EXPECT_EQ(text_view_display("\t\t", 6), "      ");
  EXPECT_EQ(text_view_display("abcdef", 3), "abc");
  EXPECT_EQ(text_view_display("\u00e9t\u00e9", 2), "\u00e9t");
  struct Case {
    std::string line;
    std::uint64_t offset, column;
  } columns[] = {{"a\tb", 1, 1}, {"a\tb", 2, 4}, {"a\tb", 3, 5}, {"\u00e9x", 2, 1}, {"abc", 99, 3}};
  for (const auto& c : columns) EXPECT_EQ(text_view_column(c.line, c.offset, 1000), c.column) << c.line << c.offset;
  // A column inside a tab goes to the nearer side of it.
  struct Back {
    std::uint64_t column, offset;
  } offsets[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {50, 3}};
  for (const auto& c : offsets) EXPECT_EQ(text_view_offset("a\tb", c.column), c.offset) << c.column;
}

TEST(TextView, VisibleLinesFarDown) {
  // Line 2^30 of a text of 2^31 lines, 18.2 pixels apart: far past where f32
  // positions lose whole pixels.
  const double box = 14 * 1.3;
  const std::uint64_t k = std::uint64_t{1} << 30;
  const TextViewLines shown = text_view_visible_lines(std::uint64_t{1} << 31, double(k) * box + box / 2, 100, box);
  EXPECT_EQ(shown.first, k);
  EXPECT_EQ(shown.count, 7u);  // ceil(100 / 18.2) + 1
  EXPECT_EQ(text_view_visible_lines(3, 0, 1000, box).count, 3u);
  EXPECT_EQ(text_view_visible_lines(3, 1e9, 1000, box).count, 0u);
}

namespace {

struct Harness {
  std::string text = "hello\nworld\tx";
  LineIndex lines{text};
  Element view;
  Tree tree;
  Node node;
  std::string clipboard;
  double box = 14 * 1.3;
  double adv = text_width("M", Font::monospace(), 14);

  Harness() {
    view = Element(text_view(text, lines, {}).size(14).padding(4).on_action([](TextViewAction a) {
      return AnyMessage(a);
    }));
    view->diff(tree);
    node = view->layout(tree, Limits{{0, 0}, {400, kInfinite}});
  }
  std::vector<TextViewAction> send(const Event& e, std::optional<Point> at = std::nullopt,
                                   EventStatus expected = EventStatus::Captured) {
    Shell shell(Instant{});
    shell.write_clipboard = [this](const std::string& s) { clipboard = s; };
    const EventStatus status =
        view->on_event(tree, e, Layout(node, {0, 0}), Cursor{at}, shell, Rect{0, 0, 400, 300});
    EXPECT_EQ(status, expected);
    std::vector<TextViewAction> out;
    for (auto& m : shell.messages()) out.push_back(std::any_cast<TextViewAction>(m));
    return out;
  }
  std::vector<TextViewAction> key(Key k, std::uint32_t modifiers = 0, std::string character = {}) {
    return send(event::KeyPressed{k, std::move(character), Modifiers{modifiers}, false});
  }
};

TextViewAction move(std::uint64_t cursor, std::optional<std::uint64_t> anchor) {
  return TextViewAction{false, TextViewSelection{cursor, anchor}};
}

}  // namespace

TEST(TextView, HeightIsOneBoxPerLine) {
  Harness h;
  EXPECT_DOUBLE_EQ(h.node.size().height, 2 * h.box + 8);
  EXPECT_DOUBLE_EQ(h.node.size().width, 400);
}

TEST(TextView, ClicksKeysAndCopy) {
  Harness h;
  ASSERT_GT(h.adv, 0);
  // A click on line 1, column 2: byte 8 ("r" of "world").
  const Point on_r{4 + 2.4 * h.adv, 4 + 1.5 * h.box};
  EXPECT_EQ(h.send(event::ButtonPressed{MouseButton::Left, 1}, on_r), (std::vector{move(8, 8)}));
  // A drag to column 4 selects "rl".
  EXPECT_EQ(h.send(event::CursorMoved{{4 + 4 * h.adv, on_r.y}}), (std::vector{move(10, 8)}));
  h.send(event::ButtonReleased{MouseButton::Left});
  h.key(Key::Character, Modifiers::kCtrl, "c");
  EXPECT_EQ(h.clipboard, "rl");
  // Shift+Right grows it over the tab; Right without Shift ends it there.
  EXPECT_EQ(h.key(Key::Right, Modifiers::kShift), (std::vector{move(11, 8)}));
  EXPECT_EQ(h.key(Key::Right), (std::vector{move(11, std::nullopt)}));
  // Up keeps the column: column 8 of "world\t" is past "hello".
  EXPECT_EQ(h.key(Key::Up), (std::vector{move(5, std::nullopt)}));
  EXPECT_EQ(h.key(Key::End, Modifiers::kCtrl), (std::vector{move(13, std::nullopt)}));
  EXPECT_EQ(h.key(Key::Character, Modifiers::kCtrl, "a"), (std::vector{move(13, 0)}));
  // Typing, pasting and deleting come out as edits of the current selection.
  EXPECT_EQ(h.send(event::TextInput{"z"}), (std::vector{TextViewAction{true, {13, 0}}}));
  EXPECT_EQ(h.key(Key::Character, Modifiers::kCtrl, "v"), (std::vector{TextViewAction{true, {13, 0}}}));
  EXPECT_EQ(h.key(Key::Backspace), (std::vector{TextViewAction{true, {13, 0}}}));
  // Escape gives up the focus: keys pass through.
  h.key(Key::Escape);
  EXPECT_TRUE(h.send(event::KeyPressed{Key::Left, {}, {}, false}, std::nullopt, EventStatus::Ignored).empty());
  // A click outside the view leaves it unfocused.
  h.send(event::ButtonPressed{MouseButton::Left, 1}, Point{500, 500}, EventStatus::Ignored);
}
