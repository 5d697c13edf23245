// What the program's own theme entries do: the texts of single colour are
// legible on the window's greys, the asset rows and preview tabs show their
// text on every row colour and state, hovering an unselected row or tab
// shows, and the frames that outline something are visible.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contrast.hpp"
#include "ravlin/app/ui/theme.hpp"
#include "ravlin/app/views/theme.hpp"

namespace ravlin::app {
namespace {

using ui::ButtonStatus;
using ui::Color;
using ui::testing::ink_contrast;
using ui::testing::kMinTextContrast;

const std::vector<Color> kBackdrops = {ui::BASE_GREY, ui::SURFACE_GREY, ui::RAISED_GREY};
// The asset list's alternating row greys, and the accent of a selected row.
const Color kOddRow = Color::grey(0.09f);
const Color kEvenRow = Color::grey(0.1133f);

TEST(AppTheme, TextColoursAreLegibleOnTheWindowGreys) {
  struct Case {
    const char* name;
    Color colour;
    std::uint32_t hex;  // the 8-bit value, as ABGR
  };
  const Case cases[] = {
      {"handle", HANDLE_PINK, 0xCA34ECu},  // #EC34CA
      {"notice", NOTICE_GOLD, 0x37AFD4u},  // #D4AF37
      {"ok", OK_GREEN, 0x6BCE23u},         // #23CE6B
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.colour.packed() & 0xFFFFFF, c.hex) << c.name;
    for (const Color& backdrop : kBackdrops) {
      EXPECT_GE(ink_contrast(c.colour, std::nullopt, backdrop), kMinTextContrast) << c.name << " on " << backdrop.r;
    }
  }
}

TEST(AppTheme, RowsAndPreviewTabsShowTheirTextInEveryState) {
  auto t = ui::app_theme();
  for (ButtonStatus status : {ButtonStatus::Active, ButtonStatus::Hovered, ButtonStatus::Pressed}) {
    SCOPED_TRACE(int(status));
    for (const auto& [row, selected] : {std::pair{kOddRow, false}, {kEvenRow, false}, {ui::ACCENT, true}}) {
      const ui::ButtonStyle s = asset_row_button(row, selected)(*t, status);
      EXPECT_GE(ink_contrast(s.text_color, s.background, row), kMinTextContrast) << "row " << row.r;
    }
    for (bool selected : {false, true}) {
      const ui::ButtonStyle s = preview_tab_button(selected)(*t, status);
      for (const Color& backdrop : kBackdrops) {
        EXPECT_GE(ink_contrast(s.text_color, s.background, backdrop), kMinTextContrast)
            << "tab selected " << selected << " on " << backdrop.r;
      }
    }
  }
}

TEST(AppTheme, HoveringShowsOnUnselectedRowsAndTabs) {
  auto t = ui::app_theme();
  for (const Color& row : {kOddRow, kEvenRow}) {
    EXPECT_NE(asset_row_button(row, false)(*t, ButtonStatus::Hovered),
              asset_row_button(row, false)(*t, ButtonStatus::Active));
  }
  // A selected row keeps its colour under the cursor.
  EXPECT_EQ(asset_row_button(ui::ACCENT, true)(*t, ButtonStatus::Hovered),
            asset_row_button(ui::ACCENT, true)(*t, ButtonStatus::Active));
  EXPECT_NE(preview_tab_button(false)(*t, ButtonStatus::Hovered), preview_tab_button(false)(*t, ButtonStatus::Active));
  EXPECT_NE(preview_tab_button(true)(*t, ButtonStatus::Active), preview_tab_button(false)(*t, ButtonStatus::Active));
}

TEST(AppTheme, OutliningFramesAreVisible) {
  auto t = ui::app_theme();
  const ui::ContainerStyle splash = splash_frame_container(*t);
  ASSERT_TRUE(splash.background.has_value());
  EXPECT_GE(ink_contrast(splash.border.color, std::nullopt, *splash.background), kMinTextContrast);
  EXPECT_GT(splash.border.width, 0);
  const ui::ContainerStyle toggles = toggle_group_container(*t);
  EXPECT_GT(toggles.border.width, 0);
  for (const Color& backdrop : kBackdrops) {
    EXPECT_GE(ink_contrast(toggles.border.color, toggles.background, backdrop), kMinTextContrast);
  }
}

}  // namespace
}  // namespace ravlin::app
