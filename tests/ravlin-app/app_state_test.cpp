/*
 * Checks the app-state helpers: window titles looked up by window id, the task that boot returns,
 * first-letter capitalisation, and the rounding of icon corners into alpha. Each test builds its
 * own App or AppState, so no state carries over between tests. The icon test builds a solid image
 * with opaque and reads single pixels back with alpha.
 */
#include "ravlin/app/app_state.hpp"

#include <gtest/gtest.h>

#include "ravlin/app/windows/main_window.hpp"
#include "scripted_manager.hpp"

namespace ravlin::app {
namespace {

// An id that matches no window yields an empty title. The preview window has a title only after
// open_preview_window has created it.
TEST(AppState, WindowTitles) {
  App app = testing::scripted_app(std::make_shared<testing::ScriptedManager>());
  EXPECT_EQ(window_title(app, app.main_window.id), "Kestrune v0.1.0");
  EXPECT_EQ(window_title(app, app.splash.id), "Kestrune v0.1.0");
  EXPECT_EQ(window_title(app, WindowId::unique()), "");
  open_preview_window(app);
  ASSERT_TRUE(app.preview_window.has_value());
  EXPECT_EQ(window_title(app, app.preview_window->id), "Kestrune | Asset Preview");
}

TEST(AppState, BootOpensMainThenSplash) {
  AppState state;
  // The task's value must be a vector of two tasks, each holding an OpenWindow action. The
  // std::get calls throw if the variant holds anything else, and gtest reports that as a failure.
  auto [app, task] = boot(std::move(state));
  const auto& batch = std::get<std::vector<Task>>(task.value);
  ASSERT_EQ(batch.size(), 2u);
  const auto& main = std::get<Action::OpenWindow>(std::get<Action>(batch[0].value).value);
  const auto& splash = std::get<Action::OpenWindow>(std::get<Action>(batch[1].value).value);
  EXPECT_EQ(main.window, app.main_window.id);
  EXPECT_EQ(splash.window, app.splash.id);
  // The main window is opened first, and its id compares lower than the splash's id.
  EXPECT_LT(main.window, splash.window);
  // The fields are positional. The splash differs from the main window in its size, its first
  // boolean and its last four booleans.
  EXPECT_EQ(main.settings, (WindowSettings{980, 625, 980, 625, false, true, true, true, true}));
  EXPECT_EQ(splash.settings, (WindowSettings{865, 570, 865, 570, true, false, false, false, false}));
  EXPECT_TRUE(app.splash.active);
  EXPECT_TRUE(app.main_window.component.list.has_value());
  EXPECT_EQ(app.state.preview_request_state, kPreviewIdle);
}

TEST(AppState, CapitalizeFirst) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"kestrune", "Kestrune"},
      {"Kestrune", "Kestrune"},
      {"\xC3\x9F"
       "ab",
       "SSab"},                                    // ß: two capitals
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // only the first é
      {"1abc", "1abc"},
  };
  // The case text is streamed after a failure so that the failing input is shown. The second case
  // with an existing comment shows that one character can become two.
  for (const auto& [text, expected] : cases) EXPECT_EQ(capitalize_first(text), expected) << text;
}

// Builds width*height pixels of 4 bytes each, coloured (10, 20, 30) and fully opaque. Any alpha
// below 255 after rounding must then come from the rounding itself. The width is widened to size_t
// before the multiply, so the product is not computed in 32 bits.
LogoImage opaque(std::uint32_t width, std::uint32_t height) {
  LogoImage image{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0), width, height};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    image.rgba[i] = 10;
    image.rgba[i + 1] = 20;
    image.rgba[i + 2] = 30;
    image.rgba[i + 3] = 255;
  }
  return image;
}

std::uint8_t alpha(const LogoImage& image, std::uint32_t x, std::uint32_t y) {
  // Pixels are row-major with alpha as the fourth byte. For a 10x40 image, pixel (1,1) gives
  // (1*10+1)*4+3 = 47.
  return image.rgba[(std::size_t{y} * image.width + x) * 4 + 3];
}

TEST(AppState, RoundIconCorners) {
  // Alphas worked by hand from the signed distance (pixel centres).
  struct Case {
    std::uint32_t width, height, x, y;
    std::uint8_t alpha;
  };
  const Case cases[] = {
      {32, 32, 0, 0, 0},      // corner
      {32, 32, 31, 31, 0},    // corner
      {32, 32, 2, 2, 0},      // d = 1.43 with radius 12 (opaque with a smaller radius)
      {32, 32, 4, 4, 255},    // d = -1.39
      {32, 32, 16, 0, 255},   // edge middle
      {32, 32, 16, 16, 255},  // centre
      {10, 40, 0, 0, 0},      // radius 5
      {10, 40, 1, 1, 140},    // d = -0.05: coverage 0.55, 140.3 truncated
      {10, 40, 0, 20, 255},   // edge middle
      {10, 40, 9, 39, 0},
  };
  // Each case gets a fresh image. rgba[0] is the red byte of pixel (0,0), and it stays 10 even
  // where that pixel's alpha drops to 0.
  for (const Case& c : cases) {
    const LogoImage rounded = round_icon_corners(opaque(c.width, c.height));
    EXPECT_EQ(alpha(rounded, c.x, c.y), c.alpha) << c.width << "x" << c.height << " at " << c.x << "," << c.y;
    EXPECT_EQ(rounded.rgba[0], 10);  // colour stays
    EXPECT_EQ(rounded.width, c.width);
  }
  // Degenerate inputs come back unchanged: an empty image, a zero width, and a 2-byte buffer where
  // 4*4*4 = 64 bytes are needed.
  EXPECT_EQ(round_icon_corners(LogoImage{}), LogoImage{});
  const LogoImage no_width{{1, 2, 3, 4}, 0, 1};
  EXPECT_EQ(round_icon_corners(no_width), no_width);
  const LogoImage short_buffer{{1, 2}, 4, 4};
  EXPECT_EQ(round_icon_corners(short_buffer), short_buffer);
}

}  // namespace
}  // namespace ravlin::app
