#pragma once
// The off-screen renderer of the preview: the scene records the previews
// fill in, the ground grid, the targets and the read-back of every frame as
// RGBA8 pixels.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ravlin/gpu/command_encoder.hpp"
#include "ravlin/gpu/gpu_error.hpp"
#include "ravlin/gpu/gpu_instance.hpp"
#include "ravlin/gpu/resources.hpp"
#include "ravlin/texture/image_format.hpp"
#include "ravlin/viewport/orbit_camera.hpp"

namespace ravlin::viewport {

// One image on a quad. Without a format the upload failed: no GPU objects,
// never drawn.
struct PreviewTexture {
  std::shared_ptr<gpu::Buffer> quad;  // 6 vertices of 20 bytes
  std::shared_ptr<gpu::BindGroup> bind_group;
  std::shared_ptr<gpu::RenderPipeline> pipeline;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<texture::ImageFormat> format;
};

struct PreviewListItem {
  PreviewTexture texture;
  texture::ImageFormat source_format = texture::ImageFormat::UNKNOWN;  // kept when the upload failed
  std::uint32_t usage = 0;  // the material texture usage the image came from
};

struct ImageListScene {
  std::vector<PreviewListItem> items;
  std::size_t selected = 0;
};

struct RenderMesh {
  std::shared_ptr<gpu::RenderPipeline> fill_pipeline;
  std::shared_ptr<gpu::RenderPipeline> line_pipeline;
  std::shared_ptr<gpu::Buffer> vertices;  // 32-byte vertices
  std::shared_ptr<gpu::Buffer> indices;   // three u32 per triangle
  std::shared_ptr<gpu::BindGroup> material;
  std::uint64_t vertex_count = 0;
  std::uint64_t face_count = 0;
};

struct BoneLines {
  std::shared_ptr<gpu::Buffer> vertices;  // two positions per bone
  std::shared_ptr<gpu::RenderPipeline> pipeline;
};

struct ModelScene {
  std::vector<RenderMesh> meshes;
  std::optional<BoneLines> bone_lines;
  std::uint64_t bone_count = 0;
  bool srgb = false;  // a material image of the model has an sRGB format
};

// What the viewport shows: nothing, one image, a list of images, or a model.
struct PreviewScene {
  std::variant<std::monostate, PreviewTexture, ImageListScene, ModelScene> content;
};

// The fixed-size targets and the read-back buffer of one target size.
struct RenderTargets {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t row_pitch = 0;  // 4 x width rounded up to 256
  std::shared_ptr<gpu::Texture> resolve;
  std::shared_ptr<gpu::Buffer> read_back;
  std::shared_ptr<gpu::Texture> depth;
  std::shared_ptr<gpu::Texture> multisampled;
};

inline constexpr VkFormat kColorFormat = VK_FORMAT_R8G8B8A8_UNORM;
inline constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
inline constexpr std::uint32_t kSamples = 4;
inline constexpr std::array<double, 4> kClearColor{0.066, 0.066, 0.066, 1.0};

struct PipelineCache;

struct ViewportRenderer {
  const gpu::GpuInstance* gpu = nullptr;
  // Absent after a failed creation; `render_frame` tries again.
  std::optional<RenderTargets> targets;
  std::shared_ptr<gpu::Buffer> grid_vertices;
  std::uint32_t grid_vertex_count = 0;
  std::shared_ptr<gpu::PipelineLayout> grid_layout;  // group 0: camera
  std::shared_ptr<gpu::RenderPipeline> grid_pipeline;
  // Layouts, samplers and pipelines the previews share, made on first use.
  std::shared_ptr<PipelineCache> pipelines;
  OrbitCamera camera;
  PreviewScene scene;
  std::optional<std::string> preview_name;
  std::array<float, 2> target_size{256, 256};  // as reported, at least 1 x 1
  float far_plane = 10000.0f;
  std::int32_t zoom_percent = 100;
  bool wireframe = false;
  bool bones = true;
  bool grid = true;
  // Test hook: the next read-back reports a failure.
  bool fail_next_read_back = false;
};

// RGBA8 pixels, rows from the top, each exactly 4 x width bytes; 0 x 0 after
// a failure.
struct RenderedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// A renderer with 256 x 256 targets, the grid and the default camera (its
// matrices stay identity until the first `update_camera`). Without a usable
// GPU, the context's error.
gpu::GpuResult<ViewportRenderer> create_viewport_renderer();

// Re-creates the four targets for the renderer's target size (each side
// truncated to whole pixels and kept within the device's limit). On failure
// the targets are absent and the error is returned.
gpu::GpuResult<void> recreate_targets(ViewportRenderer& renderer);

// Renders the scene and reads the frame back; 0 x 0 on any failure.
RenderedFrame render_frame(ViewportRenderer& renderer);

// Records the texture's quad into an open pass whose group 0 is set.
void draw_image_quad(const PreviewTexture& texture, gpu::CommandEncoder& encoder);

// A pipeline description with the preview's shared conventions: one RGBA8
// colour target replaced by the fragment, 32-bit float depth with writes,
// 4 samples resolved into a single-sample target.
gpu::RenderPipelineDesc preview_pipeline_desc(const gpu::GpuInstance& gpu,
                                              std::shared_ptr<const gpu::PipelineLayout> layout);

// The 244 grid vertices (position, colour; 24 bytes each).
std::vector<float> grid_vertices();

// Whole pixels of a target side: truncated, saturating at 0 and 4294967295.
std::uint32_t whole_pixels(float side);

}  // namespace ravlin::viewport
