#include "ravlin/app/components/preview.hpp"

#include "ravlin/utils/settings.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app {

namespace {

Task queue(Message message) { return Task::message(std::move(message)); }

Task loaded(PreviewState& preview, const AppState& state, PreviewResult result) {
  // Every result ends the playing sound (before a new one starts).
  preview.audio.reset();
  preview.text.clear();
  preview.raw_bytes.reset();
  preview.name.clear();
  preview.failed = false;
  preview.unsupported = false;
  preview.mode = PreviewMode::Viewport;
  if (std::holds_alternative<PreviewUnsupported>(result)) {
    preview.unsupported = true;
  } else if (std::holds_alternative<PreviewFailed>(result)) {
    preview.failed = true;
  } else if (auto* raw = std::get_if<PreviewRaw>(&result)) {
    if (raw->text) {
      preview.text = std::move(*raw->text);
      preview.mode = PreviewMode::Text;
    } else {
      preview.text = "<This asset can't be represented as text>";
      preview.mode = PreviewMode::Binary;
    }
    preview.raw_bytes = std::move(raw->bytes);
    preview.name = std::move(raw->name);
    return scroll_to_offset(preview.text_scroll_id, 0.0, 0.0);
  } else if (auto* sound = std::get_if<PreviewSound>(&result)) {
    preview.name = std::move(sound->name);
    preview.mode = PreviewMode::Audio;
    std::unique_ptr<platform::AudioOut> device = preview.audio_out ? preview.audio_out() : nullptr;
    switch (AudioPlayback::start(preview.audio, std::move(sound->audio), std::move(device),
                                 utils::preview_volume(state.settings))) {
      case PlaybackStart::Playing: break;
      case PlaybackStart::Failed: preview.failed = true; break;
      case PlaybackStart::Unsupported: preview.unsupported = true; break;
    }
  }
  // Images, models and materials go to the viewport's renderer.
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
  Task operator()(PreviewMessage::SeekChanged& m) {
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
    // The viewport's refresh comes with the renderer.
    if (preview.audio) preview.audio->set_volume(utils::preview_volume(state.settings));
    return Task::none();
  }
  Task operator()(PreviewMessage::RequestSelectionPreview&) { return queue(Message{Message::PreviewSelection{}}); }
  // The viewport and the text view's actions come with the renderer and
  // the text view.
  template <class Other>
  Task operator()(Other&) {
    return Task::none();
  }
  Task mode(PreviewMode m) {
    preview.mode = m;
    return Task::none();
  }
};

Task preview_message(PreviewComponent& component, const AppState& state, PreviewMessage message) {
  if (!component.preview) return Task::none();
  return std::visit(PreviewHandler{*component.preview, state}, message.value);
}

Task list_action(PreviewComponent& component, AppState&, ListAction action) {
  if (!component.list) return Task::none();
  if (std::holds_alternative<ListAction::ScrollToTop>(action.value)) {
    return scroll_to_offset(component.list->rows_scroll_id, 0.0, 0.0);
  }
  // Scrolling, selection, stepping, paging and column actions come with the
  // asset table.
  return Task::none();
}

}  // namespace

std::optional<std::string> raw_preview_text(std::span<const std::uint8_t> bytes) {
  std::string text(bytes.begin(), bytes.end());
  if (!utils::is_valid_utf8(text)) return std::nullopt;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = utils::decode_utf8(text, pos);
    if (c <= 0x1F && !(c >= 0x09 && c <= 0x0D) && c != 0x1F) return std::nullopt;
    if (c >= 0x7F && c <= 0x9F && c != 0x85) return std::nullopt;
  }
  return text;
}

PreviewState new_preview_state() { return PreviewState{}; }

Task scroll_to_offset(WidgetId scroll, double x, double y) {
  return Task::action(Action{Action::ScrollTo{scroll, x, y}});
}

Task preview_update(PreviewComponent& component, AppState& state, ComponentMessage message) {
  if (auto* preview = std::get_if<ComponentMessage::Preview>(&message.value)) {
    return preview_message(component, state, std::move(preview->message));
  }
  if (std::holds_alternative<ComponentMessage::TogglePreview>(message.value)) {
    if (component.preview) {
      component.preview.reset();
      return Task::none();
    }
    component.preview = new_preview_state();
    return queue(Message{Message::PreviewSelection{}});
  }
  if (std::holds_alternative<ComponentMessage::OpenPreview>(message.value)) {
    if (!component.preview) component.preview = new_preview_state();
    return Task::none();
  }
  if (std::holds_alternative<ComponentMessage::PopOut>(message.value)) {
    component.preview.reset();
    return queue(Message{Message::PopOutPreview{}});
  }
  return list_action(component, state, std::move(std::get<ComponentMessage::List>(message.value).action));
}

}  // namespace ravlin::app
