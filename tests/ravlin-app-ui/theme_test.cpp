// The styles of the theme against the colours of its tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ravlin/app/ui/theme.hpp"

namespace ui = ravlin::app::ui;
using ui::ButtonStatus;
using ui::Color;

namespace {

constexpr Color kClear{0, 0, 0, 0};
constexpr Color kWhite{1, 1, 1, 1};

std::string describe(const std::optional<Color>& c) {
  if (!c) return "none";
  return (testing::Message() << "(" << c->r << ", " << c->g << ", " << c->b << ", " << c->a << ")").GetString();
}

void expect_color(const std::optional<Color>& got, const std::optional<Color>& want, const std::string& what) {
  ASSERT_EQ(got.has_value(), want.has_value()) << what << ": got " << describe(got) << ", want " << describe(want);
  if (!got) return;
  EXPECT_NEAR(got->r, want->r, 1e-6) << what;
  EXPECT_NEAR(got->g, want->g, 1e-6) << what;
  EXPECT_NEAR(got->b, want->b, 1e-6) << what;
  EXPECT_NEAR(got->a, want->a, 1e-6) << what;
}

Color grey(float v, float a = 1) { return {v, v, v, a}; }
Color accent(float a = 1) { return {0.152941f, 0.607843f, 0.831373f, a}; }
Color accent_hover(float a = 1) { return {0.364706f, 0.705882f, 0.873529f, a}; }
Color accent_pressed(float a = 1) { return {0.114706f, 0.455882f, 0.623529f, a}; }
const Color kShade{0, 0, 0, 0.25f};
const Color kSurface = grey(0.113333f);
const Color kRaised = grey(0.16f);
const Color kBase = grey(0.066667f);
const Color kDisabledGrey = grey(0.172549f);
const Color kMuted = grey(0.75f);
const Color kDim = grey(0.5f);
const Color kOutline = grey(0.206667f);

struct ButtonCase {
  std::string style;
  ButtonStatus status;
  bool flag;
  std::optional<Color> fill;
  Color text;
  Color border;
  float border_width;
  ui::Radius radius;
};

ui::ButtonStyle style_of(const ButtonCase& c, const ui::Theme& t) {
  const Color row = grey(0.2f);
  if (c.style == "outlined") return ui::outlined_button(t, c.status);
  if (c.style == "toggle") return ui::toggle_button(c.flag)(t, c.status);
  if (c.style == "tab") return ui::tab_button(c.flag)(t, c.status);
  if (c.style == "preview_tab") return ui::preview_tab_button(c.flag)(t, c.status);
  if (c.style == "asset_row") return ui::asset_row_button(row, c.flag)(t, c.status);
  if (c.style == "icon") return ui::icon_button(t, c.status);
  return ui::link_button(t, c.status);
}

}  // namespace

