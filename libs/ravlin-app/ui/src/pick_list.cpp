/*
 * A dropdown widget. The field shows the selected option or a placeholder and opens or closes on a
 * left press. While open, it adds a PickListMenu overlay listing every option below the field, or
 * above it when there is no room below. The open flag and hovered row live in a PickListState kept
 * in the widget tree, which the field and the overlay share by reference. Any press while the menu
 * is open closes it, and on_select's message is published only when the press lands on an item.
 */
#include "ravlin/app/ui/pick_list.hpp"

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/theme.hpp"

namespace ravlin::app::ui {

// Outside the unnamed namespace: a member of PickListMenu.
struct PickListState {
  // Toggled by the field; the menu clears it.
  bool open = false;
  // Row under the cursor in the open menu; when empty, the menu highlights selected_ instead.
  std::optional<std::size_t> hovered;
};

namespace {

// Width kept free at the field's right for the arrow.
constexpr double kHandleWidth = 12;

// The status is not used: every state gets the same theme colours.
PickListStyle default_pick_list(const Theme& t, PickListStatus) {
  return {t.palette.text,
          t.palette.text.with_alpha(0.5f),
          t.palette.text,
          t.palette.background,
          {t.palette.text.with_alpha(0.4f), 1, 2}};
}

// Theme defaults used when no menu style is set.
MenuStyle default_menu(const Theme& t) {
  return {t.palette.background, {t.palette.text.with_alpha(0.4f), 1, 0},
          t.palette.text,       t.palette.text,
          t.palette.primary,    {}};
}

}  // namespace

// The list of options below an open pick list.
class PickListMenu final : public Overlay {
 public:
  // Holds references to the widget and its state, so it must not outlive the PickList whose
  // overlays() made it.
  PickListMenu(PickList& list, PickListState& state, Rect field) : list_(list), state_(state), field_(field) {}

  // Each row is as tall as the field: text size times the line factor, plus vertical padding.
  double item_height() const { return list_.text_size_ * kLineHeightFactor + list_.padding_.vertical(); }

  // One row per option. Example: 5 rows of 24 px under a field spanning y 400 to 424 in a 500 px
  // window need 120 px; 424 + 120 overflows, and 400 - 120 >= 0, so the menu starts at y 280.
  Node layout(Size window) override {
    double h = item_height() * double(list_.options_.size());
    double y = field_.bottom();
    if (y + h > window.height && field_.y - h >= 0) y = field_.y - h;  // open upwards when there is no room below
    Node n(Size{field_.width, h});
    n.move_to({field_.x, y});
    return n;
  }

  void draw(Renderer& r, const Layout& layout, const Cursor&) override {
    MenuStyle s = list_.menu_style_ ? list_.menu_style_(r.theme()) : default_menu(r.theme());
    Rect b = layout.bounds();
    r.painter().frame(b, s.background, s.border, true);
    for (std::size_t i = 0; i < list_.options_.size(); ++i) {
      Rect item{b.x, b.y + item_height() * double(i), b.width, item_height()};
      // The hovered row takes the highlight from the current selection.
      bool selected = state_.hovered ? *state_.hovered == i : list_.selected_ == i;
      // Inset by 1 px, so the highlight stays inside the border.
      if (selected) r.painter().fill_rect(item.shrink(Padding(1)), s.selected_background);
      r.painter().text(list_.options_[i], {item.x + list_.padding_.left, item.y + (item.height - list_.text_size_) / 2},
                       Font{}, list_.text_size_, selected ? s.selected_text_color : s.text_color);
    }
  }

  EventStatus on_event(const Event& e, const Layout& layout, const Cursor& cursor, Shell& shell) override {
    Rect b = layout.bounds();
    if (std::holds_alternative<event::CursorMoved>(e)) {
      if (cursor.is_over(b)) {
        // Row from the cursor's height: 50 px below the top with 24 px rows gives row 2.
        state_.hovered = std::size_t((cursor.position->y - b.y) / item_height());
        return EventStatus::Captured;
      }
      return EventStatus::Ignored;
    }
    if (auto* p = std::get_if<event::ButtonPressed>(&e)) {
      if (cursor.is_over(b) && p->button == MouseButton::Left) {
        // Clamped to the last option, so a press on the bottom edge still gives a valid index.
        std::size_t index =
            std::min(list_.options_.size() - 1, std::size_t((cursor.position->y - b.y) / item_height()));
        shell.publish(list_.on_select_(index));
      }
      // Every press closes the menu and is captured, so the tree beneath never sees it.
      state_.open = false;
      state_.hovered.reset();
      // A press on the field itself only closes the list.
      return EventStatus::Captured;
    }
    // The wheel over the menu is swallowed, so content under it does not scroll.
    if (std::holds_alternative<event::WheelScrolled>(e) && cursor.is_over(b)) return EventStatus::Captured;
    return EventStatus::Ignored;
  }

