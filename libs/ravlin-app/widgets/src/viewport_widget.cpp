/*
 * Turns toolkit events into viewport messages and publishes each through the shell, using the
 * converter given to the constructor. A per-widget ViewportWidgetState in the tree keeps the held
 * button, the last cursor position and the modifier bits between events. Every event first
 * compares the layout bounds with the state's bounds and, on a change, only reports Resized. On a
 * redraw with a dirty state, a frame is rendered, wrapped as an ImageHandle and published as
 * FrameRendered. draw later paints that frame from the state.
 */
#include "ravlin/app/widgets/viewport_widget.hpp"

#include <cmath>
#include <utility>
#include <variant>

#include "ravlin/app/message.hpp"

namespace ravlin::app::widgets {

namespace vp = viewport;

namespace {

// The viewport's background where no frame covers it (#111111).
constexpr ui::Color kBackground{0.0667f, 0.0667f, 0.0667f, 1.0f};

// Each Rect field is converted to float, so it compares directly with the ViewportBounds the state
// keeps.
vp::ViewportBounds to_bounds(const ui::Rect& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
          static_cast<float>(r.height)};
}

// Any component that differs counts, NaN included (NaN != NaN).
bool differs(const vp::ViewportBounds& a, const vp::ViewportBounds& b) {
  // A move at the same size counts as a change as well as a resize.
  return a.x != b.x || a.y != b.y || a.width != b.width || a.height != b.height;
}

}  // namespace

// The message is wrapped in three layers, viewport event, then Preview component, then application
// Preview message, and is moved at each step.
ui::AnyMessage preview_viewport_message(vp::ViewportMessage message) {
  PreviewMessage preview{PreviewMessage::ViewportEvent{std::move(message)}};
  ComponentMessage component{ComponentMessage::Preview{std::move(preview)}};
  return ui::AnyMessage(Message{Message::Preview{std::move(component)}});
}

// Only a Character key whose text is exactly one unit long is mapped. Matching is case-sensitive,
// so 'R' maps to nothing.
std::optional<vp::ViewportMessage> viewport_key_message(const ui::event::KeyPressed& key, ui::EventStatus earlier) {
  if (earlier == ui::EventStatus::Captured || !key.modifiers.none()) return std::nullopt;
  if (key.key != ui::Key::Character || key.character.size() != 1) return std::nullopt;
  switch (key.character[0]) {
    case 'r':
      return vp::ResetView{};
    case 'g':
      return vp::ToggleGrid{};
    case 'b':
      return vp::ToggleBones{};
    case 'w':
      return vp::ToggleWireframe{};
    case 'm':
      return vp::ToggleShaded{};
    case 'n':
      return vp::NextImage{};
    default:
      return std::nullopt;
  }
}

// Every button kind is given code 0.
vp::MouseButton viewport_button(ui::MouseButton button) {
  switch (button) {
    case ui::MouseButton::Left:
      return {vp::MouseButton::Kind::Left, 0};
    case ui::MouseButton::Right:
      return {vp::MouseButton::Kind::Right, 0};
    case ui::MouseButton::Middle:
      return {vp::MouseButton::Kind::Middle, 0};
    case ui::MouseButton::Other:
      break;
  }
  // The toolkit reports the side buttons and any further ones as Other
  // without a code.
  return {vp::MouseButton::Kind::Other, 0};
}

// wrap_frame stores a const ui::ImageHandle in the handle, which this cast reads back; an empty
// handle gives null.
const ui::ImageHandle* frame_image(const vp::FrameImage& frame) {
  return static_cast<const ui::ImageHandle*>(frame.handle.get());
}

// The pixels are moved into the image. Whether they are valid is decided by ImageHandle, and the
// frame records the image's own width and height.
std::optional<vp::FrameImage> wrap_frame(vp::RenderedFrame rendered) {
  auto image = std::make_shared<const ui::ImageHandle>(
      ui::ImageHandle::from_rgba(rendered.width, rendered.height, std::move(rendered.pixels)));
  if (!image->valid()) return std::nullopt;
  return vp::FrameImage{image, image->width, image->height};
}

// Fills both axes with a zero intrinsic size, so the limits alone decide the size.
ui::Node ViewportWidget::layout(ui::Tree&, const ui::Limits& limits) {
  return ui::Node(limits.resolve(width(), height(), ui::Size{0, 0}));
}

