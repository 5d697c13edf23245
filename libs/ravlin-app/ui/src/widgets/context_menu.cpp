/*
 * Builds context menus from a tree of items and shows them on right click. ContextMenu wraps one
 * content element: a right press inside arms it, and the matching right release opens the menu. On
 * Windows this is a native menu whose result id is mapped back to a message; elsewhere a popup is
 * stored in the tree state. While that popup exists, overlays() adds a ContextMenuOverlay, which
 * lays out one panel for the root and one per submenu on the open path, then handles hover, clicks
 * and keys until it resets the popup. build_context_menu flattens the items into entries whose ids
 * index the collected messages.
 */
#include "ravlin/app/ui/widgets/context_menu.hpp"

#include <algorithm>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/theme.hpp"

#if defined(_WIN32)
#include "platform/context_menu.hpp"
#include "ravlin/utils/utf8.hpp"
#endif

namespace ravlin::app::ui {

namespace {

// Popup metrics: rows of one text line with padding, thin separator rows.
constexpr double kTextSize = kDefaultTextSize;
constexpr double kRowHeight = 26;
constexpr double kSeparatorHeight = 9;
constexpr double kPadX = 12;
constexpr double kArrowSpace = 20;
constexpr double kPanelPad = 4;
constexpr double kMinPanelWidth = 140;

double row_height(const MenuEntry& e) {
  return e.kind == ContextMenuItemKind::Separator ? kSeparatorHeight : kRowHeight;
}

// A panel for `entries` with its top-left corner at `at`, kept inside the window.
PopupPanel panel_at(const std::vector<MenuEntry>& entries, Point at, Size window, const Rect* parent_row,
                    const Rect* parent_panel) {
  // Width fits the widest label plus padding and room for a submenu arrow, and is never under 140.
  // Height is the sum of the rows plus padding: three commands and one separator give 8 + 3 * 26 +
  // 9 = 95.
  double width = kMinPanelWidth;
  double height = 2 * kPanelPad;
  for (const MenuEntry& e : entries) {
    width = std::max(width, text_width(e.label, Font{}, kTextSize) + 2 * kPadX + kArrowSpace);
    height += row_height(e);
  }
  if (parent_row != nullptr && parent_panel != nullptr) {
    // Beside the parent row, on the left when there is no room on the right.
    at = {parent_panel->right() - 2, parent_row->y - kPanelPad};
    // The offsets make the submenu overlap its parent by 2 px and line its first row up with the
    // row that opened it. The panel flips to the left only if it would overflow on the right and
    // still fits on the left.
    if (at.x + width > window.width && parent_panel->x - width + 2 >= 0) at.x = parent_panel->x - width + 2;
  } else if (at.y + height > window.height && at.y - height >= 0) {
    at.y -= height;  // above the cursor when there is no room below
  }
  // Clamping keeps the panel inside the window; a panel wider or taller than the window is pinned
  // to 0 on that axis.
  at.x = std::clamp(at.x, 0.0, std::max(0.0, window.width - width));
  at.y = std::clamp(at.y, 0.0, std::max(0.0, window.height - height));
  // The panel points at entries instead of copying them, so entries must outlive the panel.
  PopupPanel panel{Rect{at.x, at.y, width, height}, {}, &entries};
  double y = at.y + kPanelPad;
  for (const MenuEntry& e : entries) {
    panel.rows.push_back(Rect{at.x, y, width, row_height(e)});
    y += row_height(e);
  }
  return panel;
}

// The panel and row under a point, if any (later panels lie on top).
std::optional<std::pair<std::size_t, std::size_t>> hit(const std::vector<PopupPanel>& panels, Point p) {
  for (std::size_t k = panels.size(); k-- > 0;) {
    // Only the top-most panel containing the point is considered. A point on its padding yields
    // nothing, even if a lower panel has a row there.
    if (!panels[k].bounds.contains(p)) continue;
    for (std::size_t i = 0; i < panels[k].rows.size(); ++i) {
      if (panels[k].rows[i].contains(p)) return std::pair{k, i};
    }
    return std::nullopt;  // on the panel's padding
  }
  return std::nullopt;
}

bool over_any(const std::vector<PopupPanel>& panels, Point p) {
  return std::any_of(panels.begin(), panels.end(), [p](const PopupPanel& panel) { return panel.bounds.contains(p); });
}

#if defined(_WIN32)
// Mirrors the entry tree recursively; separators get no label, and the other kinds carry their
// label as NUL-terminated UTF-16.
std::vector<platform::NativeMenuEntry> native_entries(const std::vector<MenuEntry>& entries) {
  std::vector<platform::NativeMenuEntry> out;
  out.reserve(entries.size());
  for (const MenuEntry& e : entries) {
    platform::NativeMenuEntry n;
    switch (e.kind) {
      case ContextMenuItemKind::Separator:
        n.kind = platform::NativeMenuEntry::Kind::Separator;
        break;
      case ContextMenuItemKind::Command:
        n.kind = platform::NativeMenuEntry::Kind::Command;
        break;
      case ContextMenuItemKind::Submenu:
        n.kind = platform::NativeMenuEntry::Kind::Submenu;
        break;
      case ContextMenuItemKind::Disabled:
        n.kind = platform::NativeMenuEntry::Kind::Disabled;
        break;
    }
    if (e.kind != ContextMenuItemKind::Separator) n.label = utils::to_utf16_nul(e.label);
    n.id = e.id;
    n.children = native_entries(e.children);
    out.push_back(std::move(n));
  }
  return out;
}
#endif

}  // namespace

// The checks run in order. An empty label without a message is a separator even if it has
// children, and a message makes a command even with children. A labelled item with neither a
// message nor children is disabled.
ContextMenuItemKind context_menu_item_kind(const ContextMenuItem& item) {
  if (item.label.empty() && !item.message) return ContextMenuItemKind::Separator;
  if (item.message) return ContextMenuItemKind::Command;
  if (!item.children.empty()) return ContextMenuItemKind::Submenu;
  return ContextMenuItemKind::Disabled;
}

void append_menu_items(std::vector<MenuEntry>& menu, const std::vector<ContextMenuItem>& items,
                       std::vector<AnyMessage>& collected) {
  // Command ids are 1-based positions in collected, given in depth-first order, which leaves 0
  // free to mean no choice. For items A, Sub{B} and C, A gets 1, B gets 2 and C gets 3.
  for (const ContextMenuItem& item : items) {
    MenuEntry entry;
    entry.kind = context_menu_item_kind(item);
    switch (entry.kind) {
      case ContextMenuItemKind::Separator:
        break;
      case ContextMenuItemKind::Command:
        entry.label = item.label;
        entry.id = std::uint32_t(collected.size() + 1);
        collected.push_back(*item.message);
        break;
      case ContextMenuItemKind::Submenu:
        entry.label = item.label;
        append_menu_items(entry.children, item.children, collected);
        break;
      case ContextMenuItemKind::Disabled:
        entry.label = item.label;
        break;
    }
    menu.push_back(std::move(entry));
  }
}

std::optional<AnyMessage> BuiltMenu::message(std::uint32_t id) const {
  // Testing 0 first matters because id - 1 is unsigned and would wrap around. Any id past the
  // message count also yields nothing.
  if (id == 0 || id - 1 >= messages.size()) return std::nullopt;
  return messages[id - 1];
}

BuiltMenu build_context_menu(const std::vector<ContextMenuItem>& items) {
  BuiltMenu menu;
  menu.messages.reserve(items.size());
  append_menu_items(menu.entries, items, menu.messages);
  return menu;
}

std::vector<PopupPanel> layout_context_popup(const BuiltMenu& menu, const ContextMenuPopup& popup, Size window) {
  std::vector<PopupPanel> panels;
  // The root panel opens at the popup origin. Each index in open_path opens the submenu at that
  // row of the previous panel, and the walk stops at the first index that is out of range or not a
  // submenu.
  panels.push_back(panel_at(menu.entries, popup.origin, window, nullptr, nullptr));
  for (const std::size_t index : popup.open_path) {
    const PopupPanel& parent = panels.back();
    if (index >= parent.entries->size()) break;
    const MenuEntry& entry = (*parent.entries)[index];
    if (entry.kind != ContextMenuItemKind::Submenu) break;
    const Rect row = parent.rows[index];
    const Rect parent_bounds = parent.bounds;
    panels.push_back(panel_at(entry.children, {}, window, &row, &parent_bounds));
  }
  return panels;
}

// The in-window popup of an open ContextMenu, for one frame or one event.
class ContextMenuOverlay final : public Overlay {
 public:
  // Each new overlay rebuilds the menu from the widget's items. state_ refers to the widget's tree
  // state, so resetting the popup here is seen by the widget.
  ContextMenuOverlay(const ContextMenu& menu, ContextMenuState& state)
      : built_(build_context_menu(menu.items())), state_(state) {}