  MouseCursor mouse_interaction(const Layout& layout, const Cursor& cursor) override {
    return cursor.is_over(layout.bounds()) ? MouseCursor::Pointer : MouseCursor::Default;
  }

 private:
  PickList& list_;
  PickListState& state_;
  Rect field_;
};

PickList pick_list(std::vector<std::string> options, std::optional<std::size_t> selected,
                   std::function<AnyMessage(std::size_t)> on_select) {
  return PickList(std::move(options), selected, std::move(on_select));
}

std::string PickList::label() const {
  // A selection out of range shows the placeholder.
  return selected_ && *selected_ < options_.size() ? options_[*selected_] : placeholder_;
}

// Tells the tree which state type to keep for this widget.
std::type_index PickList::tag() const { return typeid(PickListState); }
std::shared_ptr<void> PickList::make_state() const { return std::make_shared<PickListState>(); }

// The natural width fits the widest of the options and the placeholder, plus padding, the handle
// and an 8 px gap; the height is fixed to one text line.
Node PickList::layout(Tree&, const Limits& limits) {
  double widest = text_width(placeholder_, Font{}, text_size_);
  for (const auto& o : options_) widest = std::max(widest, text_width(o, Font{}, text_size_));
  double h = text_size_ * kLineHeightFactor + padding_.vertical();
  Limits l = limits.width(width_).height(Length::fixed(h));
  return Node(l.resolve(width_, Length::fixed(h), {widest + padding_.horizontal() + kHandleWidth + 8, h}));
}

void PickList::draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor, const Rect&) const {
  const auto& state = tree.state_as<PickListState>();
  Rect b = layout.bounds();
  bool hovered = cursor.is_over(b);
  PickListStatus st{state.open ? PickListStatus::Kind::Opened
                    : hovered  ? PickListStatus::Kind::Hovered
                               : PickListStatus::Kind::Active,
                    hovered};
  PickListStyle s = style_ ? style_(r.theme(), st) : default_pick_list(r.theme(), st);
  r.painter().frame(b, s.background, s.border, true);
  Rect area = b.shrink(padding_);
  bool has_value = selected_ && *selected_ < options_.size();
  // Clipped to the padded area, so a long label stays inside the field.
  r.painter().push_clip(area);
  r.painter().text(has_value ? options_[*selected_] : placeholder_, {area.x, area.y + (area.height - text_size_) / 2},
                   Font{}, text_size_, has_value ? s.text_color : s.placeholder_color);
  r.painter().pop_clip();
  // The handle: a small arrow pointing down.
  double cx = area.right() - kHandleWidth / 2, cy = area.center().y;
  // A triangle 10 px wide and 6 px high, centred in the handle slot.
  r.painter().fill_convex({{cx - 5, cy - 2.5}, {cx + 5, cy - 2.5}, {cx, cy + 3.5}}, s.handle_color);
}

EventStatus PickList::on_event(Tree& tree, const Event& event, const Layout& layout, const Cursor& cursor, Shell&,
                               const Rect&) {
  auto& state = tree.state_as<PickListState>();
  // Only a left press on the field toggles it; a pick list with no options never opens.
  if (auto* p = std::get_if<event::ButtonPressed>(&event); p && p->button == MouseButton::Left) {
    if (cursor.is_over(layout.bounds()) && !options_.empty()) {
      state.open = !state.open;
      state.hovered.reset();
      return EventStatus::Captured;
    }
  }
  return EventStatus::Ignored;
}

MouseCursor PickList::mouse_interaction(const Tree&, const Layout& layout, const Cursor& cursor, const Rect&) const {
  return cursor.is_over(layout.bounds()) ? MouseCursor::Pointer : MouseCursor::Default;
}

void PickList::overlays(Tree& tree, const Layout& layout, std::vector<std::unique_ptr<Overlay>>& out) {
  auto& state = tree.state_as<PickListState>();
  // A new overlay is made on each call and reads the live state.
  if (state.open && !options_.empty()) out.push_back(std::make_unique<PickListMenu>(*this, state, layout.bounds()));
}

}  // namespace ravlin::app::ui
