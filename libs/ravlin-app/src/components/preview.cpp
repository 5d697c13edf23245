/*
 * Routes preview-panel messages into a PreviewState and turns loaded asset results into what the
 * panel shows. preview_update is the entry point: it opens, closes or pops out the panel's state,
 * forwards panel messages to a visitor over PreviewMessage, and passes list actions on. A Loaded
 * result first resets the text, audio, name and error marks. It then hands the asset to the
 * viewport renderer, stores its text or bytes, or starts audio playback. The returned tasks carry
 * follow-up messages or widget actions back to the app rather than acting directly.
 */
#include "ravlin/app/components/preview.hpp"

#include <algorithm>

#include "ravlin/utils/settings.hpp"
#include "ravlin/utils/utf8.hpp"
#include "ravlin/viewport/orbit_camera.hpp"
#include "ravlin/viewport/render_image.hpp"
#include "ravlin/viewport/render_material.hpp"
#include "ravlin/viewport/render_mesh.hpp"

namespace ravlin::app {

namespace {

// Wraps a message as a task so that it is delivered back through the update loop instead of being
// handled inline.
Task queue(Message message) { return Task::message(std::move(message)); }

// The panel's marks after a renderer upload: an unsupported image is
// "unsupported", any other error "failed"; the renderer keeps its previous
// scene on an error.
void mark_by_result(PreviewState& preview, const viewport::PreviewResult<void>& result) {
  // A successful upload leaves both marks as loaded() reset them, false.
  if (result) return;
  if (result.error().kind == viewport::PreviewErrorKind::UnsupportedFormat) {
    preview.unsupported = true;
  } else {
    preview.failed = true;
  }
}

// The user's far clip, held between 10000 and 1000000 before conversion: a setting of 500 gives
// 10000.0f and 2000000 gives 1000000.0f.
float far_plane(const AppState& state) {
  return static_cast<float>(std::clamp<std::uint32_t>(state.settings.far_clip, 10000, 1000000));
}

Task loaded(PreviewState& preview, const AppState& state, PreviewResult result) {
  // Every result ends the playing sound (before a new one starts).
  preview.audio.reset();
  // Clears every trace of the previous asset, so a result of any kind starts from empty text, no
  // name and no marks; the branches below only set what their kind needs.
  preview.text = empty_preview_text();
  preview.text_cursor = 0;
  preview.text_anchor.reset();
  preview.raw_bytes.reset();
  preview.name.clear();
  preview.failed = false;
  preview.unsupported = false;
  preview.mode = PreviewMode::Viewport;
  // The viewport is absent when none could be created; each branch then either skips the renderer
  // or marks the panel failed.
  viewport::ViewportState* view = preview.viewport ? &*preview.viewport : nullptr;
  // Every kind but a sound changes what the viewport shows.
  if (view && !std::holds_alternative<PreviewSound>(result)) view->dirty_since = viewport::ViewportClock::now();
  if (std::holds_alternative<PreviewUnsupported>(result)) {
    preview.unsupported = true;
    if (view) viewport::clear_preview(view->renderer);
  } else if (std::holds_alternative<PreviewFailed>(result)) {
    preview.failed = true;
    if (view) viewport::clear_preview(view->renderer);
  } else if (auto* raw = std::get_if<PreviewRaw>(&result)) {
    // raw_preview_text gives null for bytes that aren't usable text, so a null text selects the
    // binary view with a shared placeholder built once.
    if (raw->text) {
      preview.text = std::move(raw->text);
      preview.mode = PreviewMode::Text;
    } else {
      static const std::shared_ptr<const PreviewText> not_text = std::make_shared<const PreviewText>(
          PreviewText{"<This asset can't be represented as text>", utils::LineIndex{}});
      preview.text = not_text;
      preview.mode = PreviewMode::Binary;
    }
    preview.raw_bytes = std::move(raw->bytes);
    preview.name = std::move(raw->name);
    if (view) viewport::clear_preview(view->renderer);
    // Raw text opens scrolled to the top, and the viewport is cleared because this kind has
    // nothing to render.
    return scroll_to_offset(preview.text_scroll_id, 0.0, 0.0);
  } else if (auto* image = std::get_if<PreviewImage>(&result)) {
    if (view) {
      mark_by_result(preview, viewport::preview_image(view->renderer, std::move(image->name), std::move(image->image)));
    } else {
      // An image needs the renderer, so without one the panel reports failure; the model and
      // material branches do the same.
      preview.failed = true;
    }
  } else if (auto* model = std::get_if<PreviewModel>(&result)) {
    if (view) {
      mark_by_result(preview, viewport::preview_model(view->renderer, std::move(model->name), std::move(model->model),
                                                      std::move(model->material_images)));
    } else {
      preview.failed = true;
    }
  } else if (auto* material = std::get_if<PreviewMaterial>(&result)) {
    if (view) {
      viewport::preview_material(view->renderer, std::move(material->name), std::move(material->textures));
    } else {
      preview.failed = true;
    }
  } else if (auto* sound = std::get_if<PreviewSound>(&result)) {
    preview.name = std::move(sound->name);
    preview.mode = PreviewMode::Audio;
    // The device factory is optional; with none, a null device is passed and start's outcome sets
    // the matching mark.
    std::unique_ptr<platform::AudioOut> device = preview.audio_out ? preview.audio_out() : nullptr;
    switch (AudioPlayback::start(preview.audio, std::move(sound->audio), std::move(device),
                                 utils::preview_volume(state.settings))) {
      case PlaybackStart::Playing: break;
      case PlaybackStart::Failed: preview.failed = true; break;
      case PlaybackStart::Unsupported: preview.unsupported = true; break;
    }
  }
  return Task::none();
}

struct PreviewHandler {
  PreviewState& preview;
  const AppState& state;
  Task operator()(PreviewMessage::ShowViewport&) { return mode(PreviewMode::Viewport); }
  Task operator()(PreviewMessage::ShowText&) { return mode(PreviewMode::Text); }
  Task operator()(PreviewMessage::ShowBinary&) { return mode(PreviewMode::Binary); }
  Task operator()(PreviewMessage::ShowAudio&) { return mode(PreviewMode::Audio); }
  Task operator()(PreviewMessage::Loaded& m) { return loaded(preview, state, std::move(m.result)); }
  // Camera and input events reach the viewport with the current far plane and control scheme, so a
  // settings change applies from the next event.
  Task operator()(PreviewMessage::ViewportEvent& m) {
    if (preview.viewport) {
      viewport::viewport_update(*preview.viewport, std::move(m.message), far_plane(state),
                                state.settings.preview_controls);
    }
    return Task::none();
  }
  Task operator()(PreviewMessage::TextEditorAction& m) {
    // Read-only: edits are dropped; cursor moves and selections are kept,
    // within the text.
    if (m.action.edit) return Task::none();
    // Positions are byte offsets into the text: with a 10-byte text a cursor of 50 becomes 10, and
    // the anchor is clamped the same way.
    const std::uint64_t size = preview.text->text.size();
    preview.text_cursor = std::min(m.action.cursor, size);
    preview.text_anchor = m.action.anchor;
    if (preview.text_anchor) preview.text_anchor = std::min(*preview.text_anchor, size);
    return Task::none();
  }
  Task operator()(PreviewMessage::SeekChanged& m) {
    // The slider value is only held while dragging; the audio seeks once, on release.
    preview.seek = m.seconds;
    return Task::none();
  }
  Task operator()(PreviewMessage::SeekReleased&) {
    if (!preview.seek) return Task::none();
    const double seconds = *preview.seek;
    preview.seek.reset();
    if (preview.audio) preview.audio->seek_seconds(seconds);  // its result is ignored
    return Task::none();
  }
  Task operator()(PreviewMessage::Play&) {
    if (preview.audio) preview.audio->play();
    return Task::none();
  }
  Task operator()(PreviewMessage::Pause&) {
    if (preview.audio) preview.audio->pause();
    return Task::none();
  }
  Task operator()(PreviewMessage::PreviewSettingsChanged&) {
    // Volume and far plane are re-read from the settings; the viewport is marked dirty and the
    // camera rebuilt so the new far plane shows at once.
    if (preview.audio) preview.audio->set_volume(utils::preview_volume(state.settings));
    if (preview.viewport) {
      preview.viewport->dirty_since = viewport::ViewportClock::now();
      preview.viewport->renderer.far_plane = far_plane(state);
      viewport::update_camera(preview.viewport->renderer);
    }
    return Task::none();
  }
  // The app answers PreviewSelection by loading the current selection into the panel.
  Task operator()(PreviewMessage::RequestSelectionPreview&) { return queue(Message{Message::PreviewSelection{}}); }
  Task mode(PreviewMode m) {
    preview.mode = m;
    return Task::none();
  }
};

Task preview_message(PreviewComponent& component, const AppState& state, PreviewMessage message) {
  // Messages for a closed panel are dropped.
  if (!component.preview) return Task::none();
  return std::visit(PreviewHandler{*component.preview, state}, message.value);
}

Task list_action(PreviewComponent& component, AppState&, ListAction action) {
  if (!component.list) return Task::none();
  // Only ScrollToTop acts here, scrolling the rows area to offset 0,0.
  if (std::holds_alternative<ListAction::ScrollToTop>(action.value)) {
    return scroll_to_offset(component.list->rows_scroll_id, 0.0, 0.0);
  }
  // Scrolling, selection, stepping, paging and column actions come with the
  // asset table.
  return Task::none();
}

}  // namespace

// Returns the bytes as shared text with a line index, or null when they are not valid UTF-8 or
// contain a rejected control character.
std::shared_ptr<const PreviewText> raw_preview_text(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (!utils::is_valid_utf8(text)) return nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utils::decode_utf8(text, pos);
    // C0 controls are rejected except 0x09 to 0x0D and 0x1F; a single NUL byte therefore makes the
    // whole asset binary.
    if (c <= 0x1F && !(c >= 0x09 && c <= 0x0D) && c != 0x1F) return nullptr;
    // Controls from 0x7F to 0x9F are rejected except 0x85; each pass, decode_utf8 advances pos
    // past one scalar value.
    if (c >= 0x7F && c <= 0x9F && c != 0x85) return nullptr;
  }
  utils::LineIndex lines(text);
  return std::make_shared<const PreviewText>(PreviewText{std::move(text), std::move(lines)});
}

