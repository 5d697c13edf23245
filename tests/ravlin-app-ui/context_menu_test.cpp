// The context menu: the kind table, depth-first command ids, the armed flag
// with its capture rules, and where the in-window popup's panels go.
#include <gtest/gtest.h>

#include <string>

#include "ravlin/app/ui/widgets/context_menu.hpp"

namespace ravlin::app::ui {
namespace {

ContextMenuItem command(std::string label, std::string message) {
  return ContextMenuItem{std::move(label), {}, AnyMessage(std::move(message))};
}
ContextMenuItem submenu(std::string label, std::vector<ContextMenuItem> children) {
  return ContextMenuItem{std::move(label), std::move(children), std::nullopt};
}
ContextMenuItem separator() { return ContextMenuItem{}; }

std::vector<ContextMenuItem> copy_items() {
  return {command("Name", "copy 0"), command("Type", "copy 1"), command("Status", "copy 2"),
          command("Info", "copy 3")};
}
std::vector<ContextMenuItem> preview_items() {
  return {command("Asset", "preview"), command("Asset (Raw)", "preview raw")};
}

// The ids of the commands under each top-level entry, and each id's message.
void expect_ids(const BuiltMenu& menu, const std::vector<std::vector<std::uint32_t>>& ids) {
  ASSERT_EQ(menu.entries.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const MenuEntry& e = menu.entries[i];
    std::vector<std::uint32_t> got;
    if (e.kind == ContextMenuItemKind::Command) got.push_back(e.id);
    for (const MenuEntry& c : e.children) got.push_back(c.id);
    EXPECT_EQ(got, ids[i]) << "entry " << i;
  }
}

std::string message_text(const BuiltMenu& menu, std::uint32_t id) {
  auto m = menu.message(id);
  return m ? std::any_cast<std::string>(*m) : std::string("none");
}

TEST(ContextMenu, KindTable) {
  const std::pair<ContextMenuItem, ContextMenuItemKind> cases[] = {
      {separator(), ContextMenuItemKind::Separator},
      {submenu("", copy_items()), ContextMenuItemKind::Separator},  // empty label, no message: children not shown
      {command("Export", "export"), ContextMenuItemKind::Command},
      {command("", "unnamed"), ContextMenuItemKind::Command},  // an enabled command with empty text
      {ContextMenuItem{"Copy", copy_items(), AnyMessage(1)}, ContextMenuItemKind::Command},
      {submenu("Copy", copy_items()), ContextMenuItemKind::Submenu},
      {ContextMenuItem{"Export", {}, std::nullopt}, ContextMenuItemKind::Disabled},
  };
  for (const auto& [item, kind] : cases) EXPECT_EQ(context_menu_item_kind(item), kind) << item.label;
}

TEST(ContextMenu, CommandsAreNumberedDepthFirst) {
  // Copy (four), Export, Preview (two): a submenu's commands come before what follows it.
  const BuiltMenu menu =
      build_context_menu({submenu("Copy", copy_items()), command("Export", "export"), submenu("Preview", preview_items())});
  expect_ids(menu, {{1, 2, 3, 4}, {5}, {6, 7}});
  EXPECT_EQ(message_text(menu, 1), "copy 0");
  EXPECT_EQ(message_text(menu, 4), "copy 3");
  EXPECT_EQ(message_text(menu, 5), "export");
  EXPECT_EQ(message_text(menu, 7), "preview raw");
  EXPECT_EQ(message_text(menu, 0), "none");
  EXPECT_EQ(message_text(menu, 8), "none");

  // The asset table's order: Export, separator, Preview, separator, Copy.
  const BuiltMenu table = build_context_menu({command("Export", "export"), separator(),
                                              submenu("Preview", preview_items()), separator(),
                                              submenu("Copy", copy_items())});
  expect_ids(table, {{1}, {}, {2, 3}, {}, {4, 5, 6, 7}});
  EXPECT_EQ(table.entries[1].kind, ContextMenuItemKind::Separator);
  EXPECT_EQ(table.entries[4].label, "Copy");
  EXPECT_EQ(table.entries[4].children[1].label, "Type");
  EXPECT_EQ(message_text(table, 5), "copy 1");

  // Greyed Export takes no id; an entry with a message and children is one
  // command whose children are not numbered.
  const BuiltMenu greyed = build_context_menu({ContextMenuItem{"Export", {}, std::nullopt},
                                               ContextMenuItem{"Preview", preview_items(), AnyMessage(std::string("p"))},
                                               submenu("Copy", copy_items())});
  expect_ids(greyed, {{}, {1}, {2, 3, 4, 5}});
  EXPECT_EQ(greyed.entries[0].kind, ContextMenuItemKind::Disabled);
  EXPECT_TRUE(greyed.entries[1].children.empty());
  EXPECT_EQ(message_text(greyed, 1), "p");
}

// Content that records what it hears and whether it came already captured.
struct Heard {
  int events = 0;
  int captured = 0;
};
class Recorder final : public Widget {
 public:
  explicit Recorder(Heard* heard) : heard_(heard) {}
  std::string_view kind() const override { return "recorder"; }
  Node layout(Tree&, const Limits& limits) override { return Node(limits.resolve(width(), height(), {100, 28})); }
  void draw(const Tree&, Renderer&, const Layout&, const Cursor&, const Rect&) const override {}
  EventStatus on_event(Tree&, const Event&, const Layout&, const Cursor&, Shell& shell, const Rect&) override {
    heard_->events += 1;
    heard_->captured += shell.captured() ? 1 : 0;
    return EventStatus::Ignored;
  }

