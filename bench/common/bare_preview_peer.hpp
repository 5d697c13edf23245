/*
 * Draws the preview's frame straight through Vulkan as a benchmark peer. The constructor builds
 * 4-sample colour and depth targets, a single-sample resolve target, a row-padded read-back
 * buffer, a camera uniform buffer, the render pass, framebuffer, set and pipeline layouts, a
 * descriptor pool, one command buffer and one fence, all kept for the object's life. Callers make
 * pipelines with pipeline(), put geometry in host-visible buffers through upload or allocate, and
 * textures through texture_set, then call frame with a callback that binds and draws. frame and
 * texture_set reuse the one command buffer and fence and each waits for the GPU before returning.
 * release_uploads drops the per-scene buffers, textures and texture sets, and the destructor frees
 * the rest.
 */
#pragma once
// The peer of the preview benchmarks: the preview's frame written directly
// against Vulkan, the way a hand-made renderer would do it. Every object is
// created once (targets, render pass, framebuffer, command buffer, fence,
// read-back buffer); a frame records the pass, the resolve, the copy into
// the read-back buffer, submits, waits and removes the row padding. It
// shares only the device, queue and preview shader module of the context.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "ravlin/gpu/gpu_instance.hpp"
#include "ravlin/gpu/shader_programs.hpp"

namespace bench {

// A zeroed Vulkan structure of the given type.
template <class T>
T make(VkStructureType type) {
  // Value-initialisation zeroes every member, including pNext and every flag a caller does not
  // set.
  T value{};
  value.sType = type;
  return value;
}

// Holds references to the GpuInstance and its VulkanApi, so the instance must outlive the peer;
// copying is deleted because the destructor frees every handle.
class BarePreviewPeer {
 public:
  // One vertex attribute read from binding 0: `offset` is bytes into each vertex of `stride`,
  // `location` the shader input it feeds.
  struct Attribute {
    VkFormat format;
    std::uint32_t offset;
    std::uint32_t location;
  };
  // The entry names select functions in the context's preview shader module; `textured` picks the
  // layout with the texture set at group 1.
  struct PipelineDesc {
    const char* vertex_entry;
    const char* fragment_entry;
    std::uint32_t stride;
    std::vector<Attribute> attributes;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPolygonMode polygon_mode = VK_POLYGON_MODE_FILL;
    VkCullModeFlags cull_mode = VK_CULL_MODE_NONE;
    VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    bool textured = false;  // group 1: texture and sampler
  };
  // `mapped` points into memory mapped for the buffer's whole life; `size` is the requested size,
  // which may be smaller than the allocation.
  struct HostBuffer {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    std::byte* mapped = nullptr;
    VkDeviceSize size = 0;
  };

