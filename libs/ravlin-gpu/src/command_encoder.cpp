/*
 * Records GPU work into one primary command buffer, which is already recording when create
 * returns, and runs it with submit_and_wait, which blocks on a fence. Every recording method
 * appends commands and pushes the textures, buffers, pipelines and bind groups it touches into
 * keep_alive_, so they outlive the GPU work even if callers drop them; the list is emptied only
 * after a successful wait. Texture layouts are tracked on the CPU in each Texture's layout_,
 * updated by transition and begin_render_pass as commands are recorded. Render passes and
 * framebuffers made per pass live until the encoder is destroyed.
 */
#include "ravlin/gpu/command_encoder.hpp"

#include <cstdint>
#include <utility>

namespace ravlin::gpu {

// The pool is transient and the buffer is begun as one-time-submit, so an encoder serves one
// recording and one submission; returning `encoder` goes through the move constructor.
GpuResult<CommandEncoder> CommandEncoder::create(const GpuInstance& gpu) {
  const VulkanApi& vk = gpu.vk();
  CommandEncoder encoder(gpu);
  VkCommandPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pool.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
  pool.queueFamilyIndex = gpu.queue_family();
  RAVLIN_VK_CHECK(vk.vkCreateCommandPool(gpu.device(), &pool, nullptr, &encoder.pool_), "creating a command pool");
  VkCommandBufferAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  alloc.commandPool = encoder.pool_;
  alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  alloc.commandBufferCount = 1;
  RAVLIN_VK_CHECK(vk.vkAllocateCommandBuffers(gpu.device(), &alloc, &encoder.commands_), "allocating commands");
  VkFenceCreateInfo fence{};
  fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  RAVLIN_VK_CHECK(vk.vkCreateFence(gpu.device(), &fence, nullptr, &encoder.fence_), "creating a fence");
  VkCommandBufferBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  RAVLIN_VK_CHECK(vk.vkBeginCommandBuffer(encoder.commands_, &begin), "recording commands");
  return encoder;
}

// The source's handles are swapped to VK_NULL_HANDLE so its destructor skips them; gpu_ is copied
// because both objects still need the device in their destructors.
CommandEncoder::CommandEncoder(CommandEncoder&& other) noexcept
    : gpu_(other.gpu_),
      pool_(std::exchange(other.pool_, VK_NULL_HANDLE)),
      commands_(std::exchange(other.commands_, VK_NULL_HANDLE)),
      fence_(std::exchange(other.fence_, VK_NULL_HANDLE)),
      render_passes_(std::move(other.render_passes_)),
      framebuffers_(std::move(other.framebuffers_)),
      keep_alive_(std::move(other.keep_alive_)),
      bound_layout_(other.bound_layout_),
      submitted_(other.submitted_) {}

CommandEncoder::~CommandEncoder() {
  const VulkanApi& vk = gpu_->vk();
  VkDevice device = gpu_->device();
  // Work that was submitted but not waited for (a failed wait) must finish
  // before its objects go.
  if (submitted_ && fence_) vk.vkWaitForFences(device, 1, &fence_, VK_TRUE, UINT64_MAX);
  // Framebuffers go before the render passes they were made with, and the pool goes last since
  // destroying it also frees the command buffer.
  for (VkFramebuffer framebuffer : framebuffers_) vk.vkDestroyFramebuffer(device, framebuffer, nullptr);
  for (VkRenderPass pass : render_passes_) vk.vkDestroyRenderPass(device, pass, nullptr);
  if (fence_) vk.vkDestroyFence(device, fence_, nullptr);
  if (pool_) vk.vkDestroyCommandPool(device, pool_, nullptr);  // frees the command buffer
}

// Does nothing when the tracked layout already matches. Otherwise it records a full barrier (all
// stages, prior memory writes against later reads and writes) on mip level 0 and array layer 0
// only, and sets layout_ at record time, so layout_ describes the image as it will be once the
// recorded commands have run.
void CommandEncoder::transition(Texture& texture, VkImageLayout layout) {
  if (texture.layout_ == layout) return;
  VkImageMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  barrier.oldLayout = texture.layout_;
  barrier.newLayout = layout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = texture.image_;
  barrier.subresourceRange = {texture.aspect(), 0, 1, 0, 1};
  gpu_->vk().vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                  0, 0, nullptr, 0, nullptr, 1, &barrier);
  texture.layout_ = layout;
}

namespace {

// The copy region of a texture's level 0 with rows of blocks `bytes_per_row` apart.
GpuResult<VkBufferImageCopy> copy_region(const Texture& texture, std::uint32_t bytes_per_row) {
  // A zero block size means the format has no copy layout, and testing it first keeps the division
  // below from dividing by zero; each row must hold a whole number of blocks.
  FormatBlock block = format_block(texture.desc().format);
  if (block.bytes == 0 || bytes_per_row % block.bytes != 0)
    return Err{GpuError{GpuErrorKind::Failed, "the texture format has no copy size for these rows"}};
  VkBufferImageCopy region{};
  region.bufferOffset = 0;
  // Vulkan takes the buffer row length in texels: 4-byte single-texel blocks with 1024 bytes per
  // row give 1024 / 4 * 1 = 256 texels; 16-byte blocks 4 texels wide with 512 bytes give 512 / 16
  // * 4 = 128.
  region.bufferRowLength = bytes_per_row / block.bytes * block.width;
  region.bufferImageHeight = 0;
  region.imageSubresource = {texture.aspect(), 0, 0, 1};
  region.imageExtent = {texture.desc().width, texture.desc().height, 1};
  return region;
}

}  // namespace

