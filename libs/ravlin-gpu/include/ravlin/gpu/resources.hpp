#pragma once
// RAII GPU objects over one GpuInstance: buffers, textures, samplers, bind
// group layouts, bind groups (each keeps what it binds alive), pipeline
// layouts and render pipelines. Each object releases its Vulkan handles when
// the last reference goes; objects are shared by std::shared_ptr.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ravlin/gpu/gpu_error.hpp"
#include "ravlin/gpu/gpu_instance.hpp"

namespace ravlin::gpu {

// Copy geometry of a texture format: a block of width x height texels of
// `bytes` bytes (1 x 1 for uncompressed formats). Zero bytes: no copy size.
struct FormatBlock {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint32_t bytes = 0;
};
FormatBlock format_block(VkFormat format);

enum BufferUsage : std::uint32_t {
  kBufferUniform = 1u << 0,
  kBufferVertex = 1u << 1,
  kBufferIndex = 1u << 2,
  kBufferCopySrc = 1u << 3,
  kBufferCopyDst = 1u << 4,
  kBufferMapRead = 1u << 5,
};

// A buffer in host-visible memory, mapped for its whole life.
class Buffer {
 public:
  static GpuResult<std::shared_ptr<Buffer>> create(const GpuInstance& gpu, VkDeviceSize size, std::uint32_t usage);
  static GpuResult<std::shared_ptr<Buffer>> create_init(const GpuInstance& gpu, std::span<const std::byte> data,
                                                        std::uint32_t usage);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Copies bytes into the buffer; the range must lie inside it. Do not write
  // while submitted work that reads the buffer is still running.
  GpuResult<void> write(VkDeviceSize offset, std::span<const std::byte> data);
  // The buffer's bytes as the device last wrote them; read only after the
  // fence of the work that wrote them has signalled.
  GpuResult<std::span<const std::byte>> read();

  VkBuffer handle() const { return buffer_; }
  VkDeviceSize size() const { return size_; }

 private:
  explicit Buffer(const GpuInstance& gpu) : gpu_(gpu) {}
  const GpuInstance& gpu_;
  VkBuffer buffer_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkDeviceSize size_ = 0;
  bool coherent_ = false;
  std::byte* mapped_ = nullptr;
};

enum TextureUsage : std::uint32_t {
  kTextureSampled = 1u << 0,
  kTextureCopyDst = 1u << 1,
  kTextureCopySrc = 1u << 2,
  kTextureRenderAttachment = 1u << 3,
};

struct TextureDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  VkFormat format = VK_FORMAT_UNDEFINED;
  std::uint32_t usage = 0;
  std::uint32_t samples = 1;  // 1 or 4; a multisampled texture is only a render attachment or sampled
};

// A 2D texture with one layer and one mip level, in device memory, with its
// default view (for sampled and attachment textures). The texture's layout is tracked by the command encoder that
// records work on it.
class Texture {
 public:
  static GpuResult<std::shared_ptr<Texture>> create(const GpuInstance& gpu, const TextureDesc& desc);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  VkImage handle() const { return image_; }
  VkImageView view() const { return view_; }
  const TextureDesc& desc() const { return desc_; }
  VkImageAspectFlags aspect() const;

 private:
  friend class CommandEncoder;
  explicit Texture(const GpuInstance& gpu) : gpu_(gpu) {}
  const GpuInstance& gpu_;
  TextureDesc desc_;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkImageLayout layout_ = VK_IMAGE_LAYOUT_UNDEFINED;
};

struct SamplerDesc {
  VkSamplerAddressMode address = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  VkFilter mag_filter = VK_FILTER_NEAREST;
  VkFilter min_filter = VK_FILTER_NEAREST;
  VkSamplerMipmapMode mipmap_mode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  float lod_min = 0.0f;
  float lod_max = 32.0f;
};

class Sampler {
 public:
  static GpuResult<std::shared_ptr<Sampler>> create(const GpuInstance& gpu, const SamplerDesc& desc);
  ~Sampler();
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;
  VkSampler handle() const { return sampler_; }

 private:
  explicit Sampler(const GpuInstance& gpu) : gpu_(gpu) {}
  const GpuInstance& gpu_;
  VkSampler sampler_ = VK_NULL_HANDLE;
};

enum class BindingKind { UniformBuffer, SampledTexture, Sampler };

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  BindingKind kind = BindingKind::UniformBuffer;
  VkShaderStageFlags stages = VK_SHADER_STAGE_FRAGMENT_BIT;
};

class BindGroupLayout {
 public:
  static GpuResult<std::shared_ptr<BindGroupLayout>> create(const GpuInstance& gpu,
                                                            std::vector<BindGroupLayoutEntry> entries);
  ~BindGroupLayout();
  BindGroupLayout(const BindGroupLayout&) = delete;
  BindGroupLayout& operator=(const BindGroupLayout&) = delete;
  VkDescriptorSetLayout handle() const { return layout_; }
  const std::vector<BindGroupLayoutEntry>& entries() const { return entries_; }

 private:
  explicit BindGroupLayout(const GpuInstance& gpu) : gpu_(gpu) {}
  const GpuInstance& gpu_;
  std::vector<BindGroupLayoutEntry> entries_;
  VkDescriptorSetLayout layout_ = VK_NULL_HANDLE;
};

