// Widget state kept by tree position and type tag.
#include <gtest/gtest.h>

#include "ravlin/app/ui/elements.hpp"

namespace ui = ravlin::app::ui;

TEST(WidgetTree, StateStaysWhileTheTagMatchesAndIsMadeAnewOtherwise) {
  ui::Tree tree;
  auto input = [] {
    return ui::Element(
        ui::column(ui::text("a"), ui::text_input("", "abc").on_input([](std::string s) { return ui::AnyMessage(s); })));
  };
  ui::Element first = input();
  first->diff(tree);
  ASSERT_EQ(tree.children.size(), 2u);
  auto& state = tree.children[1].state_as<ui::TextInputState>();
  state.focus.focused = true;
  state.cursor = 2;
  void* kept = tree.children[1].state.get();

  ui::Element second = input();  // a new tree from the view, same shape
  second->diff(tree);
  EXPECT_EQ(tree.children[1].state.get(), kept);
  EXPECT_TRUE(tree.children[1].state_as<ui::TextInputState>().focus.focused);
  EXPECT_EQ(tree.children[1].state_as<ui::TextInputState>().cursor, 2u);

  // Another widget kind at that position: fresh state of its own kind.
  ui::Element third = ui::Element(ui::column(ui::text("a"), ui::scrollable(ui::text("b"))));
  third->diff(tree);
  EXPECT_NE(tree.children[1].state.get(), kept);
  EXPECT_EQ(tree.children[1].state_as<ui::ScrollState>().offset, (ui::Vector{0, 0}));
  // And back: the input starts unfocused.
  ui::Element fourth = input();
  fourth->diff(tree);
  EXPECT_FALSE(tree.children[1].state_as<ui::TextInputState>().focus.focused);
}
