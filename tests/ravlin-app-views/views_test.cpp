// The widgets' arithmetic worked by hand: the splash cube's angle, centre
// and face order, the logo ring's turn, the settings page's shown values.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ravlin/app/views/logo_ring.hpp"
#include "ravlin/app/views/main_window_view.hpp"
#include "ravlin/app/views/settings_view.hpp"
#include "ravlin/app/views/splash_cube.hpp"

namespace app = ravlin::app;
namespace ui = ravlin::app::ui;

TEST(WidgetIds, TheCoreAndTheToolkitNeverDrawTheSameId) {
  // The views hand ids the core drew to the toolkit's widgets, beside ids
  // the toolkit drew itself: both come from one counter.
  const std::uint64_t core_first = app::WidgetId::unique().value;
  const std::uint64_t toolkit = ui::WidgetId::unique().value;
  const std::uint64_t core_second = app::WidgetId::unique().value;
  EXPECT_NE(core_first, 0u);
  EXPECT_LT(core_first, toolkit);
  EXPECT_LT(toolkit, core_second);
}

TEST(SplashCube, TurnsInStepsOf096DegreesPer16Milliseconds) {
  struct Case {
    std::int64_t ms;
    double degrees;
  } cases[] = {{0, 0}, {15, 0}, {16, 0.96}, {31, 0.96}, {1000, 62 * 0.96}, {3071, 191 * 0.96}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(app::splash_cube_angle(c.ms), c.degrees) << c.ms;
}

TEST(SplashCube, CentreFollowsTheCanvasPlaceInItsWindow) {
  EXPECT_EQ(app::splash_cube_centre({576, 568}, {289, 1}), (ui::Point{288.5, 285}));
  EXPECT_EQ(app::splash_cube_centre({576, 568}, {0, 0}), (ui::Point{144, 284}));
}

TEST(SplashCube, AtAngleZeroTheFrontFaceIsAnAccentSquareDrawnLast) {
  auto faces = app::splash_cube_faces(0, {100, 200});
  ASSERT_EQ(faces.size(), 6u);
  // Faces 0..3 are edge-on (mean depth 0), face 4 is behind (-50), face 5 in front (+50).
  EXPECT_EQ(faces.front().index, 4);
  EXPECT_EQ(faces.back().index, 5);
  EXPECT_EQ(faces[1].index, 0);
  EXPECT_EQ(faces[4].index, 3);
  const std::vector<ui::Point> square{{50, 150}, {150, 150}, {150, 250}, {50, 250}};
  EXPECT_EQ(faces.back().points, square);
  EXPECT_EQ(faces.back().color, ui::Color::rgb(0.153f, 0.608f, 0.831f));
}

TEST(SplashCube, AQuarterTurnShowsTheFaceThatWasBelow) {
  // At 90 degrees: about z, (x, y, z) -> (-y, x, z); about x, (x', y', z') -> (x', -z', y').
  // So the depth is the original x: face 1 (x = +50) in front, face 3 (x = -50) behind.
  auto faces = app::splash_cube_faces(90, {0, 0});
  EXPECT_EQ(faces.back().index, 1);
  EXPECT_EQ(faces.front().index, 3);
}

TEST(LogoRing, TurnsOnceEveryFiveSeconds) {
  EXPECT_FLOAT_EQ(app::logo_ring_angle(0), 0);
  EXPECT_NEAR(app::logo_ring_angle(2.5f), std::numbers::pi_v<float>, 1e-5);
  EXPECT_NEAR(app::logo_ring_angle(1.25f), std::numbers::pi_v<float> / 2, 1e-5);
  EXPECT_NEAR(app::logo_ring_angle(6.25f), std::numbers::pi_v<float> / 2, 1e-5);
}

TEST(SettingsPage, ShownValuesAreLimitedWhileTheStoredOnesStay) {
  struct Case {
    std::uint32_t stored, far_clip;
  } clips[] = {{5000, 10000}, {10000, 10000}, {250000, 250000}, {2000000, 1000000}};
  for (const auto& c : clips) EXPECT_EQ(app::shown_far_clip(c.stored), c.far_clip) << c.stored;
  EXPECT_EQ(app::shown_volume(80), 50u);
  EXPECT_EQ(app::shown_volume(30), 30u);
}

TEST(MainWindowView, ALogoIsShownOnlyWhenItsBufferHoldsEveryPixel) {
  app::LogoImage logo{std::vector<std::uint8_t>(4 * 4 * 4), 4, 4};
  EXPECT_TRUE(app::logo_is_drawable(logo));
  logo.rgba.pop_back();
  EXPECT_FALSE(app::logo_is_drawable(logo));
  EXPECT_FALSE(app::logo_is_drawable(app::LogoImage{{}, 0, 0}));
  // A size whose product overflows 32 bits is not taken for a small buffer.
  EXPECT_FALSE(app::logo_is_drawable(app::LogoImage{std::vector<std::uint8_t>(16), 65536, 65536}));
}
