/*
 * Builds the settings screen as one row: a column of seven tab buttons beside a scrollable panel
 * holding the chosen tab's controls. Each tab builder reads a snapshot of the current Settings.
 * Most controls, when changed, copy that snapshot, change one field or bit, and send the whole new
 * Settings inside an Apply page action to the main window. Buttons that need work outside the
 * view, such as browsing, opening folders, editing the custom scale or picking a tab, send their
 * own page actions instead. Bit-flag fields are edited through pointer-to-member helpers that set
 * or clear a single bit.
 */
#include "ravlin/app/views/settings_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "ravlin/app/ui/elements.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/views/theme.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/settings.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app {

namespace {

using ui::Element;
using ui::Length;
using utils::Settings;

// Every settings-page action reaches the main window through this wrapper, so tab builders never
// build window messages directly.
Message page(SettingsPageAction action) {
  return main_window_message(MainWindowMessage{MainWindowMessage::SettingsPage{std::move(action)}});
}

// Apply carries a complete Settings value rather than a single field, so whoever receives it
// replaces the settings as a whole.
Message apply(Settings settings) { return page(SettingsPageAction{SettingsPageAction::Apply{std::move(settings)}}); }

Element title(std::string t) { return ui::text(std::move(t)).size(24).color(ui::kWhite); }
Element prompt(std::string t, ui::Color c = ui::MUTED_TEXT) { return ui::text(std::move(t)).size(18).color(c); }
// A zero height still adds an element to the column, so gap(0) separates its neighbours by the
// column spacing alone.
Element gap(double h) { return ui::space(Length::fill(), Length::fixed(h)); }
Element rule() { return ui::horizontal_rule(1).style(ui::separator_rule); }

// An empty action leaves the button with no press message, which is how Browse-style buttons are
// switched off.
Element page_button(std::string label, std::optional<SettingsPageAction> action) {
  std::optional<ui::AnyMessage> message;
  if (action) message = page(std::move(*action));
  return ui::button(std::move(label))
      .padding({5, 10, 5, 10})
      .style(ui::outlined_button)
      .on_press_maybe(std::move(message));
}

// A checkbox that sends the settings `change` makes for its new value;
// without a change it is disabled.
Element settings_checkbox(std::string label, bool checked, const Settings& current,
                          std::optional<std::function<void(Settings&, bool)>> change) {
  auto box = ui::checkbox(std::move(label), checked).size(20).spacing(8).style(ui::accent_checkbox);
  if (!change) return box;
  // The lambda keeps its own copy of the snapshot, and each toggle copies it again, so one press
  // changes only the field that `change` touches.
  return std::move(box).on_toggle([current, change = std::move(*change)](bool on) -> ui::AnyMessage {
    Settings next = current;
    change(next, on);
    return apply(std::move(next));
  });
}

// Setting or clearing one bit leaves the others alone: with the field at 0x05, turning bit 0x04
// off gives 0x01, and turning bit 0x02 on gives 0x07.
std::function<void(Settings&, bool)> bit_of(std::uint32_t Settings::*field, std::uint32_t bit) {
  return [field, bit](Settings& s, bool on) { s.*field = on ? (s.*field | bit) : (s.*field & ~bit); };
}

// The box shows checked exactly when that bit is set in the field.
Element bit_checkbox(std::string label, const Settings& s, std::uint32_t Settings::*field, std::uint32_t bit) {
  return settings_checkbox(std::move(label), (s.*field & bit) != 0, s, bit_of(field, bit));
}

// The index chosen in the list is handed to `change`, which maps it back onto the Settings field.
Element settings_pick_list(std::vector<std::string> options, std::optional<std::size_t> selected,
                           const Settings& current, std::function<void(Settings&, std::size_t)> change) {
  return ui::pick_list(std::move(options), selected,
                       [current, change = std::move(change)](std::size_t index) -> ui::AnyMessage {
                         Settings next = current;
                         change(next, index);
                         return apply(std::move(next));
                       })
      .width(Length::fixed(250))
      .style(ui::accent_pick_list)
      .menu_style(ui::pick_list_menu);
}

Element beside_tooltip(Element content, std::string tip) {
  return ui::tooltip(std::move(content), ui::text(std::move(tip)), ui::TooltipPosition::Right)
      .gap(8)
      .padding(5)
      .style(ui::tooltip_container);
}

// Builds the General tab from the settings and from the window's in-progress custom scale text.
std::vector<Element> general_tab(const MainWindowState& window, const Settings& s) {
  // Bit 0x40 is the same flag the Advanced tab shows as "Treat all assets as raw files".
  const bool raw = (s.load_settings & 0x40) != 0;
  std::vector<Element> c;
  c.push_back(title("General Settings"));
  c.push_back(gap(2));
  c.push_back(prompt("Choose what asset types to load and display:"));
  c.push_back(gap(0));
  // While every asset is treated as a raw file the kind boxes show unchecked
  // and are disabled; the stored bits come back when it is switched off.
  const std::pair<const char*, std::uint32_t> kinds[] = {{"Load Models", 0x01},
                                                         {"Load Animations", 0x08},
                                                         {"Load Images", 0x02},
                                                         {"Load Materials", 0x04},
                                                         {"Load Sounds", 0x10}};
  using Change = std::optional<std::function<void(Settings&, bool)>>;
  // A kind shows checked only when its bit is set and raw mode is off.
  for (auto [label, bit] : kinds) {
    c.push_back(settings_checkbox(label, (s.load_settings & bit) != 0 && !raw, s,
                                  raw ? Change{} : Change{bit_of(&Settings::load_settings, bit)}));
  }
  // The box shows checked when bit 0x20 or 0x40 is set, but a toggle edits only 0x20. With
  // load_settings at 0x40 it shows checked and cannot be toggled.
  c.push_back(beside_tooltip(settings_checkbox("Load Raw Files", (s.load_settings & 0x60) != 0, s,
                                               raw ? Change{} : Change{bit_of(&Settings::load_settings, 0x20)}),
                             "Loads all files that are exportable as-is"));
  if (raw) c.push_back(ui::text("(Treat all assets as raw files is enabled)").color(NOTICE_GOLD));
  c.push_back(rule());
  c.push_back(prompt("Customize the exported files directory:"));
  c.push_back(gap(0));
  // With no stored output directory the default export folder is shown, though the setting itself
  // stays empty.
  const std::filesystem::path& folder = s.output_directory ? *s.output_directory : utils::default_export_dir();
  c.push_back(ui::row(ui::text_input("Exported files directory", utils::path_to_utf8(folder))
                          .width(Length::fixed(475))
                          .padding(5)
                          .style(ui::dark_text_input)
                          // Typing changes nothing: the folder is chosen with Browse.
                          .on_input([](std::string) -> ui::AnyMessage { return Message{Message::Noop{}}; }),
                      page_button("Browse", SettingsPageAction{SettingsPageAction::Browse{}}),
                      page_button("Open", SettingsPageAction{SettingsPageAction::OpenExportFolder{}}))
                  .spacing(4));
  c.push_back(rule());
  c.push_back(prompt("Choose whether or not to automatically scale assets (Recommended):"));
  c.push_back(gap(0));
  c.push_back(settings_checkbox("Automatically scale assets", s.auto_scale, s,
                                [](Settings& next, bool on) { next.auto_scale = on; }));
  c.push_back(gap(2));
  c.push_back(prompt("Set a custom asset scale factor:", s.auto_scale ? ui::MUTED_TEXT : ui::DISABLED_GREY));
  c.push_back(gap(0));
  // The scale field and its Apply button work only with auto scale on and a custom scale stored.
  const bool editable = s.auto_scale && s.custom_scale.has_value();
  // Text the user is typing takes priority over the stored value, so an unapplied edit survives a
  // rebuild. With neither present the field shows "1.0".
  std::string scale_text = window.custom_scale_text ? *window.custom_scale_text
                           : s.custom_scale         ? utils::format_custom_scale(*s.custom_scale)
                                                    : std::string("1.0");
  auto scale_base =
      ui::text_input("", std::move(scale_text)).width(Length::fixed(120)).padding(5).style(ui::dark_text_input);
  // Without the handler the field gets no input message while not editable.
  ui::TextInput scale_input = editable ? std::move(scale_base).on_input([](std::string text) -> ui::AnyMessage {
    return page(SettingsPageAction{SettingsPageAction::CustomScaleEdited{std::move(text)}});
  })
                                       : std::move(scale_base);
  using Change2 = std::optional<std::function<void(Settings&, bool)>>;
  // Turning the box on stores a scale of 1.0 and turning it off clears it. With auto scale off the
  // box is disabled.
  c.push_back(ui::row(settings_checkbox("Custom scale:", s.custom_scale.has_value(), s,
                                        s.auto_scale ? Change2{[](Settings& next, bool on) {
                                          next.custom_scale = on ? std::optional<float>(1.0f) : std::nullopt;
                                        }}
                                                     : Change2{}),
                      ui::row(std::move(scale_input),
                              page_button("Apply", editable ? std::optional<SettingsPageAction>(SettingsPageAction{
                                                                  SettingsPageAction::ApplyCustomScale{}})
                                                            : std::nullopt))
                          .spacing(4)
                          .align_items(ui::Alignment::Center))
                  .spacing(8)
                  .align_items(ui::Alignment::Center));
  return c;
}

std::vector<Element> models_tab(const Settings& s) {
  std::vector<Element> c;
  c.push_back(title("Model Settings"));
  c.push_back(gap(2));
  c.push_back(prompt("Choose what model file types to export to:"));
  c.push_back(gap(0));
  // Display order differs from bit order, for example "Tesk" is listed first but uses bit 0x20.
  const std::pair<const char*, std::uint32_t> formats[] = {
      {"Tesk", 0x20},       {"OBJ", 0x01},           {"Valve SMD", 0x02}, {"XNALara", 0x04},
      {"CoD XModel", 0x08}, {"Autodesk Maya", 0x40}, {"FBX", 0x80}};
  for (auto [label, bit] : formats) c.push_back(bit_checkbox(label, s, &Settings::model_settings, bit));
  c.push_back(rule());
  c.push_back(prompt("Choose where to export materials with models:"));
  c.push_back(gap(0));
  // The selected index is the enum's numeric value. A choice of 2 maps to InMaterialFolder, 1 to
  // InModelFolder, and anything else to Skip.
  c.push_back(settings_pick_list({"Skip", "In Models Folder", "In Materials Folder"},
                                 std::size_t(s.model_material_processing), s, [](Settings& next, std::size_t i) {
                                   next.model_material_processing =
                                       i == 2   ? utils::ModelMaterialProcessing::InMaterialFolder
                                       : i == 1 ? utils::ModelMaterialProcessing::InModelFolder
                                                : utils::ModelMaterialProcessing::Skip;
                                 }));
  return c;
}

std::vector<Element> images_tab(const Settings& s) {
  std::vector<Element> c;
  c.push_back(title("Image Settings"));
  c.push_back(gap(2));
  c.push_back(prompt("Choose what image file type to export to:"));
  c.push_back(gap(0));
  // A stored value above 3 shows no selection; an index above 3 would fall back to DDS.
  const auto type = std::size_t(s.image_file_type);
  c.push_back(settings_pick_list({"DDS", "PNG", "TIFF", "TGA"},
                                 type <= 3 ? std::optional<std::size_t>(type) : std::nullopt, s,
                                 [](Settings& next, std::size_t i) {
                                   next.image_file_type = i <= 3 ? utils::ImageFileType(i) : utils::ImageFileType::Dds;
                                 }));
  c.push_back(gap(2));
  // DDS and TGA each get their own notice. Every other type, PNG or TIFF here, gets the
  // recommended message.
  if (s.image_file_type == utils::ImageFileType::Dds) {
    c.push_back(
        ui::text("(The selected image format is lossless, some software may have trouble opening it)").color(OK_GREEN));
  } else if (s.image_file_type == utils::ImageFileType::Tga) {
    c.push_back(
        ui::text("(The selected image format may be lossy or take up more space than necessary)").color(NOTICE_GOLD));
  } else {
    c.push_back(ui::text("(The selected image format is lossless and recommended for export)").color(OK_GREEN));
  }
  c.push_back(rule());
  c.push_back(prompt("Choose a normal map conversion method:"));
  c.push_back(gap(0));
  // Same pattern as the image type: values above 2 show no selection, and out-of-range indexes
  // fall back to None.
  const auto normals = std::size_t(s.image_normal_map_processing);
  c.push_back(settings_pick_list({"None", "OpenGL", "DirectX"},
                                 normals <= 2 ? std::optional<std::size_t>(normals) : std::nullopt, s,
                                 [](Settings& next, std::size_t i) {
                                   next.image_normal_map_processing = i <= 2 ? utils::ImageNormalMapProcessing(i)
                                                                             : utils::ImageNormalMapProcessing::None;
                                 }));
  return c;
}

std::vector<Element> animations_tab(const Settings& s) {
  std::vector<Element> c;
  c.push_back(title("Animation Settings"));
  c.push_back(gap(2));
  c.push_back(prompt("Choose what animation file types to export to:"));
  c.push_back(gap(0));
  // Only the 0x02 bit of anim_settings is offered.
  c.push_back(bit_checkbox("Tesk", s, &Settings::anim_settings, 0x02));
  return c;
}

std::vector<Element> sounds_tab(const Settings& s) {
  std::vector<Element> c;
  c.push_back(title("Sound Settings"));
  c.push_back(gap(2));
  c.push_back(prompt("Choose what audio file types to export to:"));
  c.push_back(gap(0));
  // Audio formats use bits 0x01 and 0x04 of audio_settings.
  c.push_back(bit_checkbox("Wav", s, &Settings::audio_settings, 0x01));
  c.push_back(bit_checkbox("Flac", s, &Settings::audio_settings, 0x04));
  return c;
}

// The fixed width of 100 gives the labels beside the sliders the same size.
Element value_text(std::string t) { return ui::text(std::move(t)).width(Length::fixed(100)).color(ui::MUTED_TEXT); }

std::vector<Element> preview_tab(const Settings& s) {
  std::vector<Element> c;
  c.push_back(title("Preview Settings"));
  c.push_back(gap(2));
  c.push_back(prompt("Change the preview control scheme:"));
  c.push_back(gap(0));
  // Blender selects index 1; Maya and any other value select index 0.
  c.push_back(settings_pick_list(
      {"Autodesk Maya", "Blender"}, s.preview_controls == utils::PreviewControlScheme::Blender ? 1 : 0, s,
      [](Settings& next, std::size_t i) {
        next.preview_controls = i == 1 ? utils::PreviewControlScheme::Blender : utils::PreviewControlScheme::Maya;
      }));
  c.push_back(rule());
  c.push_back(prompt("Choose whether or not to open preview in a separate window:"));
  c.push_back(gap(0));
  c.push_back(settings_checkbox("Separate window", s.preview_window, s,
                                [](Settings& next, bool on) { next.preview_window = on; }));
  c.push_back(rule());
  c.push_back(prompt("Choose whether or not to show the preview controls overlay:"));
  c.push_back(gap(0));
  c.push_back(settings_checkbox("Show controls overlay", s.preview_overlay, s,
                                [](Settings& next, bool on) { next.preview_overlay = on; }));
  c.push_back(rule());
  c.push_back(prompt("Set the preview far clip distance (May impact performance):"));
  c.push_back(gap(0));
  // The slider and its label both use the value passed through shown_far_clip, not the raw
  // setting.
  const std::uint32_t far_clip = shown_far_clip(s.far_clip);
  // Slider values are clamped to the preview far clip range and truncated to an integer before
  // being stored.
  c.push_back(ui::row(ui::slider(utils::kMinPreviewFarClip, utils::kMaxPreviewFarClip, far_clip)
                          .step(10000)
                          .width(Length::fixed(400))
                          .height(22)
                          .style(ui::accent_slider)
                          .on_change([s](double v) -> ui::AnyMessage {
                            Settings next = s;
                            next.far_clip = std::uint32_t(
                                std::clamp(v, double(utils::kMinPreviewFarClip), double(utils::kMaxPreviewFarClip)));
                            return apply(std::move(next));
                          }),
                      value_text(fmt::format("{}", far_clip)))
                  .spacing(8));
  c.push_back(rule());
  c.push_back(prompt("Set the preview audio volume (Limited for safety):"));
  c.push_back(gap(0));
  // The handler clamps to 0–50 and truncates, so 50.7 becomes 50.
  c.push_back(ui::row(ui::slider(0, 50, shown_volume(s.volume))
                          .step(1)
                          .width(Length::fixed(400))
                          .height(22)
                          .style(ui::accent_slider)
                          .on_change([s](double v) -> ui::AnyMessage {
                            Settings next = s;
                            next.volume = std::uint32_t(std::clamp(v, 0.0, 50.0));
                            return apply(std::move(next));
                          }),
                      value_text(fmt::format("{}%", s.volume)))
                  .spacing(8));
  return c;
}

std::vector<Element> advanced_tab(const Settings& s) {
  std::vector<Element> c;
  c.push_back(title("Advanced Settings"));
  c.push_back(gap(2));
  c.push_back(prompt("Choose whether or not to treat all assets as raw files:"));
  c.push_back(gap(0));
  // Editing bit 0x40 here locks the kind and raw boxes on the General tab.
  c.push_back(beside_tooltip(bit_checkbox("Treat all assets as raw files", s, &Settings::load_settings, 0x40),
                             "Disables conversion of all supported asset types"));
  c.push_back(rule());
  c.push_back(prompt("Troubleshooting options:"));
  c.push_back(gap(0));
  // Reset sends a default-constructed Settings through the same Apply path as any other change.
  c.push_back(
      ui::row(
          ui::button("Reset Settings").padding({5, 10, 5, 10}).style(ui::outlined_button).on_press(apply(Settings{})),
          page_button("Open Config Folder", SettingsPageAction{SettingsPageAction::OpenConfigFolder{}}))
          .spacing(8)
          .align_items(ui::Alignment::Center));
  return c;
}

// Positions match the tab indexes used by settings_view's switch, 0 for General through 6 for
// Advanced.
constexpr const char* kTabs[] = {"General", "Models", "Images", "Animations", "Sounds", "Preview", "Advanced"};

}  // namespace

