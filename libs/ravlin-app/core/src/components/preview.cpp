#include "ravlin/app/components/preview.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/overloaded.hpp"
#include "ravlin/utils/settings.hpp"
#include "ravlin/utils/utf8.hpp"
#include "ravlin/viewport/orbit_camera.hpp"
#include "ravlin/viewport/render_image.hpp"
#include "ravlin/viewport/render_material.hpp"
#include "ravlin/viewport/render_mesh.hpp"
#include "../queue_message.hpp"

namespace ravlin::app {

namespace {

using detail::queue;

// The panel's marks after a renderer upload: an unsupported image is
// "unsupported", any other error "failed"; the renderer keeps its previous
// scene on an error.
void mark_by_result(PreviewState& preview, const viewport::PreviewResult<void>& result) {
  if (result) return;
  if (result.error().kind == viewport::PreviewErrorKind::UnsupportedFormat) {
    preview.unsupported = true;
  } else {
    preview.failed = true;
  }
}

float far_plane(const AppState& state) { return static_cast<float>(utils::preview_far_clip(state.settings.far_clip)); }

Task loaded(PreviewState& preview, const AppState& state, PreviewResult result, utils::HeldCharge charge) {
  // The shown result's charge goes with it.
  preview.charge = std::move(charge);
  // Every result ends the playing sound (before a new one starts).
  preview.audio.reset();
  preview.text = empty_preview_text();
  preview.text_cursor = 0;
  preview.text_anchor.reset();
  preview.raw_bytes.reset();
  preview.name.clear();
  preview.failed = false;
  preview.unsupported = false;
  preview.mode = PreviewMode::Viewport;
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
    if (raw->text) {
      preview.text = std::move(raw->text);
      preview.mode = PreviewMode::Text;
    } else {
      static constexpr std::string_view kNotText = "<This asset can't be represented as text>";
      static const std::shared_ptr<const PreviewText> not_text = std::make_shared<const PreviewText>(
          PreviewText{kNotText, utils::LineIndex(kNotText), nullptr});
      preview.text = not_text;
      preview.mode = PreviewMode::Binary;
    }
    preview.raw_bytes = std::move(raw->bytes);
    preview.name = std::move(raw->name);
    if (view) viewport::clear_preview(view->renderer);
    return scroll_to_offset(preview.text_scroll_id, 0.0, 0.0);
  } else if (auto* image = std::get_if<PreviewImage>(&result)) {
    if (view) {
      mark_by_result(preview, viewport::preview_image(view->renderer, std::move(image->name), std::move(image->image)));
    } else {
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
  Task operator()(PreviewMessage::Loaded& m) { return loaded(preview, state, std::move(m.result), std::move(m.charge)); }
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
    const std::uint64_t size = preview.text->text.size();
    preview.text_cursor = std::min(m.action.cursor, size);
    preview.text_anchor = m.action.anchor;
    if (preview.text_anchor) preview.text_anchor = std::min(*preview.text_anchor, size);
    return Task::none();
  }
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
    if (preview.audio) preview.audio->set_volume(utils::preview_volume(state.settings));
    if (preview.viewport) {
      preview.viewport->dirty_since = viewport::ViewportClock::now();
      preview.viewport->renderer.far_plane = far_plane(state);
      viewport::update_camera(preview.viewport->renderer);
    }
    return Task::none();
  }
  Task operator()(PreviewMessage::RequestSelectionPreview&) { return queue(Message{Message::PreviewSelection{}}); }
  Task mode(PreviewMode m) {
    preview.mode = m;
    return Task::none();
  }
};

Task preview_message(PreviewComponent& component, const AppState& state, PreviewMessage message) {
  if (!component.preview) return Task::none();
  return std::visit(PreviewHandler{*component.preview, state}, message.value);
}

Task request_selection_preview() {
  return queue(Message{Message::Preview{ComponentMessage{
      ComponentMessage::Preview{PreviewMessage{PreviewMessage::RequestSelectionPreview{}}}}}});
}

// Applies one asset-table action to the list state and the application state.
struct ListHandler {
  ListState& list;
  AppState& state;

