#pragma once
// ContextMenu: wraps an element and gives it a right-click menu. A right
// press and a right release on the content open the menu at the cursor; the
// chosen entry's message is published as if a button had sent it. Windows
// shows its own native menu; elsewhere the menu is a popup drawn in the
// window's overlay layer, which lives only as long as its ContextMenu widget
// stays in the tree (rebuilt without it, the popup closes choosing nothing).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

struct ContextMenuItem {
  std::string label;  // empty for a separator
  std::vector<ContextMenuItem> children;
  std::optional<AnyMessage> message;
};

// An entry's kind follows from its fields, tested in this order: empty label
// and no message: separator; a message: command (children not shown); no
// message and children: submenu; no message, no children: greyed text.
enum class ContextMenuItemKind { Separator, Command, Submenu, Disabled };
ContextMenuItemKind context_menu_item_kind(const ContextMenuItem& item);

// One entry of a built menu.
struct MenuEntry {
  ContextMenuItemKind kind = ContextMenuItemKind::Separator;
  std::string label;
  std::uint32_t id = 0;  // commands: 1, 2, 3 ...; 0 otherwise
  std::vector<MenuEntry> children;
};

// Appends the items to `menu` in order. A command's id is the number of
// messages collected so far + 1 and a copy of its message is appended to
// `collected`; a submenu's commands are numbered as it is filled, before the
// entries after it. So ids run 1, 2, 3 ... depth first over the whole tree
// and `collected[id - 1]` is command id's message.
void append_menu_items(std::vector<MenuEntry>& menu, const std::vector<ContextMenuItem>& items,
                       std::vector<AnyMessage>& collected);

struct BuiltMenu {
  std::vector<MenuEntry> entries;
  std::vector<AnyMessage> messages;  // in id order
  // The message of command `id`; none for 0 or an unknown id.
  std::optional<AnyMessage> message(std::uint32_t id) const;
};
BuiltMenu build_context_menu(const std::vector<ContextMenuItem>& items);

// The in-window popup: where it opened and which submenus are open.
struct ContextMenuPopup {
  Point origin;                         // window coordinates of the opening click
  std::vector<std::size_t> open_path;   // the opened submenu's index on each level
  std::optional<std::size_t> hovered_level;
  std::optional<std::size_t> hovered_index;
};

struct ContextMenuState {
  bool armed = false;  // between a right press inside the content and the next release
  std::optional<ContextMenuPopup> popup;
};

// The popup's panels: the top-level menu, then each open submenu.
struct PopupPanel {
  Rect bounds;
  std::vector<Rect> rows;  // one per entry
  const std::vector<MenuEntry>* entries = nullptr;
};
// Lays out the popup in a window; open submenus that no longer exist in
// `menu` are left closed.
std::vector<PopupPanel> layout_context_popup(const BuiltMenu& menu, const ContextMenuPopup& popup, Size window);

class ContextMenu final : public Widget {
 public:
  ContextMenu(Element content, std::vector<ContextMenuItem> items);

  std::string_view kind() const override { return "context_menu"; }
  Length width() const override { return content_[0]->width(); }
  Length height() const override { return content_[0]->height(); }
  std::type_index tag() const override { return typeid(ContextMenuState); }
  std::shared_ptr<void> make_state() const override;
  std::span<Element> children() override { return content_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;
  EventStatus on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell& shell,
                       const Rect& viewport) override;
  void overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) override;

  const std::vector<ContextMenuItem>& items() const { return items_; }

 private:
  // The armed flag and opening the menu; true when the event is captured.
  bool context_menu_update(ContextMenuState& state, const Event& event, const Rect& bounds, const Cursor& cursor,
                           Shell& shell);

  Element content_[1];
  std::vector<ContextMenuItem> items_;
};

}  // namespace ravlin::app::ui
