/*
 * Maps image formats to GPU texture formats and converts one frame's top mip level between formats
 * with a single GPU render pass. gpu_texture_format picks the texture format, and the gpu_*
 * helpers give its block size, byte count, sample type and Vulkan format. gpu_convert_frame checks
 * sizes and formats; run_pass then uploads level 0, draws through a cached pipeline into a render
 * target and copies the result to a buffer that can be mapped. ConverterObjects holds the layout,
 * sampler and pipelines that every pass shares; it is built on first use and guarded by mutexes,
 * so passes may run from several threads. The padded rows read back are packed tight before they
 * are returned.
 */
#include "ravlin/texture/gpu_convert.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "ravlin/gpu/command_encoder.hpp"
#include "ravlin/gpu/resources.hpp"
#include "ravlin/gpu/shader_programs.hpp"
#include "ravlin/utils/allocation.hpp"

namespace ravlin::texture {

using G = GpuTextureFormat;

// Chooses by the numeric format value. Several values share one texture format (1 and 3 both give
// Rgba32Uint, for example), and any value that is not listed ends as unsupported_format.
Result<GpuTextureFormat, ImageError> gpu_texture_format(ImageFormat format) {
  switch (format_value(format)) {
    case 1: case 3: return G::Rgba32Uint;
    case 2: return G::Rgba32Float;
    case 4: return G::Rgba32Sint;
    case 9: case 11: return G::Rgba16Unorm;
    case 10: return G::Rgba16Float;
    case 12: return G::Rgba16Uint;
    case 13: return G::Rgba16Snorm;
    case 14: return G::Rgba16Sint;
    case 15: case 17: return G::Rg32Uint;
    case 16: return G::Rg32Float;
    case 18: return G::Rg32Sint;
    case 23: case 24: return G::Rgb10a2Unorm;
    case 26: return G::Rg11b10Ufloat;
    case 27: case 28: return G::Rgba8Unorm;
    case 29: return G::Rgba8UnormSrgb;
    case 30: return G::Rgba8Uint;
    case 31: return G::Rgba8Snorm;
    case 32: return G::Rgba8Sint;
    case 33: case 35: return G::Rg16Unorm;
    case 34: return G::Rg16Float;
    case 36: return G::Rg16Uint;
    case 37: return G::Rg16Snorm;
    case 38: return G::Rg16Sint;
    case 39: case 42: return G::R32Uint;
    case 40: return G::Depth32Float;
    case 41: return G::R32Float;
    case 43: return G::R32Sint;
    case 45: return G::Depth24PlusStencil8;
    case 48: case 49: return G::Rg8Unorm;
    case 50: return G::Rg8Uint;
    case 51: return G::Rg8Snorm;
    case 52: return G::Rg8Sint;
    case 53: case 56: return G::R16Unorm;
    case 54: return G::R16Float;
    case 55: return G::Depth16Unorm;
    case 57: return G::R16Uint;
    case 58: return G::R16Snorm;
    case 59: return G::R16Sint;
    case 60: case 61: return G::R8Unorm;
    case 62: return G::R8Uint;
    case 63: return G::R8Snorm;
    case 64: return G::R8Sint;
    case 67: return G::Rgb9e5Ufloat;
    case 70: case 71: return G::Bc1RgbaUnorm;
    case 72: return G::Bc1RgbaUnormSrgb;
    case 73: case 74: return G::Bc2RgbaUnorm;
    case 75: return G::Bc2RgbaUnormSrgb;
    case 76: case 77: return G::Bc3RgbaUnorm;
    case 78: return G::Bc3RgbaUnormSrgb;
    case 79: case 80: return G::Bc4RUnorm;
    case 81: return G::Bc4RSnorm;
    case 82: case 83: return G::Bc5RgUnorm;
    case 84: return G::Bc5RgSnorm;
    case 87: case 90: return G::Bgra8Unorm;
    case 91: return G::Bgra8UnormSrgb;
    case 94: case 95: return G::Bc6hRgbUfloat;
    case 96: return G::Bc6hRgbFloat;
    case 97: case 98: return G::Bc7RgbaUnorm;
    case 99: return G::Bc7RgbaUnormSrgb;
    default: return Err{ImageError::unsupported_format(format)};
  }
}

namespace {

// Holds only while every block-compressed enumerator is declared at or after Bc1RgbaUnorm and no
// other enumerator follows it; reordering GpuTextureFormat changes this answer.
bool is_block_format(G f) { return f >= G::Bc1RgbaUnorm; }

}  // namespace

// Block formats cover 4 x 4 texels per block and all others cover one texel, so the pair is the
// width and height of the unit that gpu_block_bytes counts.
std::pair<std::uint32_t, std::uint32_t> gpu_block_size(G format) {
  return is_block_format(format) ? std::pair{4u, 4u} : std::pair{1u, 1u};
}

// Gives bytes per texel for plain formats and bytes per 4 x 4 block for BC formats, so Bc1 gives 8
// bytes for 16 texels. Depth24PlusStencil8 and any value outside the cases give 0, so rows
// computed from them are 0 bytes long.
std::uint32_t gpu_block_bytes(G format) {
  switch (format) {
    case G::R8Unorm: case G::R8Snorm: case G::R8Uint: case G::R8Sint:
      return 1;
    case G::R16Unorm: case G::R16Snorm: case G::R16Uint: case G::R16Sint: case G::R16Float:
    case G::Rg8Unorm: case G::Rg8Snorm: case G::Rg8Uint: case G::Rg8Sint: case G::Depth16Unorm:
      return 2;
    case G::R32Uint: case G::R32Sint: case G::R32Float: case G::Rg16Unorm: case G::Rg16Snorm:
    case G::Rg16Uint: case G::Rg16Sint: case G::Rg16Float: case G::Rgba8Unorm: case G::Rgba8UnormSrgb:
    case G::Rgba8Snorm: case G::Rgba8Uint: case G::Rgba8Sint: case G::Bgra8Unorm: case G::Bgra8UnormSrgb:
    case G::Rgb9e5Ufloat: case G::Rgb10a2Unorm: case G::Rg11b10Ufloat: case G::Depth32Float:
      return 4;
    case G::Rg32Uint: case G::Rg32Sint: case G::Rg32Float: case G::Rgba16Unorm: case G::Rgba16Snorm:
    case G::Rgba16Uint: case G::Rgba16Sint: case G::Rgba16Float:
      return 8;
    case G::Rgba32Uint: case G::Rgba32Sint: case G::Rgba32Float:
      return 16;
    case G::Depth24PlusStencil8:
      return 0;
    case G::Bc1RgbaUnorm: case G::Bc1RgbaUnormSrgb: case G::Bc4RUnorm: case G::Bc4RSnorm:
      return 8;
    case G::Bc2RgbaUnorm: case G::Bc2RgbaUnormSrgb: case G::Bc3RgbaUnorm: case G::Bc3RgbaUnormSrgb:
    case G::Bc5RgUnorm: case G::Bc5RgSnorm: case G::Bc6hRgbUfloat: case G::Bc6hRgbFloat: case G::Bc7RgbaUnorm:
    case G::Bc7RgbaUnormSrgb:
      return 16;
  }
  return 0;
}

// Rounds the width up to whole blocks before multiplying. Bc1 at width 10 gives (10 + 3) / 4 = 3
// blocks times 8 = 24 bytes, while Rgba8Unorm at width 10 gives 10 times 4 = 40. The sum is done
// in 64 bits, so adding block_width - 1 cannot wrap.
std::uint32_t gpu_bytes_per_row(G format, std::uint32_t width) {
  std::uint32_t block_width = gpu_block_size(format).first;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(width) + block_width - 1) / block_width *
                                    gpu_block_bytes(format));
}

