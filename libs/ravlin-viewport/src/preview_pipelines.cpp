/*
 * Builds and caches the GPU objects that previews share, and uploads images as sampled textures.
 * `pipeline_cache` creates the texture bind group layout, the camera-plus-texture pipeline layout
 * and the two samplers on its first call. It stores the cache in the renderer only when all of
 * them succeed. The pipeline getters fill their cache slots lazily in the same way, so a failure
 * leaves the slot empty and the next call tries again. `upload_texture` checks the image against
 * format, size and device limits before any GPU work, then copies level 0 of its first frame with
 * a blocking submit. `texture_bind_group` pairs a texture with the clamp or the repeat sampler.
 */
#include "preview_pipelines.hpp"

#include <fmt/format.h>

#include "ravlin/gpu/command_encoder.hpp"

namespace ravlin::viewport {

namespace {

using texture::GpuTextureFormat;

// The integer formats, depth-stencil formats with an integer stencil part included.
bool is_integer_format(texture::ImageFormat format) {
  // Matches on the format's numeric value. `upload_texture` runs this test before mapping to a GPU
  // format, so integer images are refused with their own reason.
  switch (texture::format_value(format)) {
    case 3: case 4: case 7: case 8: case 12: case 14: case 17: case 18: case 20: case 22: case 25: case 30:
    case 32: case 36: case 38: case 42: case 43: case 45: case 47: case 50: case 52: case 57: case 59: case 62:
    case 64:
      return true;
    default:
      return false;
  }
}

// The message names the format by its numeric value and appends the given reason.
PreviewError unsupported(texture::ImageFormat format, std::string_view why) {
  return {PreviewErrorKind::UnsupportedFormat,
          fmt::format("the image format {} cannot be previewed: {}", texture::format_value(format), why)};
}

}  // namespace

// Only the message is kept; the kind is GpuFailed whatever the GPU error was.
PreviewError gpu_failed(const gpu::GpuError& error) { return {PreviewErrorKind::GpuFailed, error.message}; }

PreviewResult<PipelineCache*> pipeline_cache(ViewportRenderer& renderer) {
  // Without a GPU no cache can be built, and every getter below returns this same error through
  // the cache.
  if (!renderer.gpu) return Err{PreviewError{PreviewErrorKind::GpuFailed, "the renderer has no GPU"}};
  // A built cache is returned on every later call; a failed build stores nothing, so the next call
  // starts over.
  if (renderer.pipelines) return renderer.pipelines.get();
  const gpu::GpuInstance& gpu = *renderer.gpu;
  auto cache = std::make_shared<PipelineCache>();
  auto layout = gpu::BindGroupLayout::create(gpu, {{0, gpu::BindingKind::SampledTexture, VK_SHADER_STAGE_FRAGMENT_BIT},
                                                   {1, gpu::BindingKind::Sampler, VK_SHADER_STAGE_FRAGMENT_BIT}});
  if (!layout) return Err{gpu_failed(layout.error())};
  cache->texture_layout = *layout;
  // Pipelines built on this layout take the camera at group 0 and a texture bind group at group 1.
  auto textured = gpu::PipelineLayout::create(gpu, {renderer.camera.bind_group_layout, cache->texture_layout});
  if (!textured) return Err{gpu_failed(textured.error())};
  cache->textured_layout = *textured;
  // The two samplers differ only in addressing: clamp for preview images, repeat for model
  // materials. Both filter linearly with nearest mip selection over lod 0 to 32.
  for (bool repeat : {false, true}) {
    gpu::SamplerDesc desc;
    desc.address = repeat ? VK_SAMPLER_ADDRESS_MODE_REPEAT : VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    desc.mag_filter = VK_FILTER_LINEAR;
    desc.min_filter = VK_FILTER_LINEAR;
    desc.mipmap_mode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    desc.lod_min = 0;
    desc.lod_max = 32;
    auto sampler = gpu::Sampler::create(gpu, desc);
    if (!sampler) return Err{gpu_failed(sampler.error())};
    (repeat ? cache->repeat_sampler : cache->clamp_sampler) = *sampler;
  }
  // Stored only here, after every object exists.
  renderer.pipelines = cache;
  return cache.get();
}

PreviewResult<std::shared_ptr<gpu::RenderPipeline>> image_pipeline(ViewportRenderer& renderer, bool grayscale) {
  RAVLIN_TRY_ASSIGN(PipelineCache * cache, pipeline_cache(renderer));
  // Slot 0 is colour and slot 1 is grey; each slot is built once and then returned from the cache.
  std::shared_ptr<gpu::RenderPipeline>& slot = cache->image[grayscale ? 1 : 0];
  if (slot) return slot;
  gpu::RenderPipelineDesc desc = preview_pipeline_desc(*renderer.gpu, cache->textured_layout);
  desc.vertex_entry = "vs_image_main";
  desc.fragment_entry = grayscale ? "fs_image_grayscale" : "fs_image_main";
  // 20-byte vertices: position (3 floats) at offset 0 for location 0, uv (2 floats) at offset 12
  // for location 1, matching the quads of `upload_preview_image`.
  desc.vertex_buffers = {{20, {{VK_FORMAT_R32G32B32_SFLOAT, 0, 0}, {VK_FORMAT_R32G32_SFLOAT, 12, 1}}}};
  desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  desc.front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  // No culling, so the quad draws whatever its winding.
  desc.cull_mode = VK_CULL_MODE_NONE;
  desc.polygon_mode = VK_POLYGON_MODE_FILL;
  auto pipeline = gpu::RenderPipeline::create(*renderer.gpu, desc);
  if (!pipeline) return Err{gpu_failed(pipeline.error())};
  slot = *pipeline;
  return slot;
}

PreviewResult<std::shared_ptr<gpu::RenderPipeline>> mesh_pipeline(ViewportRenderer& renderer, bool two_sided,
                                                                  bool line) {
  RAVLIN_TRY_ASSIGN(PipelineCache * cache, pipeline_cache(renderer));
  // Index 2 x two_sided + line: two-sided lines use slot 3, culled fill uses slot 0.
  std::shared_ptr<gpu::RenderPipeline>& slot = cache->mesh[(two_sided ? 2 : 0) + (line ? 1 : 0)];
  if (slot) return slot;
  gpu::RenderPipelineDesc desc = preview_pipeline_desc(*renderer.gpu, cache->textured_layout);
  desc.vertex_entry = "vs_main";
  desc.fragment_entry = two_sided ? "fs_main_nocull" : "fs_main";
  // 32-byte vertices: position at 0, normal at 12 and the first uv layer at 24, the layout
  // `preview_vertices` produces.
  desc.vertex_buffers = {{32,
                          {{VK_FORMAT_R32G32B32_SFLOAT, 0, 0},
                           {VK_FORMAT_R32G32B32_SFLOAT, 12, 1},
                           {VK_FORMAT_R32G32_SFLOAT, 24, 2}}}};
  desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // Clockwise triangles are the front; with back culling only they show, while two-sided meshes
  // skip culling and use the nocull fragment entry.
  desc.front_face = VK_FRONT_FACE_CLOCKWISE;
  desc.cull_mode = two_sided ? VK_CULL_MODE_NONE : VK_CULL_MODE_BACK_BIT;
  desc.polygon_mode = line ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  auto pipeline = gpu::RenderPipeline::create(*renderer.gpu, desc);
  if (!pipeline) return Err{gpu_failed(pipeline.error())};
  slot = *pipeline;
  return slot;
}

PreviewResult<std::shared_ptr<gpu::RenderPipeline>> bone_pipeline(ViewportRenderer& renderer) {
  RAVLIN_TRY_ASSIGN(PipelineCache * cache, pipeline_cache(renderer));
  if (cache->bone) return cache->bone;
  // The grid's layout has only the camera group, so bone lines bind no texture.
  gpu::RenderPipelineDesc desc = preview_pipeline_desc(*renderer.gpu, renderer.grid_layout);
  desc.vertex_entry = "vs_bone_main";
  desc.fragment_entry = "fs_bone_main";
  desc.vertex_buffers = {{12, {{VK_FORMAT_R32G32B32_SFLOAT, 0, 0}}}};
  desc.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  desc.front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  desc.cull_mode = VK_CULL_MODE_BACK_BIT;
  desc.polygon_mode = VK_POLYGON_MODE_LINE;
  desc.depth_compare = VK_COMPARE_OP_ALWAYS;  // the skeleton shows through the meshes
  auto pipeline = gpu::RenderPipeline::create(*renderer.gpu, desc);
  if (!pipeline) return Err{gpu_failed(pipeline.error())};
  cache->bone = *pipeline;
  return cache->bone;
}

PreviewResult<UploadedTexture> upload_texture(ViewportRenderer& renderer, const texture::Image& image) {
  if (!renderer.gpu) return Err{PreviewError{PreviewErrorKind::GpuFailed, "the renderer has no GPU"}};
  const gpu::GpuInstance& gpu = *renderer.gpu;
  // Each refusal below returns before any GPU object is made, in this order: integer texels, no
  // mapping, no frame, zero size, non-float sampling, no linear filtering, over the size limit,
  // short data.
  if (is_integer_format(image.format)) return Err{unsupported(image.format, "integer texels")};
  auto mapped = texture::gpu_texture_format(image.format);
  if (!mapped) return Err{unsupported(image.format, "no GPU texture format")};
  GpuTextureFormat format = *mapped;
  if (image.frames.empty()) return Err{PreviewError{PreviewErrorKind::MissingImageData, "the image has no frame"}};
  if (image.width == 0 || image.height == 0)
    return Err{PreviewError{PreviewErrorKind::MissingImageData, "the image has no pixels"}};
  // Typeless formats mapped to integer textures and depth formats cannot be
  // sampled with a filtering sampler.
  if (!texture::gpu_samples_float(format)) return Err{unsupported(image.format, "not sampled as floats")};
  VkFormat vk_format = texture::gpu_vk_format(format);
  // Both samplers filter linearly, so the device must support linear filtering of the format.
  if (!(gpu.format_features(vk_format) & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT))
    return Err{unsupported(image.format, "the device cannot filter it")};
  std::uint32_t limit = gpu.limits().maxImageDimension2D;
  if (image.width > limit || image.height > limit)
    return Err{unsupported(image.format, fmt::format("larger than {} pixels on a side", limit))};
  auto [block_width, block_height] = texture::gpu_block_size(format);
  std::uint32_t row_bytes = texture::gpu_bytes_per_row(format, image.width);
  // Rows count blocks, not pixels: with 4-pixel-high blocks a height of 10 gives (10 + 3) / 4 = 3
  // rows, and level0 is then 3 x row_bytes.
  std::uint64_t rows = (std::uint64_t{image.height} + block_height - 1) / block_height;
  std::uint64_t level0 = rows * row_bytes;
  (void)block_width;
  // Bytes past level 0 are accepted and left out of the copy below.
  if (image.frames[0].size() < level0)
    return Err{PreviewError{PreviewErrorKind::MissingImageData, "the first frame is shorter than its largest level"}};

  auto created = gpu::Texture::create(
      gpu, {image.width, image.height, vk_format, gpu::kTextureSampled | gpu::kTextureCopyDst, 1});
  if (!created) return Err{gpu_failed(created.error())};
  auto encoder = gpu::CommandEncoder::create(gpu);
  if (!encoder) return Err{gpu_failed(encoder.error())};
  std::span<const std::byte> bytes = std::as_bytes(std::span(image.frames[0])).first(static_cast<std::size_t>(level0));
  if (auto r = encoder->write_texture(*created, bytes, row_bytes); !r) return Err{gpu_failed(r.error())};
  // Waits for the copy to finish before the texture is returned.
  if (auto r = encoder->submit_and_wait(); !r) return Err{gpu_failed(r.error())};
  // The mapped GPU format is returned so the caller can pick the colour or grey pipeline.
  return UploadedTexture{*created, format};
}

PreviewResult<std::shared_ptr<gpu::BindGroup>> texture_bind_group(ViewportRenderer& renderer,
                                                                  std::shared_ptr<gpu::Texture> texture,
                                                                  bool repeat) {
  RAVLIN_TRY_ASSIGN(PipelineCache * cache, pipeline_cache(renderer));
  auto group = gpu::BindGroup::create(*renderer.gpu, cache->texture_layout,
                                      {{0, std::move(texture)}, {1, repeat ? cache->repeat_sampler : cache->clamp_sampler}});
  if (!group) return Err{gpu_failed(group.error())};
  return *group;
}

}  // namespace ravlin::viewport
