/*
 * Tests how compute_camera turns an OrbitCamera, a target size, a far plane and an sRGB flag into
 * the matrices and flags of its gpu::CameraUniform. Model mode gives a perspective view orbiting a
 * target, and image mode maps image pixels straight onto target pixels. The file also covers
 * invert_matrix, inputs that give non-finite matrices, scene_srgb for each kind of PreviewScene,
 * and what clear_preview keeps or resets on a ViewportRenderer without a GPU. It ends with
 * grid_vertices and whole_pixels. The apply and expect_matrix helpers read every matrix as 16
 * column-major floats.
 */
#include "ravlin/viewport/orbit_camera.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ravlin/viewport/viewport_renderer.hpp"

namespace ravlin::viewport {
namespace {

using texture::ImageFormat;

// Applies a column-major matrix to (x, y, z, 1).
std::array<float, 4> apply(const float (&m)[16], float x, float y, float z) {
  std::array<float, 4> out{};
  // Column-major storage puts element (row r, column c) at m[4c + r], so out[r] is row r dotted
  // with (x, y, z, 1).
  for (int r = 0; r < 4; ++r) out[r] = m[r] * x + m[4 + r] * y + m[8 + r] * z + m[12 + r];
  return out;
}

// Compares all 16 elements with one absolute tolerance and names the failing index, so a tolerance
// of 0 demands exact equality.
void expect_matrix(const float* actual, const Matrix4& expected, float tolerance, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " element " << i;
}

TEST(OrbitCamera, InitialModelCamera) {
  OrbitCamera camera;
  // The arguments are width 800, height 600, far plane 10000 and no sRGB.
  compute_camera(camera, 800, 600, 10000, false);
  const gpu::CameraUniform& u = camera.uniform;
  // The translation of -100 together with 98.7688² + 15.6434² ≈ 100² puts the default eye 100
  // units from the target.
  expect_matrix(u.view_matrix,
                {0, -0.156434f, 0.987688f, 0, 0, 0.987688f, 0.156434f, 0, -1, 0, 0, 0, 0, 0, -100, 1}, 2e-5f,
                "view");
  // The eye is the translation of the inverse view.
  EXPECT_NEAR(u.inverse_view_matrix[12], 98.7688f, 1e-3f);
  EXPECT_NEAR(u.inverse_view_matrix[13], 15.6434f, 1e-3f);
  EXPECT_NEAR(u.inverse_view_matrix[14], 0.0f, 1e-3f);
  // Element [0] is element [5] divided by the 800/600 aspect: 1.5696855 × 0.75 ≈ 1.1772641.
  EXPECT_FLOAT_EQ(u.projection_matrix[0], 1.1772641f);
  EXPECT_FLOAT_EQ(u.projection_matrix[5], 1.5696855f);
  // These match a near plane of 0.1 with far 10000: -(f+n)/(f-n) ≈ -1.00002 and -2fn/(f-n) ≈
  // -0.200002.
  EXPECT_FLOAT_EQ(u.projection_matrix[10], -1.0000200f);
  EXPECT_FLOAT_EQ(u.projection_matrix[11], -1.0f);
  EXPECT_FLOAT_EQ(u.projection_matrix[14], -0.2000020f);
  // With [11] = -1 and [15] = 0, clip w becomes -z, which is the perspective divide.
  EXPECT_EQ(u.projection_matrix[15], 0.0f);
  // Model matrix identity: its inverse too.
  expect_matrix(u.inverse_model_matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, "inverse model");
  // The first projection column does not depend on the far plane.
  compute_camera(camera, 800, 600, 123456, false);
  // Changing the far plane touches only the depth terms [10] and [14], so [0] is unchanged.
  EXPECT_FLOAT_EQ(camera.uniform.projection_matrix[0], 1.1772641f);
}

TEST(OrbitCamera, UpSignMinusOneTurnsTheViewUpsideDown) {
  // Eye on the +X axis (polar pi/2): the view's up row is the camera's up vector.
  OrbitCamera camera;
  // 1.5707964 is π/2 rounded to float.
  camera.polar = 1.5707964f;
  camera.up_sign = -1;
  compute_camera(camera, 256, 256, 10000, false);
  const float* v = camera.uniform.view_matrix;
  EXPECT_NEAR(v[1], 0.0f, 1e-6f);
  // v[1], v[5] and v[9] form row 1, the up row; a negative up_sign flips its y from 1 to -1.
  EXPECT_NEAR(v[5], -1.0f, 1e-6f);
  EXPECT_NEAR(v[9], 0.0f, 1e-6f);
  camera.up_sign = 1;
  compute_camera(camera, 256, 256, 10000, false);
  EXPECT_NEAR(camera.uniform.view_matrix[5], 1.0f, 1e-6f);
}

TEST(OrbitCamera, ImageModeMapsImagePixelsToTargetPixels) {
  struct Case {
    float iw, ih, zoom;
    float x, y;           // image pixel
    float tx, ty;         // expected target pixel
  };
  // For 1024 × 512 at zoom 0.5 the image covers 512 × 256, centred in 800 × 600. It starts at
  // (144, 172) and ends at (144 + 512, 172 + 256) = (656, 428).
  const Case cases[] = {
      {1024, 512, 0.5f, 0, 0, 144, 172},
      {1024, 512, 0.5f, 1024, 512, 656, 428},
      {0, 0, 0.5f, 0, 0, 400, 300},  // a failed list item: centred point for any zoom
      {0, 0, 1.9f, 0, 0, 400, 300},
  };
  for (const Case& c : cases) {
    OrbitCamera camera;
    camera.mode = CameraMode::Image;
    camera.image_size = {c.iw, c.ih};
    camera.zoom_factor = c.zoom;
    compute_camera(camera, 800, 600, 10000, false);
    // The input z of 7 is arbitrary; the view drops it to 0 in image mode.
    auto p = apply(camera.uniform.view_matrix, c.x, c.y, 7.0f);
    EXPECT_FLOAT_EQ(p[0], c.tx);
    EXPECT_FLOAT_EQ(p[1], c.ty);
    EXPECT_EQ(p[2], 0.0f);  // every image vertex ends at depth 0.5
    // Target pixel (X, Y) to clip (2X/w - 1, 1 - 2Y/h), depth 0.5.
    auto clip = apply(camera.uniform.projection_matrix, p[0], p[1], p[2]);
    // Example: target x 144 gives clip 2·144/800 − 1 = −0.64.
    EXPECT_FLOAT_EQ(clip[0], 2 * c.tx / 800 - 1);
    EXPECT_FLOAT_EQ(clip[1], 1 - 2 * c.ty / 600);
    EXPECT_FLOAT_EQ(clip[2], 0.5f);
    // The view is singular in image mode.
    EXPECT_FALSE(std::isfinite(camera.uniform.inverse_view_matrix[0]));
  }
}

TEST(OrbitCamera, InvertMatrix) {
  // Scale (2, 4, 8), a shear x += 2y, then translation (1, 2, 3); inverse by hand.
  Matrix4 m{2, 0, 0, 0, 4, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
  Matrix4 inverse{0.5f, 0, 0, 0, -0.5f, 0.25f, 0, 0, 0, 0, 0.125f, 0, 0.5f, -0.5f, -0.375f, 1};
  Matrix4 actual = invert_matrix(m);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(actual[i], inverse[i]) << i;
  // The second column is twice the first, so the determinant is 0.
  Matrix4 singular{1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1};
  Matrix4 bad = invert_matrix(singular);
  bool finite = true;
  // At least one element must be NaN or infinite; the test does not care which.
  for (float v : bad) finite = finite && std::isfinite(v);
  EXPECT_FALSE(finite);
}

TEST(OrbitCamera, DegenerateValuesGiveNonFiniteMatricesWithoutFailing) {
  OrbitCamera camera;
  camera.distance = 0;  // eye on the target
  // The small distance and far plane must not throw; they only spoil the projection depth and the
  // inverse view.
  compute_camera(camera, 256, 256, 0.1f, false);  // far = near
  EXPECT_FALSE(std::isfinite(camera.uniform.projection_matrix[10]));
  EXPECT_FALSE(std::isfinite(camera.uniform.inverse_view_matrix[0]));
}

// A texture with an empty format stands for an item whose upload failed, as in the "list failed
// upload" case below.
PreviewTexture image_of(std::optional<ImageFormat> format) {
  PreviewTexture texture;
  texture.width = 4;
  texture.height = 4;
  texture.format = format;
  return texture;
}

TEST(OrbitCamera, SrgbFlagFollowsTheScene) {
  // Builds an ImageListScene from (uploaded format, source format) pairs, each item's third field
  // 0, with the given selection.
  auto list = [](std::vector<std::pair<std::optional<ImageFormat>, ImageFormat>> items, std::size_t selected) {
    ImageListScene scene;
    for (auto [uploaded, source] : items) scene.items.push_back({image_of(uploaded), source, 0});
    scene.selected = selected;
    return PreviewScene{scene};
  };
  ModelScene srgb_model;
  srgb_model.srgb = true;
  struct Case {
    const char* name;
    PreviewScene scene;
    std::uint32_t srgb;
  };
  // The cases show the rules. A single image follows its format, a list follows its selected item
  // and gives 0 when the selection is out of range, a failed upload falls back to the source
  // format, and a model uses its own srgb field.
  const Case cases[] = {
      {"none", PreviewScene{}, 0},
      {"image 29", PreviewScene{image_of(ImageFormat::R8G8B8A8_UNORM_SRGB)}, 1},
      {"image 99", PreviewScene{image_of(ImageFormat::BC7_UNORM_SRGB)}, 1},
      {"image 28", PreviewScene{image_of(ImageFormat::R8G8B8A8_UNORM)}, 0},
      {"empty list", list({}, 0), 0},
      {"list selected 72", list({{ImageFormat::BC1_UNORM, ImageFormat::BC1_UNORM},
                                 {ImageFormat::BC1_UNORM_SRGB, ImageFormat::BC1_UNORM_SRGB}}, 1), 1},
      {"list selected out of range", list({{ImageFormat::BC1_UNORM_SRGB, ImageFormat::BC1_UNORM_SRGB}}, 1), 0},
      {"list failed upload of 91", list({{std::nullopt, ImageFormat::B8G8R8A8_UNORM_SRGB}}, 0), 1},
      {"model", PreviewScene{srgb_model}, 1},
      {"plain model", PreviewScene{ModelScene{}}, 0},
  };
  for (const Case& c : cases) {
    OrbitCamera camera;
    // scene_srgb yields a bool, and the uniform stores it as 0 or 1.
    compute_camera(camera, 256, 256, 10000, scene_srgb(c.scene));
    EXPECT_EQ(camera.uniform.srgb, c.srgb) << c.name;
  }
}

TEST(OrbitCamera, ClearPreviewKeepsTheOrbit) {
  // No GPU: update_camera computes the uniform without a buffer to write.
  ViewportRenderer renderer;
  renderer.scene = PreviewScene{image_of(ImageFormat::R8G8B8A8_UNORM_SRGB)};
  renderer.preview_name = "picture";
  renderer.camera.mode = CameraMode::Image;
  renderer.camera.azimuth = 0.25f;
  renderer.camera.uniform.target_c[1] = 5;
  renderer.zoom_percent = 37;
  renderer.grid = false;
  update_camera(renderer);
  EXPECT_EQ(renderer.camera.uniform.srgb, 1u);
  // clear_preview empties the scene and name, returns to Model mode and clears srgb, but keeps
  // azimuth, target, zoom and grid.
  clear_preview(renderer);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(renderer.scene.content));
  EXPECT_FALSE(renderer.preview_name);
  EXPECT_EQ(renderer.camera.mode, CameraMode::Model);
  EXPECT_EQ(renderer.camera.uniform.srgb, 0u);
  EXPECT_EQ(renderer.camera.azimuth, 0.25f);
  EXPECT_EQ(renderer.camera.uniform.target_c[1], 5.0f);
  EXPECT_EQ(renderer.zoom_percent, 37);
  EXPECT_FALSE(renderer.grid);
  // A perspective [11] of -1 shows the camera was recomputed in model mode, not left as the
  // image-mode matrix.
  EXPECT_EQ(renderer.camera.uniform.projection_matrix[11], -1.0f);  // a perspective again
}

TEST(ViewportRenderer, GridVertices) {
  // Each vertex holds 6 floats, and 244 × 6 × 4 bytes = 5856. Position sits in v[0..2] and a
  // colour value in v[3].
  std::vector<float> grid = grid_vertices();
  ASSERT_EQ(grid.size(), 244u * 6);
  EXPECT_EQ(grid.size() * sizeof(float), 5856u);
  int accent = 0;
  for (std::size_t i = 0; i < 244; ++i) {
    const float* v = &grid[i * 6];
    EXPECT_EQ(v[1], 0.0f);
    if (v[3] == 0.153f) ++accent;
    else EXPECT_EQ(v[3], 0.7f);
  }
  // Four accent vertices make two lines out of the 122.
  EXPECT_EQ(accent, 4);  // the two centre lines
  // v = -120: (v, 0, 120), (v, 0, -120), (120, 0, v), (-120, 0, v).
  const float first[4][3] = {{-120, 0, 120}, {-120, 0, -120}, {120, 0, -120}, {-120, 0, -120}};
  // The first four vertices belong to the outermost value -120: one line along z, then one along
  // x.
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(grid[k * 6 + c], first[k][c]);
}

TEST(ViewportRenderer, WholePixels) {
  // whole_pixels truncates toward zero, maps negatives and NaN to 0, and saturates infinity at the
  // uint32 maximum.
  EXPECT_EQ(whole_pixels(65.9f), 65u);
  EXPECT_EQ(whole_pixels(-3), 0u);
  EXPECT_EQ(whole_pixels(NAN), 0u);
  EXPECT_EQ(whole_pixels(INFINITY), 4294967295u);
}

}  // namespace
}  // namespace ravlin::viewport