// Feeds the input_unorm and output_unorm flags of the pass uniform; the listed formats count as
// normalized and every other format gives false.
bool gpu_is_unorm(G format) {
  switch (format) {
    case G::R8Unorm: case G::R16Unorm: case G::Rg8Unorm: case G::Rg16Unorm: case G::Rgba8Unorm:
    case G::Rgba8UnormSrgb: case G::Bgra8Unorm: case G::Bgra8UnormSrgb: case G::Rgb10a2Unorm:
    case G::Rgba16Unorm: case G::Depth16Unorm: case G::Bc1RgbaUnorm: case G::Bc1RgbaUnormSrgb:
    case G::Bc2RgbaUnorm: case G::Bc2RgbaUnormSrgb: case G::Bc3RgbaUnorm: case G::Bc3RgbaUnormSrgb:
    case G::Bc7RgbaUnorm: case G::Bc7RgbaUnormSrgb: case G::Bc4RUnorm: case G::Bc5RgUnorm: case G::Bc6hRgbUfloat:
      return true;
    default:
      return false;
  }
}

// Feeds the snorm flags of the uniform; only the eight listed formats give true.
bool gpu_is_snorm(G format) {
  switch (format) {
    case G::R8Snorm: case G::R16Snorm: case G::Rg8Snorm: case G::Rg16Snorm: case G::Rgba8Snorm:
    case G::Rgba16Snorm: case G::Bc4RSnorm: case G::Bc5RgSnorm:
      return true;
    default:
      return false;
  }
}