  Task operator()(ListAction::RowButtonPressed&) { return Task::none(); }
  Task operator()(ListAction::ListScrolled& m) {
    const ListWindow window = list_window(m.viewport, state.asset_manager->visible_count());
    state.first_row = window.first;
    state.end_row = window.end;
    list.last_viewport = m.viewport;
    // The header strip follows the rows horizontally.
    const double x = absolute_offset(m.viewport.offset_x, m.viewport.content.width, m.viewport.bounds.width);
    return scroll_to_offset(list.header_scroll_id, x, 0.0);
  }
  Task operator()(ListAction::ScrollToTop&) {
    // The window the top needs now: a rows area taller than 50 rows that is
    // already at the top reports nothing new after a search.
    if (list.last_viewport) {
      state.first_row = 0;
      state.end_row =
          std::min(state.asset_manager->visible_count(), list_window_rows(list.last_viewport->bounds.height));
    }
    return scroll_to_offset(list.rows_scroll_id, 0.0, 0.0);
  }
  Task operator()(ListAction::RowClicked& m) {
    auto& selection = state.selection;
    if (state.modifiers.ctrl()) {
      if (selection.erase(m.row) == 0) selection.insert(m.row);
      return Task::none();
    }
    if (state.modifiers.shift()) {
      if (selection.empty()) {
        selection.insert(m.row);
        return Task::none();
      }
      const std::uint64_t anchor = *selection.begin();
      const std::uint64_t last = std::max(anchor, m.row);
      for (std::uint64_t r = std::min(anchor, m.row);; ++r) {
        selection.insert(r);
        if (r == last) break;
      }
      return Task::none();
    }
    if (selection.size() == 1 && *selection.begin() == m.row) return Task::none();
    selection = {m.row};
    return request_selection_preview();
  }
  Task operator()(ListAction::RowDoubleClicked& m) {
    state.selection = {m.row};
    return queue(Message{Message::ExportSelected{}});
  }
  Task operator()(ListAction::ColumnResized& m) {
    // A drag never leaves a width that is not a number.
    if (!std::isfinite(m.dx)) return Task::none();
    list.column_resizing = true;
    if (m.column < state.columns.size()) state.columns[m.column].width += m.dx;
    return Task::none();
  }
  Task operator()(ListAction::ColumnResizeEnded& m) {
    list.column_resizing = false;
    if (m.column < state.columns.size()) {
      float& width = state.columns[m.column].width;
      width = std::min(std::max(width, kMinColumnWidth), kMaxColumnWidth);
    }
    return Task::none();
  }
  Task operator()(ListAction::HeaderClicked& m) {
    if (m.column >= state.columns.size() || state.columns[m.column].sort == kNotSortable) return Task::none();
    return queue(Message{Message::Sort{std::size_t(m.column)}});
  }
  Task operator()(ListAction::SelectPrevious&) {
    if (state.selection.size() != 1 || *state.selection.begin() == 0) return Task::none();
    return step_to(*state.selection.begin() - 1);
  }
  Task operator()(ListAction::SelectNext&) {
    if (state.selection.size() != 1) return Task::none();
    const std::uint64_t row = *state.selection.begin();
    const std::uint64_t count = state.asset_manager->visible_count();
    if (count == 0 || row >= count - 1) return Task::none();
    return step_to(row + 1);
  }
  Task operator()(ListAction::PageUp&) { return page(-1.0); }
  Task operator()(ListAction::PageDown&) { return page(1.0); }

  Task step_to(std::uint64_t row) {
    state.selection = {row};
    if (!list.last_viewport) return request_selection_preview();
    return Task::batch({request_selection_preview(), scroll_row_into_view(list, *list.last_viewport, row)});
  }
  Task page(double direction) {
    if (!list.last_viewport) return Task::none();
    const double rows = std::floor(list.last_viewport->bounds.height / kRowHeight);
    if (!(rows > 0)) return Task::none();
    return Task::action(Action{Action::ScrollBy{list.rows_scroll_id, 0.0, direction * rows * kRowHeight}});
  }
};

Task list_action(PreviewComponent& component, AppState& state, ListAction action) {
  // The separate preview window's component has no list.
  if (!component.list) return Task::none();
  return std::visit(ListHandler{*component.list, state}, action.value);
}

// Whether a character may stand in a text the panel shows: not a C0
// control but tab to carriage return and U+001F, not U+007F..U+009F but
// U+0085.
constexpr bool shown_in_text(char32_t c) {
  if (c <= 0x1F) return (c >= 0x09 && c <= 0x0D) || c == 0x1F;
  return c < 0x7F || c > 0x9F || c == 0x85;
}

// Whether all eight bytes of `word` are printable ASCII (0x20..0x7E):
// none has its top bit, none lies below 0x20, none is 0x7F.
constexpr bool printable_ascii_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kTops = 0x8080808080808080;
  // With no top bit set, a byte below n borrows into its own top bit
  // (the test of any such byte is exact; which one is not needed).
  const auto below = [](std::uint64_t w, std::uint64_t n) { return ((w - n * kOnes) & ~w & kTops) != 0; };
  return (word & kTops) == 0 && !below(word, 0x20) && !below(word ^ (0x7F * kOnes), 1);
}

