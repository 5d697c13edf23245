/*
 * Runs GPU round trips through the command encoder: texture data is uploaded and read back through
 * a mappable buffer, and one texture is drawn into another with the converter shader module. Each
 * test builds its resources from the fixture's shared gpu(), records its work into one
 * CommandEncoder and calls submit_and_wait before it reads the buffer. Copies out use a 256-byte
 * row pitch, so row r is compared at offset r * 256.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ravlin/gpu/command_encoder.hpp"
#include "ravlin/gpu/resources.hpp"
#include "ravlin/gpu/shader_programs.hpp"
#include "testkit/gpu/gpu_test.hpp"

namespace ravlin::gpu {
namespace {

using testkit::gpu::GpuTest;

// Records a non-fatal failure carrying the error's message before it unwraps the result.
template <class T>
T take(GpuResult<T> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return std::move(r).value();
}

// Byte i is (i * 7 + 3) mod 256, so 0 gives 3, 36 gives 255 and 37 gives 6; because 7 is odd, any
// 256 bytes in a row are all different, which makes a shifted or swapped row show up.
std::vector<std::byte> pattern(std::size_t n) {
  std::vector<std::byte> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = std::byte(i * 7 + 3);
  return bytes;
}

TEST_F(GpuTest, TextureUploadAndReadBackKeepEveryByte) {
  // Tight rows uploaded, read back in 256-byte rows: 3 x 2 RGBA8 has two rows
  // of 12 bytes; BC1 at 5 x 5 has two rows of two 8-byte blocks.
  struct Case {
    TextureDesc desc;
    std::uint32_t row_bytes;
  };
  const Case cases[] = {
      {{3, 2, VK_FORMAT_R8G8B8A8_UNORM, kTextureCopyDst | kTextureCopySrc}, 12},
      {{5, 5, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, kTextureCopyDst | kTextureCopySrc}, 16},
  };
  for (const Case& c : cases) {
    auto texture = take(Texture::create(gpu(), c.desc));
    // Two rows of 256 bytes each: texel rows for RGBA8 and block rows for BC1.
    auto out = take(Buffer::create(gpu(), 2 * 256, kBufferCopyDst | kBufferMapRead));
    std::vector<std::byte> data = pattern(2 * c.row_bytes);
    auto encoder = take(CommandEncoder::create(gpu()));
    ASSERT_TRUE(encoder.write_texture(texture, data, c.row_bytes));
    ASSERT_TRUE(encoder.copy_texture_to_buffer(texture, out, 256));
    ASSERT_TRUE(encoder.submit_and_wait());
    auto bytes = take(out->read());
    // Only the first row_bytes of each 256-byte row are compared, so the padding after them is
    // ignored.
    EXPECT_EQ(std::memcmp(bytes.data(), data.data(), c.row_bytes), 0) << c.desc.format;
    EXPECT_EQ(std::memcmp(bytes.data() + 256, data.data() + c.row_bytes, c.row_bytes), 0) << c.desc.format;
  }
}

TEST_F(GpuTest, ConverterDrawKeepsRowOrder) {
  // fs_main between two unorm formats copies each texel; row 0 stays on top.
  const std::uint32_t w = 2, h = 3;
  auto source = take(Texture::create(gpu(), {w, h, VK_FORMAT_R8G8B8A8_UNORM, kTextureSampled | kTextureCopyDst}));
  auto target =
      take(Texture::create(gpu(), {w, h, VK_FORMAT_R8G8B8A8_UNORM, kTextureRenderAttachment | kTextureCopySrc}));
  OptionsUniform options{1, 0, 1, 0, 0, 1.0f, 0.0f};
  auto uniform = take(Buffer::create_init(gpu(), std::as_bytes(std::span(&options, 1)), kBufferUniform));
  auto sampler = take(Sampler::create(gpu(), {}));
  // Binding numbers 0 to 2 here are matched by number with the BindGroup entries below.
  auto group_layout = take(BindGroupLayout::create(gpu(), {{0, BindingKind::UniformBuffer, VK_SHADER_STAGE_FRAGMENT_BIT},
                                                           {1, BindingKind::SampledTexture, VK_SHADER_STAGE_FRAGMENT_BIT},
                                                           {2, BindingKind::Sampler, VK_SHADER_STAGE_FRAGMENT_BIT}}));
  auto group = take(BindGroup::create(gpu(), group_layout, {{0, uniform}, {1, source}, {2, sampler}}));
  auto layout = take(PipelineLayout::create(gpu(), {group_layout}));
  RenderPipelineDesc desc;
  desc.layout = layout;
  desc.module = &gpu().converter_module();
  desc.vertex_entry = "vs_main";
  desc.fragment_entry = "fs_main";
  desc.color_format = VK_FORMAT_R8G8B8A8_UNORM;
  auto pipeline = take(RenderPipeline::create(gpu(), desc));
  auto out = take(Buffer::create(gpu(), h * 256, kBufferCopyDst | kBufferMapRead));

  std::vector<std::byte> data = pattern(w * h * 4);
  auto encoder = take(CommandEncoder::create(gpu()));
  ASSERT_TRUE(encoder.write_texture(source, data, w * 4));
  const std::array<float, 4> clear{0, 0, 0, 1};
  // The target is first cleared to opaque black.
  ASSERT_TRUE(encoder.begin_render_pass(target, &clear));
  encoder.set_pipeline(pipeline);
  encoder.set_bind_group(0, group);
  // Six vertices in one instance; no vertex buffer is bound.
  encoder.draw(6, 1);
  encoder.end_render_pass();
  ASSERT_TRUE(encoder.copy_texture_to_buffer(target, out, 256));
  ASSERT_TRUE(encoder.submit_and_wait());
  auto bytes = take(out->read());
  // Row r of the target at r * 256 must equal source row r at r * 8; for row 2 that is bytes 512
  // to 519 against data bytes 16 to 23, so a flipped draw would fail on rows 0 and 2.
  for (std::uint32_t row = 0; row < h; ++row)
    EXPECT_EQ(std::memcmp(bytes.data() + row * 256, data.data() + row * w * 4, w * 4), 0) << "row " << row;
}

}  // namespace
}  // namespace ravlin::gpu
