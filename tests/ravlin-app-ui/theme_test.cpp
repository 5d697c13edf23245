// What the theme's colours do: text stands out from what it is drawn on,
// the states a user must tell apart look different, a disabled control reads
// dimmer than an enabled one, and the accent's shades are the accent moved
// toward white or darkened.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "contrast.hpp"
#include "ravlin/app/ui/theme.hpp"

namespace ui = ravlin::app::ui;
using ui::ButtonStatus;
using ui::Color;
using ui::testing::ink_contrast;
using ui::testing::kMinTextContrast;

namespace {

// The surfaces the views place widgets on: window, panels, bars.
const std::vector<Color> kBackdrops = {ui::BASE_GREY, ui::SURFACE_GREY, ui::RAISED_GREY};

// Text in a colour, on an optional (maybe translucent) fill over a backdrop.
struct Text {
  // Label printed with a failing assertion. It joins the control's name with its status number, so
  // each failure points to a single style.
  std::string what;
  Color text;
  // Passed to ink_contrast together with a backdrop. Entries that have no fill of their own use
  // std::nullopt, so the text is measured against the backdrop alone.
  std::optional<Color> fill;
};

// Gathers the text and background pair of each button style for Active, Hovered and Pressed.
// Disabled is not collected here; DisabledControlsReadDimmerThanEnabledOnes compares it with
// Active instead.
std::vector<Text> texts_of_buttons(const ui::Theme& t) {
  std::vector<Text> out;
  auto add = [&](const std::string& what, const ui::ButtonStyle& s) {
    out.push_back({what, s.text_color, s.background});
  };
  // Each status adds outlined, icon and link, plus toggle and tab for both flags. That is seven
  // entries per status, so 21 in all.
  for (ButtonStatus status : {ButtonStatus::Active, ButtonStatus::Hovered, ButtonStatus::Pressed}) {
    // The status is written as its integer value, for example " status 1", which keeps the labels
    // distinct across the loop.
    const std::string st = " status " + std::to_string(int(status));
    add("outlined" + st, ui::outlined_button(t, status));
    add("icon" + st, ui::icon_button(t, status));
    add("link" + st, ui::link_button(t, status));
    for (bool flag : {false, true}) {
      // toggle_button and tab_button take the flag and return a style function, which is then
      // called with the theme and status like the plain ones.
      add("toggle" + st + (flag ? " on" : " off"), ui::toggle_button(flag)(t, status));
      add("tab" + st + (flag ? " selected" : ""), ui::tab_button(flag)(t, status));
    }
  }
  return out;
}

// Gathers the remaining styles that draw text: text inputs, pick lists, the pick-list menu,
// checkbox labels, the text view editor, the tooltip and the window itself.
std::vector<Text> texts_of_fields(const ui::Theme& t) {
  std::vector<Text> out;
  using S = ui::TextInputStatus;
  // As with buttons, Disabled is left out; it is checked against Active in the dimmer-than-enabled
  // test.
  for (S status : {S::Active, S::Hovered, S::Focused}) {
    const ui::TextInputStyle s = ui::dark_text_input(t, status);
    const std::string st = " status " + std::to_string(int(status));
    out.push_back({"input value" + st, s.value, s.background});
    out.push_back({"input placeholder" + st, s.placeholder, s.background});
    out.push_back({"input icon" + st, s.icon, s.background});
  }
  using K = ui::PickListStatus::Kind;
  // A pick-list status pairs a kind with a boolean. Active is taken with false, while Hovered and
  // Opened are taken with true.
  for (ui::PickListStatus status : {ui::PickListStatus{K::Active, false}, ui::PickListStatus{K::Hovered, true},
                                    ui::PickListStatus{K::Opened, true}}) {
    const ui::PickListStyle s = ui::accent_pick_list(t, status);
    const std::string st = " status " + std::to_string(int(status.kind));
    out.push_back({"pick list text" + st, s.text_color, s.background});
    out.push_back({"pick list placeholder" + st, s.placeholder_color, s.background});
  }
  const ui::MenuStyle menu = ui::pick_list_menu(t);
  out.push_back({"menu item", menu.text_color, menu.background});
  // The selected row is checked as its own pair, so its text must stand out from the selected
  // background as well.
  out.push_back({"menu selected item", menu.selected_text_color, menu.selected_background});
  for (auto kind : {ui::CheckboxStatus::Kind::Active, ui::CheckboxStatus::Kind::Hovered}) {
    const ui::CheckboxStyle s = ui::accent_checkbox(t, {kind, true});
    // An empty text_color is replaced by the palette text colour, as the tooltip is below. No fill
    // is given, so the label is measured against the backdrop directly.
    out.push_back({"checkbox label " + std::to_string(int(kind)), s.text_color.value_or(t.palette.text), std::nullopt});
  }
  const ui::TextEditorStyle editor = ui::text_view_editor(t);
  out.push_back({"text view", editor.value, editor.background});
  const ui::ContainerStyle tip = ui::tooltip_container(t);
  out.push_back({"tooltip", tip.text_color.value_or(t.palette.text), tip.background});
  // Plain palette text over the window container's background, the most common pairing in the
  // views.
  out.push_back({"window text", t.palette.text, ui::window_container(t).background});
  return out;
}

}  // namespace

