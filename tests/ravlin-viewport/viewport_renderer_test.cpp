// The renderer on the GPU (lavapipe in CI), with the validation layer on.
#include "ravlin/viewport/viewport_renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ravlin/viewport/viewport_state.hpp"
#include "renderer_fixture.hpp"
#include "testkit/gpu/gpu_test.hpp"

namespace ravlin::viewport {
namespace {

using testkit::gpu::GpuTest;

using testing::make_renderer;

// The clear colour 0.066 in 8 bits.
bool all_clear(const RenderedFrame& frame) {
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4)
    if (frame.pixels[i] != 17 || frame.pixels[i + 1] != 17 || frame.pixels[i + 2] != 17 || frame.pixels[i + 3] != 255)
      return false;
  return true;
}

TEST_F(GpuTest, FreshRendererGivesA256Frame) {
  ViewportRenderer renderer = make_renderer();
  RenderedFrame frame = render_frame(renderer);
  EXPECT_EQ(frame.width, 256u);
  EXPECT_EQ(frame.height, 256u);
  EXPECT_EQ(frame.pixels.size(), 262144u);
  EXPECT_EQ(renderer.targets->read_back->size(), 262144u);
}

TEST_F(GpuTest, RowsComeBackUnpadded) {
  // Width 64: rows of 256 bytes, copied whole; 65: 260-byte rows at a pitch
  // of 512; 1: 4-byte rows at a pitch of 256. Unread padding would show as
  // pixels other than the clear colour.
  struct Case {
    float width;
    std::uint32_t pitch;
  };
  for (Case c : {Case{64, 256}, Case{65, 512}, Case{1, 256}}) {
    ViewportRenderer renderer = make_renderer();
    renderer.grid = false;
    renderer.target_size = {c.width, 3};
    ASSERT_TRUE(recreate_targets(renderer));
    EXPECT_EQ(renderer.targets->row_pitch, c.pitch);
    RenderedFrame frame = render_frame(renderer);
    ASSERT_EQ(frame.width, static_cast<std::uint32_t>(c.width));
    ASSERT_EQ(frame.height, 3u);
    ASSERT_EQ(frame.pixels.size(), 4u * frame.width * 3);
    EXPECT_TRUE(all_clear(frame)) << c.width;
  }
}

TEST_F(GpuTest, EmptySceneAndEmptyListShowTheClearColour) {
  ViewportRenderer renderer = make_renderer();
  renderer.grid = false;
  EXPECT_TRUE(all_clear(render_frame(renderer)));
  // A list draws no grid, also with the flag on.
  renderer.grid = true;
  renderer.scene.content = ImageListScene{};
  EXPECT_TRUE(all_clear(render_frame(renderer)));
  ImageListScene failed;
  failed.items.push_back({PreviewTexture{}, texture::ImageFormat::R8G8B8A8_UNORM, 0});
  renderer.scene.content = failed;
  EXPECT_TRUE(all_clear(render_frame(renderer)));
}

TEST_F(GpuTest, GridLinesLieWhereTheProjectionPutsThem) {
  ViewportRenderer renderer = make_renderer();
  renderer.camera.azimuth = 1.5707964f;
  renderer.camera.polar = 0.31415927f;  // 0.1 pi
  renderer.camera.distance = 100;
  update_camera(renderer);
  RenderedFrame frame = render_frame(renderer);
  ASSERT_EQ(frame.width, 256u);

  // Runs of lit pixels down column 125, each with its coverage-weighted
  // centroid (pixel centres at y + 0.5) and its summed colour.
  struct Line {
    double centroid;
    double r, g, b;
  };
  std::vector<Line> lines;
  double weight = 0, moment = 0, r = 0, g = 0, b = 0;
  for (std::uint32_t y = 0; y <= 256; ++y) {
    const std::uint8_t* p = y < 256 ? &frame.pixels[(y * 256 + 125) * 4] : nullptr;
    bool lit = p && (p[0] != 17 || p[1] != 17 || p[2] != 17);
    if (lit) {
      double w = std::abs(p[0] - 17.0) + std::abs(p[1] - 17.0) + std::abs(p[2] - 17.0);
      weight += w;
      moment += w * (y + 0.5);
      r += p[0] - 17.0;
      g += p[1] - 17.0;
      b += p[2] - 17.0;
    } else if (weight > 0) {
      lines.push_back({moment / weight, r, g, b});
      weight = moment = r = g = b = 0;
    }
  }
  ASSERT_EQ(lines.size(), 35u);
  const double c = std::cos(0.1 * std::numbers::pi), s = std::sin(0.1 * std::numbers::pi);
  int blue = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    double v = -84.0 + 4.0 * static_cast<double>(i);
    double expected = 128.0 * (1.0 + 1.56968546 * v * c / (100.0 - v * s));
    EXPECT_NEAR(lines[i].centroid, expected, 0.5) << "v = " << v;
    const Line& line = lines[i];
    if (v == 0) {
      ++blue;
      EXPECT_GT(line.b, line.g);
      EXPECT_GT(line.g, line.r);
    } else {
      EXPECT_NEAR(line.r, line.g, 1e-9) << "v = " << v;
      EXPECT_NEAR(line.g, line.b, 1e-9) << "v = " << v;
    }
  }
  EXPECT_EQ(blue, 1);
}