// False for integer and depth formats, which are not sampled or rendered as floats;
// gpu_convert_frame and Image::convert refuse these before any GPU work. Any format not listed
// counts as float.
bool gpu_samples_float(G format) {
  switch (format) {
    case G::R8Uint: case G::R8Sint: case G::R16Uint: case G::R16Sint: case G::Rg8Uint: case G::Rg8Sint:
    case G::R32Uint: case G::R32Sint: case G::Rg16Uint: case G::Rg16Sint: case G::Rgba8Uint: case G::Rgba8Sint:
    case G::Rg32Uint: case G::Rg32Sint: case G::Rgba16Uint: case G::Rgba16Sint: case G::Rgba32Uint:
    case G::Rgba32Sint: case G::Depth16Unorm: case G::Depth32Float: case G::Depth24PlusStencil8:
      return false;
    default:
      return true;
  }
}

// Returns one Vulkan format per enumerator; a value outside the cases gives VK_FORMAT_UNDEFINED.
VkFormat gpu_vk_format(G format) {
  switch (format) {
    case G::R8Unorm: return VK_FORMAT_R8_UNORM;
    case G::R8Snorm: return VK_FORMAT_R8_SNORM;
    case G::R8Uint: return VK_FORMAT_R8_UINT;
    case G::R8Sint: return VK_FORMAT_R8_SINT;
    case G::R16Unorm: return VK_FORMAT_R16_UNORM;
    case G::R16Snorm: return VK_FORMAT_R16_SNORM;
    case G::R16Uint: return VK_FORMAT_R16_UINT;
    case G::R16Sint: return VK_FORMAT_R16_SINT;
    case G::R16Float: return VK_FORMAT_R16_SFLOAT;
    case G::Rg8Unorm: return VK_FORMAT_R8G8_UNORM;
    case G::Rg8Snorm: return VK_FORMAT_R8G8_SNORM;
    case G::Rg8Uint: return VK_FORMAT_R8G8_UINT;
    case G::Rg8Sint: return VK_FORMAT_R8G8_SINT;
    case G::R32Uint: return VK_FORMAT_R32_UINT;
    case G::R32Sint: return VK_FORMAT_R32_SINT;
    case G::R32Float: return VK_FORMAT_R32_SFLOAT;
    case G::Rg16Unorm: return VK_FORMAT_R16G16_UNORM;
    case G::Rg16Snorm: return VK_FORMAT_R16G16_SNORM;
    case G::Rg16Uint: return VK_FORMAT_R16G16_UINT;
    case G::Rg16Sint: return VK_FORMAT_R16G16_SINT;
    case G::Rg16Float: return VK_FORMAT_R16G16_SFLOAT;
    case G::Rgba8Unorm: return VK_FORMAT_R8G8B8A8_UNORM;
    case G::Rgba8UnormSrgb: return VK_FORMAT_R8G8B8A8_SRGB;
    case G::Rgba8Snorm: return VK_FORMAT_R8G8B8A8_SNORM;
    case G::Rgba8Uint: return VK_FORMAT_R8G8B8A8_UINT;
    case G::Rgba8Sint: return VK_FORMAT_R8G8B8A8_SINT;
    case G::Bgra8Unorm: return VK_FORMAT_B8G8R8A8_UNORM;
    case G::Bgra8UnormSrgb: return VK_FORMAT_B8G8R8A8_SRGB;
    case G::Rgb9e5Ufloat: return VK_FORMAT_E5B9G9R9_UFLOAT_PACK32;
    case G::Rgb10a2Unorm: return VK_FORMAT_A2B10G10R10_UNORM_PACK32;
    case G::Rg11b10Ufloat: return VK_FORMAT_B10G11R11_UFLOAT_PACK32;
    case G::Rg32Uint: return VK_FORMAT_R32G32_UINT;
    case G::Rg32Sint: return VK_FORMAT_R32G32_SINT;
    case G::Rg32Float: return VK_FORMAT_R32G32_SFLOAT;
    case G::Rgba16Unorm: return VK_FORMAT_R16G16B16A16_UNORM;
    case G::Rgba16Snorm: return VK_FORMAT_R16G16B16A16_SNORM;
    case G::Rgba16Uint: return VK_FORMAT_R16G16B16A16_UINT;
    case G::Rgba16Sint: return VK_FORMAT_R16G16B16A16_SINT;
    case G::Rgba16Float: return VK_FORMAT_R16G16B16A16_SFLOAT;
    case G::Rgba32Uint: return VK_FORMAT_R32G32B32A32_UINT;
    case G::Rgba32Sint: return VK_FORMAT_R32G32B32A32_SINT;
    case G::Rgba32Float: return VK_FORMAT_R32G32B32A32_SFLOAT;
    case G::Depth16Unorm: return VK_FORMAT_D16_UNORM;
    case G::Depth32Float: return VK_FORMAT_D32_SFLOAT;
    case G::Depth24PlusStencil8: return VK_FORMAT_D24_UNORM_S8_UINT;
    case G::Bc1RgbaUnorm: return VK_FORMAT_BC1_RGBA_UNORM_BLOCK;
    case G::Bc1RgbaUnormSrgb: return VK_FORMAT_BC1_RGBA_SRGB_BLOCK;
    case G::Bc2RgbaUnorm: return VK_FORMAT_BC2_UNORM_BLOCK;
    case G::Bc2RgbaUnormSrgb: return VK_FORMAT_BC2_SRGB_BLOCK;
    case G::Bc3RgbaUnorm: return VK_FORMAT_BC3_UNORM_BLOCK;
    case G::Bc3RgbaUnormSrgb: return VK_FORMAT_BC3_SRGB_BLOCK;
    case G::Bc4RUnorm: return VK_FORMAT_BC4_UNORM_BLOCK;
    case G::Bc4RSnorm: return VK_FORMAT_BC4_SNORM_BLOCK;
    case G::Bc5RgUnorm: return VK_FORMAT_BC5_UNORM_BLOCK;
    case G::Bc5RgSnorm: return VK_FORMAT_BC5_SNORM_BLOCK;
    case G::Bc6hRgbUfloat: return VK_FORMAT_BC6H_UFLOAT_BLOCK;
    case G::Bc6hRgbFloat: return VK_FORMAT_BC6H_SFLOAT_BLOCK;
    case G::Bc7RgbaUnorm: return VK_FORMAT_BC7_UNORM_BLOCK;
    case G::Bc7RgbaUnormSrgb: return VK_FORMAT_BC7_SRGB_BLOCK;
  }
  return VK_FORMAT_UNDEFINED;
}