using BindingResource =
    std::variant<std::shared_ptr<Buffer>, std::shared_ptr<Texture>, std::shared_ptr<Sampler>>;

struct BindGroupEntry {
  std::uint32_t binding = 0;
  BindingResource resource;
};

// A descriptor set with its own pool; it keeps its layout and every bound
// resource alive.
class BindGroup {
 public:
  static GpuResult<std::shared_ptr<BindGroup>> create(const GpuInstance& gpu,
                                                      std::shared_ptr<const BindGroupLayout> layout,
                                                      std::vector<BindGroupEntry> entries);
  ~BindGroup();
  BindGroup(const BindGroup&) = delete;
  BindGroup& operator=(const BindGroup&) = delete;
  VkDescriptorSet handle() const { return set_; }

 private:
  explicit BindGroup(const GpuInstance& gpu) : gpu_(gpu) {}
  const GpuInstance& gpu_;
  std::shared_ptr<const BindGroupLayout> layout_;
  std::vector<BindGroupEntry> entries_;
  VkDescriptorPool pool_ = VK_NULL_HANDLE;
  VkDescriptorSet set_ = VK_NULL_HANDLE;
};

class PipelineLayout {
 public:
  static GpuResult<std::shared_ptr<PipelineLayout>> create(
      const GpuInstance& gpu, std::vector<std::shared_ptr<const BindGroupLayout>> groups);
  ~PipelineLayout();
  PipelineLayout(const PipelineLayout&) = delete;
  PipelineLayout& operator=(const PipelineLayout&) = delete;
  VkPipelineLayout handle() const { return layout_; }

 private:
  explicit PipelineLayout(const GpuInstance& gpu) : gpu_(gpu) {}
  const GpuInstance& gpu_;
  std::vector<std::shared_ptr<const BindGroupLayout>> groups_;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
};

struct VertexAttribute {
  VkFormat format = VK_FORMAT_R32G32B32_SFLOAT;
  std::uint32_t offset = 0;
  std::uint32_t location = 0;
};

struct VertexBufferLayout {
  std::uint32_t stride = 0;
  std::vector<VertexAttribute> attributes;
};

// Colour blending of one channel group; absent means the fragment replaces
// the target's value.
struct BlendComponent {
  VkBlendFactor src = VK_BLEND_FACTOR_ONE;
  VkBlendFactor dst = VK_BLEND_FACTOR_ZERO;
  VkBlendOp op = VK_BLEND_OP_ADD;
};
struct BlendState {
  BlendComponent color;
  BlendComponent alpha;
};

struct RenderPipelineDesc {
  std::shared_ptr<const PipelineLayout> layout;
  const ShaderModule* module = nullptr;
  std::string vertex_entry;
  std::string fragment_entry;
  std::vector<VertexBufferLayout> vertex_buffers;
  VkFormat color_format = VK_FORMAT_UNDEFINED;
  std::optional<BlendState> blend;
  VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  VkPolygonMode polygon_mode = VK_POLYGON_MODE_FILL;
  VkCullModeFlags cull_mode = VK_CULL_MODE_NONE;
  VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
  VkFormat depth_format = VK_FORMAT_UNDEFINED;  // none: no depth test
  bool depth_write = false;
  VkCompareOp depth_compare = VK_COMPARE_OP_LESS;
  std::uint32_t samples = 1;  // samples of the colour and depth targets
  bool resolve = false;       // the pass resolves the colour target into a single-sample one
};

// A graphics pipeline with viewport and scissor set per pass.
class RenderPipeline {
 public:
  static GpuResult<std::shared_ptr<RenderPipeline>> create(const GpuInstance& gpu, const RenderPipelineDesc& desc);
  ~RenderPipeline();
  RenderPipeline(const RenderPipeline&) = delete;
  RenderPipeline& operator=(const RenderPipeline&) = delete;
  VkPipeline handle() const { return pipeline_; }
  VkPipelineLayout layout() const { return layout_->handle(); }

 private:
  explicit RenderPipeline(const GpuInstance& gpu) : gpu_(gpu) {}
  const GpuInstance& gpu_;
  std::shared_ptr<const PipelineLayout> layout_;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
};

// The attachments of a render pass: one colour attachment of `samples`
// samples, an optional depth attachment (cleared on load and stored) and an
// optional single-sample resolve target of the colour format. `clear`
// selects clearing the colour on load (else its contents are kept).
struct RenderPassDesc {
  VkFormat color = VK_FORMAT_UNDEFINED;
  VkFormat depth = VK_FORMAT_UNDEFINED;  // none: no depth attachment
  std::uint32_t samples = 1;
  bool resolve = false;
  bool clear = true;
  VkImageLayout color_initial = VK_IMAGE_LAYOUT_UNDEFINED;
};
GpuResult<VkRenderPass> create_render_pass(const GpuInstance& gpu, const RenderPassDesc& desc);

// The Vulkan sample count for 1, 2, 4, 8 or 16 samples (1 for anything else).
VkSampleCountFlagBits sample_count(std::uint32_t samples);

}  // namespace ravlin::gpu
