/*
 * Wraps Vulkan buffers, images, samplers, descriptor sets, pipeline layouts and graphics pipelines
 * in shared objects that each own their Vulkan handles and release them in their destructors. Each
 * create function allocates the object first and then fills its handles one by one, so an Err
 * return after some handles exist drops the object, and its destructor releases only the handles
 * that are set. Buffers live in mapped host-visible memory and are written and read through that
 * mapping, with flushes or invalidations when the memory type is not coherent. Textures get memory
 * with a device-local preference and get a view only when they are sampled or rendered to. Bind
 * groups check their entries against a BindGroupLayout and own a one-set descriptor pool, while
 * pipeline layouts and pipelines hold shared pointers to the layouts they were built from, and
 * each render pipeline builds and owns its own render pass.
 */
#include "ravlin/gpu/resources.hpp"

#include <fmt/format.h>

#include <cstring>

namespace ravlin::gpu {

// Maps a format to its texel-block width, block height and bytes per block, in that order: plain
// formats are 1x1 blocks, so R8G8B8A8 gives {1, 1, 4}, while BC1 packs a 4x4 block into 8 bytes,
// half a byte per texel. Formats not listed, including the combined depth-stencil formats that
// aspect() handles, fall to the default with 0 bytes.
FormatBlock format_block(VkFormat format) {
  switch (format) {
    case VK_FORMAT_R8_UNORM: case VK_FORMAT_R8_SNORM: case VK_FORMAT_R8_UINT: case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8_SRGB:
      return {1, 1, 1};
    case VK_FORMAT_R8G8_UNORM: case VK_FORMAT_R8G8_SNORM: case VK_FORMAT_R8G8_UINT: case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R16_UNORM: case VK_FORMAT_R16_SNORM: case VK_FORMAT_R16_UINT: case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16_SFLOAT: case VK_FORMAT_D16_UNORM:
      return {1, 1, 2};
    case VK_FORMAT_R8G8B8A8_UNORM: case VK_FORMAT_R8G8B8A8_SNORM: case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R8G8B8A8_SINT: case VK_FORMAT_R8G8B8A8_SRGB: case VK_FORMAT_B8G8R8A8_UNORM:
    case VK_FORMAT_B8G8R8A8_SRGB: case VK_FORMAT_R16G16_UNORM: case VK_FORMAT_R16G16_SNORM:
    case VK_FORMAT_R16G16_UINT: case VK_FORMAT_R16G16_SINT: case VK_FORMAT_R16G16_SFLOAT:
    case VK_FORMAT_R32_UINT: case VK_FORMAT_R32_SINT: case VK_FORMAT_R32_SFLOAT: case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_A2B10G10R10_UNORM_PACK32: case VK_FORMAT_B10G11R11_UFLOAT_PACK32:
    case VK_FORMAT_E5B9G9R9_UFLOAT_PACK32:
      return {1, 1, 4};
    case VK_FORMAT_R16G16B16A16_UNORM: case VK_FORMAT_R16G16B16A16_SNORM: case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_SINT: case VK_FORMAT_R16G16B16A16_SFLOAT: case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32_SINT: case VK_FORMAT_R32G32_SFLOAT:
      return {1, 1, 8};
    case VK_FORMAT_R32G32B32A32_UINT: case VK_FORMAT_R32G32B32A32_SINT: case VK_FORMAT_R32G32B32A32_SFLOAT:
      return {1, 1, 16};
    case VK_FORMAT_BC1_RGBA_UNORM_BLOCK: case VK_FORMAT_BC1_RGBA_SRGB_BLOCK: case VK_FORMAT_BC1_RGB_UNORM_BLOCK:
    case VK_FORMAT_BC1_RGB_SRGB_BLOCK: case VK_FORMAT_BC4_UNORM_BLOCK: case VK_FORMAT_BC4_SNORM_BLOCK:
      return {4, 4, 8};
    case VK_FORMAT_BC2_UNORM_BLOCK: case VK_FORMAT_BC2_SRGB_BLOCK: case VK_FORMAT_BC3_UNORM_BLOCK:
    case VK_FORMAT_BC3_SRGB_BLOCK: case VK_FORMAT_BC5_UNORM_BLOCK: case VK_FORMAT_BC5_SNORM_BLOCK:
    case VK_FORMAT_BC6H_UFLOAT_BLOCK: case VK_FORMAT_BC6H_SFLOAT_BLOCK: case VK_FORMAT_BC7_UNORM_BLOCK:
    case VK_FORMAT_BC7_SRGB_BLOCK:
      return {4, 4, 16};
    default:
      return {1, 1, 0};
  }
}

// ---- Buffer

GpuResult<std::shared_ptr<Buffer>> Buffer::create(const GpuInstance& gpu, VkDeviceSize size, std::uint32_t usage) {
  // A one-step sequence: create the buffer, query its needs, pick and allocate memory, bind it,
  // map the whole allocation once and keep that pointer for the buffer's lifetime.
  const VulkanApi& vk = gpu.vk();
  std::shared_ptr<Buffer> buffer(new Buffer(gpu));
  // size_ keeps the requested size, even 0, and it is the bound used by write() and the length
  // returned by read().
  buffer->size_ = size;
  VkBufferCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  // A zero-sized VkBuffer is not allowed, so an empty buffer is created with 4 bytes while size_
  // stays 0.
  info.size = size == 0 ? 4 : size;
  if (usage & kBufferUniform) info.usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
  if (usage & kBufferVertex) info.usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
  if (usage & kBufferIndex) info.usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
  if (usage & kBufferCopySrc) info.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
  if (usage & kBufferCopyDst) info.usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  // A buffer needs at least one usage bit, so one with no recognised flags falls back to being a
  // copy destination.
  if (info.usage == 0) info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  RAVLIN_VK_CHECK(vk.vkCreateBuffer(gpu.device(), &info, nullptr, &buffer->buffer_), "creating a GPU buffer");

  VkMemoryRequirements needs{};
  vk.vkGetBufferMemoryRequirements(gpu.device(), buffer->buffer_, &needs);
  // Readback buffers (kBufferMapRead) pass host-cached as the wanted extra property and all others
  // pass host-coherent; host visibility is passed as the required flag in both cases, since the
  // buffer is always mapped.
  VkMemoryPropertyFlags preferred = (usage & kBufferMapRead) ? VK_MEMORY_PROPERTY_HOST_CACHED_BIT
                                                              : VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  std::optional<std::uint32_t> type =
      gpu.memory_type(needs.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, preferred);
  if (!type) return Err{GpuError{GpuErrorKind::Failed, "no host-visible memory for a GPU buffer"}};
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  // needs.size can exceed the requested size because of the driver's alignment rules, so the
  // allocation follows needs rather than size.
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = *type;
  RAVLIN_VK_CHECK(vk.vkAllocateMemory(gpu.device(), &alloc, nullptr, &buffer->memory_),
                  fmt::format("allocating {} bytes for a GPU buffer", needs.size));
  RAVLIN_VK_CHECK(vk.vkBindBufferMemory(gpu.device(), buffer->buffer_, buffer->memory_, 0), "binding buffer memory");
  void* mapped = nullptr;
  // Mapping VK_WHOLE_SIZE from offset 0 means mapped_ + offset addresses byte offset of the
  // buffer, since the buffer is bound at memory offset 0.
  RAVLIN_VK_CHECK(vk.vkMapMemory(gpu.device(), buffer->memory_, 0, VK_WHOLE_SIZE, 0, &mapped), "mapping a GPU buffer");
  buffer->mapped_ = static_cast<std::byte*>(mapped);
  // Only the memory type's own flags tell whether flushes are needed.
  std::optional<std::uint32_t> coherent = gpu.memory_type(
      1u << *type, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 0);
  // coherent_ decides whether write() flushes and read() invalidates.
  buffer->coherent_ = coherent.has_value();
  return buffer;
}

// Creates a buffer exactly as large as data and copies data into it through write(), so the same
// bounds check and flush apply.
GpuResult<std::shared_ptr<Buffer>> Buffer::create_init(const GpuInstance& gpu, std::span<const std::byte> data,
                                                       std::uint32_t usage) {
  RAVLIN_TRY_ASSIGN(std::shared_ptr<Buffer> buffer, create(gpu, data.size(), usage));
  RAVLIN_TRY(buffer->write(0, data));
  return buffer;
}

// Only handles that were set are destroyed, which lets a partly built buffer from a failed
// create() be released safely.
Buffer::~Buffer() {
  const VulkanApi& vk = gpu_.vk();
  if (buffer_) vk.vkDestroyBuffer(gpu_.device(), buffer_, nullptr);
  if (memory_) vk.vkFreeMemory(gpu_.device(), memory_, nullptr);  // unmaps implicitly
}

GpuResult<void> Buffer::write(VkDeviceSize offset, std::span<const std::byte> data) {
  // Checked as two comparisons so offset + size cannot wrap: with size_ 16, offset 12 and 8 bytes,
  // 8 > 16 - 12 fails, and offset 20 fails at the first test before the subtraction could
  // underflow. An empty write at offset == size_ passes.
  if (offset > size_ || data.size() > size_ - offset)
    return Err{GpuError{GpuErrorKind::Failed, "a buffer write past the end of the buffer"}};
  // The copy is skipped for empty data, whose data() pointer may be null.
  if (!data.empty()) std::memcpy(mapped_ + offset, data.data(), data.size());
  // For non-coherent memory the whole mapped range is flushed, whatever offset and length were
  // written, so the device sees the host's writes.
  if (!coherent_) {
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = memory_;
    range.offset = 0;
    range.size = VK_WHOLE_SIZE;
    RAVLIN_VK_CHECK(gpu_.vk().vkFlushMappedMemoryRanges(gpu_.device(), 1, &range), "flushing a GPU buffer");
  }
  return ok;
}

// Invalidation makes device writes visible to the host before the bytes are handed out; the
// returned span points straight into the mapping, so it is valid only while the buffer lives and
// may change after later GPU work.
GpuResult<std::span<const std::byte>> Buffer::read() {
  if (!coherent_) {
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = memory_;
    range.offset = 0;
    range.size = VK_WHOLE_SIZE;
    RAVLIN_VK_CHECK(gpu_.vk().vkInvalidateMappedMemoryRanges(gpu_.device(), 1, &range), "reading a GPU buffer");
  }
  // The span covers size_ bytes, so a zero-sized buffer yields an empty span even though 4 bytes
  // were allocated.
  return std::span<const std::byte>(mapped_, static_cast<std::size_t>(size_));
}

// ---- Texture

VkImageAspectFlags Texture::aspect() const {
  // Depth-only formats give the depth aspect, combined depth-stencil formats give both, and every
  // other format is treated as colour.
  switch (desc_.format) {
    case VK_FORMAT_D16_UNORM: case VK_FORMAT_D32_SFLOAT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case VK_FORMAT_D24_UNORM_S8_UINT: case VK_FORMAT_D32_SFLOAT_S8_UINT:
      return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// Always a single 2D image with one mip level and one layer, optimal tiling and an undefined
// starting layout, so the first use must transition it.
GpuResult<std::shared_ptr<Texture>> Texture::create(const GpuInstance& gpu, const TextureDesc& desc) {
  const VulkanApi& vk = gpu.vk();
  std::shared_ptr<Texture> texture(new Texture(gpu));
  // desc_ is set before any other step because aspect() reads its format when the usage bits and
  // the view are chosen.
  texture->desc_ = desc;
  VkImageCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = desc.format;
  info.extent = {desc.width, desc.height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  // Sample counts other than 2, 4, 8 or 16 become one sample through sample_count().
  info.samples = sample_count(desc.samples);
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  if (desc.usage & kTextureSampled) info.usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (desc.usage & kTextureCopyDst) info.usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  if (desc.usage & kTextureCopySrc) info.usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
  // The render-target usage depends on the format: a depth format such as D32_SFLOAT becomes a
  // depth-stencil attachment, anything else a colour attachment.
  if (desc.usage & kTextureRenderAttachment)
    info.usage |= (texture->aspect() & VK_IMAGE_ASPECT_DEPTH_BIT) ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                                                                 : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  RAVLIN_VK_CHECK(vk.vkCreateImage(gpu.device(), &info, nullptr, &texture->image_), "creating a GPU texture");

  VkMemoryRequirements needs{};
  vk.vkGetImageMemoryRequirements(gpu.device(), texture->image_, &needs);
  // No property is required and device-local is only the wanted one, so a device without a fitting
  // device-local type still gets some allowed type.
  std::optional<std::uint32_t> type = gpu.memory_type(needs.memoryTypeBits, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
  if (!type) return Err{GpuError{GpuErrorKind::Failed, "no memory type for a GPU texture"}};
  VkMemoryAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = needs.size;
  alloc.memoryTypeIndex = *type;
  RAVLIN_VK_CHECK(vk.vkAllocateMemory(gpu.device(), &alloc, nullptr, &texture->memory_),
                  fmt::format("allocating {} bytes for a GPU texture", needs.size));
  RAVLIN_VK_CHECK(vk.vkBindImageMemory(gpu.device(), texture->image_, texture->memory_, 0), "binding texture memory");

  // Copy-only textures keep view_ empty; view() then returns that empty handle, and
  // BindGroup::create writes whatever view() gives.
  if (!(desc.usage & (kTextureSampled | kTextureRenderAttachment))) return texture;  // no view needed
  VkImageViewCreateInfo view{};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = texture->image_;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = desc.format;
  // The view covers the aspect from aspect(), mip 0 and layer 0, matching the single level and
  // layer the image was created with.
  view.subresourceRange = {texture->aspect(), 0, 1, 0, 1};
  RAVLIN_VK_CHECK(vk.vkCreateImageView(gpu.device(), &view, nullptr, &texture->view_), "creating a texture view");
  return texture;
}

// The view is destroyed before the image it refers to, and the memory is freed last.
Texture::~Texture() {
  const VulkanApi& vk = gpu_.vk();
  if (view_) vk.vkDestroyImageView(gpu_.device(), view_, nullptr);
  if (image_) vk.vkDestroyImage(gpu_.device(), image_, nullptr);
  if (memory_) vk.vkFreeMemory(gpu_.device(), memory_, nullptr);
}

// ---- Sampler

GpuResult<std::shared_ptr<Sampler>> Sampler::create(const GpuInstance& gpu, const SamplerDesc& desc) {
  // Anisotropy and depth comparison are always off, and the same address mode is used on all three
  // axes.
  std::shared_ptr<Sampler> sampler(new Sampler(gpu));
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = desc.mag_filter;
  info.minFilter = desc.min_filter;
  info.mipmapMode = desc.mipmap_mode;
  info.addressModeU = info.addressModeV = info.addressModeW = desc.address;
  info.anisotropyEnable = VK_FALSE;
  info.maxAnisotropy = 1.0f;
  info.compareEnable = VK_FALSE;
  // lod_min and lod_max clamp the level of detail; with one-level textures from Texture::create
  // only level 0 exists.
  info.minLod = desc.lod_min;
  info.maxLod = desc.lod_max;
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  RAVLIN_VK_CHECK(gpu.vk().vkCreateSampler(gpu.device(), &info, nullptr, &sampler->sampler_), "creating a sampler");
  return sampler;
}

Sampler::~Sampler() {
  if (sampler_) gpu_.vk().vkDestroySampler(gpu_.device(), sampler_, nullptr);
}

// ---- Bind groups

namespace {

// Maps each binding kind to its descriptor type; the return after the switch covers values outside
// the listed enumerators.
VkDescriptorType descriptor_type(BindingKind kind) {
  switch (kind) {
    case BindingKind::UniformBuffer: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case BindingKind::SampledTexture: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case BindingKind::Sampler: return VK_DESCRIPTOR_TYPE_SAMPLER;
  }
  return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
}

}  // namespace

// Every entry becomes one descriptor of count 1, and the entries are kept in entries_ so
// BindGroup::create can match bindings and size its pool from them.
GpuResult<std::shared_ptr<BindGroupLayout>> BindGroupLayout::create(const GpuInstance& gpu,
                                                                    std::vector<BindGroupLayoutEntry> entries) {
  std::shared_ptr<BindGroupLayout> layout(new BindGroupLayout(gpu));
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  for (const BindGroupLayoutEntry& entry : entries) {
    VkDescriptorSetLayoutBinding binding{};
    binding.binding = entry.binding;
    binding.descriptorType = descriptor_type(entry.kind);
    binding.descriptorCount = 1;
    binding.stageFlags = entry.stages;
    bindings.push_back(binding);
  }
  // The entries are moved only after the Vulkan bindings were built from them.
  layout->entries_ = std::move(entries);
  VkDescriptorSetLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = static_cast<std::uint32_t>(bindings.size());
  info.pBindings = bindings.data();
  RAVLIN_VK_CHECK(gpu.vk().vkCreateDescriptorSetLayout(gpu.device(), &info, nullptr, &layout->layout_),
                  "creating a bind group layout");
  return layout;
}

BindGroupLayout::~BindGroupLayout() {
  if (layout_) gpu_.vk().vkDestroyDescriptorSetLayout(gpu_.device(), layout_, nullptr);
}

// Each bind group owns a private descriptor pool with room for exactly one set, sized from the
// layout, and keeps the layout alive through layout_.
GpuResult<std::shared_ptr<BindGroup>> BindGroup::create(const GpuInstance& gpu,
                                                        std::shared_ptr<const BindGroupLayout> layout,
                                                        std::vector<BindGroupEntry> entries) {
  const VulkanApi& vk = gpu.vk();
  std::shared_ptr<BindGroup> group(new BindGroup(gpu));
  group->layout_ = layout;
  group->entries_ = std::move(entries);

  // One pool size per layout entry, each for one descriptor; repeated types simply add up.
  std::vector<VkDescriptorPoolSize> sizes;
  for (const BindGroupLayoutEntry& entry : layout->entries()) sizes.push_back({descriptor_type(entry.kind), 1});
  VkDescriptorPoolCreateInfo pool{};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool.maxSets = 1;
  pool.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
  pool.pPoolSizes = sizes.data();
  RAVLIN_VK_CHECK(vk.vkCreateDescriptorPool(gpu.device(), &pool, nullptr, &group->pool_), "creating a bind group");
  VkDescriptorSetLayout set_layout = layout->handle();
  VkDescriptorSetAllocateInfo alloc{};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = group->pool_;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &set_layout;
  RAVLIN_VK_CHECK(vk.vkAllocateDescriptorSets(gpu.device(), &alloc, &group->set_), "allocating a bind group");

  // Both arrays are sized up front so the pointers stored in pBufferInfo and pImageInfo stay valid
  // until vkUpdateDescriptorSets; growing them during the loop could move their storage.
  std::vector<VkDescriptorBufferInfo> buffers(group->entries_.size());
  std::vector<VkDescriptorImageInfo> images(group->entries_.size());
  std::vector<VkWriteDescriptorSet> writes;
  for (std::size_t i = 0; i < group->entries_.size(); ++i) {
    const BindGroupEntry& entry = group->entries_[i];
    // An entry is matched by binding number; the loop does not stop early, so if the layout
    // repeats a binding number the last match is used.
    const BindGroupLayoutEntry* slot = nullptr;
    for (const BindGroupLayoutEntry& candidate : layout->entries())
      if (candidate.binding == entry.binding) slot = &candidate;
    // An Err return here drops the group, and its destructor frees the pool and with it the set.
    if (!slot) return Err{GpuError{GpuErrorKind::Failed, fmt::format("binding {} is not in the layout", entry.binding)}};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = group->set_;
    write.dstBinding = entry.binding;
    write.descriptorCount = 1;
    write.descriptorType = descriptor_type(slot->kind);
    bool matches = false;
    // A buffer entry is accepted only when its pointer is non-null and the layout slot is a
    // uniform buffer; the whole buffer from offset 0 is bound.
    if (const auto* buffer = std::get_if<std::shared_ptr<Buffer>>(&entry.resource);
        buffer && *buffer && slot->kind == BindingKind::UniformBuffer) {
      buffers[i] = {(*buffer)->handle(), 0, VK_WHOLE_SIZE};
      write.pBufferInfo = &buffers[i];
      matches = true;
    } else if (const auto* texture = std::get_if<std::shared_ptr<Texture>>(&entry.resource);
               texture && *texture && slot->kind == BindingKind::SampledTexture) {
      // Sampled textures are bound in shader-read-only layout, so the image must be in that layout
      // when the set is used.
      images[i] = {VK_NULL_HANDLE, (*texture)->view(), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      write.pImageInfo = &images[i];
      matches = true;
    } else if (const auto* sampler = std::get_if<std::shared_ptr<Sampler>>(&entry.resource);
               sampler && *sampler && slot->kind == BindingKind::Sampler) {
      // A sampler descriptor uses only the sampler handle; the view and layout fields are ignored
      // for this type.
      images[i] = {(*sampler)->handle(), VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      write.pImageInfo = &images[i];
      matches = true;
    }
    // Reached when the variant holds another resource type, a null pointer, or a resource whose
    // kind differs from the slot.
    if (!matches)
      return Err{GpuError{GpuErrorKind::Failed, fmt::format("binding {} has the wrong kind of resource", entry.binding)}};
    writes.push_back(write);
  }
  // All writes go out in one call after every entry has been checked, so a failed create never
  // updates the set.
  vk.vkUpdateDescriptorSets(gpu.device(), static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
  return group;
}

BindGroup::~BindGroup() {
  // Destroying the pool also releases the set allocated from it, so the set needs no separate
  // free.
  if (pool_) gpu_.vk().vkDestroyDescriptorPool(gpu_.device(), pool_, nullptr);  // frees the set
}

// ---- Pipelines

GpuResult<std::shared_ptr<PipelineLayout>> PipelineLayout::create(
    const GpuInstance& gpu, std::vector<std::shared_ptr<const BindGroupLayout>> groups) {
  // Set layouts are listed in the order of groups, so group i becomes descriptor set i, and
  // groups_ keeps those layouts alive for the pipeline layout.
  std::shared_ptr<PipelineLayout> layout(new PipelineLayout(gpu));
  std::vector<VkDescriptorSetLayout> sets;
  for (const auto& group : groups) sets.push_back(group->handle());
  layout->groups_ = std::move(groups);
  VkPipelineLayoutCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = static_cast<std::uint32_t>(sets.size());
  info.pSetLayouts = sets.data();
  RAVLIN_VK_CHECK(gpu.vk().vkCreatePipelineLayout(gpu.device(), &info, nullptr, &layout->layout_),
                  "creating a pipeline layout");
  return layout;
}

PipelineLayout::~PipelineLayout() {
  if (layout_) gpu_.vk().vkDestroyPipelineLayout(gpu_.device(), layout_, nullptr);
}

// Maps a sample count to the Vulkan flag; any other value, such as 0 or 3, means one sample.
VkSampleCountFlagBits sample_count(std::uint32_t samples) {
  switch (samples) {
    case 2: return VK_SAMPLE_COUNT_2_BIT;
    case 4: return VK_SAMPLE_COUNT_4_BIT;
    case 8: return VK_SAMPLE_COUNT_8_BIT;
    case 16: return VK_SAMPLE_COUNT_16_BIT;
    default: return VK_SAMPLE_COUNT_1_BIT;
  }
}

// Builds a one-subpass pass with one colour target and optional depth and resolve targets; the
// caller owns the returned handle and must destroy it.
GpuResult<VkRenderPass> create_render_pass(const GpuInstance& gpu, const RenderPassDesc& desc) {
  // Attachment 0 is the colour target, then the depth target, then the resolve target.
  VkAttachmentDescription attachments[3]{};
  std::uint32_t count = 0;
  VkAttachmentDescription& color = attachments[count++];
  color.format = desc.color;
  color.samples = sample_count(desc.samples);
  // Without clear the old contents are loaded, so the caller's color_initial layout must describe
  // the image; with clear the old contents are discarded and the layout can be undefined.
  color.loadOp = desc.clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  color.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  color.initialLayout = desc.clear ? VK_IMAGE_LAYOUT_UNDEFINED : desc.color_initial;
  color.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  // A depth format of VK_FORMAT_UNDEFINED means the pass has no depth target.
  bool has_depth = desc.depth != VK_FORMAT_UNDEFINED;
  VkAttachmentReference color_ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  // Both references start unused and get real indices only when their attachments are added below.
  VkAttachmentReference depth_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkAttachmentReference resolve_ref{VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  if (has_depth) {
    // The index follows the attachments already added: colour 0, depth 1 if present, and the
    // resolve target 1 without depth or 2 with it.
    depth_ref.attachment = count;
    VkAttachmentDescription& depth = attachments[count++];
    depth.format = desc.depth;
    depth.samples = sample_count(desc.samples);
    // Depth is always cleared at the start of the pass, so depth is never carried between passes.
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    depth.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    depth.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    depth.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    depth.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  }
  // The resolve target has the colour format and one sample; it takes the multisampled colour
  // result at the end of the subpass.
  if (desc.resolve) {
    resolve_ref.attachment = count;
    VkAttachmentDescription& resolve = attachments[count++];
    resolve.format = desc.color;
    resolve.samples = VK_SAMPLE_COUNT_1_BIT;
    resolve.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;  // every pixel is written by the resolve
    resolve.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    resolve.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    resolve.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    resolve.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    resolve.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  }
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color_ref;
  // Null pointers tell Vulkan the subpass has no resolve or depth attachment.
  subpass.pResolveAttachments = desc.resolve ? &resolve_ref : nullptr;
  subpass.pDepthStencilAttachment = has_depth ? &depth_ref : nullptr;
  VkSubpassDependency dependencies[2]{};
  // The incoming dependency makes earlier writes of any kind visible before this pass touches its
  // attachments or reads in shaders.
  dependencies[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  dependencies[0].dstSubpass = 0;
  dependencies[0].srcStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  dependencies[0].dstStageMask = VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT;
  dependencies[0].srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  dependencies[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                                  VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                  VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT;
  // Later commands (copies of the targets, the next pass) see the pass's writes.
  dependencies[1].srcSubpass = 0;
  dependencies[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  dependencies[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                 VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  dependencies[1].dstStageMask = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  dependencies[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  dependencies[1].dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  // count is 1 to 3, the number of attachments actually filled in.
  info.attachmentCount = count;
  info.pAttachments = attachments;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 2;
  info.pDependencies = dependencies;
  VkRenderPass pass = VK_NULL_HANDLE;
  RAVLIN_VK_CHECK(gpu.vk().vkCreateRenderPass(gpu.device(), &info, nullptr, &pass), "creating a render pass");
  return pass;
}

// Builds a graphics pipeline with a vertex and a fragment stage from one shader module, plus a
// render pass it owns, made from the same formats and sample count.
GpuResult<std::shared_ptr<RenderPipeline>> RenderPipeline::create(const GpuInstance& gpu,
                                                                  const RenderPipelineDesc& desc) {
  const VulkanApi& vk = gpu.vk();
  std::shared_ptr<RenderPipeline> pipeline(new RenderPipeline(gpu));
  pipeline->layout_ = desc.layout;
  RenderPassDesc pass;
  pass.color = desc.color_format;
  pass.depth = desc.depth_format;
  pass.samples = desc.samples;
  pass.resolve = desc.resolve;
  // The render pass is built with clear left as RenderPassDesc sets it by default; the pipeline
  // only needs a pass whose formats and sample count match the one it is later used with.
  RAVLIN_TRY_ASSIGN(pipeline->render_pass_, create_render_pass(gpu, pass));

  VkPipelineShaderStageCreateInfo stages[2]{};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = desc.module->handle;
  // The entry names point into desc's strings, which live for the whole call because desc is taken
  // by reference.
  stages[0].pName = desc.vertex_entry.c_str();
  stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = desc.module->handle;
  stages[1].pName = desc.fragment_entry.c_str();

  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  // Vertex buffer i becomes binding i with per-vertex stepping, and each of its attributes names
  // that binding with its own location, format and offset.
  for (std::uint32_t i = 0; i < desc.vertex_buffers.size(); ++i) {
    bindings.push_back({i, desc.vertex_buffers[i].stride, VK_VERTEX_INPUT_RATE_VERTEX});
    for (const VertexAttribute& a : desc.vertex_buffers[i].attributes)
      attributes.push_back({a.location, i, a.format, a.offset});
  }
  VkPipelineVertexInputStateCreateInfo vertex_input{};
  vertex_input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vertex_input.vertexBindingDescriptionCount = static_cast<std::uint32_t>(bindings.size());
  vertex_input.pVertexBindingDescriptions = bindings.data();
  vertex_input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attributes.size());
  vertex_input.pVertexAttributeDescriptions = attributes.data();

  VkPipelineInputAssemblyStateCreateInfo assembly{};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = desc.topology;

  // Counts are given without viewports or scissors because both are dynamic states set when
  // drawing.
  VkPipelineViewportStateCreateInfo viewport{};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;

  VkPipelineRasterizationStateCreateInfo raster{};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = desc.polygon_mode;
  raster.cullMode = desc.cull_mode;
  raster.frontFace = desc.front_face;
  raster.lineWidth = 1.0f;

  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multisample.rasterizationSamples = sample_count(desc.samples);

  VkPipelineDepthStencilStateCreateInfo depth{};
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  // The depth test is on exactly when a depth format is given; writing and the compare op still
  // come from desc.
  depth.depthTestEnable = desc.depth_format != VK_FORMAT_UNDEFINED;
  depth.depthWriteEnable = desc.depth_write;
  depth.depthCompareOp = desc.depth_compare;
  depth.maxDepthBounds = 1.0f;

  VkPipelineColorBlendAttachmentState blend{};
  blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                         VK_COLOR_COMPONENT_A_BIT;
  // Without a blend setting the colour is written unblended, with all four channels enabled either
  // way.
  if (desc.blend) {
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = desc.blend->color.src;
    blend.dstColorBlendFactor = desc.blend->color.dst;
    blend.colorBlendOp = desc.blend->color.op;
    blend.srcAlphaBlendFactor = desc.blend->alpha.src;
    blend.dstAlphaBlendFactor = desc.blend->alpha.dst;
    blend.alphaBlendOp = desc.blend->alpha.op;
  }
  VkPipelineColorBlendStateCreateInfo color_blend{};
  color_blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  color_blend.attachmentCount = 1;
  color_blend.pAttachments = &blend;

  // Viewport and scissor are left dynamic, so one pipeline serves any target size.
  VkDynamicState dynamic_states[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic{};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;

  VkGraphicsPipelineCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &vertex_input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &color_blend;
  info.pDynamicState = &dynamic;
  // desc.layout is stored in layout_ above, so the pipeline layout outlives the pipeline.
  info.layout = desc.layout->handle();
  info.renderPass = pipeline->render_pass_;
  RAVLIN_VK_CHECK(vk.vkCreateGraphicsPipelines(gpu.device(), VK_NULL_HANDLE, 1, &info, nullptr, &pipeline->pipeline_),
                  fmt::format("creating the pipeline {}/{} of {}", desc.vertex_entry, desc.fragment_entry,
                              desc.module->label));
  return pipeline;
}

// The pipeline is destroyed before the render pass it was created against.
RenderPipeline::~RenderPipeline() {
  const VulkanApi& vk = gpu_.vk();
  if (pipeline_) vk.vkDestroyPipeline(gpu_.device(), pipeline_, nullptr);
  if (render_pass_) vk.vkDestroyRenderPass(gpu_.device(), render_pass_, nullptr);
}

}  // namespace ravlin::gpu
