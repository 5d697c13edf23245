/*
 * Builds the preview panel. The content is chosen by PreviewMode: a viewport with an info overlay,
 * a text editor, a hex view or an audio player. It is followed by an optional title bar when
 * docked, a status line outside viewport mode, and a tab row. preview_tabs_enabled,
 * preview_status_texts and preview_info_lines derive the enabled tabs and the texts from
 * PreviewState. panel wraps user actions as Preview component messages. A spinner is layered over
 * viewport and audio content while a preview request is not idle.
 */
#include "ravlin/app/views/preview_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/ui/widgets/activity_bars.hpp"
#include "ravlin/app/ui/widgets/hex_view.hpp"
#include "ravlin/app/ui/widgets/spinner.hpp"
#include "ravlin/app/ui/widgets/text_view.hpp"
#include "ravlin/app/views/theme.hpp"
#include "ravlin/app/widgets/viewport_widget.hpp"
#include "ravlin/model/material.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app {

namespace {

using ui::Element;
using ui::Length;

constexpr ui::Color kFailedName{0.8314f, 0.6863f, 0.2157f, 1.0f};
const ui::Font kOverlayFont = ui::Font::named("Courier New", ui::FontWeight::Bold);

// Nests the PreviewMessage in ComponentMessage::Preview, and that in Message::Preview.
ui::AnyMessage panel(PreviewMessage message) {
  return ui::AnyMessage(Message{Message::Preview{ComponentMessage{ComponentMessage::Preview{std::move(message)}}}});
}

// Encodes one code point as a UTF-8 string for the icon font.
std::string utf8(char32_t c) {
  std::string out;
  utils::append_utf8(out, c);
  return out;
}

Element glyph(char32_t c, double size) { return ui::text(utf8(c)).font(ui::Font::icons()).size(size); }

// An empty message leaves the icon button disabled.
Element icon_button(char32_t c, double size, std::optional<ui::AnyMessage> message) {
  return ui::button(glyph(c, size)).on_press_maybe(std::move(message)).style(ui::icon_button).padding(4);
}

// A 30 px bar whose two buttons send PopOut and TogglePreview as main-window component messages,
// not through panel.
Element title_bar() {
  return ui::container(
             ui::row(
                 ui::text("Asset Preview").width(Length::fill()),
                 icon_button(0xE801, 12, ui::AnyMessage(main_window_component({ComponentMessage::PopOut{}}))),
                 icon_button(0xE802, 12, ui::AnyMessage(main_window_component({ComponentMessage::TogglePreview{}}))))
                 .spacing(8)
                 .padding(ui::Padding{0, 8, 0, 8})
                 .align_items(ui::Alignment::Center)
                 .width(Length::fill()))
      .width(Length::fill())
      .height(Length::fixed(30))
      .center_y()
      .style(bar_container);
}

Element status_line(const PreviewState& preview) {
  auto [left, right] = preview_status_texts(preview);
  // The name turns kFailedName when loading failed.
  return ui::container(
             ui::row(ui::text(std::move(left)).color(preview.failed ? kFailedName : ui::kWhite).width(Length::fill()),
                     ui::text(std::move(right)))
                 .spacing(8)
                 .width(Length::fill()))
      .width(Length::fill())
      .padding(ui::Padding{2, 4, 2, 4})
      .style(bar_container);
}

Element tab_row(const PreviewState& preview) {
  struct Tab {
    char32_t glyph;
    const char* label;
    PreviewMode mode;
    PreviewMessage message;
  };
  // The order here (Viewport, Text, Binary, Audio) must match the flag order of
  // preview_tabs_enabled, which this loop indexes by position.
  const Tab tabs[] = {
      {0xF1B2, "Viewport", PreviewMode::Viewport, {PreviewMessage::ShowViewport{}}},
      {0xF0F6, "Text", PreviewMode::Text, {PreviewMessage::ShowText{}}},
      {0xF1C9, "Binary", PreviewMode::Binary, {PreviewMessage::ShowBinary{}}},
      {0xF1CD, "Audio", PreviewMode::Audio, {PreviewMessage::ShowAudio{}}},
  };
  const std::array<bool, 4> enabled = preview_tabs_enabled(preview);
  std::vector<Element> buttons;
  for (std::size_t i = 0; i < 4; ++i) {
    const Tab& tab = tabs[i];
    std::optional<ui::AnyMessage> message;
    // A disabled tab gets no message and so takes no presses.
    if (enabled[i]) message = panel(tab.message);
    buttons.push_back(
        ui::button(ui::row(glyph(tab.glyph, 16), ui::text(tab.label)).spacing(8).align_items(ui::Alignment::Center))
            .on_press_maybe(std::move(message))
            .style(preview_tab_button(preview.mode == tab.mode))
            .padding(ui::Padding{4, 8, 4, 8}));
  }
  return ui::row(std::move(buttons)).spacing(4).width(Length::fill());
}

// The label is accent-coloured and the value white. A label width, such as the info box's 75 px,
// lines up the values in a column.
Element overlay_line(std::string label, std::optional<double> label_width, std::string value, bool colon) {
  auto piece = [](std::string s, ui::Color c) {
    return ui::text(std::move(s)).font(kOverlayFont).size(16).line_height(1.3).color(c);
  };
  ui::Flex line = ui::row();
  line.add(piece(std::move(label), ui::ACCENT).width(label_width ? Length::fixed(*label_width) : Length::shrink()));
  if (colon) line.add(piece(":", ui::ACCENT));
  line.add(piece(std::move(value), ui::kWhite));
  return std::move(line).padding(2).spacing(8);
}

Element overlay_box(std::vector<Element> lines) {
  return ui::container(ui::column(std::move(lines))).padding(4).style(ui::overlay_container);
}

// While a preview load runs: the standard spinner.
Element load_spinner() { return ui::Element(ui::Spinner{}); }

Element centred(Element content) {
  return ui::container(std::move(content)).width(Length::fill()).height(Length::fill()).center();
}

Element viewport_content(const PreviewState& preview, bool overlay, bool loading) {
  std::vector<Element> layers;
  // Without a viewport, a fill space keeps the bottom layer at full size.
  if (preview.viewport) {
    layers.push_back(widgets::viewport_widget(*preview.viewport));
  } else {
    layers.push_back(ui::space(Length::fill(), Length::fill()));
  }
  std::vector<Element> info;
  for (auto& [label, value] : preview_info_lines(preview)) {
    // Info lines use 75 px labels with a colon. The hint lines below use no fixed width and no
    // colon, as their labels end in ":".
    info.push_back(overlay_line(std::move(label), 75.0, std::move(value), true));
  }
  // The vertical space between the info box and the hints pushes the hints to the bottom.
  ui::Flex boxes = ui::column(overlay_box(std::move(info)), ui::vertical_space());
  if (overlay) {
    static constexpr std::pair<const char*, const char*> kHints[] = {
        {"Toggle Bones:", "[B]"}, {"Toggle Wireframe:", "[W]"}, {"Toggle Shaded:", "[M]"},
        {"Toggle Grid:", "[G]"},  {"Reset View:", "[R]"},       {"Cycle Image:", "[N]"},
    };
    std::vector<Element> hints;
    for (const auto& [label, key] : kHints) hints.push_back(overlay_line(label, std::nullopt, key, false));
    boxes.add(overlay_box(std::move(hints)));
  }
  layers.push_back(std::move(boxes).width(Length::fill()).height(Length::fill()));
  // The spinner layer is added last, so it lies above the viewport and overlays.
  if (loading) layers.push_back(centred(load_spinner()));
  return ui::Stack(std::move(layers)).width(Length::fill()).height(Length::fill());
}

// Text and binary content share text_scroll_id, so both use one scroll id.
Element scroll_area(const PreviewState& preview, Element content) {
  return ui::scrollable(std::move(content))
      .id(ui::WidgetId{preview.text_scroll_id.value})
      .direction(ui::ScrollDirection::Vertical)
      .bar_width(16)
      .style(ui::dark_scrollable)
      .width(Length::fill())
      .height(Length::fill());
}

Element text_content(const PreviewState& preview) {
  // Expects preview.text to be set when this mode is shown.
  const PreviewText& text = *preview.text;
  return scroll_area(
      preview,
      ui::text_view(text.text, text.lines, ui::TextViewSelection{preview.text_cursor, preview.text_anchor})
          .on_action([](ui::TextViewAction action) {
            // Each editor action is sent with its edit and the new cursor and anchor, as a
            // TextEditorAction.
            return panel(PreviewMessage{PreviewMessage::TextEditorAction{
                TextEditAction{action.edit, action.selection.cursor, action.selection.anchor}}});
          })
          .font(ui::Font::named("Courier New"))
          .size(14)
          .line_height(1.3)
          .padding(4)
          .style(ui::text_view_editor));
}

Element binary_content(const PreviewState& preview) {
  std::span<const std::uint8_t> bytes;
  // Without raw bytes, the hex view gets an empty span.
  if (preview.raw_bytes) bytes = preview.raw_bytes->view;
  return scroll_area(preview, ui::hex_view(bytes).font(ui::Font::named("Courier New")));
}

Element audio_content(const PreviewState& preview, bool loading) {
  std::uint64_t duration_ms = 0;
  std::uint64_t position_ms = 0;
  bool playing = false;
  // Without audio, the duration and position are 0 and it is not playing.
  if (preview.audio) {
    duration_ms = preview.audio->duration_ms();
    position_ms = preview.audio->position_ms();
    playing = preview.audio->playing();
  }
  const double duration = static_cast<double>(duration_ms) / 1000.0;
  // A pending seek value overrides the playback position.
  const double shown = preview.seek.value_or(static_cast<double>(position_ms) / 1000.0);
  // NaN becomes 0, and anything else is clamped to [0, duration]. For example, 75 s with a 60 s
  // duration gives 60 for the slider.
  const double value = std::isnan(shown) ? 0.0 : std::clamp(shown, 0.0, duration);
  std::vector<Element> bars;
  // The bars take the duration in whole seconds, for example 2500 ms gives 2.
  bars.push_back(ui::ActivityBars(ui::AnyMessage(Message{Message::Noop{}}), Length::fill(), Length::fill(),
                                  duration_ms / 1000, playing, loading));
  if (loading) bars.push_back(centred(load_spinner()));
  Element controls =
      ui::row(icon_button(playing ? 0xF1CF : 0xF1CE, 18,
                          panel(playing ? PreviewMessage{PreviewMessage::Pause{}} : PreviewMessage{PreviewMessage::Play{}})),
              ui::slider(0.0, duration, value)
                  .step(seek_step(duration))
                  .height(22)
                  .style(ui::accent_slider)
                  .on_change([](double v) { return panel(PreviewMessage{PreviewMessage::SeekChanged{v}}); })
                  .on_release(panel(PreviewMessage{PreviewMessage::SeekReleased{}})),
              ui::text(time_text(shown)))
          .width(Length::fill())
          .height(Length::fixed(48))
          .padding(8)
          .spacing(8)
          .align_items(ui::Alignment::Center);
  return ui::column(ui::Stack(std::move(bars)).width(Length::fill()).height(Length::fill()), std::move(controls))
      .width(Length::fill())
      .height(Length::fill());
}

std::string usage_name(std::uint32_t usage) {
  const auto count = static_cast<std::uint32_t>(model::MaterialTextureUsage::Count);
  // A usage value at or past Count is shown as Unknown.
  return std::string(
      model::display_name(usage < count ? static_cast<model::MaterialTextureUsage>(usage)
                                        : model::MaterialTextureUsage::Unknown));
}

}  // namespace