TEST(Theme, PaletteAndAccentShades) {
  auto theme = ui::app_theme();
  EXPECT_EQ(theme->name, "Ravlin");
  expect_color(theme->palette.background, kBase, "background");
  expect_color(theme->palette.text, kWhite, "text");
  expect_color(theme->palette.primary, accent(), "primary");
  expect_color(theme->palette.success, Color{0.070588f, 0.4f, 0.309804f, 1}, "success");
  expect_color(theme->palette.warning, Color{0.717647f, 0.494118f, 0.2f, 1}, "warning");
  expect_color(theme->palette.danger, Color{0.764706f, 0.258824f, 0.247059f, 1}, "danger");
  EXPECT_NE(ui::app_theme().get(), theme.get()) << "each call gives a new instance";

  // The stored shades are the accent moved toward white or darkened, to the
  // sixth decimal: hover 25 % toward white, pressed x 0.75, link 30 %.
  auto toward_white = [](float c, float k) { return c + (1 - c) * k; };
  const Color a = ui::ACCENT;
  EXPECT_NEAR(ui::ACCENT_HOVER.r, toward_white(a.r, 0.25f), 1e-5);
  EXPECT_NEAR(ui::ACCENT_HOVER.g, toward_white(a.g, 0.25f), 1e-5);
  EXPECT_NEAR(ui::ACCENT_HOVER.b, toward_white(a.b, 0.25f), 1e-5);
  EXPECT_NEAR(ui::ACCENT_PRESSED.r, a.r * 0.75f, 1e-5);
  EXPECT_NEAR(ui::ACCENT_PRESSED.g, a.g * 0.75f, 1e-5);
  EXPECT_NEAR(ui::ACCENT_PRESSED.b, a.b * 0.75f, 1e-5);
  EXPECT_NEAR(ui::LINK_HOVER.r, toward_white(a.r, 0.3f), 1e-5);
  EXPECT_NEAR(ui::LINK_HOVER.g, toward_white(a.g, 0.3f), 1e-5);
  EXPECT_NEAR(ui::LINK_HOVER.b, toward_white(a.b, 0.3f), 1e-5);
  // 8-bit values of the table's hex column.
  EXPECT_EQ(ui::ACCENT_HOVER.packed() & 0xFFFFFF, 0xDFB45Du);  // #5DB4DF as ABGR
  EXPECT_EQ(ui::ACCENT_PRESSED.packed() & 0xFFFFFF, 0x9F741Du);
  EXPECT_EQ(ui::LINK_HOVER.packed() & 0xFFFFFF, 0xE1B968u);
  EXPECT_EQ(ui::HANDLE_PINK.packed() & 0xFFFFFF, 0xCA34ECu);
  EXPECT_EQ(ui::NOTICE_GOLD.packed() & 0xFFFFFF, 0x37AFD4u);
  EXPECT_EQ(ui::OK_GREEN.packed() & 0xFFFFFF, 0x6BCE23u);
  EXPECT_EQ(ui::SHADE.packed(), 0x40000000u);
}