// The text test in one pass: eight printable ASCII bytes at a time, other
// ASCII bytes by a table, other sequences decoded (an ill-formed one
// decodes to U+FFFD; a well-formed U+FFFD is the three bytes EF BF BD).
bool passes_text_test(std::string_view text) {
  static constexpr std::array<bool, 0x80> kAscii = [] {
    std::array<bool, 0x80> table{};
    for (char32_t c = 0; c < 0x80; ++c) table[c] = shown_in_text(c);
    return table;
  }();
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text.size() - pos >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + pos, 8);
      if (printable_ascii_word(word)) {
        pos += 8;
        continue;
      }
    }
    const auto lead = static_cast<std::uint8_t>(text[pos]);
    if (lead < 0x80) {
      if (!kAscii[lead]) return false;
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = utils::decode_utf8(text, pos);
    if (c == utils::kReplacementCharacter && text.substr(start, pos - start) != "\xEF\xBF\xBD") return false;
    if (!shown_in_text(c)) return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<const PreviewText> raw_preview_text(const utils::SharedBytes& bytes) {
  // The bytes are tested and indexed in place: the text is the bytes.
  const std::string_view text = bytes.text();
  if (!passes_text_test(text)) return nullptr;
  std::shared_ptr<const PreviewText> shown;
  // The index is a mark per 4 KiB at most; a text whose index cannot be had
  // is shown as binary.
  if (!utils::try_allocate(
          [&] { shown = std::make_shared<const PreviewText>(PreviewText{text, utils::LineIndex(text), bytes.owner}); })) {
    return nullptr;
  }
  return shown;
}

std::shared_ptr<const PreviewText> empty_preview_text() {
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

double absolute_offset(ScrollOffset offset, double content, double visible) {
  const double range = content - visible;
  if (offset.relative) {
    const double v = offset.value * range;
    return v > 0.0 ? v : 0.0;  // not a number gives 0 too
  }
  const double limit = range > 0.0 ? range : 0.0;
  if (!(offset.value > 0.0)) return 0.0;
  return std::min(offset.value, limit);
}

std::uint64_t list_window_rows(double visible_height) {
  // Rows [floor(y / 28), floor((y + H) / 28)] meet the visible area.
  const double needed = std::ceil(visible_height / kRowHeight) + 1.0;
  if (!(needed > double(kMaxBuiltRows))) return kMaxBuiltRows;
  return needed < double(kMaxWindowRows) ? std::uint64_t(needed) : kMaxWindowRows;
}

ListWindow list_window(const ScrollViewport& viewport, std::uint64_t visible_count) {
  const double y = absolute_offset(viewport.offset_y, viewport.content.height, viewport.bounds.height);
  const double top = std::floor(y / kRowHeight);
  std::uint64_t first = 0;
  if (top >= double(visible_count)) {
    first = visible_count;
  } else if (top > 0.0) {
    first = std::uint64_t(top);
  }
  const std::uint64_t rows = list_window_rows(viewport.bounds.height);
  // A window that would run past the last row moves up to end there.
  if (visible_count - first < rows) first = visible_count > rows ? visible_count - rows : 0;
  return {first, std::min(first + rows, visible_count)};
}

Task scroll_row_into_view(const ListState& list, const ScrollViewport& viewport, std::uint64_t row) {
  const double y = absolute_offset(viewport.offset_y, viewport.content.height, viewport.bounds.height);
  const double height = viewport.bounds.height;
  const double top = double(row) * kRowHeight;
  const double bottom = top + kRowHeight;
  double target = y;
  if (y > top) {
    target = top;
  } else if (bottom > y + height) {
    target = bottom - height;
  }
  return scroll_to_offset(list.rows_scroll_id, 0.0, target);
}

Task preview_update(PreviewComponent& component, AppState& state, ComponentMessage message) {
  return std::visit(
      utils::Overloaded{
          [&](ComponentMessage::Preview& preview) {
            return preview_message(component, state, std::move(preview.message));
          },
          [&](ComponentMessage::TogglePreview&) {
            if (component.preview) {
              component.preview.reset();
              return Task::none();
            }
            component.preview = new_preview_state();
            return queue(Message{Message::PreviewSelection{}});
          },
          [&](ComponentMessage::OpenPreview&) {
            if (!component.preview) component.preview = new_preview_state();
            return Task::none();
          },
          [&](ComponentMessage::PopOut&) {
            component.preview.reset();
            return queue(Message{Message::PopOutPreview{}});
          },
          [&](ComponentMessage::List& list) { return list_action(component, state, std::move(list.action)); },
      },
      message.value);
}

}  // namespace ravlin::app