// Viewport is enabled only with neither raw bytes nor audio. Text and Binary are enabled with raw
// bytes and no audio, or while one of them is already shown. Audio is enabled with audio or while
// in audio mode. For example, raw bytes only in Viewport mode gives {false, true, true, false}.
std::array<bool, 4> preview_tabs_enabled(const PreviewState& preview) {
  const bool raw = preview.raw_bytes.has_value();
  const bool audio = preview.audio.has_value();
  const bool text_mode = preview.mode == PreviewMode::Text || preview.mode == PreviewMode::Binary;
  return {!raw && !audio, (raw && !audio) || text_mode, (raw && !audio) || text_mode,
          audio || preview.mode == PreviewMode::Audio};
}

std::pair<std::string, std::string> preview_status_texts(const PreviewState& preview) {
  std::string left = fmt::format("Name: {}", preview.failed ? std::string("<failed to load>") : preview.name);
  std::string right;
  // The right text follows this precedence: failed, then unsupported, then by mode. Viewport mode,
  // or audio mode without audio, leaves it empty.
  if (preview.failed) {
    right = "(Error)";
  } else if (preview.unsupported) {
    right = "(Unsupported)";
  } else if (preview.mode == PreviewMode::Text) {
    right = fmt::format("Lines: {}", preview.text->lines.line_count());
  } else if (preview.mode == PreviewMode::Binary) {
    // The size is in hexadecimal with at least two digits, for example 5 gives "0x05" and 255
    // gives "0xFF".
    right = fmt::format("Size: 0x{:02X}", preview.raw_bytes ? preview.raw_bytes->view.size() : 0);
  } else if (preview.mode == PreviewMode::Audio && preview.audio) {
    right = fmt::format("{} Ch, {}", preview.audio->channels(), preview.audio->sample_rate());
  }
  return {std::move(left), std::move(right)};
}