  BarePreviewPeer(const ravlin::gpu::GpuInstance& gpu, std::uint32_t width, std::uint32_t height,
                  const ravlin::gpu::CameraUniform& camera)
      : gpu_(gpu), vk_(gpu.vk()), device_(gpu.device()), width_(width), height_(height) {
    // Rounds each read-back row up to a multiple of 256 bytes: width 1000 gives 4000 bytes, padded
    // to 4096; width 64 gives exactly 256 with no padding.
    pitch_ = (4 * width + 255) & ~255u;
    color_ = make_image(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_4_BIT, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                        color_memory_, color_view_);
    depth_ = make_image(VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_4_BIT,
                        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, depth_memory_,
                        depth_view_);
    resolve_ = make_image(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT,
                          VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, resolve_memory_,
                          resolve_view_);
    // Passing true makes make_buffer ask for cached host memory and record whether that memory is
    // also coherent.
    read_back_ = make_buffer(VkDeviceSize(pitch_) * height, VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
    // The camera is copied once here; nothing later rewrites the uniform.
    camera_ = make_buffer(sizeof camera, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, false);
    std::memcpy(camera_.mapped, &camera, sizeof camera);
    // The render pass must exist before the framebuffer, and the view order 0 colour, 1 depth, 2
    // resolve must match its attachment indices.
    make_render_pass();
    VkImageView views[3] = {color_view_, depth_view_, resolve_view_};
    auto fb = make<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    fb.renderPass = pass_;
    fb.attachmentCount = 3;
    fb.pAttachments = views;
    fb.width = width;
    fb.height = height;
    fb.layers = 1;
    check(vk_.vkCreateFramebuffer(device_, &fb, nullptr, &framebuffer_), "framebuffer");
    // Runs after camera_ exists, because it writes that buffer into the camera set.
    make_layouts();
    auto pool = make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // This flag is what allows vkResetCommandBuffer on the one buffer before each frame and
    // upload.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = gpu.queue_family();
    check(vk_.vkCreateCommandPool(device_, &pool, nullptr, &command_pool_), "command pool");
    auto alloc = make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    alloc.commandPool = command_pool_;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    check(vk_.vkAllocateCommandBuffers(device_, &alloc, &commands_), "command buffer");
    // Created unsignalled; frame and texture_set still reset it before every submit.
    auto fence = make<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    check(vk_.vkCreateFence(device_, &fence, nullptr, &fence_), "fence");
  }

  // Waits for the device first so nothing still running uses a handle being freed; the framebuffer
  // goes before the render pass and the target views it references.
  ~BarePreviewPeer() {
    vk_.vkDeviceWaitIdle(device_);
    for (VkPipeline p : pipelines_) vk_.vkDestroyPipeline(device_, p, nullptr);
    for (HostBuffer& b : buffers_) destroy(b);
    destroy(read_back_);
    destroy(camera_);
    for (auto& t : textures_) {
      vk_.vkDestroyImageView(device_, t.view, nullptr);
      vk_.vkDestroyImage(device_, t.image, nullptr);
      vk_.vkFreeMemory(device_, t.memory, nullptr);
    }
    // The sampler exists only if texture_set ever ran.
    if (sampler_) vk_.vkDestroySampler(device_, sampler_, nullptr);
    vk_.vkDestroyFence(device_, fence_, nullptr);
    vk_.vkDestroyCommandPool(device_, command_pool_, nullptr);
    vk_.vkDestroyDescriptorPool(device_, descriptor_pool_, nullptr);
    vk_.vkDestroyPipelineLayout(device_, camera_layout_, nullptr);
    vk_.vkDestroyPipelineLayout(device_, textured_layout_, nullptr);
    vk_.vkDestroyDescriptorSetLayout(device_, camera_set_layout_, nullptr);
    vk_.vkDestroyDescriptorSetLayout(device_, texture_set_layout_, nullptr);
    vk_.vkDestroyFramebuffer(device_, framebuffer_, nullptr);
    vk_.vkDestroyRenderPass(device_, pass_, nullptr);
    // For each target the view is destroyed before its image and the image before its memory.
    for (auto [image, memory, view] : {std::tuple{color_, color_memory_, color_view_},
                                       std::tuple{depth_, depth_memory_, depth_view_},
                                       std::tuple{resolve_, resolve_memory_, resolve_view_}}) {
      vk_.vkDestroyImageView(device_, view, nullptr);
      vk_.vkDestroyImage(device_, image, nullptr);
      vk_.vkFreeMemory(device_, memory, nullptr);
    }
  }
  BarePreviewPeer(const BarePreviewPeer&) = delete;
  BarePreviewPeer& operator=(const BarePreviewPeer&) = delete;

  // A host-visible buffer filled with `data`, kept until `release_uploads`.
  VkBuffer upload(std::span<const std::byte> data, VkBufferUsageFlags usage) {
    // The buffer belongs to the peer; the returned handle stays valid until release_uploads or
    // destruction.
    HostBuffer buffer = make_buffer(data.size(), usage, false);
    std::memcpy(buffer.mapped, data.data(), data.size());
    buffers_.push_back(buffer);
    return buffer.buffer;
  }
  // A host-visible buffer of `size` bytes for the caller to fill through the
  // returned mapping, kept until `release_uploads`.
  std::byte* allocate(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer& buffer) {
    // The caller writes through the returned pointer before recording a frame that reads the
    // buffer.
    buffers_.push_back(make_buffer(size, usage, false));
    buffer = buffers_.back().buffer;
    return buffers_.back().mapped;
  }
  // Drops every buffer, texture and texture set made since the peer was built.
  void release_uploads() {
    // Waiting idle first keeps any submitted work from still referring to what is freed.
    // Pipelines, the camera set and buffer and the read-back buffer survive.
    vk_.vkDeviceWaitIdle(device_);
    for (HostBuffer& b : buffers_) destroy(b);
    buffers_.clear();
    for (auto& t : textures_) {
      vk_.vkDestroyImageView(device_, t.view, nullptr);
      vk_.vkDestroyImage(device_, t.image, nullptr);
      vk_.vkFreeMemory(device_, t.memory, nullptr);
    }
    textures_.clear();
    // Freeing single sets needs the pool's free-descriptor-set flag, set in make_layouts.
    if (!texture_sets_.empty())
      vk_.vkFreeDescriptorSets(device_, descriptor_pool_, static_cast<std::uint32_t>(texture_sets_.size()),
                               texture_sets_.data());
    texture_sets_.clear();
  }

  // Both stages come from the preview module; vertices come from one per-vertex binding 0.
  // Viewport and scissor are dynamic and set by frame. Sampling is fixed at 4 to match the render
  // pass, depth uses less-than with writes against the 1.0 clear, and blending is off. The
  // pipeline is kept until destruction, not dropped by release_uploads.
  VkPipeline pipeline(const PipelineDesc& desc) {
    VkPipelineShaderStageCreateInfo stages[2]{};
    stages[0] = make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = gpu_.preview_module().handle;
    stages[0].pName = desc.vertex_entry;
    stages[1] = make<VkPipelineShaderStageCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO);
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = gpu_.preview_module().handle;
    stages[1].pName = desc.fragment_entry;
    VkVertexInputBindingDescription binding{0, desc.stride, VK_VERTEX_INPUT_RATE_VERTEX};
    std::vector<VkVertexInputAttributeDescription> attributes;
    // Built as {location, binding 0, format, offset}, the order of
    // VkVertexInputAttributeDescription.
    for (const Attribute& a : desc.attributes) attributes.push_back({a.location, 0, a.format, a.offset});
    auto input = make<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    input.vertexBindingDescriptionCount = 1;
    input.pVertexBindingDescriptions = &binding;
    input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
    input.pVertexAttributeDescriptions = attributes.data();
    auto assembly = make<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = desc.topology;
    auto viewport = make<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster = make<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = desc.polygon_mode;
    raster.cullMode = desc.cull_mode;
    raster.frontFace = desc.front_face;
    raster.lineWidth = 1.0f;
    auto multisample = make<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_4_BIT;
    auto depth = make<VkPipelineDepthStencilStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_LESS;
    depth.maxDepthBounds = 1.0f;
    VkPipelineColorBlendAttachmentState blend{};
    // 0xF enables writes to all four channels, R, G, B and A.
    blend.colorWriteMask = 0xF;
    auto color_blend = make<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    color_blend.attachmentCount = 1;
    color_blend.pAttachments = &blend;
    VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic = make<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    auto info = make<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &color_blend;
    info.pDynamicState = &dynamic;
    // Both layouts start with the same camera set layout, so the camera set bound at set 0 in
    // frame stays valid after a textured pipeline is bound.
    info.layout = desc.textured ? textured_layout_ : camera_layout_;
    info.renderPass = pass_;
    VkPipeline pipeline = VK_NULL_HANDLE;
    check(vk_.vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline), "pipeline");
    pipelines_.push_back(pipeline);
    return pipeline;
  }

