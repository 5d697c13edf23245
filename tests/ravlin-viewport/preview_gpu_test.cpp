// Image, material and model previews drawn on the GPU (lavapipe in CI) with
// the validation layer on; expected pixels worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "ravlin/viewport/render_image.hpp"
#include "ravlin/viewport/render_material.hpp"
#include "ravlin/viewport/render_mesh.hpp"
#include "renderer_fixture.hpp"
#include "testkit/bc/bc_blocks.hpp"
#include "testkit/gpu/gpu_test.hpp"

namespace ravlin::viewport {
namespace {

using testkit::gpu::GpuTest;
using texture::Image;
using texture::ImageFormat;
using Rgba = std::array<std::uint8_t, 4>;

using testing::make_renderer;

// Reads one RGBA8 pixel from a row-major frame of 4 bytes per pixel. The index is widened to
// size_t before the multiply.
Rgba pixel(const RenderedFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &frame.pixels[(static_cast<std::size_t>(y) * frame.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// The background colour that render_frame leaves wherever nothing is drawn.
constexpr Rgba kClear{17, 17, 17, 255};

// An image of `format` with one level whose every texel is `texel`.
Image filled(ImageFormat format, std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> texel) {
  Image image = Image::create(format, w, h, 1).value();
  std::span<std::uint8_t> frame = image.create_frame().value();
  // The texel repeats across every byte of the frame, so the one-byte texel {1} sets all bytes to
  // 1, and a 4-byte texel over 2 × 2 RGBA8 repeats 4 times.
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = texel[i % texel.size()];
  return image;
}

void expect_near(Rgba actual, Rgba expected, int tolerance, const char* what) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual[c], expected[c], tolerance) << what << " channel " << c;
}

TEST_F(GpuTest, ImageFormatsAndRefusals) {
  ViewportRenderer renderer = make_renderer();
  // The 256 × 256 target has its centre near (128, 128), which the 2 × 2 image covers at zoom 100.
  ASSERT_TRUE(preview_image(renderer, "rgba", filled(ImageFormat::R8G8B8A8_UNORM, 2, 2, {10, 20, 30, 255})));
  EXPECT_EQ(pixel(render_frame(renderer), 128, 128), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(renderer.zoom_percent, 100);
  EXPECT_EQ(renderer.camera.mode, CameraMode::Image);

  // Refused: the old picture, name and zoom stay.
  renderer.zoom_percent = 57;
  struct Refusal {
    Image image;
    PreviewErrorKind kind;
  };
  // Without create_frame the image has no frame data, which is refused as missing data.
  Image no_frames = Image::create(ImageFormat::R8G8B8A8_UNORM, 2, 2, 1).value();
  Image short_frame = filled(ImageFormat::R8G8B8A8_UNORM, 2, 2, {1});
  // A 2 × 2 RGBA8 frame needs 16 bytes, so 15 is one short.
  short_frame.frames[0].resize(15);
  Image zero_width = filled(ImageFormat::R8G8B8A8_UNORM, 2, 2, {1});
  zero_width.width = 0;
  Image huge = filled(ImageFormat::R8G8B8A8_UNORM, 2, 2, {1});
  // One past the device's 2D limit is refused as UnsupportedFormat, not as missing data.
  huge.width = renderer.gpu->limits().maxImageDimension2D + 1;
  Refusal refusals[] = {
      {filled(ImageFormat::R8G8B8A8_UINT, 2, 2, {1}), PreviewErrorKind::UnsupportedFormat},
      {filled(ImageFormat::R32G32B32A32_TYPELESS, 2, 2, {1}), PreviewErrorKind::UnsupportedFormat},
      {filled(ImageFormat::R32G32_TYPELESS, 2, 2, {1}), PreviewErrorKind::UnsupportedFormat},
      {filled(ImageFormat::R32_TYPELESS, 2, 2, {1}), PreviewErrorKind::UnsupportedFormat},
      {filled(ImageFormat::D32_FLOAT, 2, 2, {1}), PreviewErrorKind::UnsupportedFormat},
      {filled(ImageFormat::D16_UNORM, 2, 2, {1}), PreviewErrorKind::UnsupportedFormat},
      {std::move(huge), PreviewErrorKind::UnsupportedFormat},
      {std::move(no_frames), PreviewErrorKind::MissingImageData},
      {std::move(short_frame), PreviewErrorKind::MissingImageData},
      {std::move(zero_width), PreviewErrorKind::MissingImageData},
  };
  // Each refusal must fail with its own kind. The format is printed as its numeric value so a
  // failing case is identifiable.
  for (Refusal& r : refusals) {
    unsigned format = texture::format_value(r.image.format);
    auto result = preview_image(renderer, "refused", std::move(r.image));
    ASSERT_FALSE(result) << format;
    EXPECT_EQ(result.error().kind, r.kind) << format << ": " << result.error().message;
  }
  // After ten refusals the earlier "rgba" preview must still be current, with its zoom and picture
  // unchanged.
  EXPECT_EQ(renderer.preview_name, std::optional<std::string>("rgba"));
  EXPECT_EQ(renderer.zoom_percent, 57);
  EXPECT_EQ(pixel(render_frame(renderer), 128, 128), (Rgba{10, 20, 30, 255}));

  // One component: grey; sRGB: decoded when sampled, encoded again by the shader.
  ASSERT_TRUE(preview_image(renderer, "r8", filled(ImageFormat::R8_UNORM, 2, 2, {77})));
  EXPECT_EQ(pixel(render_frame(renderer), 128, 128), (Rgba{77, 77, 77, 255}));
  // The sRGB format turns on the uniform's srgb flag. Decoding on sampling and encoding in the
  // shader bring 128 back to within 1.
  ASSERT_TRUE(preview_image(renderer, "srgb", filled(ImageFormat::R8G8B8A8_UNORM_SRGB, 2, 2, {128, 128, 128, 255})));
  EXPECT_EQ(renderer.camera.uniform.srgb, 1u);
  expect_near(pixel(render_frame(renderer), 128, 128), {128, 128, 128, 255}, 1, "sRGB texel 128");
}

TEST_F(GpuTest, ImageQuadCoversItsPixels) {
  // 64 x 64 of four solid quadrants at zoom 100 in 256 x 256: the quad runs
  // from -1 to 64, so it covers target pixels 95 to 159 on both axes.
  const Rgba quadrant[4] = {{250, 10, 10, 255}, {10, 250, 10, 255}, {10, 10, 250, 255}, {200, 200, 20, 255}};
  Image image = Image::create(ImageFormat::R8G8B8A8_UNORM, 64, 64, 1).value();
  std::span<std::uint8_t> frame = image.create_frame().value();
  // The quadrant index (y / 32) · 2 + x / 32 gives 0 for top-left, 1 for top-right, 2 for
  // bottom-left and 3 for bottom-right.
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x)
      std::memcpy(&frame[(y * 64 + x) * 4], quadrant[(y / 32) * 2 + x / 32].data(), 4);
  ViewportRenderer renderer = make_renderer();
  ASSERT_TRUE(preview_image(renderer, "quadrants", std::move(image)));
  EXPECT_EQ(renderer.zoom_percent, 100);
  RenderedFrame shown = render_frame(renderer);
  // Scans the full row 120 and column 120. Only 95..159 may differ from the background.
  for (std::uint32_t i = 0; i < 256; ++i) {
    bool inside = i >= 95 && i <= 159;
    EXPECT_EQ(pixel(shown, i, 120) != kClear, inside) << "x " << i;
    EXPECT_EQ(pixel(shown, 120, i) != kClear, inside) << "y " << i;
  }
  // Points 110 and 150 lie on either side of the image's centre, one in each quadrant.
  EXPECT_EQ(pixel(shown, 110, 110), quadrant[0]);
  EXPECT_EQ(pixel(shown, 150, 110), quadrant[1]);
  EXPECT_EQ(pixel(shown, 110, 150), quadrant[2]);
  EXPECT_EQ(pixel(shown, 150, 150), quadrant[3]);
}

TEST_F(GpuTest, Bc1BlockShowsItsColours) {
  // Red (F800) in the two left columns, blue (001F) in the two right ones.
  auto block = testkit::bc::bc1_block(0xF800, 0x001F, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1});
  Image image = Image::create(ImageFormat::BC1_UNORM, 4, 4, 1).value();
  std::span<std::uint8_t> frame = image.create_frame().value();
  // One BC1 block is 8 bytes and covers the whole 4 × 4 image.
  std::memcpy(frame.data(), block.data(), 8);
  ViewportRenderer renderer = make_renderer();
  ASSERT_TRUE(preview_image(renderer, "bc1", std::move(image)));
  RenderedFrame shown = render_frame(renderer);  // the quad covers pixels 125 to 129
  // Full red in 5:6:5 (0xF800) expands to 255, 0, 0 in RGBA8.
  EXPECT_EQ(pixel(shown, 125, 127), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(shown, 129, 127), (Rgba{0, 0, 255, 255}));
}

TEST_F(GpuTest, MaterialLists) {
  ViewportRenderer renderer = make_renderer();
  // A refused image still becomes a list item with no uploaded format and its source format kept.
  // image_size stays 0 × 0, so nothing is drawn and every sampled pixel, one in 5 each way, is
  // background.
  std::vector<std::pair<std::uint32_t, Image>> one_refused;
  one_refused.emplace_back(0, filled(ImageFormat::R8G8B8A8_UINT, 4, 4, {1}));
  preview_material(renderer, "refused", std::move(one_refused));
  const auto* list = std::get_if<ImageListScene>(&renderer.scene.content);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_FALSE(list->items[0].texture.format);
  EXPECT_EQ(list->items[0].source_format, ImageFormat::R8G8B8A8_UINT);
  EXPECT_EQ(renderer.zoom_percent, 100);
  EXPECT_EQ(renderer.camera.image_size, (std::array<float, 2>{0, 0}));
  RenderedFrame shown = render_frame(renderer);
  for (std::uint32_t y = 0; y < 256; y += 5)
    for (std::uint32_t x = 0; x < 256; x += 5) ASSERT_EQ(pixel(shown, x, y), kClear) << x << "," << y;

  // An empty list is accepted and resets the zoom to 100 in the same way.
  preview_material(renderer, "empty", {});
  EXPECT_EQ(renderer.zoom_percent, 100);
  shown = render_frame(renderer);
  for (std::uint32_t y = 0; y < 256; y += 5)
    for (std::uint32_t x = 0; x < 256; x += 5) ASSERT_EQ(pixel(shown, x, y), kClear) << x << "," << y;

  // Sorted: the widest image of the lowest usage is shown first.
  std::vector<std::pair<std::uint32_t, Image>> images;
  images.emplace_back(3, filled(ImageFormat::R8G8B8A8_UNORM, 512, 512, {1, 2, 3, 255}));
  images.emplace_back(0, filled(ImageFormat::R8G8B8A8_UNORM, 512, 512, {4, 5, 6, 255}));
  images.emplace_back(0, filled(ImageFormat::R8G8B8A8_UNORM, 1024, 1024, {7, 8, 9, 255}));
  preview_material(renderer, "material", std::move(images));
  // The 1024-wide usage-0 image is selected, and 256 / 1024 gives the 25% fit.
  EXPECT_EQ(renderer.zoom_percent, 25);
  EXPECT_EQ(pixel(render_frame(renderer), 128, 128), (Rgba{7, 8, 9, 255}));
}

// A +-1 cube whose faces run clockwise seen from outside; on each face uv
// (0, 0) is at the top-left corner seen from outside with the face's `up`.
// `reversed` flips the winding only (normals still point out).
model::Mesh cube(bool reversed) {
  using model::Vec3;
  model::Mesh mesh;
  mesh.material_index = 0;
  mesh.vertices = model::VertexBuffer({.colour_layers = 0, .uv_layers = 1, .maximum_influence = 0});
  struct Face {
    Vec3 n, up;
  };
  const Face faces[6] = {{{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {0, 1, 0}},
                         {{0, 0, -1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}}, {{0, -1, 0}, {0, 0, 1}}};
  // The standard 3D cross product.
  auto cross = [](Vec3 a, Vec3 b) { return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
  for (const Face& f : faces) {
    // right = up × n. For the +X face, (0, 1, 0) × (1, 0, 0) = (0, 0, −1), which is the right-hand
    // side for an eye on +X looking toward −X.
    Vec3 right = cross(f.up, f.n);
    auto corner = [&](float r, float u) {
      // The face centre is at n, and r and u in ±1 span the face's full 2 × 2 square.
      return Vec3{f.n.x + r * right.x + u * f.up.x, f.n.y + r * right.y + u * f.up.y, f.n.z + r * right.z + u * f.up.z};
    };
    // Top-left, top-right, bottom-right, bottom-left.
    const Vec3 corners[4] = {corner(-1, 1), corner(1, 1), corner(1, -1), corner(-1, -1)};
    const model::Vec2 uvs[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Each face adds 4 vertices, so face k starts at index 4k, and the six faces make 24 vertices.
    auto first = static_cast<std::uint32_t>(mesh.vertices.len());
    for (int k = 0; k < 4; ++k) {
      // push_zeroed returns the new vertex's index, which the setters then fill.
      std::size_t v = mesh.vertices.push_zeroed();
      mesh.vertices.set_position(v, corners[k]);
      mesh.vertices.set_normal(v, f.n);
      mesh.vertices.set_uv(v, 0, uvs[k]);
    }
    // Triangles (TL, TR, BR) and (TL, BR, BL) run clockwise seen from outside. The reversed branch
    // swaps the last two indices of each triangle.
    if (!reversed) {
      mesh.faces.push_back({first, first + 1, first + 2});
      mesh.faces.push_back({first, first + 2, first + 3});
    } else {
      mesh.faces.push_back({first, first + 2, first + 1});
      mesh.faces.push_back({first, first + 3, first + 2});
    }
  }
  return mesh;
}

// 4 x 4 RGBA8 of 2 x 2 quadrants.
Image quadrant_texture() {
  // The four colours land in the 2 × 2 quadrants top-left, top-right, bottom-left and
  // bottom-right, by the same index rule as the quadrant test.
  const Rgba colours[4] = {{200, 40, 40, 255}, {40, 200, 40, 255}, {40, 40, 200, 255}, {120, 120, 120, 255}};
  Image image = Image::create(ImageFormat::R8G8B8A8_UNORM, 4, 4, 1).value();
  std::span<std::uint8_t> frame = image.create_frame().value();
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) std::memcpy(&frame[(y * 4 + x) * 4], colours[(y / 2) * 2 + x / 2].data(), 4);
  return image;
}

// Loads the cube with its texture as material 0. It turns the grid off and puts the eye at
// distance 4 with azimuth and polar both π/2. update_camera must run after these changes and
// before render_frame.
RenderedFrame render_cube(ViewportRenderer& renderer, bool reversed) {
  model::Model model;
  model.up_axis = model::UpAxis::Y;
  model.meshes.push_back(cube(reversed));
  std::vector<std::optional<Image>> images;
  images.emplace_back(quadrant_texture());
  auto shown = preview_model(renderer, "cube", std::move(model), std::move(images));
  // Reports the error message only when the preview failed, since error() is read only in that
  // case.
  EXPECT_TRUE(shown) << (shown ? "" : shown.error().message);
  renderer.grid = false;
  renderer.camera.azimuth = 1.5707964f;
  renderer.camera.polar = 1.5707964f;
  renderer.camera.distance = 4;
  update_camera(renderer);
  return render_frame(renderer);
}

TEST_F(GpuTest, TexturedCubeByHand) {
  ViewportRenderer renderer = make_renderer();
  RenderedFrame shown = render_cube(renderer, false);
  // The +X face at distance 3 spans 128 +- 128 x 1.56968546 / 3: pixels 61 to 194.
  std::uint32_t lit = 0;
  bool outside_clean = true;
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 256; ++x) {
      // The span 128 ± 128 × 1.5696855 / 3 ≈ 128 ± 67 gives pixels 61 to 194, 134 per axis, so
      // 134² = 17956 lit pixels.
      bool inside = x >= 61 && x <= 194 && y >= 61 && y <= 194;
      bool background = pixel(shown, x, y) == kClear;
      lit += !background;
      if (!inside && !background) outside_clean = false;
    }
  EXPECT_EQ(lit, 17956u);
  EXPECT_TRUE(outside_clean);
  // Pixels 94 and 161 sit inside the four texture quadrants. The expected values are each texel
  // channel times about 1.075: 200 → 215, 40 → 43, 120 → 129.
  expect_near(pixel(shown, 94, 94), {215, 43, 43, 255}, 1, "top-left");
  expect_near(pixel(shown, 161, 94), {43, 215, 43, 255}, 1, "top-right");
  expect_near(pixel(shown, 94, 161), {43, 43, 215, 255}, 1, "bottom-left");
  expect_near(pixel(shown, 161, 161), {129, 129, 129, 255}, 1, "bottom-right");

  {
    // The flag is written into the uniform, so update_camera must follow it, both here and when it
    // is switched back.
    renderer.camera.uniform.default_shaded = 1;
    update_camera(renderer);
    expect_near(pixel(render_frame(renderer), 94, 94), {165, 165, 165, 255}, 1, "default shaded");
    renderer.camera.uniform.default_shaded = 0;
    update_camera(renderer);
  }
  renderer.wireframe = true;
  RenderedFrame lines = render_frame(renderer);
  // (94, 94) lies on the diagonal from (61, 61) to (194, 194), the edge shared by the face's two
  // triangles; (161, 94) lies on no edge.
  EXPECT_NE(pixel(lines, 94, 94), kClear) << "the diagonal";
  EXPECT_EQ(pixel(lines, 161, 94), kClear);
}

TEST_F(GpuTest, InsideOutCubeShowsInnerFaces) {
  ViewportRenderer renderer = make_renderer();
  RenderedFrame shown = render_cube(renderer, true);
  // With the winding reversed, something is still drawn at (94, 94), but every colour channel
  // stays at 21 or below instead of the lit 215.
  Rgba p = pixel(shown, 94, 94);
  EXPECT_NE(p, kClear);
  for (int c = 0; c < 3; ++c) EXPECT_LE(p[c], 21) << c;
}

TEST_F(GpuTest, ModelCases) {
  ViewportRenderer renderer = make_renderer();
  // Bones only: grid and bone lines, no meshes.
  {
    model::Model model;
    // A single bone placed 10 units up, and no meshes.
    model.skeleton.bones.emplace_back(std::nullopt, -1);
    model.skeleton.bones.back().world_position = {0, 10, 0};
    ASSERT_TRUE(preview_model(renderer, "bones", std::move(model), {}));
    const auto& scene = std::get<ModelScene>(renderer.scene.content);
    EXPECT_TRUE(scene.meshes.empty());
    ASSERT_TRUE(scene.bone_lines);
    EXPECT_EQ(scene.bone_count, 1u);
    // A frame of the target width shows the bone-only scene renders without failing.
    EXPECT_EQ(render_frame(renderer).width, 256u);
  }
  // No bones: no bone lines. Materials: image 0 refused, 1 absent, 2 sRGB;
  // meshes of material 0, 2, 7 (out of range) and none; hair of 2 + 3 segments.
  {
    model::Model model;
    model.up_axis = model::UpAxis::Z;
    // Four cube meshes with materials 0, 2, 7 (out of range) and none; the hair below adds a fifth
    // mesh.
    for (std::optional<std::size_t> material : {std::optional<std::size_t>(0), std::optional<std::size_t>(2),
                                                std::optional<std::size_t>(7), std::optional<std::size_t>()}) {
      model::Mesh mesh = cube(false);
      mesh.material_index = material;
      model.meshes.push_back(std::move(mesh));
    }
    model::Hair hair;
    hair.segments = {2, 3};
    // Segments of 2 and 3 need 3 + 4 = 7 particles. They give the hair mesh 10 faces, 2 per
    // segment, and 30 vertices, 3 per face.
    for (int i = 0; i < 7; ++i) hair.particles.push_back({static_cast<float>(i), 0, 0});
    model.hairs.push_back(hair);
    std::vector<std::optional<Image>> images;
    images.emplace_back(filled(ImageFormat::R8G8B8A8_UINT, 4, 4, {1}));
    images.emplace_back(std::nullopt);
    images.emplace_back(filled(ImageFormat::R8G8B8A8_UNORM_SRGB, 4, 4, {9, 9, 9, 255}));
    ASSERT_TRUE(preview_model(renderer, "model", std::move(model), std::move(images)));
    const auto& scene = std::get<ModelScene>(renderer.scene.content);
    EXPECT_FALSE(scene.bone_lines);
    EXPECT_TRUE(scene.srgb);
    EXPECT_EQ(renderer.camera.uniform.srgb, 1u);
    ASSERT_EQ(scene.meshes.size(), 5u);
    // Every mesh without a usable image shares one placeholder material: the refused image, the
    // out-of-range index and no index at all.
    const auto& grey = scene.meshes[2].material;  // out of range: the placeholder
    EXPECT_EQ(scene.meshes[0].material, grey);    // refused image
    EXPECT_NE(scene.meshes[1].material, grey);    // the sRGB image
    EXPECT_EQ(scene.meshes[3].material, grey);    // no material
    EXPECT_EQ(scene.meshes[4].vertex_count, 30u);
    EXPECT_EQ(scene.meshes[4].face_count, 10u);
    // The hair mesh uses its own two-sided fill pipeline, while the cube meshes share one.
    EXPECT_NE(scene.meshes[4].fill_pipeline, scene.meshes[0].fill_pipeline);  // two-sided
    EXPECT_EQ(scene.meshes[3].fill_pipeline, scene.meshes[0].fill_pipeline);  // shared
    // Up axis Z: (0, 0, 1) is drawn at (0, 1, 0).
    EXPECT_EQ(renderer.camera.uniform.model_matrix[8], 0.0f);
    EXPECT_EQ(renderer.camera.uniform.model_matrix[9], 1.0f);
    EXPECT_EQ(renderer.camera.uniform.model_matrix[10], 0.0f);
    renderer.wireframe = true;
    EXPECT_EQ(render_frame(renderer).width, 256u);
  }
  // A face beyond its vertices is refused before any upload; the scene stays.
  {
    model::Model model;
    model::Mesh mesh = cube(false);
    // The cube has 24 vertices (0 to 23), so index 24 lies just past the end.
    mesh.faces.push_back({0, 1, 24});
    model.meshes.push_back(std::move(mesh));
    auto refused = preview_model(renderer, "bad", std::move(model), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PreviewErrorKind::InvalidModel);
    // The refusal leaves the previous "model" preview and its five meshes in place.
    EXPECT_EQ(renderer.preview_name, std::optional<std::string>("model"));
    EXPECT_EQ(std::get<ModelScene>(renderer.scene.content).meshes.size(), 5u);
  }
}

}  // namespace
}  // namespace ravlin::viewport
