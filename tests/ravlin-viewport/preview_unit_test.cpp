// The parts of the previews that need no GPU: zoom fitting, list order,
// hair strips, bone lines, vertices and up axes.
#include <gtest/gtest.h>

#include <cmath>

#include "ravlin/viewport/render_image.hpp"
#include "ravlin/viewport/render_material.hpp"
#include "ravlin/viewport/render_mesh.hpp"
#include "ravlin/viewport/render_skeleton.hpp"

namespace ravlin::viewport {
namespace {

using model::Vec3;

// Each case fits a w x h image into a 256 x 256 view, and the expected zoom is the largest whole
// percent that fits both sides, capped at 100. So 512 x 256 gives 256/512 = 50, 64 x 1024 gives
// 25, and 30000 x 100 gives 0.85, truncated to 0. A zero side leaves only the other side to fit,
// so 0 x 0 stays at 100 and 0 x 512 gives 50.
TEST(RenderImage, FitZoom) {
  struct Case {
    float w, h;
    std::int32_t zoom;
  };
  for (Case c : {Case{512, 256, 50}, Case{100, 100, 100}, Case{64, 1024, 25}, Case{30000, 100, 0}, Case{0, 0, 100},
                 Case{0, 512, 50}})
    EXPECT_EQ(fit_zoom({256, 256}, c.w, c.h), c.zoom) << c.w << " x " << c.h;
}

// Only an uploaded item gets a texture format; a failed one keeps the default format but still has
// its width, height and source format, so the two kinds differ in nothing but the texture format.
PreviewListItem item(std::uint32_t usage, std::uint32_t w, std::uint32_t h, bool uploaded) {
  PreviewListItem it;
  it.usage = usage;
  it.texture.width = w;
  it.texture.height = h;
  if (uploaded) it.texture.format = texture::ImageFormat::R8G8B8A8_UNORM;
  it.source_format = texture::ImageFormat::R8G8B8A8_UNORM;
  return it;
}

TEST(RenderMaterial, SortOrder) {
  // Normal = 3, Albedo = 0 (usage numbers; only their order matters).
  struct Case {
    const char* name;
    std::vector<PreviewListItem> items;
    std::vector<std::array<std::uint32_t, 3>> expected;  // usage, width, height (failed: height 0 as stored)
  };
  // The expected orders put usage ascending, then width and height descending. In the third case
  // the failed usage 0 item still leads, and the failed 9 x 9 follows the uploaded 16 x 16 of
  // usage 2 but comes before usage 5.
  const Case cases[] = {
      {"Albedo before Normal, wider first",
       {item(3, 512, 512, true), item(0, 512, 512, true), item(0, 1024, 1024, true)},
       {{0, 1024, 1024}, {0, 512, 512}, {3, 512, 512}}},
      {"same width: taller first",
       {item(1, 64, 32, true), item(1, 64, 128, true), item(1, 64, 64, true)},
       {{1, 64, 128}, {1, 64, 64}, {1, 64, 32}}},
      {"failed after uploaded of the same usage, before a higher usage",
       {item(2, 9, 9, false), item(2, 16, 16, true), item(5, 4, 4, true), item(0, 9, 7, false)},
       {{0, 9, 7}, {2, 16, 16}, {2, 9, 9}, {5, 4, 4}}},
  };
  // The cases are const, so each one is sorted in a copy.
  for (const Case& c : cases) {
    std::vector<PreviewListItem> items = c.items;
    sort_preview_images(items);
    ASSERT_EQ(items.size(), c.expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].usage, c.expected[i][0]) << c.name << " " << i;
      EXPECT_EQ(items[i].texture.width, c.expected[i][1]) << c.name << " " << i;
      EXPECT_EQ(items[i].texture.height, c.expected[i][2]) << c.name << " " << i;
    }
  }
}

TEST(RenderMaterial, EqualItemsKeepTheirOrderAtAnyLength) {
  // 40 items (beyond any insertion-sort cut-off) of two usages, equal within
  // a usage: the usage order wins, input order stays within it.
  std::vector<PreviewListItem> items;
  for (std::uint32_t i = 0; i < 40; ++i) {
    items.push_back(item(i % 2, 8, 8, true));
    items.back().source_format = static_cast<texture::ImageFormat>(i);  // the input position
  }
  sort_preview_images(items);
  for (std::uint32_t i = 0; i < 40; ++i) {
    // Usage 0 came from the even input positions and fills the first 20 slots in input order, so
    // slot 3 holds input 6; usage 1 from the odd positions follows, so slot 21 holds 2 * 1 + 1 =
    // 3.
    std::uint32_t expected = i < 20 ? 2 * i : 2 * (i - 20) + 1;
    EXPECT_EQ(texture::format_value(items[i].source_format), expected) << i;
  }
}

