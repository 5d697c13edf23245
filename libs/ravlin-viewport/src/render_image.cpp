/*
 * Uploads one image as a textured quad and makes it the renderer's scene. `upload_preview_image`
 * chains the shared texture upload, the colour or grey pipeline and a clamp-sampled bind group,
 * then builds the quad's vertex buffer. `preview_image` does all of this GPU work first, so a
 * failure returns before the renderer is touched. Only then does it set the fit zoom and the Image
 * camera, swap the scene and refresh the camera.
 */
#include "ravlin/viewport/render_image.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "preview_pipelines.hpp"

namespace ravlin::viewport {

namespace {

// Formats of one colour component are shown in grey.
bool single_component(texture::GpuTextureFormat format) {
  using F = texture::GpuTextureFormat;
  switch (format) {
    case F::R8Unorm: case F::R8Snorm: case F::R8Uint: case F::R8Sint: case F::R16Unorm: case F::R16Snorm:
    case F::R16Uint: case F::R16Sint: case F::R16Float: case F::R32Uint: case F::R32Sint: case F::R32Float:
    case F::Depth16Unorm: case F::Depth32Float: case F::Bc4RUnorm: case F::Bc4RSnorm:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Largest whole-percent zoom at which the image fits the target, capped at 100: a 256 x 256 target
// and a 1024 x 512 image give min(0.25, 0.5) = 0.25, so 25. A NaN ratio from 0 / 0 yields to the
// other side.
std::int32_t fit_zoom(std::array<float, 2> target, float iw, float ih) {
  float a = target[0] / iw;
  float b = target[1] / ih;
  float ratio = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
  float percent = ratio * 100.0f;
  // A NaN or non-positive percent gives 0, and values beyond the 32-bit range saturate before the
  // cap of 100.
  std::uint64_t truncated = !(percent > 0.0f) ? 0 : percent >= 4294967296.0f ? 4294967295u
                                                                                : static_cast<std::uint64_t>(percent);
  return static_cast<std::int32_t>(std::min<std::uint64_t>(100, truncated));
}

PreviewResult<PreviewTexture> upload_preview_image(ViewportRenderer& renderer, const texture::Image& image) {
  RAVLIN_TRY_ASSIGN(UploadedTexture uploaded, upload_texture(renderer, image));
  RAVLIN_TRY_ASSIGN(std::shared_ptr<gpu::RenderPipeline> pipeline,
                    image_pipeline(renderer, single_component(uploaded.format)));
  RAVLIN_TRY_ASSIGN(std::shared_ptr<gpu::BindGroup> group,
                    texture_bind_group(renderer, std::move(uploaded.texture), false));
  // The quad starts at -1 on both axes: it covers W + 1 by H + 1 image pixels.
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  // Each vertex is x, y, z, u, v: two triangles with uv (0, 0) at (-1, -1) and (1, 1) at (W, H).
  const float quad[30] = {-1, -1, 0, 0, 0,  //
                          w,  -1, 0, 1, 0,  //
                          w,  h,  0, 1, 1,  //
                          -1, -1, 0, 0, 0,  //
                          w,  h,  0, 1, 1,  //
                          -1, h,  0, 0, 1};
  auto buffer = gpu::Buffer::create_init(*renderer.gpu, std::as_bytes(std::span(quad)), gpu::kBufferVertex);
  if (!buffer) return Err{gpu_failed(buffer.error())};
  PreviewTexture texture;
  texture.quad = *buffer;
  texture.bind_group = std::move(group);
  texture.pipeline = std::move(pipeline);
  texture.width = image.width;
  texture.height = image.height;
  texture.format = image.format;
  return texture;
}

PreviewResult<void> preview_image(ViewportRenderer& renderer, std::string name, texture::Image image) {
  RAVLIN_TRY_ASSIGN(PreviewTexture texture, upload_preview_image(renderer, image));
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  renderer.zoom_percent = fit_zoom(renderer.target_size, w, h);
  renderer.camera.mode = CameraMode::Image;
  renderer.camera.image_size = {w, h};
  renderer.camera.zoom_factor = static_cast<float>(renderer.zoom_percent) / 100.0f;
  // The old scene's GPU objects are released only after the new upload has succeeded.
  release_scene(renderer.scene);
  renderer.scene.content = std::move(texture);
  renderer.preview_name = std::move(name);
  // Last, because the sRGB flag is read from the new scene and the matrices depend on the Image
  // mode and zoom just set.
  update_camera(renderer);
  return ok;
}

}  // namespace ravlin::viewport