std::shared_ptr<const PreviewText> empty_preview_text() {
  // Created once and shared, so resetting the panel's text allocates nothing.
  static const std::shared_ptr<const PreviewText> empty = std::make_shared<const PreviewText>();
  return empty;
}

PreviewState new_preview_state() {
  PreviewState preview;
  // Without a GPU the panel still opens; the viewport then shows nothing.
  if (auto created = viewport::create_viewport_state()) preview.viewport = std::move(created).value();
  return preview;
}

Task scroll_to_offset(WidgetId scroll, double x, double y) {
  return Task::action(Action{Action::ScrollTo{scroll, x, y}});
}

Task preview_update(PreviewComponent& component, AppState& state, ComponentMessage message) {
  if (auto* preview = std::get_if<ComponentMessage::Preview>(&message.value)) {
    return preview_message(component, state, std::move(preview->message));
  }
  if (std::holds_alternative<ComponentMessage::TogglePreview>(message.value)) {
    // Toggle either closes an open panel, dropping its state and any playing audio, or opens a
    // fresh one and asks for the current selection.
    if (component.preview) {
      component.preview.reset();
      return Task::none();
    }
    component.preview = new_preview_state();
    return queue(Message{Message::PreviewSelection{}});
  }
  if (std::holds_alternative<ComponentMessage::OpenPreview>(message.value)) {
    // Open keeps an existing panel untouched and does not request the selection.
    if (!component.preview) component.preview = new_preview_state();
    return Task::none();
  }
  if (std::holds_alternative<ComponentMessage::PopOut>(message.value)) {
    // The embedded panel is dropped before the app opens the separate preview window.
    component.preview.reset();
    return queue(Message{Message::PopOutPreview{}});
  }
  // Any kind not matched above must be List; otherwise std::get throws std::bad_variant_access.
  return list_action(component, state, std::move(std::get<ComponentMessage::List>(message.value).action));
}

}  // namespace ravlin::app