TEST(Theme, AccentShadesAreTheAccentMovedTowardWhiteOrDarkened) {
  auto theme = ui::app_theme();
  EXPECT_EQ(theme->name, "Ravlin");
  EXPECT_EQ(theme->palette.primary, ui::ACCENT);
  EXPECT_EQ(theme->palette.background, ui::BASE_GREY);
  // Compared by pointer: two calls must not return the same object.
  EXPECT_NE(ui::app_theme().get(), theme.get()) << "each call gives a new instance";

  // Hover 25 % toward white, pressed times 0.75, link hover 30 % toward white.
  auto toward_white = [](float c, float k) { return c + (1 - c) * k; };
  const Color a = ui::ACCENT;
  struct Case {
    const char* name;
    Color stored;
    Color derived;
    // packed() keeps alpha in the top byte, as SHADE's 0x40000000 shows. Masking with 0xFFFFFF
    // drops it and leaves blue, green, red, so #5DB4DF reads 0xDFB45D.
    std::uint32_t hex;  // the 8-bit value, as ABGR
  };
  const Case cases[] = {
      {"hover",
       ui::ACCENT_HOVER,
       {toward_white(a.r, 0.25f), toward_white(a.g, 0.25f), toward_white(a.b, 0.25f), 1},
       0xDFB45Du},                                                                             // #5DB4DF
      {"pressed", ui::ACCENT_PRESSED, {a.r * 0.75f, a.g * 0.75f, a.b * 0.75f, 1}, 0x9F741Du},  // #1D749F
      {"link hover",
       ui::LINK_HOVER,
       {toward_white(a.r, 0.3f), toward_white(a.g, 0.3f), toward_white(a.b, 0.3f), 1},
       0xE1B968u},  // #68B9E1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The float check ties each stored colour to its formula. The hex check then pins the 8-bit
    // rounding of the same colour.
    EXPECT_NEAR(c.stored.r, c.derived.r, 1e-5);
    EXPECT_NEAR(c.stored.g, c.derived.g, 1e-5);
    EXPECT_NEAR(c.stored.b, c.derived.b, 1e-5);
    EXPECT_EQ(c.stored.packed() & 0xFFFFFF, c.hex);
  }
  // Zero colour channels with alpha 0x40, the quarter-strength black named in the comment.
  EXPECT_EQ(ui::SHADE.packed(), 0x40000000u);  // black at a quarter
}

TEST(Theme, TextStandsOutFromWhatItIsDrawnOn) {
  auto t = ui::app_theme();
  // Every entry from both collections is checked against all three backdrops, because fills may be
  // translucent and the surface below changes the result.
  std::vector<Text> texts = texts_of_buttons(*t);
  for (Text& text : texts_of_fields(*t)) texts.push_back(std::move(text));
  for (const Text& text : texts) {
    for (const Color& backdrop : kBackdrops) {
      // The message names the backdrop by its red channel.
      EXPECT_GE(ink_contrast(text.text, text.fill, backdrop), kMinTextContrast)
          << text.what << " over grey " << backdrop.r;
    }
  }
}