  const ravlin::gpu::VulkanApi& vk() const { return vk_; }
  VkPipelineLayout camera_layout() const { return camera_layout_; }
  VkPipelineLayout textured_layout() const { return textured_layout_; }
  VkDescriptorSet camera_set() const { return camera_set_; }

  // One frame: clear, the draws recorded by `draw` (the camera set is bound
  // at set 0 with the camera layout), resolve, copy, wait, unpadded pixels.
  std::vector<std::uint8_t> frame(const std::function<void(VkCommandBuffer)>& draw) {
    // Both are reused from the previous frame or upload, so they are reset before recording.
    check(vk_.vkResetFences(device_, 1, &fence_), "fence reset");
    check(vk_.vkResetCommandBuffer(commands_, 0), "command reset");
    auto begin = make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vk_.vkBeginCommandBuffer(commands_, &begin), "begin");
    VkClearValue clears[3]{};
    // Only clears[0] (colour, 0.066 grey with alpha 1) and clears[1] (depth 1.0) are used; the
    // resolve attachment's load op is don't-care, so clears[2] is ignored.
    for (int i = 0; i < 3; ++i) clears[0].color.float32[i] = 0.066f;
    clears[0].color.float32[3] = 1.0f;
    clears[1].depthStencil = {1.0f, 0};
    auto pass = make<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    pass.renderPass = pass_;
    pass.framebuffer = framebuffer_;
    pass.renderArea = {{0, 0}, {width_, height_}};
    pass.clearValueCount = 3;
    pass.pClearValues = clears;
    vk_.vkCmdBeginRenderPass(commands_, &pass, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport viewport{0, 0, float(width_), float(height_), 0, 1};
    VkRect2D scissor{{0, 0}, {width_, height_}};
    vk_.vkCmdSetViewport(commands_, 0, 1, &viewport);
    vk_.vkCmdSetScissor(commands_, 0, 1, &scissor);
    // The camera set is bound before the callback; `draw` binds its pipelines and, for textured
    // ones, its texture set at set 1 with the textured layout.
    vk_.vkCmdBindDescriptorSets(commands_, VK_PIPELINE_BIND_POINT_GRAPHICS, camera_layout_, 0, 1, &camera_set_, 0,
                                nullptr);
    draw(commands_);
    vk_.vkCmdEndRenderPass(commands_);
    VkBufferImageCopy region{};
    // bufferRowLength counts texels, so pitch 4096 gives 1024 and every row starts at a 256-byte
    // step in the read-back buffer.
    region.bufferRowLength = pitch_ / 4;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width_, height_, 1};
    // The render pass already left the resolve image in transfer-source layout, and its outgoing
    // dependency orders the resolve before this copy.
    vk_.vkCmdCopyImageToBuffer(commands_, resolve_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, read_back_.buffer, 1,
                               &region);
    // Makes the copy's writes visible to host reads once the fence has signalled.
    auto barrier = make<VkBufferMemoryBarrier>(VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.buffer = read_back_.buffer;
    barrier.size = VK_WHOLE_SIZE;
    vk_.vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1,
                             &barrier, 0, nullptr);
    check(vk_.vkEndCommandBuffer(commands_), "end");
    if (!gpu_.submit(commands_, fence_)) throw std::runtime_error("submit failed");
    check(vk_.vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX), "wait");
    // With non-coherent memory the host could read stale cached bytes, so the mapped range is
    // invalidated after the wait and before the read.
    if (!read_back_coherent_) {
      auto range = make<VkMappedMemoryRange>(VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE);
      range.memory = read_back_.memory;
      range.size = VK_WHOLE_SIZE;
      check(vk_.vkInvalidateMappedMemoryRanges(device_, 1, &range), "invalidate");
    }
    std::vector<std::uint8_t> pixels(std::size_t(4) * width_ * height_);
    std::size_t row = std::size_t(4) * width_;
    // When the row has no padding (width a multiple of 64) one copy suffices; otherwise each row
    // is copied and the padding dropped, e.g. 4000 of every 4096 bytes.
    if (row == pitch_) {
      std::memcpy(pixels.data(), read_back_.mapped, pixels.size());
    } else {
      for (std::uint32_t y = 0; y < height_; ++y)
        std::memcpy(pixels.data() + y * row, read_back_.mapped + std::size_t(y) * pitch_, row);
    }
    return pixels;
  }

  // A sampled RGBA8 texture uploaded through a staging buffer, with its own
  // set for group 1 (linear filtering, repeat).
  VkDescriptorSet texture_set(std::uint32_t width, std::uint32_t height, std::span<const std::byte> rgba) {
    Texture t;
    auto info = make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    check(vk_.vkCreateImage(device_, &info, nullptr, &t.image), "texture");
    t.memory = bind_image_memory(t.image);
    t.view = make_view(t.image, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT);
    // Recorded before the upload, so release_uploads or the destructor frees the image even if a
    // later step throws.
    textures_.push_back(t);
    HostBuffer staging = make_buffer(rgba.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false);
    std::memcpy(staging.mapped, rgba.data(), rgba.size());
    check(vk_.vkResetFences(device_, 1, &fence_), "fence reset");
    check(vk_.vkResetCommandBuffer(commands_, 0), "command reset");
    auto begin = make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    check(vk_.vkBeginCommandBuffer(commands_, &begin), "begin");
    // Moving from undefined discards any old contents; after the copy the image goes to
    // shader-read layout, the layout the descriptor names.
    image_barrier(t.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vk_.vkCmdCopyBufferToImage(commands_, staging.buffer, t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    image_barrier(t.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    check(vk_.vkEndCommandBuffer(commands_), "end");
    if (!gpu_.submit(commands_, fence_)) throw std::runtime_error("submit failed");
    check(vk_.vkWaitForFences(device_, 1, &fence_, VK_TRUE, UINT64_MAX), "wait");
    // The upload has finished at this point, so the staging buffer can be freed at once.
    destroy(staging);
    // Made on the first texture and shared by all later sets.
    if (!sampler_) {
      auto s = make<VkSamplerCreateInfo>(VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO);
      s.magFilter = s.minFilter = VK_FILTER_LINEAR;
      s.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
      s.addressModeU = s.addressModeV = s.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
      s.maxAnisotropy = 1.0f;
      s.maxLod = 32.0f;
      check(vk_.vkCreateSampler(device_, &s, nullptr, &sampler_), "sampler");
    }
    // The pool holds 16 sampled images and 16 samplers, so at most 16 texture sets can be live
    // between release_uploads calls; the 17th allocation fails and check throws.
    auto alloc = make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = descriptor_pool_;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &texture_set_layout_;
    VkDescriptorSet set = VK_NULL_HANDLE;
    check(vk_.vkAllocateDescriptorSets(device_, &alloc, &set), "texture set");
    texture_sets_.push_back(set);
    // Binding 0 takes the image and binding 1 the separate sampler, as texture_set_layout_
    // declares.
    VkDescriptorImageInfo image{VK_NULL_HANDLE, t.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkDescriptorImageInfo sampler{sampler_, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
    VkWriteDescriptorSet writes[2]{};
    writes[0] = make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    writes[0].dstSet = set;
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    writes[0].pImageInfo = &image;
    writes[1] = writes[0];
    writes[1].dstBinding = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[1].pImageInfo = &sampler;
    vk_.vkUpdateDescriptorSets(device_, 2, writes, 0, nullptr);
    return set;
  }

 private:
  struct Texture {
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
  };

  // Any result other than VK_SUCCESS throws, positive status codes included.
  static void check(VkResult result, const char* what) {
    if (result != VK_SUCCESS) throw std::runtime_error(std::string("Vulkan failure: ") + what);
  }

  // A broad all-stages, all-memory barrier on mip 0, layer 0 of a colour image, recorded into
  // commands_, so it must be called between begin and end.
  void image_barrier(VkImage image, VkImageLayout from, VkImageLayout to) {
    auto barrier = make<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk_.vkCmdPipelineBarrier(commands_, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
  }

  VkDeviceMemory bind_image_memory(VkImage image) {
    VkMemoryRequirements needs{};
    vk_.vkGetImageMemoryRequirements(device_, image, &needs);
    // No properties are passed as the second argument and device-local as the third; a null result
    // throws.
    auto type = gpu_.memory_type(needs.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) throw std::runtime_error("no memory type");
    auto alloc = make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = *type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    check(vk_.vkAllocateMemory(device_, &alloc, nullptr, &memory), "image memory");
    check(vk_.vkBindImageMemory(device_, image, memory, 0), "bind image memory");
    return memory;
  }

  VkImageView make_view(VkImage image, VkFormat format, VkImageAspectFlags aspect) {
    auto view = make<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {aspect, 0, 1, 0, 1};
    VkImageView handle = VK_NULL_HANDLE;
    check(vk_.vkCreateImageView(device_, &view, nullptr, &handle), "image view");
    return handle;
  }

  // Every target has the peer's width and height; D32 images get a depth-aspect view, all others a
  // colour-aspect view.
  VkImage make_image(VkFormat format, VkSampleCountFlagBits samples, VkImageUsageFlags usage, VkDeviceMemory& memory,
                     VkImageView& view) {
    auto info = make<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width_, height_, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = samples;
    info.usage = usage;
    VkImage image = VK_NULL_HANDLE;
    check(vk_.vkCreateImage(device_, &info, nullptr, &image), "image");
    memory = bind_image_memory(image);
    view = make_view(image, format,
                     format == VK_FORMAT_D32_SFLOAT ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT);
    return image;
  }

  HostBuffer make_buffer(VkDeviceSize size, VkBufferUsageFlags usage, bool read_back) {
    HostBuffer b;
    b.size = size;
    auto info = make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = size;
    info.usage = usage;
    check(vk_.vkCreateBuffer(device_, &info, nullptr, &b.buffer), "buffer");
    VkMemoryRequirements needs{};
    vk_.vkGetBufferMemoryRequirements(device_, b.buffer, &needs);
    // Asks for host-visible memory, passing cached for read-back and coherent otherwise.
    auto type = gpu_.memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                 read_back ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type) throw std::runtime_error("no host-visible memory");
    // Tests whether the chosen type (mask 1 << type) is also coherent; frame invalidates the
    // mapping only when it is not. This also overwrites read_back_coherent_, so only the read-back
    // buffer may pass true.
    if (read_back)
      read_back_coherent_ = gpu_.memory_type(1u << *type,
                                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                             0)
                                .has_value();
    auto alloc = make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = needs.size;
    alloc.memoryTypeIndex = *type;
    check(vk_.vkAllocateMemory(device_, &alloc, nullptr, &b.memory), "buffer memory");
    check(vk_.vkBindBufferMemory(device_, b.buffer, b.memory, 0), "bind buffer memory");
    void* mapped = nullptr;
    check(vk_.vkMapMemory(device_, b.memory, 0, VK_WHOLE_SIZE, 0, &mapped), "map");
    b.mapped = static_cast<std::byte*>(mapped);
    return b;
  }

  void destroy(HostBuffer& b) {
    vk_.vkDestroyBuffer(device_, b.buffer, nullptr);
    vk_.vkFreeMemory(device_, b.memory, nullptr);
    // Reset to null handles, which Vulkan's destroy and free calls accept, so a second destroy
    // does nothing.
    b = HostBuffer{};
  }

  void make_render_pass() {
    VkAttachmentDescription a[3]{};
    // Colour and depth are cleared at load; the resolve attachment is fully written by the subpass
    // resolve, so its load op is don't-care.
    a[0] = {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_4_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
            VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
            VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    a[1] = {0, VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_4_BIT, VK_ATTACHMENT_LOAD_OP_CLEAR,
            VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
            VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    // The resolve target ends ready for the copy.
    a[2] = {0, VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
            VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
            VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL};
    VkAttachmentReference color{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkAttachmentReference depth{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    // During the subpass the resolve target is a colour attachment; only at the end does it move
    // to the final transfer-source layout.
    VkAttachmentReference resolve{2, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color;
    subpass.pResolveAttachments = &resolve;
    subpass.pDepthStencilAttachment = &depth;
    VkSubpassDependency deps[2]{};
    // The first dependency orders earlier writes before the attachment writes; the second orders
    // colour output, which includes the resolve, before the copy's transfer read.
    deps[0] = {VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT,
               VK_ACCESS_MEMORY_WRITE_BIT,
               VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, 0};
    deps[1] = {0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
               VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0};
    auto info = make<VkRenderPassCreateInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO);
    info.attachmentCount = 3;
    info.pAttachments = a;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 2;
    info.pDependencies = deps;
    check(vk_.vkCreateRenderPass(device_, &info, nullptr, &pass_), "render pass");
  }

  // The camera layout has set 0 only; the textured layout adds the texture set as set 1 on the
  // same set 0.
  void make_layouts() {
    VkDescriptorSetLayoutBinding camera{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                        VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    auto info = make<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    info.bindingCount = 1;
    info.pBindings = &camera;
    check(vk_.vkCreateDescriptorSetLayout(device_, &info, nullptr, &camera_set_layout_), "set layout");
    VkDescriptorSetLayoutBinding texture[2] = {
        {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr}};
    info.bindingCount = 2;
    info.pBindings = texture;
    check(vk_.vkCreateDescriptorSetLayout(device_, &info, nullptr, &texture_set_layout_), "set layout");
    VkDescriptorSetLayout sets[2] = {camera_set_layout_, texture_set_layout_};
    auto layout = make<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layout.setLayoutCount = 1;
    layout.pSetLayouts = sets;
    check(vk_.vkCreatePipelineLayout(device_, &layout, nullptr, &camera_layout_), "pipeline layout");
    layout.setLayoutCount = 2;
    check(vk_.vkCreatePipelineLayout(device_, &layout, nullptr, &textured_layout_), "pipeline layout");
    // One uniform buffer for the camera set and room for 16 texture sets, hence maxSets 17.
    VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                     {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 16},
                                     {VK_DESCRIPTOR_TYPE_SAMPLER, 16}};
    auto pool = make<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = 17;
    pool.poolSizeCount = 3;
    pool.pPoolSizes = sizes;
    check(vk_.vkCreateDescriptorPool(device_, &pool, nullptr, &descriptor_pool_), "descriptor pool");
    auto alloc = make<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = descriptor_pool_;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &camera_set_layout_;
    check(vk_.vkAllocateDescriptorSets(device_, &alloc, &camera_set_), "camera set");
    // Binds the whole camera buffer; its contents were written once in the constructor.
    VkDescriptorBufferInfo buffer{camera_.buffer, 0, VK_WHOLE_SIZE};
    auto write = make<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = camera_set_;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    write.pBufferInfo = &buffer;
    vk_.vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
  }

  const ravlin::gpu::GpuInstance& gpu_;
  const ravlin::gpu::VulkanApi& vk_;
  VkDevice device_;
  // pitch_ is the read-back row stride in bytes, width rounded up to a multiple of 256.
  std::uint32_t width_, height_, pitch_ = 0;
  VkImage color_ = VK_NULL_HANDLE, depth_ = VK_NULL_HANDLE, resolve_ = VK_NULL_HANDLE;
  VkDeviceMemory color_memory_ = VK_NULL_HANDLE, depth_memory_ = VK_NULL_HANDLE, resolve_memory_ = VK_NULL_HANDLE;
  VkImageView color_view_ = VK_NULL_HANDLE, depth_view_ = VK_NULL_HANDLE, resolve_view_ = VK_NULL_HANDLE;
  HostBuffer read_back_, camera_;
  // Stays true unless make_buffer picks a non-coherent type for the read-back buffer.
  bool read_back_coherent_ = true;
  // Buffers, textures and texture sets are per-scene and freed by release_uploads; pipelines stay
  // until destruction.
  std::vector<HostBuffer> buffers_;
  std::vector<Texture> textures_;
  std::vector<VkDescriptorSet> texture_sets_;
  std::vector<VkPipeline> pipelines_;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkRenderPass pass_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout camera_set_layout_ = VK_NULL_HANDLE, texture_set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout camera_layout_ = VK_NULL_HANDLE, textured_layout_ = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool_ = VK_NULL_HANDLE;
  VkDescriptorSet camera_set_ = VK_NULL_HANDLE;
  VkCommandPool command_pool_ = VK_NULL_HANDLE;
  VkCommandBuffer commands_ = VK_NULL_HANDLE;
  VkFence fence_ = VK_NULL_HANDLE;
};

}  // namespace bench