namespace {

// Names the fragment shader entry that a pass runs; together with the target's Vulkan format it
// keys the pipeline cache.
enum class Entry : std::uint8_t { Main, ReconstructZ, ScaleBias };

// These strings are passed as the fragment entry of the converter module, so they must name entry
// points in it; an out-of-range value falls back to the plain entry.
const char* entry_name(Entry entry) {
  switch (entry) {
    case Entry::Main: return "fs_main";
    case Entry::ReconstructZ: return "fs_rz_main";
    case Entry::ScaleBias: return "fs_sb_main";
  }
  return "fs_main";
}

// Picks the entry from the mode. The Auto modes reconstruct only when the source is Bc5RgUnorm and
// run the plain entry otherwise, while the explicit ReconstructZ modes reconstruct every time. The
// InvertY variants share an entry with their base mode and differ only in the uniform's invert_y
// flag.
Entry entry_for(const ImageConvertOptions& options, G source) {
  using Mode = ImageConvertOptions::Mode;
  switch (options.mode) {
    case Mode::None: return Entry::Main;
    case Mode::ReconstructZ: case Mode::ReconstructZInvertY: return Entry::ReconstructZ;
    case Mode::AutoReconstructZ: case Mode::AutoReconstructZInvertY:
      return source == G::Bc5RgUnorm ? Entry::ReconstructZ : Entry::Main;
    case Mode::ScaleBias: return Entry::ScaleBias;
  }
  return Entry::Main;
}

// Fills the per-pass uniform: the four normalization flags come from the source and target
// formats, and invert_y comes from the two InvertY modes. Scale and bias are 1 and 0 unless the
// mode is ScaleBias.
gpu::OptionsUniform options_uniform(const ImageConvertOptions& options, G source, G target) {
  using Mode = ImageConvertOptions::Mode;
  gpu::OptionsUniform u;
  u.input_unorm = gpu_is_unorm(source) ? 1 : 0;
  u.input_snorm = gpu_is_snorm(source) ? 1 : 0;
  u.output_unorm = gpu_is_unorm(target) ? 1 : 0;
  u.output_snorm = gpu_is_snorm(target) ? 1 : 0;
  u.invert_y = options.mode == Mode::ReconstructZInvertY || options.mode == Mode::AutoReconstructZInvertY ? 1 : 0;
  u.scale = options.mode == Mode::ScaleBias ? options.scale : 1.0f;
  u.bias = options.mode == Mode::ScaleBias ? options.bias : 0.0f;
  return u;
}

// The objects every pass shares: one bind group layout, pipeline layout and
// sampler, and one pipeline per (target format, fragment entry). Pipelines
// are immutable, so passes on any thread may use them at once; building them
// once saves a shader compilation per pass.
class ConverterObjects {
 public:
  // Builds the shared objects under a function-static mutex on the first call and returns the same
  // pointer afterwards. If any creation fails, the early return frees the partly built object
  // through the unique_ptr and objects stays null, so the next call tries again.
  static gpu::GpuResult<ConverterObjects*> get(const gpu::GpuInstance& gpu) {
    // Like the GPU context they belong to, they live until the process ends
    // and are never destroyed (no teardown races with exit or late workers).
    static std::mutex mutex;
    static ConverterObjects* objects = nullptr;
    std::lock_guard lock(mutex);
    if (!objects) {
      auto made = std::unique_ptr<ConverterObjects>(new ConverterObjects());
      using gpu::BindingKind;
      // Bindings 0, 1 and 2 (uniform buffer, texture, sampler) must match the entries that
      // run_pass gives its bind group.
      RAVLIN_TRY_ASSIGN(made->group_layout_,
                        gpu::BindGroupLayout::create(gpu, {{0, BindingKind::UniformBuffer, VK_SHADER_STAGE_FRAGMENT_BIT},
                                                           {1, BindingKind::SampledTexture, VK_SHADER_STAGE_FRAGMENT_BIT},
                                                           {2, BindingKind::Sampler, VK_SHADER_STAGE_FRAGMENT_BIT}}));
      RAVLIN_TRY_ASSIGN(made->layout_, gpu::PipelineLayout::create(gpu, {made->group_layout_}));
      // Clamp to edge, nearest everywhere, LOD 0 to 32.
      RAVLIN_TRY_ASSIGN(made->sampler_, gpu::Sampler::create(gpu, gpu::SamplerDesc{}));
      // Released only after every member was made, so no caller sees a partial set.
      objects = made.release();
    }
    return objects;
  }

