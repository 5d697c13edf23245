// The preview's custom widgets: hex view rows, placement and decoding;
// activity bar heights, shapes, redraws and the message throttle.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "ravlin/app/ui/widgets/activity_bars.hpp"
#include "ravlin/app/ui/widgets/hex_view.hpp"

namespace ravlin::app::ui {
namespace {

TEST(HexView, RowsAndLayoutHeight) {
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{0, 1}, {16, 2}, {17, 3}, {std::uint64_t{1} << 40, 68719476737}};
  for (const auto& [length, rows] : cases) EXPECT_EQ(hex_view_rows(length), rows) << length;

  // Height: rows x ceil(row height); size 16 gives line height 20.8, so 21 a row.
  const std::vector<std::uint8_t> data(17);
  Element view = hex_view(data);
  Tree tree;
  view->diff(tree);
  const Node node = view->layout(tree, Limits{});
  EXPECT_EQ(node.bounds.height, 3 * 21);
  const auto& state = tree.state_as<HexViewState>();
  EXPECT_DOUBLE_EQ(state.row_height, 16 * 1.3);
  EXPECT_DOUBLE_EQ(state.total_width, state.offset_width + state.byte_width + state.text_width);

  // New data keeps the measurements; a new text size measures again.
  const std::vector<std::uint8_t> other(100);
  Element again = hex_view(other);
  again->layout(tree, Limits{});
  EXPECT_EQ(state.measured, 1);
  Element bigger = hex_view(other).text_size(20);
  bigger->layout(tree, Limits{});
  EXPECT_EQ(state.measured, 2);
  EXPECT_DOUBLE_EQ(state.row_height, 26);
}

TEST(HexView, VisibleRows) {
  // No data: nothing but the header.
  EXPECT_TRUE(hex_visible_rows(0, 0, 500, 20.8).empty());
  // 17 bytes: rows 0 and 1, at r and r + R.
  auto rows = hex_visible_rows(17, 0, 500, 20.8);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[1].y, 20.8 + 21);
  // Scrolled by 5.5 rows: drawing starts with row 5; ceil(100 / 21) + 1 rows.
  rows = hex_visible_rows(4096, 5.5 * 21, 100, 20.8);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.front().row, 5u);
  // 64 MiB scrolled to its end: the last row (offset 03FFFFF0) is placed to the pixel.
  const std::uint64_t length = std::uint64_t{64} << 20;
  const double height = static_cast<double>(hex_view_rows(length)) * 21;
  rows = hex_visible_rows(length, height - 600, 600, 20.8);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back().row, 4194303u);
  EXPECT_EQ(hex_offset_text(rows.back().row * 16), " 03FFFFF0 ");
  EXPECT_DOUBLE_EQ(rows.back().y, 20.8 + 4194303.0 * 21);
}

TEST(HexView, Texts) {
  EXPECT_EQ(hex_offset_text(0xABC0), " 0000ABC0 ");
  EXPECT_EQ(hex_offset_text(std::uint64_t{1} << 32), " 100000000 ");
  const std::vector<std::uint8_t> bytes = {0x41, 0x80, 0x81, 0xE9, 0x00};
  EXPECT_EQ(hex_bytes_text(bytes), "41 80 81 E9 00 ");
  EXPECT_EQ(hex_decoded_text(bytes), "A\u20AC.\u00E9.");
  const std::vector<std::uint8_t> unassigned = {0x8D, 0x8F, 0x90, 0x9D, 0x7F, 0x1F, 0x20, 0x9F, 0xFF};
  EXPECT_EQ(hex_decoded_text(unassigned), "...... \u0178\u00FF");
}

