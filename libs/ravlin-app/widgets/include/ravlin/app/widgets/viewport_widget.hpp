#pragma once
// The preview's 3D viewport on screen: turns keys, drags and the wheel into
// `ViewportMessage` values, renders a frame on a redraw while the state is
// dirty, and draws the state's last frame stretched over its bounds. It never
// changes the state; the application's update does.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <typeindex>

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/widget.hpp"
#include "ravlin/viewport/viewport_state.hpp"

namespace ravlin::app::widgets {

// Kept by the toolkit while the widget stays at its place in the tree.
struct ViewportWidgetState {
  std::optional<viewport::MouseButton> pressed;
  ui::Point last_cursor{0, 0};
  std::uint32_t modifiers = 0;
};

// The viewport message as the application's `Preview` message.
ui::AnyMessage preview_viewport_message(viewport::ViewportMessage message);

// The mapped message of a key press, if any: r g b w m n without modifiers,
// and only when no other widget captured the press first.
std::optional<viewport::ViewportMessage> viewport_key_message(const ui::event::KeyPressed& key,
                                                              ui::EventStatus earlier);

viewport::MouseButton viewport_button(ui::MouseButton button);

class ViewportWidget final : public ui::Widget {
 public:
  using ToMessage = std::function<ui::AnyMessage(viewport::ViewportMessage)>;
  // `state` must outlive the widget (it is rebuilt with every view).
  explicit ViewportWidget(viewport::ViewportState& state, ToMessage to_message = preview_viewport_message)
      : state_(&state), to_message_(std::move(to_message)) {}

  std::string_view kind() const override { return "viewport"; }
  ui::Length width() const override { return ui::Length::fill(); }
  ui::Length height() const override { return ui::Length::fill(); }
  std::type_index tag() const override { return typeid(ViewportWidgetState); }
  std::shared_ptr<void> make_state() const override { return std::make_shared<ViewportWidgetState>(); }

  ui::Node layout(ui::Tree& tree, const ui::Limits& limits) override;
  void draw(const ui::Tree& tree, ui::Renderer& renderer, const ui::Layout& layout, const ui::Cursor& cursor,
            const ui::Rect& viewport) const override;
  ui::EventStatus on_event(ui::Tree& tree, const ui::Event& event, const ui::Layout& layout,
                           const ui::Cursor& cursor, ui::Shell& shell, const ui::Rect& viewport) override;
  ui::MouseCursor mouse_interaction(const ui::Tree&, const ui::Layout&, const ui::Cursor&,
                                    const ui::Rect&) const override {
    return ui::MouseCursor::Default;
  }

 private:
  void publish(ui::Shell& shell, viewport::ViewportMessage message) const;

  viewport::ViewportState* state_;
  ToMessage to_message_;
};

// The image inside a frame the widget made; none when the frame has no handle.
const ui::ImageHandle* frame_image(const viewport::FrameImage& frame);
// Wraps rendered pixels as a frame for the toolkit; none for an empty or
// malformed frame (a failed render).
std::optional<viewport::FrameImage> wrap_frame(viewport::RenderedFrame rendered);

ui::Element viewport_widget(viewport::ViewportState& state);

}  // namespace ravlin::app::widgets