  // Returns the cached pipeline for (target format, entry), or compiles and caches it. The lock is
  // held across compilation, so two passes asking for the same new key compile it only once. A
  // failed compile is not cached and is tried again on the next call. The source format is not
  // part of the key; it reaches the shader only through the uniform and the bound texture.
  gpu::GpuResult<std::shared_ptr<gpu::RenderPipeline>> pipeline(const gpu::GpuInstance& gpu, VkFormat target,
                                                                 Entry entry) {
    std::lock_guard lock(mutex_);
    auto key = std::pair{target, entry};
    if (auto found = pipelines_.find(key); found != pipelines_.end()) return found->second;
    gpu::RenderPipelineDesc desc;
    desc.layout = layout_;
    desc.module = &gpu.converter_module();
    desc.vertex_entry = "vs_main";
    desc.fragment_entry = entry_name(entry);
    desc.color_format = target;
    RAVLIN_TRY_ASSIGN(std::shared_ptr<gpu::RenderPipeline> made, gpu::RenderPipeline::create(gpu, desc));
    pipelines_.emplace(key, made);
    return made;
  }

  const std::shared_ptr<gpu::BindGroupLayout>& group_layout() const { return group_layout_; }
  const std::shared_ptr<gpu::Sampler>& sampler() const { return sampler_; }

