#pragma once
// The layouts, samplers and pipelines every preview of one renderer shares,
// each made on first use: two image pipelines (colour, grey), four mesh
// pipelines (culled or two-sided, filled or lines) and the bone pipeline.

#include <array>
#include <memory>

#include "ravlin/texture/gpu_convert.hpp"
#include "ravlin/texture/image.hpp"
#include "ravlin/viewport/preview_error.hpp"
#include "ravlin/viewport/viewport_renderer.hpp"

namespace ravlin::viewport {

struct PipelineCache {
  std::shared_ptr<gpu::BindGroupLayout> texture_layout;
  std::shared_ptr<gpu::PipelineLayout> textured_layout;  // camera, texture
  std::shared_ptr<gpu::Sampler> clamp_sampler;           // images
  std::shared_ptr<gpu::Sampler> repeat_sampler;          // model materials
  std::array<std::shared_ptr<gpu::RenderPipeline>, 2> image;  // [grayscale]
  std::array<std::shared_ptr<gpu::RenderPipeline>, 4> mesh;   // [2 x two_sided + line]
  std::shared_ptr<gpu::RenderPipeline> bone;
  std::shared_ptr<gpu::BindGroup> placeholder;  // the grey stand-in material
};

// A GPU failure as a preview error.
PreviewError gpu_failed(const gpu::GpuError& error);

PreviewResult<PipelineCache*> pipeline_cache(ViewportRenderer& renderer);
PreviewResult<std::shared_ptr<gpu::RenderPipeline>> image_pipeline(ViewportRenderer& renderer, bool grayscale);
PreviewResult<std::shared_ptr<gpu::RenderPipeline>> mesh_pipeline(ViewportRenderer& renderer, bool two_sided,
                                                                  bool line);
PreviewResult<std::shared_ptr<gpu::RenderPipeline>> bone_pipeline(ViewportRenderer& renderer);

// An image checked and uploaded as a sampled texture (level 0 of its first
// frame). Refusals come before any GPU work.
struct UploadedTexture {
  std::shared_ptr<gpu::Texture> texture;
  texture::GpuTextureFormat format;
};
PreviewResult<UploadedTexture> upload_texture(ViewportRenderer& renderer, const texture::Image& image);

// A bind group of the texture and a sampler for group 1.
PreviewResult<std::shared_ptr<gpu::BindGroup>> texture_bind_group(ViewportRenderer& renderer,
                                                                  std::shared_ptr<gpu::Texture> texture,
                                                                  bool repeat);

}  // namespace ravlin::viewport