 private:
  Heard* heard_;
};

// Whether an opened menu is the toolkit's drawn popup. On Windows it is the
// system's menu, shown modally over the window; with no window (as here) it
// chooses nothing and leaves no popup state.
#ifdef _WIN32
constexpr bool kDrawnPopup = false;
#else
constexpr bool kDrawnPopup = true;
#endif

// A 100 x 28 row at (10, 10) with the table's menu.
struct MenuHarness {
  Heard heard;
  Element menu;
  Tree tree;
  Node node;
  std::optional<Point> cursor;

  MenuHarness() {
    menu = Element(ContextMenu(Element(Recorder(&heard)),
                               {command("Export", "export"), separator(), submenu("Preview", preview_items())}));
    menu->diff(tree);
    node = menu->layout(tree, Limits{});
    node.move_to({10, 10});
  }
  ContextMenuState& state() { return tree.state_as<ContextMenuState>(); }
  EventStatus send(const Event& event, bool already_captured = false) {
    Shell shell(Instant{});
    if (already_captured) shell.mark_captured();
    return menu->on_event(tree, event, Layout(node, {0, 0}), Cursor{cursor}, shell, Rect{0, 0, 800, 600});
  }
  void at(double x, double y) { cursor = Point{x, y}; }
  EventStatus press(MouseButton b, bool captured = false) { return send(event::ButtonPressed{b}, captured); }
  EventStatus release(MouseButton b, bool captured = false) { return send(event::ButtonReleased{b}, captured); }
};

TEST(ContextMenu, ARightPressAndReleaseInsideOpensTheMenu) {
  MenuHarness h;
  h.at(50, 20);
  EXPECT_EQ(h.press(MouseButton::Right), EventStatus::Captured);
  EXPECT_TRUE(h.state().armed);
  EXPECT_EQ(h.heard.events, 1);  // the content still hears the press...
  EXPECT_EQ(h.heard.captured, 1);  // ...already marked as captured
  EXPECT_EQ(h.release(MouseButton::Right), EventStatus::Captured);
  EXPECT_FALSE(h.state().armed);
  EXPECT_EQ(h.heard.events, 2);
  if (!kDrawnPopup) {
    EXPECT_FALSE(h.state().popup);
    return;
  }
  ASSERT_TRUE(h.state().popup);
  EXPECT_EQ(h.state().popup->origin, (Point{50, 20}));
}

TEST(ContextMenu, ArmedFlagCases) {
  struct Step {
    Point at;
    bool press;
    MouseButton button;
    bool captured_before;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool opens;
  };
  const Point in{50, 20}, out{300, 300};
  const auto R = MouseButton::Right, L = MouseButton::Left;
  const Case cases[] = {
      {"release outside", {{in, true, R, false}, {out, false, R, false}}, false},
      {"release inside after one outside", {{in, true, R, false}, {out, false, R, false}, {in, false, R, false}}, false},
      {"unarmed release", {{in, false, R, false}}, false},
      {"left press disarms", {{in, true, R, false}, {in, true, L, false}, {in, false, R, false}}, false},
      {"middle press disarms", {{in, true, R, false}, {in, true, MouseButton::Middle, false}, {in, false, R, false}},
       false},
      {"press captured by another widget", {{in, true, R, true}, {in, false, R, false}}, false},
      {"release captured by another widget", {{in, true, R, false}, {in, false, R, true}, {in, false, R, false}},
       false},
      {"left release does not open", {{in, true, R, false}, {in, false, L, false}, {in, false, R, false}}, false},
      {"right press outside keeps the flag", {{in, true, R, false}, {out, true, R, false}, {in, false, R, false}},
       true},
      {"press and release inside", {{in, true, R, false}, {in, false, R, false}}, true},
  };
  for (const auto& c : cases) {
    MenuHarness h;
    for (const Step& s : c.steps) {
      h.at(s.at.x, s.at.y);
      if (s.press)
        h.press(s.button, s.captured_before);
      else
        h.release(s.button, s.captured_before);
    }
    EXPECT_EQ(h.state().popup.has_value(), c.opens && kDrawnPopup) << c.name;
    EXPECT_FALSE(h.state().armed) << c.name;
  }
}

TEST(ContextMenu, PopupPanelsStayInTheWindowAndSubmenusOpenBeside) {
  const BuiltMenu menu = build_context_menu(
      {command("Export", "export"), separator(), submenu("Preview", preview_items()), separator(),
       submenu("Copy", copy_items())});
  const Size window{800, 600};
  ContextMenuPopup popup{{100, 100}, {2}, {}, {}};
  auto panels = layout_context_popup(menu, popup, window);
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[0].bounds.position(), (Point{100, 100}));
  ASSERT_EQ(panels[0].rows.size(), 5u);
  EXPECT_LT(panels[0].rows[1].height, panels[0].rows[0].height);  // a separator is a thin row
  EXPECT_GT(panels[1].bounds.x, panels[0].bounds.x + panels[0].bounds.width / 2);  // to the right
  EXPECT_EQ(panels[1].rows.size(), 2u);

  // Near the bottom-right corner: the menu opens above the cursor and the
  // submenu to the left of it, all inside the window.
  popup.origin = {790, 590};
  panels = layout_context_popup(menu, popup, window);
  ASSERT_EQ(panels.size(), 2u);
  for (const auto& p : panels) {
    EXPECT_GE(p.bounds.x, 0);
    EXPECT_GE(p.bounds.y, 0);
    EXPECT_LE(p.bounds.right(), 800);
    EXPECT_LE(p.bounds.bottom(), 600);
  }
  EXPECT_LT(panels[1].bounds.x, panels[0].bounds.x);

  // A path into an entry that is no submenu (the tree changed) opens nothing.
  popup.open_path = {0};
  EXPECT_EQ(layout_context_popup(menu, popup, window).size(), 1u);
  popup.open_path = {9};
  EXPECT_EQ(layout_context_popup(menu, popup, window).size(), 1u);
}

}  // namespace
}  // namespace ravlin::app::ui