TEST(Theme, ContainerStyles) {
  auto t = ui::app_theme();
  struct Case {
    ui::ContainerStyle (*style)(const ui::Theme&);
    const char* name;
    std::optional<Color> fill;
    Color border;
    float width;
    ui::Radius radius;
    std::optional<Color> text;
  };
  const std::vector<Case> cases = {
      {ui::window_container, "window", kBase, kClear, 0, 0, std::nullopt},
      {ui::surface_container, "surface", kSurface, kClear, 0, 0, std::nullopt},
      {ui::bar_container, "bar", kRaised, kRaised, 1, {4, 4, 0, 0}, std::nullopt},
      {ui::header_container, "header", kSurface, kRaised, 1, {0, 0, 4, 4}, std::nullopt},
      {ui::panel_container, "panel", kSurface, kRaised, 1, 4, std::nullopt},
      {ui::overlay_container, "overlay", grey(0.066667f, 0.75f), kClear, 0, 4, std::nullopt},
      {ui::splash_frame_container, "splash_frame", kBase, accent(), 1, 0, std::nullopt},
      {ui::toggle_group_container, "toggle_group", std::nullopt, accent(), 1, 4, std::nullopt},
      {ui::divider_container, "divider", grey(1, 0.1f), kClear, 0, 0, std::nullopt},
      {ui::resize_handle_container, "resize_handle", kBase, kBase, 2, 4, std::nullopt},
      {ui::tooltip_container, "tooltip", kRaised, kRaised, 1, 4, kWhite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::ContainerStyle s = c.style(*t);
    expect_color(s.background, c.fill, "fill");
    if (c.width > 0) expect_color(s.border.color, c.border, "border");
    EXPECT_EQ(s.border.width, c.width);
    EXPECT_EQ(s.border.radius, c.radius);
    expect_color(s.text_color, c.text, "text");
    EXPECT_EQ(s.shadow, ui::Shadow{});
    EXPECT_TRUE(s.snap);
  }
}

TEST(Theme, ButtonStyles) {
  auto t = ui::app_theme();
  const Color row = grey(0.2f);
  const ButtonStatus A = ButtonStatus::Active, H = ButtonStatus::Hovered, P = ButtonStatus::Pressed,
                     D = ButtonStatus::Disabled;
  const ui::Radius bottom8{0, 0, 8, 8};
  const std::vector<ButtonCase> cases = {
      {"outlined", A, false, kShade, kWhite, accent(), 1, 4},
      {"outlined", H, false, kShade, kWhite, accent_hover(), 1, 4},
      {"outlined", P, false, kShade, kWhite, accent_pressed(), 1, 4},
      {"outlined", D, false, std::nullopt, kDisabledGrey, accent(0.3f), 1, 4},
      {"toggle", A, true, accent(), kWhite, kClear, 1, 2},
      {"toggle", D, true, accent(), kWhite, kClear, 1, 2},
      {"toggle", H, true, accent(), kWhite, kClear, 1, 2},
      {"toggle", P, true, accent(), kWhite, kClear, 1, 2},
      {"toggle", A, false, kShade, kWhite, kClear, 1, 2},
      {"toggle", D, false, kShade, kWhite, kClear, 1, 2},
      {"toggle", H, false, accent(0.1f), kWhite, kClear, 1, 2},
      {"toggle", P, false, accent(0.1f), kWhite, kClear, 1, 2},
      {"tab", A, true, kRaised, kWhite, accent(), 1, 4},
      {"tab", D, true, kRaised, kWhite, accent(), 1, 4},
      {"tab", A, false, kSurface, kWhite, kSurface, 1, 4},
      {"tab", D, false, kSurface, kWhite, kSurface, 1, 4},
      {"tab", H, true, kRaised, kWhite, accent_hover(), 1, 4},
      {"tab", P, true, kRaised, kWhite, accent_pressed(), 1, 4},
      {"tab", H, false, kSurface, kWhite, accent_hover(), 1, 4},
      {"tab", P, false, kSurface, kWhite, accent_pressed(), 1, 4},
      {"preview_tab", A, true, kSurface, kWhite, kSurface, 1, bottom8},
      {"preview_tab", H, true, kSurface, kWhite, kSurface, 1, bottom8},
      {"preview_tab", P, true, kSurface, kWhite, kSurface, 1, bottom8},
      {"preview_tab", D, true, kSurface, kWhite, kSurface, 1, bottom8},
      {"preview_tab", A, false, std::nullopt, kDim, kClear, 0, 0},
      {"preview_tab", D, false, std::nullopt, kDim, kClear, 0, 0},
      {"preview_tab", H, false, kSurface, kMuted, kBase, 1, bottom8},
      {"preview_tab", P, false, kSurface, kMuted, kBase, 1, bottom8},
      {"asset_row", A, false, row, kWhite, row, 1, 4},
      {"asset_row", D, false, row, kWhite, row, 1, 4},
      {"asset_row", A, true, row, kWhite, row, 1, 4},
      {"asset_row", H, true, row, kWhite, row, 1, 4},
      {"asset_row", P, true, row, kWhite, row, 1, 4},
      {"asset_row", H, false, accent_pressed(0.5f), kWhite, accent_hover(0.75f), 1, 4},
      {"asset_row", P, false, accent_pressed(0.5f), kWhite, accent_hover(0.75f), 1, 4},
      {"icon", A, false, std::nullopt, kDim, kClear, 0, 0},
      {"icon", D, false, std::nullopt, kDim, kClear, 0, 0},
      {"icon", H, false, std::nullopt, kWhite, kClear, 0, 0},
      {"icon", P, false, std::nullopt, kWhite, kClear, 0, 0},
      {"link", A, false, std::nullopt, accent(), kClear, 0, 0},
      {"link", D, false, std::nullopt, accent(), kClear, 0, 0},
      {"link", H, false, std::nullopt, {0.407059f, 0.725490f, 0.881961f, 1}, kClear, 0, 0},
      {"link", P, false, std::nullopt, {0.407059f, 0.725490f, 0.881961f, 1}, kClear, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.style << " status " << int(c.status) << " flag " << c.flag);
    ui::ButtonStyle s = style_of(c, *t);
    expect_color(s.background, c.fill, "fill");
    expect_color(s.text_color, c.text, "text");
    EXPECT_EQ(s.border.width, c.border_width);
    if (c.border_width > 0) expect_color(s.border.color, c.border, "border");
    EXPECT_EQ(s.border.radius, c.radius);
    EXPECT_EQ(s.shadow, ui::Shadow{});
  }
}

TEST(Theme, TextInputPickListAndMenu) {
  auto t = ui::app_theme();
  using S = ui::TextInputStatus;
  struct Case {
    S status;
    Color border;
    Color text;  // icon, value
    Color placeholder;
  };
  for (const Case& c : std::vector<Case>{{S::Active, accent(), kWhite, kMuted},
                                         {S::Hovered, accent_hover(), kWhite, kMuted},
                                         {S::Focused, accent_hover(), kWhite, kMuted},
                                         {S::Disabled, accent(0.3f), kDisabledGrey, kDisabledGrey}}) {
    SCOPED_TRACE(int(c.status));
    ui::TextInputStyle s = ui::dark_text_input(*t, c.status);
    expect_color(s.background, kShade, "fill");
    expect_color(s.border.color, c.border, "border");
    EXPECT_EQ(s.border.width, 1);
    EXPECT_EQ(s.border.radius, ui::Radius(4));
    expect_color(s.icon, c.text, "icon");
    expect_color(s.value, c.text, "value");
    expect_color(s.placeholder, c.placeholder, "placeholder");
    expect_color(s.selection, accent(), "selection");
  }

  using K = ui::PickListStatus::Kind;
  struct PickCase {
    ui::PickListStatus status;
    Color edge;
  };
  for (const PickCase& c : std::vector<PickCase>{{{K::Active, false}, accent()},
                                                 {{K::Hovered, true}, accent_hover()},
                                                 {{K::Opened, true}, accent_pressed()},
                                                 {{K::Opened, false}, accent_pressed()}}) {
    ui::PickListStyle s = ui::accent_pick_list(*t, c.status);
    expect_color(s.background, kShade, "fill");
    expect_color(s.text_color, kWhite, "text");
    expect_color(s.placeholder_color, kMuted, "placeholder");
    expect_color(s.handle_color, c.edge, "handle");
    expect_color(s.border.color, c.edge, "border");
    EXPECT_EQ(s.border.width, 1);
    EXPECT_EQ(s.border.radius, ui::Radius(4));
  }

  ui::MenuStyle m = ui::pick_list_menu(*t);
  expect_color(m.background, kSurface, "menu fill");
  expect_color(m.border.color, accent(), "menu border");
  EXPECT_EQ(m.border.width, 1);
  EXPECT_EQ(m.border.radius, ui::Radius(4));
  expect_color(m.text_color, kMuted, "item text");
  expect_color(m.selected_text_color, kWhite, "selected text");
  expect_color(m.selected_background, accent(), "selected fill");
}

TEST(Theme, CheckboxSliderScrollableAndTheRest) {
  auto t = ui::app_theme();
  using K = ui::CheckboxStatus::Kind;
  struct Case {
    K kind;
    Color box;
    Color label;
  };
  for (const Case& c : std::vector<Case>{{K::Active, accent(), kWhite},
                                         {K::Hovered, accent_hover(), kWhite},
                                         {K::Disabled, accent_pressed(), kDisabledGrey}}) {
    for (bool checked : {false, true}) {  // the same whether checked or not
      ui::CheckboxStyle s = ui::accent_checkbox(*t, {c.kind, checked});
      expect_color(s.background, c.box, "box");
      expect_color(s.icon_color, kWhite, "mark");
      EXPECT_EQ(s.border.width, 0);
      EXPECT_EQ(s.border.radius, ui::Radius(4));
      expect_color(s.text_color, c.label, "label");
    }
  }

  struct SliderCase {
    ui::SliderStatus status;
    Color handle;
  };
  for (const SliderCase& c : std::vector<SliderCase>{{ui::SliderStatus::Active, accent()},
                                                     {ui::SliderStatus::Hovered, accent_hover()},
                                                     {ui::SliderStatus::Dragged, accent_pressed()}}) {
    ui::SliderStyle s = ui::accent_slider(*t, c.status);
    expect_color(s.rail.before, accent(), "rail before");
    expect_color(s.rail.after, kWhite, "rail after");
    EXPECT_EQ(s.rail.width, 4);
    EXPECT_EQ(s.rail.border.radius, ui::Radius(2));
    EXPECT_EQ(s.rail.border.width, 0);
    EXPECT_EQ(s.handle.shape, ui::SliderStyle::Handle::Shape::Rectangle);
    EXPECT_EQ(s.handle.width, 8);
    EXPECT_EQ(s.handle.radius, 4);
    EXPECT_EQ(s.handle.border_width, 1);
    expect_color(s.handle.background, c.handle, "handle");
    expect_color(s.handle.border_color, c.handle, "handle border");
  }

  using SK = ui::ScrollableStatus::Kind;
  for (SK kind : {SK::Active, SK::Hovered, SK::Dragged}) {
    for (bool disabled : {false, true}) {
      ui::ScrollableStyle s = ui::dark_scrollable(*t, {kind, disabled, !disabled});
      expect_color(s.container.background, std::nullopt, "no fill");
      EXPECT_EQ(s.container.border.width, 0);
      expect_color(s.gap, std::nullopt, "gap");
      for (const auto* rail : {&s.vertical_rail, &s.horizontal_rail}) {
        expect_color(rail->background, kRaised, "rail");
        expect_color(rail->border.color, kOutline, "rail border");
        EXPECT_EQ(rail->border.width, 1);
        EXPECT_EQ(rail->border.radius, ui::Radius(2));
        expect_color(rail->scroller.color, kSurface, "scroller");
        EXPECT_EQ(rail->scroller.border.width, 1);
      }
      // A bar whose content fits keeps a grey, rounded outline.
      expect_color(s.vertical_rail.scroller.border.color, disabled ? kRaised : kSurface, "vertical scroller border");
      EXPECT_EQ(s.vertical_rail.scroller.border.radius, ui::Radius(disabled ? 2 : 0));
      expect_color(s.horizontal_rail.scroller.border.color, disabled ? kSurface : kRaised,
                   "horizontal scroller border");
      expect_color(s.auto_scroll.background, kClear, "auto-scroll fill");
      EXPECT_EQ(s.auto_scroll.border.width, 0);
      expect_color(s.auto_scroll.icon, kWhite, "auto-scroll icon");
    }
  }

  ui::TextEditorStyle e = ui::text_view_editor(*t);
  expect_color(e.background, kSurface, "editor fill");
  EXPECT_EQ(e.border.width, 0);
  expect_color(e.placeholder, kWhite, "placeholder");
  expect_color(e.value, kWhite, "value");
  expect_color(e.selection, accent(), "selection");

  ui::ProgressBarStyle p = ui::accent_progress_bar(*t);
  expect_color(p.background, kSurface, "track");
  expect_color(p.bar, accent(), "bar");
  EXPECT_EQ(p.border.width, 0);
  EXPECT_EQ(p.border.radius, ui::Radius(4));

  ui::RuleStyle r = ui::separator_rule(*t);
  expect_color(r.color, kOutline, "rule");
  EXPECT_EQ(r.radius, 0);
  EXPECT_EQ(r.fill, ui::RuleFill::Full);
  EXPECT_TRUE(r.snap);
}