std::uint32_t shown_far_clip(std::uint32_t far_clip) { return utils::preview_far_clip(far_clip); }
// Caps the volume shown on the slider at 50, for example 80 is shown as 50.
std::uint32_t shown_volume(std::uint32_t volume) { return std::min<std::uint32_t>(volume, 50); }

// Pressing a tab sends SelectTab with its index; `selected` only picks the button style.
ui::Element settings_tab_button(std::string label, bool selected, std::uint8_t index) {
  return ui::button(ui::container(ui::text(std::move(label))).width(Length::fill()).height(Length::fixed(48)).center())
      .width(Length::fill())
      .padding(0)
      .style(ui::tab_button(selected))
      .on_press(page(SettingsPageAction{SettingsPageAction::SelectTab{index}}));
}

ui::Element settings_view(const MainWindowState& window, const AppState& state) {
  const Settings& s = state.settings;
  std::vector<Element> tabs;
  // Exactly seven buttons are built, one per kTabs entry, and each is marked selected when its
  // index equals window.settings_tab.
  for (std::uint8_t i = 0; i < 7; ++i) tabs.push_back(settings_tab_button(kTabs[i], window.settings_tab == i, i));

  std::vector<Element> content;
  switch (window.settings_tab) {
    case 1:
      content = models_tab(s);
      break;
    case 2:
      content = images_tab(s);
      break;
    case 3:
      content = animations_tab(s);
      break;
    case 4:
      content = sounds_tab(s);
      break;
    case 5:
      content = preview_tab(s);
      break;
    case 6:
      content = advanced_tab(s);
      break;
    default:  // 0, and any unknown tab shows the General content
      content = general_tab(window, s);
      break;
  }

  // The tab column has a fixed width of 250, and the content panel fills the rest of the row.
  Element tab_panel = ui::container(ui::column(std::move(tabs)).width(Length::fill()).spacing(4))
                          .width(Length::fixed(250))
                          .height(Length::fill())
                          .padding(16)
                          .style(ui::panel_container);
  // Content scrolls, so long tabs stay inside the panel's fill height.
  Element content_panel =
      ui::container(
          ui::scrollable(ui::column(std::move(content)).width(Length::fill()).spacing(8)).style(ui::dark_scrollable))
          .width(Length::fill())
          .height(Length::fill())
          .padding(16)
          .style(ui::panel_container);
  return ui::row(std::move(tab_panel), std::move(content_panel))
      .width(Length::fill())
      .height(Length::fill())
      .padding(8)
      .spacing(8);
}

}  // namespace ravlin::app