void ViewportWidget::draw(const ui::Tree&, ui::Renderer& renderer, const ui::Layout& layout, const ui::Cursor&,
                          const ui::Rect&) const {
  // The background is painted first, so a missing frame, a missing image or a failed upload all
  // leave plain background.
  const ui::Rect bounds = layout.bounds();
  renderer.painter().fill_rect(bounds, kBackground);
  if (!state_->frame) return;
  const ui::ImageHandle* image = frame_image(*state_->frame);
  if (!image) return;
  auto texture = renderer.texture(*image);
  if (!texture) return;  // the toolkit could not upload it: the background stays
  // The edges are rounded, not the origin and size. For example, x = 10.4 and width = 100.3 give
  // x0 = 10, x1 = round(110.7) = 111, width 101. Neighbouring rects that share an edge therefore
  // meet on the same pixel.
  const double x0 = std::round(bounds.x), y0 = std::round(bounds.y);
  const double x1 = std::round(bounds.x + bounds.width), y1 = std::round(bounds.y + bounds.height);
  renderer.painter().image(*texture, ui::Rect{x0, y0, x1 - x0, y1 - y0});
}

void ViewportWidget::publish(ui::Shell& shell, vp::ViewportMessage message) const {
  shell.publish(to_message_(std::move(message)));
}

ui::EventStatus ViewportWidget::on_event(ui::Tree& tree, const ui::Event& event, const ui::Layout& layout,
                                         const ui::Cursor& cursor, ui::Shell& shell, const ui::Rect&) {
  auto& st = tree.state_as<ViewportWidgetState>();
  const ui::Rect bounds = layout.bounds();

  // A new size or place is reported first; the event itself is left alone.
  const vp::ViewportBounds now_bounds = to_bounds(bounds);
  // Returning here drops the event that revealed the change: the first event after a layout change
  // never reaches the key or mouse handling below.
  if (differs(now_bounds, state_->bounds)) {
    publish(shell, vp::Resized{now_bounds});
    shell.request_redraw();
    return ui::EventStatus::Ignored;
  }

  const bool inside = cursor.is_over(bounds);
  if (const auto* key = std::get_if<ui::event::KeyPressed>(&event)) {
    // A key the focused text input takes (or a widget before this one
    // captured) does nothing here.
    auto message =
        viewport_key_message(*key, shell.captured() ? ui::EventStatus::Captured : ui::EventStatus::Ignored);
    if (!message) return ui::EventStatus::Ignored;
    publish(shell, std::move(*message));
    shell.request_redraw();
    return ui::EventStatus::Captured;
  }
  if (const auto* mods = std::get_if<ui::event::ModifiersChanged>(&event)) {
    // The modifier bits are only stored here; they travel with later Dragged messages.
    st.modifiers = mods->modifiers.bits;
    return ui::EventStatus::Ignored;
  }
  if (const auto* moved = std::get_if<ui::event::CursorMoved>(&event)) {
    // While a button is held, moves keep being reported outside the bounds. A move over the widget
    // with no button is also published, with `pressed` empty.
    if (!st.pressed && !inside) return ui::EventStatus::Ignored;
    const ui::Point p = moved->position;
    // The delta is last minus new, so a move 5 px to the right gives dx = -5. last_cursor starts
    // at (0, 0), so the first move measures from the origin.
    publish(shell, vp::Dragged{st.pressed, static_cast<float>(st.last_cursor.x - p.x),
                               static_cast<float>(st.last_cursor.y - p.y), st.modifiers});
    st.last_cursor = p;
    shell.request_redraw();
    return ui::EventStatus::Captured;
  }
  if (const auto* pressed = std::get_if<ui::event::ButtonPressed>(&event)) {
    // A press outside is not recorded, but the release below clears the button wherever it
    // happens. Both return Ignored so other widgets still see them.
    if (inside) st.pressed = viewport_button(pressed->button);
    return ui::EventStatus::Ignored;
  }
  if (std::holds_alternative<ui::event::ButtonReleased>(event)) {
    st.pressed.reset();
    return ui::EventStatus::Ignored;
  }
  if (const auto* wheel = std::get_if<ui::event::WheelScrolled>(&event)) {
    if (!inside) return ui::EventStatus::Ignored;
    // Only the vertical wheel delta is used; horizontal scrolling is ignored.
    publish(shell, vp::Scrolled{static_cast<float>(wheel->dy)});
    shell.request_redraw();
    return ui::EventStatus::Captured;
  }
  if (const auto* redraw = std::get_if<ui::event::RedrawRequested>(&event)) {
    // An unset dirty_since means nothing changed since the last frame, so no render runs.
    if (!state_->dirty_since) return ui::EventStatus::Ignored;
    // A failed render or upload publishes nothing; the state stays dirty and
    // the next redraw tries again.
    if (auto frame = wrap_frame(vp::render_frame(state_->renderer))) {
      // The frame is tagged with this redraw's time.
      publish(shell, vp::FrameRendered{std::move(*frame), redraw->now});
    }
    return ui::EventStatus::Ignored;
  }
  return ui::EventStatus::Ignored;
}

// Uses the default converter, preview_viewport_message.
ui::Element viewport_widget(vp::ViewportState& state) { return ui::Element(ViewportWidget(state)); }

}  // namespace ravlin::app::widgets