  // layout must run before is_over, draw or on_event, because all of them read the panels it
  // stores.
  Node layout(Size window) override {
    panels_ = layout_context_popup(built_, *state_.popup, window);
    return Node(window);  // the whole window: a click anywhere reaches the popup
  }

  bool is_over(const Layout&, Point p) override { return over_any(panels_, p); }

  void draw(Renderer& r, const Layout&, const Cursor&) override {
    const MenuStyle style = pick_list_menu(r.theme());
    const ContextMenuPopup& popup = *state_.popup;
    for (std::size_t k = 0; k < panels_.size(); ++k) {
      const PopupPanel& panel = panels_[k];
      r.painter().frame(panel.bounds, style.background, style.border, true);
      for (std::size_t i = 0; i < panel.rows.size(); ++i) {
        const MenuEntry& entry = (*panel.entries)[i];
        const Rect row = panel.rows[i];
        if (entry.kind == ContextMenuItemKind::Separator) {
          r.painter().fill_rect(Rect{row.x + kPanelPad, row.center().y - 0.5, row.width - 2 * kPanelPad, 1},
                                OUTLINE_GREY, {}, true);
          continue;
        }
        // A row on the open path is the one whose submenu is showing, so it stays highlighted
        // while the cursor is in the child panel; disabled rows are never lit.
        const bool on_path = k < popup.open_path.size() && popup.open_path[k] == i;
        const bool hovered = popup.hovered_level == k && popup.hovered_index == i;
        const bool enabled = entry.kind != ContextMenuItemKind::Disabled;
        const bool lit = enabled && (hovered || on_path);
        if (lit) r.painter().fill_rect(row.shrink(Padding(1, 2)), style.selected_background, Radius(2));
        const Color text = !enabled ? DIM_TEXT : lit ? style.selected_text_color : style.text_color;
        // The text is centred vertically in the row using a line box of text size times the line
        // height factor.
        const double line = kTextSize * kLineHeightFactor;
        r.painter().text(entry.label, {row.x + kPadX, row.y + (row.height - line) / 2}, Font{}, kTextSize, text);
        if (entry.kind == ContextMenuItemKind::Submenu) {
          const double cx = row.right() - kPadX, cy = row.center().y;
          // A small right-pointing triangle, 9 px tall, marks a submenu near the row's right edge
          // in the row's text colour.
          r.painter().fill_convex({{cx - 3, cy - 4.5}, {cx + 2, cy}, {cx - 3, cy + 4.5}}, text);
        }
      }
    }
  }