std::vector<std::pair<std::string, std::string>> preview_info_lines(const PreviewState& preview) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  // Failed comes before unsupported, which comes before a missing viewport.
  if (preview.failed) return {{"Status", "<failed to load>"}};
  if (preview.unsupported) return {{"Status", "<not supported for preview>"}};
  if (!preview.viewport) return {{"Name", "N/A"}};
  const viewport::ViewportRenderer& renderer = preview.viewport->renderer;
  const std::string name = renderer.preview_name.value_or("N/A");
  const std::string scale = fmt::format("{}%", renderer.zoom_percent);
  const auto& content = renderer.scene.content;
  if (const auto* image = std::get_if<viewport::PreviewTexture>(&content)) {
    return {{"Name", name},
            {"Width", fmt::format("{}", image->width)},
            {"Height", fmt::format("{}", image->height)},
            {"Scale", scale}};
  }
  if (const auto* list = std::get_if<viewport::ImageListScene>(&content)) {
    const std::size_t count = list->items.size();
    Lines lines{{"Name", name},
                {"Image", fmt::format("{} of {}", count == 0 ? 0 : list->selected + 1, count)}};
    // An out-of-range selection gives no item, so the lines below show Unknown and zeros.
    const viewport::PreviewListItem* item = list->selected < count ? &list->items[list->selected] : nullptr;
    // An item whose texture has no format shows only a Status line after the name and image lines.
    if (item && !item->texture.format) {
      lines.push_back({"Status", "Unable to preview this image"});
      return lines;
    }
    lines.push_back({"Usage", item ? usage_name(item->usage) : std::string("Unknown")});
    lines.push_back({"Width", fmt::format("{}", item ? item->texture.width : 0)});
    lines.push_back({"Height", fmt::format("{}", item ? item->texture.height : 0)});
    lines.push_back({"Scale", scale});
    return lines;
  }
  if (const auto* model = std::get_if<viewport::ModelScene>(&content)) {
    std::uint64_t vertices = 0;
    std::uint64_t faces = 0;
    // Vertex and face totals are summed over all meshes in 64 bits.
    for (const viewport::RenderMesh& mesh : model->meshes) {
      vertices += mesh.vertex_count;
      faces += mesh.face_count;
    }
    return {{"Name", name},
            {"Meshes", fmt::format("{}", model->meshes.size())},
            {"Verts", fmt::format("{}", vertices)},
            {"Tris", fmt::format("{}", faces)},
            {"Bones", fmt::format("{}", model->bone_lines ? model->bone_count : 0)}};
  }
  // Any other scene content shows only "Name: N/A".
  return {{"Name", "N/A"}};
}

ui::Element preview_view(const PreviewState& preview, bool preview_overlay, std::uint8_t preview_request_state,
                         bool docked) {
  // Any request state other than kPreviewIdle counts as loading, for the spinners in viewport and
  // audio modes.
  const bool loading = preview_request_state != kPreviewIdle;
  Element content;
  switch (preview.mode) {
    case PreviewMode::Viewport: content = viewport_content(preview, preview_overlay, loading); break;
    case PreviewMode::Text: content = text_content(preview); break;
    case PreviewMode::Binary: content = binary_content(preview); break;
    case PreviewMode::Audio: content = audio_content(preview, loading); break;
  }
  std::vector<Element> parts;
  // The title bar is shown only when docked beside the list.
  if (docked) parts.push_back(title_bar());
  parts.push_back(ui::container(std::move(content))
                      .width(Length::fill())
                      .height(Length::fill())
                      .padding(1)
                      .style(ui::surface_container));
  // Viewport mode has no status line, as its overlay carries the details.
  if (preview.mode != PreviewMode::Viewport) parts.push_back(status_line(preview));
  parts.push_back(tab_row(preview));
  return ui::column(std::move(parts)).width(Length::fill()).height(Length::fill());
}

}  // namespace ravlin::app