TEST(RenderMesh, HairStrips) {
  model::Hair hair;
  hair.material_index = 4;
  // Two strands of 2 and 3 segments consume 3 + 4 = 7 particles, which the loop supplies with x
  // equal to the particle index.
  hair.segments = {2, 3};
  for (int i = 0; i < 7; ++i) hair.particles.push_back({static_cast<float>(i), 0, 0});
  model::Mesh mesh = hair_mesh(hair);
  // Five segments at six vertices each make 30 vertices, and two faces each make 10 faces; the
  // last face {27, 28, 29} shows that faces index consecutive vertices of their segment.
  EXPECT_EQ(mesh.vertices.len(), 30u);
  ASSERT_EQ(mesh.faces.size(), 10u);
  EXPECT_EQ(mesh.material_index, std::optional<std::size_t>(4));
  EXPECT_EQ(mesh.faces[9], (model::Face{27, 28, 29}));
  // Strand 2 starts at particle 3: its first segment is 3 -> 4.
  EXPECT_EQ(mesh.vertices.position(12).x, 3.0f);
  EXPECT_EQ(mesh.vertices.position(13).x, 4.0f);
  // Along X with the Z offset: N = (0, 0, 0.01) x (1, 0, 0) normalised = (0, 1, 0).
  EXPECT_EQ(mesh.vertices.normal(0), (Vec3{0, 1, 0}));
  // Positions 2 and 5 are the first two particles raised by the 0.01 Z offset, which gives the
  // strip its width.
  EXPECT_EQ(mesh.vertices.position(2), (Vec3{0, 0, 0.01f}));
  EXPECT_EQ(mesh.vertices.position(5), (Vec3{1, 0, 0.01f}));
}

TEST(RenderMesh, HairAlongZHasZeroNormalsAndShortHairEnds) {
  model::Hair along_z;
  along_z.segments = {1};
  along_z.particles = {{0, 0, 0}, {0, 0, 2}};
  model::Mesh mesh = hair_mesh(along_z);
  // Along Z the offset is parallel to the strand, so the cross product is zero and the test
  // expects zero normals, not the result of normalising a zero vector.
  ASSERT_EQ(mesh.vertices.len(), 6u);
  for (std::size_t v = 0; v < 6; ++v) EXPECT_EQ(mesh.vertices.normal(v), (Vec3{0, 0, 0}));

  model::Hair short_hair;  // asks for 3 + 5 particles, holds 4
  short_hair.segments = {2, 4};
  short_hair.particles = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  // The second strand would need particles 3 to 7, but only index 3 exists, so it is dropped whole
  // rather than cut short: its 2 segments give 4 faces.
  EXPECT_EQ(hair_mesh(short_hair).faces.size(), 4u);  // the first strand only
}

TEST(RenderSkeleton, BoneLines) {
  model::Skeleton skeleton;
  // Each bone gives a line from its world position to its parent's; a parent of -1 ends the line
  // at the origin.
  skeleton.bones.emplace_back(std::nullopt, -1);
  skeleton.bones.back().world_position = {1, 2, 3};
  skeleton.bones.emplace_back(std::nullopt, 0);
  skeleton.bones.back().world_position = {4, 5, 6};
  skeleton.bones.emplace_back(std::nullopt, 7);  // beyond the bones: drawn as a root
  skeleton.bones.back().world_position = {7, 8, 9};
  // Six floats per bone: bone 1 pairs with bone 0 at (1, 2, 3), while bones 0 and 2 end at the
  // origin.
  std::vector<float> expected{1, 2, 3, 0, 0, 0, 4, 5, 6, 1, 2, 3, 7, 8, 9, 0, 0, 0};
  EXPECT_EQ(bone_line_positions(skeleton), expected);
}

TEST(RenderMesh, VerticesTakeTheFirstUvLayerOrZero) {
  model::Mesh with_uv;
  // Two UV layers and a colour layer, of which the preview keeps position, normal and UV layer 0
  // only, eight floats per vertex.
  with_uv.vertices = model::VertexBuffer({.colour_layers = 1, .uv_layers = 2, .maximum_influence = 1});
  std::size_t v = with_uv.vertices.push_zeroed();
  with_uv.vertices.set_position(v, {1, 2, 3});
  with_uv.vertices.set_normal(v, {4, 5, 6});
  with_uv.vertices.set_uv(v, 0, {0.25f, 0.75f});
  with_uv.vertices.set_uv(v, 1, {9, 9});
  std::vector<float> out;
  ASSERT_TRUE(preview_vertices(with_uv, out));
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 4, 5, 6, 0.25f, 0.75f}));

  model::Mesh no_uv;
  // A default buffer with no UV layer yields zero UV floats beside the zeroed normal; the same out
  // vector is reused, so its earlier contents must be replaced, not appended to.
  v = no_uv.vertices.push_zeroed();
  no_uv.vertices.set_position(v, {1, 2, 3});
  ASSERT_TRUE(preview_vertices(no_uv, out));
  EXPECT_EQ(out, (std::vector<float>{1, 2, 3, 0, 0, 0, 0, 0}));
}

TEST(RenderMesh, UpAxisMatrix) {
  // Multiplies by the upper 3 x 3 of a column-major 4 x 4 (column j at m[4j]..m[4j+2]), so any
  // translation is ignored.
  auto apply = [](const Matrix4& m, Vec3 p) {
    return Vec3{m[0] * p.x + m[4] * p.y + m[8] * p.z, m[1] * p.x + m[5] * p.y + m[9] * p.z,
                m[2] * p.x + m[6] * p.y + m[10] * p.z};
  };
  // Z-up data turns +Z into +Y, X-up data turns +X into -Y, and Y-up data is left unchanged.
  EXPECT_EQ(apply(up_axis_matrix(model::UpAxis::Z), {0, 0, 1}), (Vec3{0, 1, 0}));
  EXPECT_EQ(apply(up_axis_matrix(model::UpAxis::X), {1, 0, 0}), (Vec3{0, -1, 0}));
  EXPECT_EQ(apply(up_axis_matrix(model::UpAxis::Y), {1, 2, 3}), (Vec3{1, 2, 3}));
}

}  // namespace
}  // namespace ravlin::viewport