  EventStatus on_event(const Event& event, const Layout&, const Cursor& cursor, Shell& shell) override {
    ContextMenuPopup& popup = *state_.popup;
    const auto under = cursor.position ? hit(panels_, *cursor.position) : std::nullopt;
    const bool over = cursor.position && over_any(panels_, *cursor.position);
    if (std::holds_alternative<event::CursorMoved>(event)) {
      const auto level = under ? std::optional(under->first) : std::nullopt;
      const auto index = under ? std::optional(under->second) : std::nullopt;
      if (level != popup.hovered_level || index != popup.hovered_index) shell.request_redraw();
      popup.hovered_level = level;
      popup.hovered_index = index;
      if (under) {
        // Hovering an entry closes deeper submenus and opens its own.
        const MenuEntry& entry = (*panels_[under->first].entries)[under->second];
        // Hovering a row at level k keeps only the first k path entries, the ones leading to panel
        // k, and then adds this row if it is a submenu. With path [2, 0] and level 1 row 3
        // hovered, the path becomes [2, 3] for a submenu and [2] otherwise. Hovering padding or
        // outside the panels leaves the path alone.
        popup.open_path.resize(std::min(popup.open_path.size(), under->first));
        if (entry.kind == ContextMenuItemKind::Submenu) popup.open_path.push_back(under->second);
      }
      // Moves outside the panels are Ignored, so widgets under the popup still see them.
      return over ? EventStatus::Captured : EventStatus::Ignored;
    }
    if (std::holds_alternative<event::ButtonPressed>(event)) {
      if (!over) close(shell);  // a click elsewhere dismisses the menu and does nothing else
      return EventStatus::Captured;
    }
    if (const auto* release = std::get_if<event::ButtonReleased>(&event)) {
      // A command fires on a left or right release over its row. The message is taken out first
      // and published after the popup is closed. Releases over disabled, separator or submenu rows
      // do nothing but are still captured.
      if (under && (release->button == MouseButton::Left || release->button == MouseButton::Right)) {
        const MenuEntry& entry = (*panels_[under->first].entries)[under->second];
        if (entry.kind == ContextMenuItemKind::Command) {
          std::optional<AnyMessage> message = built_.message(entry.id);
          close(shell);
          if (message) shell.publish(std::move(*message));
        }
      }
      return EventStatus::Captured;
    }
    if (const auto* key = std::get_if<event::KeyPressed>(&event)) {
      if (key->key == Key::Escape) close(shell);
      return EventStatus::Captured;  // the menu holds the keyboard while open
    }
    // The remaining input events are swallowed while the menu is open.
    if (std::holds_alternative<event::KeyReleased>(event) || std::holds_alternative<event::TextInput>(event) ||
        std::holds_alternative<event::WheelScrolled>(event)) {
      return EventStatus::Captured;
    }
    // Losing focus closes the menu, yet the event is still returned as Ignored.
    if (std::holds_alternative<event::Unfocused>(event)) close(shell);
    return EventStatus::Ignored;
  }

