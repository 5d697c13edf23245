/*
 * Renders the viewport offscreen. It creates the renderer with its camera uniform, grid buffer and
 * render targets. Each frame records the scene into a multisampled pass, resolves it into a
 * single-sample texture, copies that into a mappable buffer and returns tightly packed RGBA rows.
 * draw_scene chooses what to draw from the scene's variant: the grid alone when empty, one quad
 * for a texture or for the selected list item, and the grid, meshes and optional bone lines for a
 * model.
 */
#include "ravlin/viewport/viewport_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

namespace ravlin::viewport {

namespace {

// Colour of the two lines through the origin; every other grid line uses kGridGrey.
constexpr float kGridAccent[3] = {0.153f, 0.608f, 0.831f};
constexpr float kGridGrey[3] = {0.7f, 0.7f, 0.7f};

// Bind group 0 is set after each pipeline: every preview pipeline layout
// starts with the camera layout.
void set_pipeline(gpu::CommandEncoder& encoder, const std::shared_ptr<gpu::RenderPipeline>& pipeline,
                  const OrbitCamera& camera) {
  encoder.set_pipeline(pipeline);
  encoder.set_bind_group(0, camera.bind_group);
}

void draw_grid(ViewportRenderer& renderer, gpu::CommandEncoder& encoder) {
  if (!renderer.grid) return;
  set_pipeline(encoder, renderer.grid_pipeline, renderer.camera);
  encoder.set_vertex_buffer(0, renderer.grid_vertices);
  encoder.draw(renderer.grid_vertex_count, 1);
}

void draw_scene(ViewportRenderer& renderer, gpu::CommandEncoder& encoder) {
  PreviewScene& scene = renderer.scene;
  // An empty scene shows only the grid, and only when it is enabled; image scenes draw no grid.
  if (std::holds_alternative<std::monostate>(scene.content)) {
    draw_grid(renderer, encoder);
  } else if (const auto* image = std::get_if<PreviewTexture>(&scene.content)) {
    if (image->format) {
      set_pipeline(encoder, image->pipeline, renderer.camera);
      draw_image_quad(*image, encoder);
    }
  } else if (const auto* list = std::get_if<ImageListScene>(&scene.content)) {
    // Nothing is drawn when the selection is out of range or the selected image failed to upload.
    if (list->selected < list->items.size() && list->items[list->selected].texture.format) {
      const PreviewTexture& texture = list->items[list->selected].texture;
      set_pipeline(encoder, texture.pipeline, renderer.camera);
      draw_image_quad(texture, encoder);
    }
  } else if (const auto* model = std::get_if<ModelScene>(&scene.content)) {
    draw_grid(renderer, encoder);
    for (const RenderMesh& mesh : model->meshes) {
      // Empty meshes have no buffers, so they must be skipped before binding.
      if (mesh.vertex_count == 0 || mesh.face_count == 0) continue;
      set_pipeline(encoder, renderer.wireframe ? mesh.line_pipeline : mesh.fill_pipeline, renderer.camera);
      encoder.set_bind_group(1, mesh.material);
      encoder.set_vertex_buffer(0, mesh.vertices);
      encoder.set_index_buffer(mesh.indices, VK_INDEX_TYPE_UINT32);
      // face_count * 3 fits in uint32 because create_render_mesh refuses larger meshes.
      encoder.draw_indexed(static_cast<std::uint32_t>(mesh.face_count * 3), 1);
    }
    if (renderer.bones && model->bone_lines) {
      set_pipeline(encoder, model->bone_lines->pipeline, renderer.camera);
      encoder.set_vertex_buffer(0, model->bone_lines->vertices);
      // Bone lines are a line list of two vertices per bone.
      encoder.draw(static_cast<std::uint32_t>(2 * model->bone_count), 1);
    }
  }
}

// The frame's pixels from the mapped read-back rows.
RenderedFrame unpad(std::span<const std::byte> mapped, std::uint32_t w, std::uint32_t h, std::uint32_t pitch) {
  RenderedFrame frame;
  std::uint64_t n = 4ull * w * h;
  // A tight mapping is copied whole; otherwise each row of 4 * w bytes is taken from the start of
  // its pitch-spaced row. For w = 100 the row is 400 bytes and the pitch 512.
  if (mapped.size() == n) {
    frame.pixels.resize(static_cast<std::size_t>(n));
    std::memcpy(frame.pixels.data(), mapped.data(), mapped.size());
  } else {
    std::size_t row = 4ull * w;
    // The last row must end inside the mapping; if it does not, an empty frame is returned.
    if (static_cast<std::uint64_t>(pitch) * (h - 1) + row > mapped.size()) return {};
    frame.pixels.resize(static_cast<std::size_t>(n));
    for (std::uint32_t r = 0; r < h; ++r)
      std::memcpy(frame.pixels.data() + r * row, mapped.data() + static_cast<std::size_t>(r) * pitch, row);
  }
  frame.width = w;
  frame.height = h;
  return frame;
}

}  // namespace

std::uint32_t whole_pixels(float side) {
  // Fractions are dropped (10.7 gives 10) and sides of 2^32 or more saturate at the uint32
  // maximum.
  if (!(side > 0.0f)) return 0;  // negative, zero or NaN
  if (side >= 4294967296.0f) return 4294967295u;
  return static_cast<std::uint32_t>(side);
}

std::vector<float> grid_vertices() {
  std::vector<float> out;
  out.reserve(244 * 6);
  auto push = [&](float x, float y, float z, const float (&color)[3]) {
    out.insert(out.end(), {x, y, z, color[0], color[1], color[2]});
  };
  // i takes 61 values from -120 to 120. Each value adds a segment along z at x = i and one along x
  // at z = i, both in the y = 0 plane, giving the 244 six-float vertices reserved above.
  for (int i = -120; i <= 120; i += 4) {
    float v = static_cast<float>(i);
    const float(&color)[3] = i == 0 ? kGridAccent : kGridGrey;
    push(v, 0, 120, color);
    push(v, 0, -120, color);
    push(120, 0, v, color);
    push(-120, 0, v, color);
  }
  return out;
}

gpu::RenderPipelineDesc preview_pipeline_desc(const gpu::GpuInstance& gpu,
                                              std::shared_ptr<const gpu::PipelineLayout> layout) {
  gpu::RenderPipelineDesc desc;
  desc.layout = std::move(layout);
  desc.module = &gpu.preview_module();
  desc.color_format = kColorFormat;
  desc.blend = gpu::BlendState{};  // source one, destination zero: the fragment replaces the target
  desc.depth_format = kDepthFormat;
  // Depth is written and tested with LESS against the clear value of 1.0 set in render_frame;
  // drawing uses kSamples samples and is resolved.
  desc.depth_write = true;
  desc.depth_compare = VK_COMPARE_OP_LESS;
  desc.samples = kSamples;
  desc.resolve = true;
  return desc;
}

gpu::GpuResult<void> recreate_targets(ViewportRenderer& renderer) {
  renderer.targets.reset();  // the old targets go before the new ones are allocated
  if (!renderer.gpu) return Err{gpu::GpuError{gpu::GpuErrorKind::Unavailable, "the renderer has no GPU"}};
  const gpu::GpuInstance& gpu = *renderer.gpu;
  // The device's 2D size limit, at least 1, caps both sides, and each side is also at least 1.
  std::uint32_t limit = std::max<std::uint32_t>(gpu.limits().maxImageDimension2D, 1);
  RenderTargets targets;
  targets.width = std::clamp<std::uint32_t>(whole_pixels(renderer.target_size[0]), 1, limit);
  targets.height = std::clamp<std::uint32_t>(whole_pixels(renderer.target_size[1]), 1, limit);
  // Rows are padded to a multiple of 256 bytes, the pitch used for the copy into read_back: width
  // 100 needs 400 bytes and gets 512.
  targets.row_pitch = (4 * targets.width + 255) & ~255u;
  // If any creation fails, the function returns with the targets left empty, so render_frame tries
  // again next time.
  RAVLIN_TRY_ASSIGN(targets.resolve,
                    gpu::Texture::create(gpu, {targets.width, targets.height, kColorFormat,
                                               gpu::kTextureRenderAttachment | gpu::kTextureCopySrc, 1}));
  RAVLIN_TRY_ASSIGN(targets.read_back,
                    gpu::Buffer::create(gpu, static_cast<VkDeviceSize>(targets.row_pitch) * targets.height,
                                        gpu::kBufferMapRead | gpu::kBufferCopyDst));
  RAVLIN_TRY_ASSIGN(targets.depth,
                    gpu::Texture::create(gpu, {targets.width, targets.height, kDepthFormat,
                                               gpu::kTextureRenderAttachment | gpu::kTextureSampled, kSamples}));
  RAVLIN_TRY_ASSIGN(targets.multisampled,
                    gpu::Texture::create(gpu, {targets.width, targets.height, kColorFormat,
                                               gpu::kTextureRenderAttachment, kSamples}));
  renderer.targets = std::move(targets);
  return ok;
}

gpu::GpuResult<ViewportRenderer> create_viewport_renderer() {
  RAVLIN_TRY_ASSIGN(const gpu::GpuInstance* gpu, gpu::GpuInstance::get());
  ViewportRenderer renderer;
  renderer.gpu = gpu;
  RAVLIN_TRY(recreate_targets(renderer));

  OrbitCamera& camera = renderer.camera;
  // The uniform buffer starts with the camera's current uniform contents; its binding 0 is visible
  // to the vertex and fragment stages.
  RAVLIN_TRY_ASSIGN(camera.buffer, gpu::Buffer::create_init(*gpu, std::as_bytes(std::span(&camera.uniform, 1)),
                                                            gpu::kBufferUniform | gpu::kBufferCopyDst));
  RAVLIN_TRY_ASSIGN(camera.bind_group_layout,
                    gpu::BindGroupLayout::create(*gpu, {{0, gpu::BindingKind::UniformBuffer,
                                                         VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT}}));
  RAVLIN_TRY_ASSIGN(camera.bind_group, gpu::BindGroup::create(*gpu, camera.bind_group_layout, {{0, camera.buffer}}));

  std::vector<float> grid = grid_vertices();
  RAVLIN_TRY_ASSIGN(renderer.grid_vertices,
                    gpu::Buffer::create_init(*gpu, std::as_bytes(std::span(grid)), gpu::kBufferVertex));
  // Six floats per vertex, so 244 vertices.
  renderer.grid_vertex_count = static_cast<std::uint32_t>(grid.size() / 6);
  RAVLIN_TRY_ASSIGN(renderer.grid_layout, gpu::PipelineLayout::create(*gpu, {camera.bind_group_layout}));
  gpu::RenderPipelineDesc desc = preview_pipeline_desc(*gpu, renderer.grid_layout);
  desc.vertex_entry = "vs_grid_main";
  desc.fragment_entry = "fs_grid_main";
  // One 24-byte vertex: position at offset 0 for location 0 and colour at offset 12 for location
  // 1, matching grid_vertices.
  desc.vertex_buffers = {{24, {{VK_FORMAT_R32G32B32_SFLOAT, 0, 0}, {VK_FORMAT_R32G32B32_SFLOAT, 12, 1}}}};
  desc.topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
  desc.front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  desc.cull_mode = VK_CULL_MODE_BACK_BIT;
  desc.polygon_mode = VK_POLYGON_MODE_LINE;
  RAVLIN_TRY_ASSIGN(renderer.grid_pipeline, gpu::RenderPipeline::create(*gpu, desc));
  return renderer;
}

void draw_image_quad(const PreviewTexture& texture, gpu::CommandEncoder& encoder) {
  encoder.set_pipeline(texture.pipeline);
  encoder.set_bind_group(1, texture.bind_group);
  encoder.set_vertex_buffer(0, texture.quad);
  encoder.draw(6, 1);
}

RenderedFrame render_frame(ViewportRenderer& renderer) {
  if (!renderer.gpu) return {};
  // Missing targets are rebuilt here; any failure in the frame yields an empty RenderedFrame.
  if (!renderer.targets && !recreate_targets(renderer)) return {};
  const RenderTargets& targets = *renderer.targets;
  auto encoder = gpu::CommandEncoder::create(*renderer.gpu);
  if (!encoder) return {};
  const std::array<float, 4> clear{static_cast<float>(kClearColor[0]), static_cast<float>(kClearColor[1]),
                                   static_cast<float>(kClearColor[2]), static_cast<float>(kClearColor[3])};
  // Drawing goes to the multisampled colour and depth targets, cleared to kClearColor and depth
  // 1.0. It is resolved into the single-sample texture that is copied out.
  if (!encoder->begin_render_pass(targets.multisampled, &clear, targets.depth, 1.0f, targets.resolve)) return {};
  draw_scene(renderer, *encoder);
  encoder->end_render_pass();
  if (!encoder->copy_texture_to_buffer(targets.resolve, targets.read_back, targets.row_pitch)) return {};
  // Blocks until the GPU is done, so the read-back buffer holds this frame when it is mapped.
  if (!encoder->submit_and_wait()) return {};
  // A one-shot flag: it is cleared here and makes just this frame come back empty.
  if (std::exchange(renderer.fail_next_read_back, false)) return {};
  auto mapped = targets.read_back->read();
  if (!mapped) return {};
  return unpad(*mapped, targets.width, targets.height, targets.row_pitch);
}

}  // namespace ravlin::viewport
