#pragma once
// Records GPU work into one command buffer and submits it with a fence:
// texture uploads, render passes, texture-to-buffer copies. The encoder keeps
// every object it records alive until its work has finished, and tracks the
// layouts of the textures it touches.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ravlin/gpu/gpu_error.hpp"
#include "ravlin/gpu/gpu_instance.hpp"
#include "ravlin/gpu/resources.hpp"

namespace ravlin::gpu {

class CommandEncoder {
 public:
  static GpuResult<CommandEncoder> create(const GpuInstance& gpu);
  CommandEncoder(CommandEncoder&& other) noexcept;
  CommandEncoder& operator=(CommandEncoder&&) = delete;
  CommandEncoder(const CommandEncoder&) = delete;
  ~CommandEncoder();

  // Uploads the texture's whole level 0 from `data`, whose rows of blocks
  // are `bytes_per_row` apart; the texture becomes readable by shaders.
  GpuResult<void> write_texture(const std::shared_ptr<Texture>& texture, std::span<const std::byte> data,
                                std::uint32_t bytes_per_row);

  // Starts a render pass on `color` (cleared to `clear_color`, or kept when
  // absent) with an optional depth texture cleared to `clear_depth` and
  // stored, and an optional single-sample `resolve` texture that receives
  // the resolved colour when the pass ends.
  GpuResult<void> begin_render_pass(const std::shared_ptr<Texture>& color, const std::array<float, 4>* clear_color,
                                    const std::shared_ptr<Texture>& depth = nullptr, float clear_depth = 1.0f,
                                    const std::shared_ptr<Texture>& resolve = nullptr);
  void set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline);
  void set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group);
  void set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer, VkDeviceSize offset = 0);
  void set_index_buffer(const std::shared_ptr<Buffer>& buffer, VkIndexType type, VkDeviceSize offset = 0);
  void draw(std::uint32_t vertices, std::uint32_t instances);
  void draw_indexed(std::uint32_t indices, std::uint32_t instances);
  void end_render_pass();

  // Copies the texture's level 0 into `buffer` at offset 0, rows of blocks
  // `bytes_per_row` apart, readable by the host after `submit_and_wait`.
  GpuResult<void> copy_texture_to_buffer(const std::shared_ptr<Texture>& texture,
                                         const std::shared_ptr<Buffer>& buffer, std::uint32_t bytes_per_row);

  // Makes the texture readable by shaders (after it was rendered to).
  void make_sampleable(const std::shared_ptr<Texture>& texture);

  // Ends recording, submits through the instance's queue and waits for the
  // fence. The encoder cannot be used afterwards.
  GpuResult<void> submit_and_wait();

 private:
  explicit CommandEncoder(const GpuInstance& gpu) : gpu_(&gpu) {}
  void transition(Texture& texture, VkImageLayout layout);

  const GpuInstance* gpu_;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
  std::vector<VkRenderPass> render_passes_;
  std::vector<VkFramebuffer> framebuffers_;
  std::vector<std::shared_ptr<const void>> keep_alive_;
  VkPipelineLayout bound_layout_ = VK_NULL_HANDLE;
  bool submitted_ = false;
};

}  // namespace ravlin::gpu