 private:
  void close(Shell& shell) {
    // Dropping the popup is all it takes to close the menu; overlays() then adds no overlay on the
    // next pass.
    state_.popup.reset();
    shell.request_redraw();
  }

  BuiltMenu built_;
  ContextMenuState& state_;
  std::vector<PopupPanel> panels_;
};

// content_ holds the single child, so tree.children[0] and layout.child(0) always belong to it.
ContextMenu::ContextMenu(Element content, std::vector<ContextMenuItem> items) : items_(std::move(items)) {
  content_[0] = std::move(content);
}

std::shared_ptr<void> ContextMenu::make_state() const { return std::make_shared<ContextMenuState>(); }

Node ContextMenu::layout(Tree& tree, const Limits& limits) {
  // The widget takes exactly its content's size and lays it out as its only child.
  Node content = content_[0]->layout(tree.children[0], limits);
  const Size size = content.size();
  std::vector<Node> kids;
  kids.push_back(std::move(content));
  return Node(size, std::move(kids));
}

void ContextMenu::draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor& cursor,
                       const Rect& viewport) const {
  content_[0]->draw(tree.children[0], renderer, layout.child(0), cursor, viewport);
}

bool ContextMenu::context_menu_update(ContextMenuState& state, const Event& event, const Rect& bounds,
                                      const Cursor& cursor, Shell& shell) {
  const bool inside = cursor.is_over(bounds);
  if (const auto* press = std::get_if<event::ButtonPressed>(&event)) {
    // Any other button press disarms the menu. A right press arms it only if nothing has captured
    // the event yet and the cursor is inside; it then marks the event captured before the content
    // receives it.
    if (press->button != MouseButton::Right) {
      state.armed = false;
    } else if (!shell.captured() && inside) {
      state.armed = true;
      shell.mark_captured();
      return true;
    }
    return false;
  }
  if (const auto* release = std::get_if<event::ButtonReleased>(&event)) {
    // The menu opens only when an armed right press is followed by a right release inside that
    // nothing captured first. Every release disarms.
    const bool open = release->button == MouseButton::Right && !shell.captured() && inside && state.armed;
    state.armed = false;
    if (!open) return false;
#if defined(_WIN32)
    const BuiltMenu menu = build_context_menu(items_);
    const std::uint32_t id = platform::show_native_context_menu(native_entries(menu.entries), shell.native_window);
    // The result is looked up with message(), so 0 or an id past the message count publishes
    // nothing.
    if (auto message = menu.message(id)) shell.publish(std::move(*message));
#else
    // The popup opens at the cursor with an empty open path and nothing hovered.
    state.popup = ContextMenuPopup{*cursor.position, {}, {}, {}};
    shell.request_redraw();
#endif
    shell.mark_captured();
    return true;
  }
  return false;
}

EventStatus ContextMenu::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor,
                                  Shell& shell, const Rect& viewport) {
  auto& state = tree.state_as<ContextMenuState>();
  const Layout content = layout.child(0);
  // The menu logic runs before the content's handler, and the content always receives the event
  // too; a capture by the menu overrides the content's status.
  const bool captured = context_menu_update(state, event, content.bounds(), cursor, shell);
  const EventStatus status = content_[0]->on_event(tree.children[0], event, content, cursor, shell, viewport);
  return captured ? EventStatus::Captured : status;
}

void ContextMenu::overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) {
  // The content's overlays are added before the menu's popup.
  content_[0]->overlays(tree.children[0], layout.child(0), out);
  auto& state = tree.state_as<ContextMenuState>();
  if (state.popup) out.push_back(std::make_unique<ContextMenuOverlay>(*this, state));
}

}  // namespace ravlin::app::ui
