// Layout of nested rows and columns against rectangles worked out by hand.
#include <gtest/gtest.h>

#include "ravlin/app/ui/elements.hpp"

namespace ui = ravlin::app::ui;
using ui::Length;
using ui::Rect;

namespace {

std::vector<ui::ElementRecord> lay_out(ui::Element root, ui::Size window) {
  ui::Tree tree;
  root->diff(tree);
  ui::Node node = root->layout(tree, ui::Limits{{0, 0}, window});
  std::vector<ui::ElementRecord> out;
  root->record(tree, ui::Layout(node, {0, 0}), 0, out);
  return out;
}

ui::Space fixed(double w, double h) { return ui::space(Length::fixed(w), Length::fixed(h)); }

}  // namespace

namespace ravlin::app::ui {
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}
}  // namespace ravlin::app::ui

TEST(Layout, NestedRowsAndColumnsWithPortionsPaddingSpacingAndAlignment) {
  // Window 400 x 300. A column (fill, padding 10, spacing 10) of:
  //   a row 50 high (padding 5, spacing 10, centred) of a 40 x 20 space and
  //   two fill spaces of portions 1 and 3, 30 and 40 high;
  //   a fill space of portion 1 in height;
  //   a container of portion 2 (padding 4) holding a 30 x 30 space at the
  //   horizontal centre and the bottom.
  ui::Element root = ui::column(ui::row(fixed(40, 20), ui::space(Length::portion(1), Length::fixed(30)),
                                        ui::space(Length::portion(3), Length::fixed(40)))
                                    .width(Length::fill())
                                    .height(Length::fixed(50))
                                    .padding(5)
                                    .spacing(10)
                                    .align_items(ui::Alignment::Center),
                                ui::space(Length::fill(), Length::portion(1)),
                                ui::container(fixed(30, 30))
                                    .width(Length::fill())
                                    .height(Length::portion(2))
                                    .padding(4)
                                    .align_x(ui::Alignment::Center)
                                    .align_y(ui::Alignment::End))
                         .width(Length::fill())
                         .height(Length::fill())
                         .padding(10)
                         .spacing(10);
  auto records = lay_out(std::move(root), {400, 300});
  // Inner width 380; the row's inner box is 370 x 40 at (15, 15): after the
  // 40-wide space and 2 x 10 spacing, 310 remain: 77.5 and 232.5. The column
  // leaves 280 - 50 - 20 = 210 to its fill children: 70 and 140.
  const std::vector<std::pair<std::string, Rect>> want = {
      {"column", {0, 0, 400, 300}},       {"row", {10, 10, 380, 50}},        {"space", {15, 25, 40, 20}},
      {"space", {65, 20, 77.5, 30}},      {"space", {152.5, 15, 232.5, 40}}, {"space", {10, 70, 380, 70}},
      {"container", {10, 150, 380, 140}}, {"space", {185, 256, 30, 30}},
  };
  ASSERT_EQ(records.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(records[i].kind, want[i].first) << i;
    EXPECT_EQ(records[i].bounds, want[i].second) << i << " " << records[i].kind;
  }
}

TEST(Layout, ShrinkLinesTakeTheirContentAndAlignAcross) {
  // A shrink row: 10 + 30 + 6 + 50 + 6 + 20 + 10 = 132 wide, its tallest
  // child 40 + 2 x 3 high. The column's children are aligned to the end of
  // its inner width (132).
  ui::Element root = ui::column(ui::row(fixed(30, 10), fixed(50, 40), fixed(20, 25))
                                    .padding({3, 10})
                                    .spacing(6)
                                    .align_items(ui::Alignment::End),
                                fixed(90, 5), fixed(10, 5))
                         .padding(2)
                         .align_items(ui::Alignment::End);
  auto records = lay_out(std::move(root), {1000, 1000});
  const std::vector<Rect> want = {
      {0, 0, 136, 60},   // column: 132 + 4 wide, 46 + 5 + 5 + 4 high
      {2, 2, 132, 46},   // row
      {12, 35, 30, 10},  // bottom-aligned in the 40-high line
      {48, 5, 50, 40},  {104, 20, 20, 25}, {44, 48, 90, 5}, {124, 53, 10, 5},
  };
  ASSERT_EQ(records.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(records[i].bounds, want[i]) << i;
}

TEST(Layout, LimitsResolveEachLength) {
  ui::Limits l{{10, 0}, {200, ui::kInfinite}};
  struct Case {
    Length w, h;
    ui::Size intrinsic, want;
  };
  for (const Case& c : std::vector<Case>{
           {Length::fill(), Length::fill(), {50, 60}, {200, 60}},    // unbounded fill takes the content
           {Length::shrink(), Length::shrink(), {5, 60}, {10, 60}},  // at least the minimum
           {Length::shrink(), Length::fixed(7), {500, 0}, {200, 7}},
           {Length::portion(3), Length::fixed(40), {0, 0}, {200, 40}},
           {Length::fixed(300), Length::shrink(), {0, 0}, {200, 0}},
       }) {
    EXPECT_EQ(l.resolve(c.w, c.h, c.intrinsic), c.want);
  }
}

TEST(Layout, ScrolledContentKeepsWholePixelsFarDown) {
  // Content of 18200000 + 28 + 1000 pixels scrolled to 18200001: the 28-high
  // row sits one pixel above the viewport's top, exactly (f32 cannot hold
  // 18200001; positions stay in double until they are relative).
  ui::WidgetId id = ui::WidgetId::unique();
  ui::Element root = ui::scrollable(ui::column(ui::space(Length::fill(), Length::fixed(18200000)), fixed(10, 28),
                                               ui::space(Length::fill(), Length::fixed(1000))))
                         .id(id);
  ui::Tree tree;
  root->diff(tree);
  ui::Node node = root->layout(tree, ui::Limits{{0, 0}, {400, 300}});
  auto op = ui::scroll_to_operation(id, {0, 18200001});
  root->operate(tree, ui::Layout(node, {0, 0}), *op);
  std::vector<ui::ElementRecord> out;
  root->record(tree, ui::Layout(node, {0, 0}), 0, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].bounds, (Rect{0, 0, 400, 300}));
  EXPECT_EQ(out[3].bounds, (Rect{0, -1, 10, 28}));
  EXPECT_EQ(out[4].bounds.y, 27);
  EXPECT_EQ(out[4].bounds.width, 390) << "the bar takes its width beside the content";
}

TEST(Layout, TextCutWithAnEllipsisFitsItsWidth) {
  const ui::Font font{};
  auto width = [&](std::string_view t) { return ui::text_width(t, font, 16); };
  const std::string e = "\xE2\x80\xA6";  // U+2026
  const std::string acute = "\xC3\xA9";   // U+00E9, two bytes
  struct Case {
    std::string line;
    double max_width;
    std::string shown;
  };
  const Case cases[] = {
      {"Model", width("Model"), "Model"},
      {"abcdef", width("abc" + e), "abc" + e},
      {"abcdef", width("abc" + e) - 0.01, "ab" + e},
      {"ab  cdef", width("ab  " + e), "ab" + e},
      {acute + acute + acute, width(acute + e) + 0.01, acute + e},
      {"abc", 0, e},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::fit_with_ellipsis(c.line, font, 16, c.max_width), c.shown) << c.line;

  // A text of a fixed width keeps it whatever its content.
  const std::string name(270, 'W');
  auto shown = lay_out(ui::text(name).width(Length::fixed(50)).wrap(false).ellipsis(true), {400, 100});
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].bounds.width, 50);
}