 private:
  ConverterObjects() = default;
  std::shared_ptr<gpu::BindGroupLayout> group_layout_;
  std::shared_ptr<gpu::PipelineLayout> layout_;
  std::shared_ptr<gpu::Sampler> sampler_;
  std::mutex mutex_;
  // Keyed by Vulkan target format and entry; it grows by one pipeline per new pair and is never
  // pruned.
  std::map<std::pair<VkFormat, Entry>, std::shared_ptr<gpu::RenderPipeline>> pipelines_;
};

// Maps GPU errors to image errors. Out of memory reports the byte size passed in, an unavailable
// or lost device keeps the GPU message, and Failed or any other kind becomes invalid_image_data.
ImageError pass_error(const gpu::GpuError& error, std::uint64_t size) {
  switch (error.kind) {
    case gpu::GpuErrorKind::OutOfMemory: return ImageError::allocation_failed(size);
    case gpu::GpuErrorKind::Unavailable:
    case gpu::GpuErrorKind::DeviceLost: return ImageError::gpu_unavailable(error.message);
    case gpu::GpuErrorKind::Failed: break;
  }
  return ImageError::invalid_image_data();
}

// Runs the pass and returns the read-back buffer with its padded rows.
gpu::GpuResult<std::shared_ptr<gpu::Buffer>> run_pass(const gpu::GpuInstance& gpu, const ImageConvertOptions& options,
                                                      G source, G target, std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> level0,
                                                      std::uint32_t padded_row, std::uint64_t rows) {
  // Fetched first, so a failure to build the shared objects costs no texture or buffer.
  RAVLIN_TRY_ASSIGN(ConverterObjects * shared, ConverterObjects::get(gpu));
  RAVLIN_TRY_ASSIGN(auto source_texture,
                    gpu::Texture::create(gpu, {width, height, gpu_vk_format(source),
                                               gpu::kTextureSampled | gpu::kTextureCopyDst}));
  RAVLIN_TRY_ASSIGN(auto encoder, gpu::CommandEncoder::create(gpu));
  // Uploads only level 0 at the source's tight row pitch, for example 24 bytes per block row for a
  // Bc1 texture of width 10. The upload goes through the same encoder as the draw, so it is
  // submitted together with it.
  RAVLIN_TRY(encoder.write_texture(source_texture, std::as_bytes(level0), gpu_bytes_per_row(source, width)));

  gpu::OptionsUniform uniform = options_uniform(options, source, target);
  RAVLIN_TRY_ASSIGN(auto uniform_buffer,
                    gpu::Buffer::create_init(gpu, std::as_bytes(std::span(&uniform, 1)), gpu::kBufferUniform));
  // Binding indices follow the layout made in ConverterObjects::get.
  RAVLIN_TRY_ASSIGN(auto bind_group, gpu::BindGroup::create(gpu, shared->group_layout(),
                                                            {{0, uniform_buffer}, {1, source_texture},
                                                             {2, shared->sampler()}}));
  RAVLIN_TRY_ASSIGN(auto pipeline, shared->pipeline(gpu, gpu_vk_format(target), entry_for(options, source)));
  RAVLIN_TRY_ASSIGN(auto target_texture,
                    gpu::Texture::create(gpu, {width, height, gpu_vk_format(target),
                                               gpu::kTextureRenderAttachment | gpu::kTextureCopySrc}));
  // Sized rows * padded_row because the copy below writes each row at the padded stride.
  RAVLIN_TRY_ASSIGN(auto read_back,
                    gpu::Buffer::create(gpu, rows * padded_row, gpu::kBufferCopyDst | gpu::kBufferMapRead));

  // Opaque black is what any texel the draw does not write keeps.
  const std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 1.0f};
  RAVLIN_TRY(encoder.begin_render_pass(target_texture, &clear));
  encoder.set_pipeline(pipeline);
  encoder.set_bind_group(0, bind_group);
  // Six vertices in one instance; no vertex buffer is bound here.
  encoder.draw(6, 1);
  encoder.end_render_pass();
  // Recorded after end_render_pass so the copy reads the finished target. It uses the padded
  // stride, which gpu_convert_frame strips afterwards.
  RAVLIN_TRY(encoder.copy_texture_to_buffer(target_texture, read_back, padded_row));
  // Blocks until the GPU has finished, so the buffer can be read as soon as this returns.
  RAVLIN_TRY(encoder.submit_and_wait());
  return read_back;
}

}  // namespace