TEST_F(GpuTest, FailedReadBackGivesAnEmptyFrameAndTheNextWorks) {
  ViewportRenderer renderer = make_renderer();
  renderer.fail_next_read_back = true;
  RenderedFrame failed = render_frame(renderer);
  EXPECT_EQ(failed.width, 0u);
  EXPECT_EQ(failed.height, 0u);
  EXPECT_TRUE(failed.pixels.empty());
  RenderedFrame next = render_frame(renderer);
  EXPECT_EQ(next.width, 256u);
  EXPECT_EQ(next.pixels.size(), 262144u);
}

TEST_F(GpuTest, DegenerateCameraStillRenders) {
  // The eye on the target and the far plane on the near one: non-finite
  // matrices, a frame of whatever they give, no validation error.
  ViewportRenderer renderer = make_renderer();
  renderer.camera.distance = 0;
  renderer.far_plane = 0.1f;
  update_camera(renderer);
  EXPECT_FALSE(std::isfinite(renderer.camera.uniform.projection_matrix[10]));
  EXPECT_EQ(render_frame(renderer).width, 256u);
  renderer.camera.polar = 0;  // straight above the target: the right vector vanishes
  renderer.camera.distance = 100;
  renderer.far_plane = 10000;
  update_camera(renderer);
  EXPECT_EQ(render_frame(renderer).width, 256u);
}

TEST_F(GpuTest, ResizedRecreatesTargetsOnlyOnChange) {
  auto state = create_viewport_state();
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->dirty_since);
  auto resize = [&](ViewportBounds bounds, float far) {
    viewport_update(*state, Resized{bounds}, far, utils::PreviewControlScheme::Maya);
  };
  resize({0, 0, 0, 40}, 10000);  // width 0: one pixel wide
  ASSERT_TRUE(state->renderer.targets);
  EXPECT_EQ(state->renderer.targets->width, 1u);
  EXPECT_EQ(state->renderer.targets->height, 40u);
  EXPECT_EQ(state->bounds.width, 0.0f);
  auto before = state->renderer.targets->resolve;
  state->dirty_since.reset();
  resize({3, 3, 0, 40}, 10000);  // same size and far clip
  EXPECT_EQ(state->renderer.targets->resolve, before);
  EXPECT_TRUE(state->dirty_since);
  resize({3, 3, 0, 40}, 20000);  // far clip only
  EXPECT_NE(state->renderer.targets->resolve, before);
  EXPECT_EQ(state->renderer.targets->width, 1u);
  EXPECT_EQ(state->renderer.far_plane, 20000.0f);

  // Beyond the device's limit the targets are clamped; the size stays as reported.
  float huge = 1e9f;
  resize({0, 0, huge, 2}, 20000);
  EXPECT_EQ(state->renderer.target_size[0], huge);
  ASSERT_TRUE(state->renderer.targets);
  EXPECT_EQ(state->renderer.targets->width, state->renderer.gpu->limits().maxImageDimension2D);
  RenderedFrame frame = render_frame(state->renderer);
  EXPECT_EQ(frame.width, state->renderer.gpu->limits().maxImageDimension2D);
  EXPECT_EQ(frame.height, 2u);
}

}  // namespace
}  // namespace ravlin::viewport
