// The painter at a window's scale: logical pixels drawn that many times
// larger, snapped frames on whole pixels of the scaled drawing, and text
// from glyphs baked at their pixel size (never stretched).
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/painter.hpp"

namespace ui = ravlin::app::ui;

namespace {

struct Bounds {
  float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
};

// A context of its own over the shared atlas; its draw lists without
// anti-aliasing fringes, so that what is drawn is the shape alone.
class PainterScale : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext(&ui::font_atlas());
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(2000, 2000);
  }
  void TearDown() override {
    ImGui::DestroyContext(context_);
    ui::use_font_scales({});
  }

  // The vertices drawn by `paint` at `scale`, from a fresh frame.
  std::vector<ImDrawVert> draw(double scale, const std::function<void(ui::Painter&)>& paint) {
    ImGui::NewFrame();
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    list.Flags &=
        ~(ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AntiAliasedFill);
    ui::Painter painter(list, scale);
    paint(painter);
    std::vector<ImDrawVert> out(list.VtxBuffer.begin(), list.VtxBuffer.end());
    ImGui::EndFrame();
    return out;
  }

  static Bounds bounds(const std::vector<ImDrawVert>& vertices) {
    Bounds b;
    for (const ImDrawVert& v : vertices) {
      b.x0 = std::min(b.x0, v.pos.x), b.y0 = std::min(b.y0, v.pos.y);
      b.x1 = std::max(b.x1, v.pos.x), b.y1 = std::max(b.y1, v.pos.y);
    }
    return b;
  }

  ImGuiContext* context_ = nullptr;
};

TEST_F(PainterScale, ShapesAreDrawnAtTheScale) {
  const ui::Gradient gradient{0, {{0, ui::kWhite}, {1, ui::kTransparent}}};
  const std::vector<std::pair<std::string, std::function<void(ui::Painter&)>>> shapes = {
      {"rectangle",
       [](ui::Painter& p) {
         p.fill_rect({10, 20, 30, 40}, ui::kWhite);
       }},
      {"rounded rectangle",
       [](ui::Painter& p) {
         p.fill_rect({10, 20, 30, 40}, ui::kWhite, ui::Radius(6));
       }},
      {"gradient",
       [&](ui::Painter& p) {
         p.fill_rect({10, 20, 30, 40}, gradient, ui::Radius(4));
       }},
      // Drawn inside the edge: its outer edge stays the rectangle's only
      // when its width is scaled too.
      {"border 2 wide",
       [](ui::Painter& p) {
         p.stroke_rect({10, 20, 30, 40}, ui::kWhite, 2);
       }},
      {"circle",
       [](ui::Painter& p) {
         p.circle({25, 40}, 10, ui::kWhite);
       }},
      {"polygon",
       [](ui::Painter& p) {
         p.fill_polygon({{10, 20}, {40, 20}, {25, 30}, {40, 60}, {10, 60}}, ui::kWhite);
       }},
      {"image",
       [](ui::Painter& p) {
         p.image(1, {10, 20, 30, 40});
       }},
  };
  for (const auto& [name, paint] : shapes) {
    const Bounds one = bounds(draw(1, paint));
    const Bounds scaled = bounds(draw(1.5, paint));
    EXPECT_NEAR(scaled.x0, one.x0 * 1.5f, 0.01f) << name;
    EXPECT_NEAR(scaled.y0, one.y0 * 1.5f, 0.01f) << name;
    EXPECT_NEAR(scaled.x1, one.x1 * 1.5f, 0.01f) << name;
    EXPECT_NEAR(scaled.y1, one.y1 * 1.5f, 0.01f) << name;
  }
}

TEST_F(PainterScale, SnappedFramesLieOnWholePixelsAndClipsReadBackLogical) {
  // 10.2 logical is 15.3 pixels at 1.5, snapped to 15; 30.4 wide ends at
  // 40.6 logical, 60.9 pixels, snapped to 61.
  const Bounds b = bounds(draw(1.5, [](ui::Painter& p) {
    p.fill_rect({10.2, 10.2, 30.4, 30.4}, ui::kWhite, {}, true);
  }));
  EXPECT_EQ(b.x0, 15.0f);
  EXPECT_EQ(b.y0, 15.0f);
  EXPECT_EQ(b.x1, 61.0f);
  EXPECT_EQ(b.y1, 61.0f);
  ui::Rect clip;
  draw(1.5, [&](ui::Painter& p) {
    p.push_clip({10, 20, 30, 40});
    clip = p.clip();
    p.pop_clip();
  });
  EXPECT_EQ(clip, (ui::Rect{10, 20, 30, 40}));
}

TEST_F(PainterScale, TextIsDrawnFromGlyphsBakedAtItsPixelSize) {
  EXPECT_TRUE(ui::use_font_scales({1.5}));
  EXPECT_FALSE(ui::use_font_scales({1.5, 1}));  // already baked
  // Of the baked sizes the one at or above the size, times the scale.
  EXPECT_EQ(ui::font_for(ui::Font{}, 16, 1.5).FontSize, 24.0f);
  EXPECT_EQ(ui::font_for(ui::Font{}, 13, 1.5).FontSize, 21.0f);
  EXPECT_EQ(ui::font_for(ui::Font::monospace(), 16, 1.5).FontSize, 24.0f);
  EXPECT_EQ(ui::font_for(ui::Font{}, 16, 1).FontSize, 16.0f);

  // An "H" at 16 logical pixels: at 1.5 its quad is 1.5 times as tall, and
  // at both scales it spans as many pixels as its glyph has texels in the
  // atlas (one texel a pixel: not stretched), placed on a whole pixel row.
  const ImFontAtlas& atlas = ui::font_atlas();
  float height[2] = {};
  const double scales[2] = {1, 1.5};
  for (int i = 0; i < 2; ++i) {
    const auto glyph = draw(scales[i], [](ui::Painter& p) { p.text("H", {10.3, 20.3}, ui::Font{}, 16, ui::kWhite); });
    ASSERT_EQ(glyph.size(), 4u);
    const Bounds b = bounds(glyph);
    height[i] = b.y1 - b.y0;
    const float texels = (glyph[2].uv.y - glyph[0].uv.y) * float(atlas.TexHeight);
    EXPECT_NEAR(height[i], texels, 0.01f) << "scale " << scales[i];
    EXPECT_EQ(b.y0, std::floor(b.y0)) << "scale " << scales[i];
  }
  EXPECT_NEAR(height[1], height[0] * 1.5f, 1.0f);

  // Scales no longer asked for are dropped; a scale not baked draws scale 1's.
  EXPECT_TRUE(ui::use_font_scales({}));
  EXPECT_EQ(ui::font_for(ui::Font{}, 16, 1.5).FontSize, 16.0f);
}

}  // namespace