// Converts the level 0 of one frame: it checks sizes and formats, runs one pass, and repacks the
// padded rows into a tight buffer of height * row bytes. Bytes in frame past level 0, such as
// lower mips, are ignored.
Result<std::vector<std::uint8_t>, ImageError> gpu_convert_frame(const gpu::GpuInstance& gpu,
                                                                const ImageConvertOptions& options, G source,
                                                                G target, std::uint32_t width, std::uint32_t height,
                                                                std::span<const std::uint8_t> frame) {
  const std::uint32_t max_side = gpu.limits().maxImageDimension2D;
  // Zero sides and sides over the device limit are refused before any GPU object is made.
  if (width == 0 || height == 0 || width > max_side || height > max_side)
    return Err{ImageError::invalid_dimensions(width, height)};
  // Integer and depth formats on either side end here, and so do block-compressed targets, which
  // are not color render targets.
  if (!gpu_samples_float(source) || !gpu_samples_float(target) || is_block_format(target))
    return Err{ImageError::invalid_image_data()};
  // Counts rows of blocks. A Bc1 source of height 10 gives (10 + 3) / 4 = 3 rows, so a 10 x 10 Bc1
  // level 0 needs 3 * 24 = 72 bytes.
  const std::uint64_t source_rows = (static_cast<std::uint64_t>(height) + gpu_block_size(source).second - 1) /
                                    gpu_block_size(source).second;
  const std::uint64_t level0_size = source_rows * gpu_bytes_per_row(source, width);
  if (frame.size() < level0_size) return Err{ImageError::invalid_image_data()};

  const std::uint64_t rows = height;  // render targets have 1 x 1 blocks
  const std::uint32_t row = gpu_bytes_per_row(target, width);
  // Rounds each read-back row up to a multiple of 256 bytes: a 40-byte Rgba8Unorm row of width 10
  // becomes 256, while a 512-byte row stays 512.
  const std::uint32_t padded_row = (row + 255u) / 256u * 256u;
  const std::uint64_t output_size = rows * row;

  auto read_back = run_pass(gpu, options, source, target, width, height,
                            frame.first(static_cast<std::size_t>(level0_size)), padded_row, rows);
  // An allocation failure here reports the read-back size, rows * padded_row.
  if (!read_back) return Err{pass_error(read_back.error(), rows * padded_row)};
  auto mapped = (*read_back)->read();
  if (!mapped) return Err{ImageError::invalid_image_data()};

  std::vector<std::uint8_t> output;
  // A failed allocation makes try_allocate return false, and the failure becomes allocation_failed
  // with the tight output size.
  if (!ravlin::utils::try_allocate([&] { output.resize(static_cast<std::size_t>(output_size)); })) {
    return Err{ImageError::allocation_failed(output_size)};
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(mapped->data());
  // Padded rows are copied one at a time, dropping each row's tail. When padded_row equals row the
  // buffer is already tight, so a single copy is enough.
  if (padded_row > row) {
    for (std::uint64_t r = 0; r < rows; ++r)
      std::copy_n(bytes + r * padded_row, row, output.data() + r * row);
  } else {
    std::copy_n(bytes, output.size(), output.data());
  }
  return output;
}

}  // namespace ravlin::texture