// Each pair of styles is compared whole with operator!=, so a difference in any field passes.
TEST(Theme, StatesAUserMustTellApartLookDifferent) {
  auto t = ui::app_theme();
  const ButtonStatus A = ButtonStatus::Active, H = ButtonStatus::Hovered, P = ButtonStatus::Pressed,
                     D = ButtonStatus::Disabled;
  struct Case {
    const char* what;
    // Holds either a plain style function or the closure returned by toggle_button or tab_button.
    ui::ButtonStyleFn style;
    ButtonStatus first;
    ButtonStatus second;
  };
  const std::vector<Case> buttons = {
      {"outlined hover", ui::outlined_button, A, H},
      {"outlined press", ui::outlined_button, H, P},
      {"outlined disabled", ui::outlined_button, A, D},
      {"toggle off hover", ui::toggle_button(false), A, H},
      {"tab hover", ui::tab_button(false), A, H},
      {"selected tab hover", ui::tab_button(true), A, H},
      {"tab press", ui::tab_button(false), H, P},
      {"icon hover", ui::icon_button, A, H},
      {"link hover", ui::link_button, A, H},
  };
  // Pressed is compared with Hovered rather than Active, because a press follows a hover.
  for (const Case& c : buttons) EXPECT_NE(c.style(*t, c.first), c.style(*t, c.second)) << c.what;
  EXPECT_NE(ui::toggle_button(true)(*t, A), ui::toggle_button(false)(*t, A)) << "toggle on and off";
  EXPECT_NE(ui::tab_button(true)(*t, A), ui::tab_button(false)(*t, A)) << "selected tab";

  using S = ui::TextInputStatus;
  EXPECT_NE(ui::dark_text_input(*t, S::Active), ui::dark_text_input(*t, S::Hovered));
  EXPECT_NE(ui::dark_text_input(*t, S::Active), ui::dark_text_input(*t, S::Focused));
  EXPECT_NE(ui::dark_text_input(*t, S::Active), ui::dark_text_input(*t, S::Disabled));

  using K = ui::PickListStatus::Kind;
  // All three pairs among idle, hovered and opened are checked, so no two of the three pick-list
  // states may share a style.
  const ui::PickListStyle idle = ui::accent_pick_list(*t, {K::Active, false});
  const ui::PickListStyle hovered = ui::accent_pick_list(*t, {K::Hovered, true});
  const ui::PickListStyle opened = ui::accent_pick_list(*t, {K::Opened, true});
  EXPECT_NE(idle, hovered);
  EXPECT_NE(hovered, opened);
  EXPECT_NE(idle, opened);

  const ui::MenuStyle menu = ui::pick_list_menu(*t);
  // Without this difference the highlighted menu row would not be visible.
  EXPECT_NE(menu.selected_background, menu.background);

  using C = ui::CheckboxStatus::Kind;
  EXPECT_NE(ui::accent_checkbox(*t, {C::Active, true}), ui::accent_checkbox(*t, {C::Hovered, true}));
  EXPECT_NE(ui::accent_checkbox(*t, {C::Active, true}), ui::accent_checkbox(*t, {C::Disabled, true}));

  // Dragged is compared with Hovered, the state it starts from.
  EXPECT_NE(ui::accent_slider(*t, ui::SliderStatus::Active), ui::accent_slider(*t, ui::SliderStatus::Hovered));
  EXPECT_NE(ui::accent_slider(*t, ui::SliderStatus::Hovered), ui::accent_slider(*t, ui::SliderStatus::Dragged));

  // A bar whose content fits looks unlike one that scrolls.
  const ui::ScrollableStyle fits = ui::dark_scrollable(*t, {ui::ScrollableStatus::Kind::Active, true, true});
  // The two statuses share the Active kind and differ only in both booleans, which the comment
  // above reads as content that fits or scrolls.
  const ui::ScrollableStyle scrolls = ui::dark_scrollable(*t, {ui::ScrollableStatus::Kind::Active, false, false});
  EXPECT_NE(fits.vertical_rail.scroller, scrolls.vertical_rail.scroller);
  EXPECT_NE(fits.horizontal_rail.scroller, scrolls.horizontal_rail.scroller);
}

// Each comparison is repeated over every backdrop, since contrast through a translucent fill
// depends on the backdrop below.
TEST(Theme, DisabledControlsReadDimmerThanEnabledOnes) {
  auto t = ui::app_theme();
  for (const Color& backdrop : kBackdrops) {
    SCOPED_TRACE(backdrop.r);
    // Binds the current backdrop, so both sides of each comparison are measured over the same
    // surface.
    auto on = [&](const Color& ink, const std::optional<Color>& fill) { return ink_contrast(ink, fill, backdrop); };
    const ui::ButtonStyle button = ui::outlined_button(*t, ButtonStatus::Active);
    const ui::ButtonStyle disabled_button = ui::outlined_button(*t, ButtonStatus::Disabled);
    EXPECT_LT(on(disabled_button.text_color, disabled_button.background), on(button.text_color, button.background));
    // The border is measured with no fill, as a line drawn straight on the backdrop.
    EXPECT_LT(on(disabled_button.border.color, std::nullopt), on(button.border.color, std::nullopt));

    const ui::TextInputStyle input = ui::dark_text_input(*t, ui::TextInputStatus::Active);
    const ui::TextInputStyle disabled_input = ui::dark_text_input(*t, ui::TextInputStatus::Disabled);
    EXPECT_LT(on(disabled_input.value, disabled_input.background), on(input.value, input.background));
    EXPECT_LT(on(disabled_input.placeholder, disabled_input.background), on(input.placeholder, input.background));

    const ui::CheckboxStyle box = ui::accent_checkbox(*t, {ui::CheckboxStatus::Kind::Active, true});
    const ui::CheckboxStyle disabled_box = ui::accent_checkbox(*t, {ui::CheckboxStatus::Kind::Disabled, true});
    // Applies the same palette-text fallback as texts_of_fields for a checkbox whose style sets no
    // label colour.
    EXPECT_LT(on(disabled_box.text_color.value_or(t->palette.text), std::nullopt),
              on(box.text_color.value_or(t->palette.text), std::nullopt));
  }
}