GpuResult<void> CommandEncoder::write_texture(const std::shared_ptr<Texture>& texture,
                                              std::span<const std::byte> data, std::uint32_t bytes_per_row) {
  // The region is checked before the staging buffer is allocated, so a bad row pitch fails without
  // allocating.
  RAVLIN_TRY_ASSIGN(VkBufferImageCopy region, copy_region(*texture, bytes_per_row));
  RAVLIN_TRY_ASSIGN(std::shared_ptr<Buffer> staging, Buffer::create_init(*gpu_, data, kBufferCopySrc));
  transition(*texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  gpu_->vk().vkCmdCopyBufferToImage(commands_, staging->handle(), texture->image_,
                                    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  // Sampled textures are left in the shader-read layout, so a later pass can bind them with no
  // further transition.
  if (texture->desc().usage & kTextureSampled) transition(*texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // The copy runs only at submit_and_wait, so the staging buffer is held in keep_alive_ until
  // then.
  keep_alive_.push_back(staging);
  keep_alive_.push_back(texture);
  return ok;
}

GpuResult<void> CommandEncoder::begin_render_pass(const std::shared_ptr<Texture>& color,
                                                  const std::array<float, 4>* clear_color,
                                                  const std::shared_ptr<Texture>& depth, float clear_depth,
                                                  const std::shared_ptr<Texture>& resolve) {
  const VulkanApi& vk = gpu_->vk();
  bool clear = clear_color != nullptr;
  // Without a clear colour the pass keeps the existing contents, so the image is first moved to
  // the attachment layout; with a clear it is left as is and that current layout goes into
  // color_initial.
  if (!clear) transition(*color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  RenderPassDesc desc;
  desc.color = color->desc().format;
  desc.depth = depth ? depth->desc().format : VK_FORMAT_UNDEFINED;
  desc.samples = color->desc().samples;
  desc.resolve = resolve != nullptr;
  desc.clear = clear;
  desc.color_initial = color->layout_;
  // A new render pass is built for each call from the formats, sample count and clear choice;
  // render_passes_ keeps it for the destructor.
  RAVLIN_TRY_ASSIGN(VkRenderPass pass, create_render_pass(*gpu_, desc));
  render_passes_.push_back(pass);
  // The attachments in the pass's order: colour, depth, resolve.
  VkImageView views[3]{};
  std::uint32_t count = 0;
  views[count++] = color->view();
  if (depth) views[count++] = depth->view();
  if (resolve) views[count++] = resolve->view();
  VkFramebufferCreateInfo fb{};
  fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fb.renderPass = pass;
  fb.attachmentCount = count;
  fb.pAttachments = views;
  fb.width = color->desc().width;
  fb.height = color->desc().height;
  fb.layers = 1;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  RAVLIN_VK_CHECK(vk.vkCreateFramebuffer(gpu_->device(), &fb, nullptr, &framebuffer), "creating a framebuffer");
  framebuffers_.push_back(framebuffer);

  // Clear values are indexed by attachment: slot 0 is the colour and slot 1 holds clear_depth,
  // which matters only when a depth target occupies slot 1; only the first count values are
  // passed.
  VkClearValue clears[3]{};
  if (clear)
    for (int i = 0; i < 4; ++i) clears[0].color.float32[i] = (*clear_color)[static_cast<std::size_t>(i)];
  clears[1].depthStencil = {clear_depth, 0};
  VkRenderPassBeginInfo begin{};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = pass;
  begin.framebuffer = framebuffer;
  begin.renderArea = {{0, 0}, {color->desc().width, color->desc().height}};
  begin.clearValueCount = count;
  begin.pClearValues = clears;
  vk.vkCmdBeginRenderPass(commands_, &begin, VK_SUBPASS_CONTENTS_INLINE);
  // The tracked layouts become the ones the attachments hold inside the pass, so later transitions
  // start from them.
  color->layout_ = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  if (depth) depth->layout_ = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  if (resolve) resolve->layout_ = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;

  // Viewport and scissor cover the whole colour target with depth 0 to 1; the viewport is not
  // flipped because the vertex entries flip clip-space y themselves.
  VkViewport viewport{0.0f, 0.0f, static_cast<float>(color->desc().width), static_cast<float>(color->desc().height),
                      0.0f, 1.0f};
  VkRect2D scissor{{0, 0}, {color->desc().width, color->desc().height}};
  vk.vkCmdSetViewport(commands_, 0, 1, &viewport);
  vk.vkCmdSetScissor(commands_, 0, 1, &scissor);
  keep_alive_.push_back(color);
  if (depth) keep_alive_.push_back(depth);
  if (resolve) keep_alive_.push_back(resolve);
  return ok;
}

// The pipeline's layout is remembered because set_bind_group binds against it, so a pipeline must
// be set before any bind group.
void CommandEncoder::set_pipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
  gpu_->vk().vkCmdBindPipeline(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline->handle());
  bound_layout_ = pipeline->layout();
  keep_alive_.push_back(pipeline);
}

void CommandEncoder::set_bind_group(std::uint32_t index, const std::shared_ptr<BindGroup>& group) {
  VkDescriptorSet set = group->handle();
  gpu_->vk().vkCmdBindDescriptorSets(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, bound_layout_, index, 1, &set, 0,
                                     nullptr);
  keep_alive_.push_back(group);
}

void CommandEncoder::set_vertex_buffer(std::uint32_t slot, const std::shared_ptr<Buffer>& buffer,
                                       VkDeviceSize offset) {
  VkBuffer handle = buffer->handle();
  gpu_->vk().vkCmdBindVertexBuffers(commands_, slot, 1, &handle, &offset);
  keep_alive_.push_back(buffer);
}

void CommandEncoder::set_index_buffer(const std::shared_ptr<Buffer>& buffer, VkIndexType type, VkDeviceSize offset) {
  gpu_->vk().vkCmdBindIndexBuffer(commands_, buffer->handle(), offset, type);
  keep_alive_.push_back(buffer);
}

void CommandEncoder::draw(std::uint32_t vertices, std::uint32_t instances) {
  gpu_->vk().vkCmdDraw(commands_, vertices, instances, 0, 0);
}

// First index, vertex offset and first instance are all zero, so indices are read from the offset
// given to set_index_buffer.
void CommandEncoder::draw_indexed(std::uint32_t indices, std::uint32_t instances) {
  gpu_->vk().vkCmdDrawIndexed(commands_, indices, instances, 0, 0, 0);
}

void CommandEncoder::end_render_pass() { gpu_->vk().vkCmdEndRenderPass(commands_); }

// Moves the texture to the shader-read layout so a later pass can sample it, and holds it until
// the wait.
void CommandEncoder::make_sampleable(const std::shared_ptr<Texture>& texture) {
  transition(*texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  keep_alive_.push_back(texture);
}

GpuResult<void> CommandEncoder::copy_texture_to_buffer(const std::shared_ptr<Texture>& texture,
                                                       const std::shared_ptr<Buffer>& buffer,
                                                       std::uint32_t bytes_per_row) {
  RAVLIN_TRY_ASSIGN(VkBufferImageCopy region, copy_region(*texture, bytes_per_row));
  FormatBlock block = format_block(texture->desc().format);
  // Rows are counted in blocks, rounded up: a height of 10 with 4-texel-high blocks gives (10 + 3)
  // / 4 = 3 rows, so the buffer needs 3 * bytes_per_row bytes. The 64-bit width keeps the product
  // from overflowing.
  std::uint64_t rows = (static_cast<std::uint64_t>(texture->desc().height) + block.height - 1) / block.height;
  if (rows * bytes_per_row > buffer->size())
    return Err{GpuError{GpuErrorKind::Failed, "the read-back buffer is too small for the texture"}};
  transition(*texture, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  const VulkanApi& vk = gpu_->vk();
  vk.vkCmdCopyImageToBuffer(commands_, texture->image_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->handle(), 1,
                            &region);
  // Makes the copy's transfer writes available to host reads, so the buffer can be read on the CPU
  // once the fence has signalled.
  VkBufferMemoryBarrier barrier{};
  barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = buffer->handle();
  barrier.offset = 0;
  barrier.size = VK_WHOLE_SIZE;
  vk.vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                          &barrier, 0, nullptr);
  keep_alive_.push_back(texture);
  keep_alive_.push_back(buffer);
  return ok;
}

// submitted_ is true only while the wait runs or after a wait failed; then a second call is
// refused here and the destructor waits on the fence. After a successful wait the flag is cleared
// and keep_alive_ is emptied, releasing everything the commands used.
GpuResult<void> CommandEncoder::submit_and_wait() {
  const VulkanApi& vk = gpu_->vk();
  if (submitted_) return Err{GpuError{GpuErrorKind::Failed, "the commands were already submitted"}};
  // The buffer is ended here, so no recording method may be called afterwards.
  RAVLIN_VK_CHECK(vk.vkEndCommandBuffer(commands_), "recording commands");
  RAVLIN_TRY(gpu_->submit(commands_, fence_));
  submitted_ = true;
  // Waited on outside the queue mutex, so other threads keep submitting.
  RAVLIN_VK_CHECK(vk.vkWaitForFences(gpu_->device(), 1, &fence_, VK_TRUE, UINT64_MAX), "waiting for the GPU");
  submitted_ = false;
  keep_alive_.clear();
  return ok;
}

}  // namespace ravlin::gpu