TEST(ActivityBars, HeightsFollowTheSeed) {
  const auto heights = activity_bar_heights(0);
  EXPECT_EQ(heights, activity_bar_heights(0));
  EXPECT_FLOAT_EQ(heights[0], 0.5935243368148804f);
  EXPECT_FLOAT_EQ(heights[24], 0.7207595109939575f);
  EXPECT_FLOAT_EQ(activity_bar_heights(1)[0], 0.9697401523590088f);
  for (const float h : heights) {
    EXPECT_GE(h, 0.3f);
    EXPECT_LE(h, 1.0f);
  }
}

TEST(ActivityBars, DotsWhenIdleAndBarsCappedWhenPlaying) {
  ActivityBarsState state;
  state.heights.fill(1.0f);
  // A 120-pixel widget still draws its 200-pixel row, overhanging by 40.
  auto rects = activity_bar_rects(state, Rect{0, 0, 120, 100});
  ASSERT_EQ(rects.size(), 25u);
  EXPECT_EQ(rects[0], (Rect{-38, 48, 4, 4}));
  EXPECT_EQ(rects[24], (Rect{-38 + 192, 48, 4, 4}));
  state.playing = true;
  for (float t = 0; t < 2; t += 0.01f) {
    state.elapsed = t;
    for (const Rect& r : activity_bar_rects(state, Rect{0, 0, 300, 1000})) EXPECT_LE(r.height, 130.0 + 1e-9);
  }
}

struct BarsHarness {
  Element bars;
  Tree tree;
  Node node{Size{300, 300}};
  Instant start;

  void build(bool playing, bool dimmed, std::uint64_t seed = 0) {
    bars = Element(ActivityBars(AnyMessage(7), Length::fill(), Length::fill(), seed, playing, dimmed));
    bars->diff(tree);
  }
  Shell send(const Event& event, Instant now) {
    Shell shell(now);
    bars->on_event(tree, event, Layout(node, {0, 0}), Cursor{}, shell, Rect{0, 0, 300, 300});
    return shell;
  }
};

TEST(ActivityBars, DimmedAloneRedrawsOnceWithoutMessage) {
  BarsHarness h;
  h.build(false, false);
  const Instant now = h.tree.state_as<ActivityBarsState>().start + std::chrono::seconds(1);
  h.build(false, true);
  Shell first = h.send(event::CursorLeft{}, now);
  EXPECT_EQ(first.redraw_at(), now);
  EXPECT_TRUE(first.messages().empty());
  Shell second = h.send(event::RedrawRequested{now}, now);
  EXPECT_FALSE(second.redraw_at());
  EXPECT_TRUE(second.messages().empty());
  // A new seed recomputes the heights on the next event.
  h.build(false, true, 1);
  h.send(event::CursorLeft{}, now);
  EXPECT_EQ(h.tree.state_as<ActivityBarsState>().heights, activity_bar_heights(1));
}

TEST(ActivityBars, PlayingTicksAtMostEvery66Milliseconds) {
  BarsHarness h;
  h.build(true, false);
  const Instant start = h.tree.state_as<ActivityBarsState>().start;
  std::vector<double> ticks;
  for (int frame = 1; frame <= 60; ++frame) {
    const Instant now = start + std::chrono::milliseconds(33 * frame);
    Shell shell = h.send(event::RedrawRequested{now}, now);
    EXPECT_EQ(shell.redraw_at(), now + std::chrono::milliseconds(33));
    ASSERT_LE(shell.messages().size(), 1u);
    if (!shell.messages().empty()) {
      EXPECT_EQ(std::any_cast<int>(shell.messages()[0]), 7);
      ticks.push_back(0.033 * frame);
    }
  }
  ASSERT_GE(ticks.size(), 10u);
  for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 0.066 - 1e-9);
  // Stopped: no tick and no further redraw.
  h.build(false, false);
  const Instant later = start + std::chrono::seconds(3);
  Shell stopped = h.send(event::RedrawRequested{later}, later);
  EXPECT_TRUE(stopped.messages().empty());
  EXPECT_EQ(stopped.redraw_at(), later);  // the one redraw that draws the dots
}

}  // namespace
}  // namespace ravlin::app::ui
