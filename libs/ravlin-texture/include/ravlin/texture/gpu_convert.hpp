#pragma once
// The GPU conversion pass: level 0 of one frame is uploaded as a texture of
// the source format, a full-screen pair of triangles is drawn into a texture
// of the target format with the converter program, and the result is read
// back. Sampling decodes every sampled format (block-compressed ones too) and
// the render target re-encodes, so the one pass decompresses, remaps unorm
// and snorm, linearises sRGB, rebuilds normal-map Z and scales and biases.
// Also the map from ImageFormat to GPU texture formats, which the preview
// uses to upload images.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "ravlin/gpu/gpu_instance.hpp"
#include "ravlin/texture/image_convert.hpp"
#include "ravlin/texture/image_error.hpp"
#include "ravlin/texture/image_format.hpp"
#include "ravlin/utils/result.hpp"

namespace ravlin::texture {

// GPU texture formats, named after their WebGPU names.
enum class GpuTextureFormat : std::uint8_t {
  R8Unorm, R8Snorm, R8Uint, R8Sint,
  R16Unorm, R16Snorm, R16Uint, R16Sint, R16Float,
  Rg8Unorm, Rg8Snorm, Rg8Uint, Rg8Sint,
  R32Uint, R32Sint, R32Float,
  Rg16Unorm, Rg16Snorm, Rg16Uint, Rg16Sint, Rg16Float,
  Rgba8Unorm, Rgba8UnormSrgb, Rgba8Snorm, Rgba8Uint, Rgba8Sint,
  Bgra8Unorm, Bgra8UnormSrgb,
  Rgb9e5Ufloat, Rgb10a2Unorm, Rg11b10Ufloat,
  Rg32Uint, Rg32Sint, Rg32Float,
  Rgba16Unorm, Rgba16Snorm, Rgba16Uint, Rgba16Sint, Rgba16Float,
  Rgba32Uint, Rgba32Sint, Rgba32Float,
  Depth16Unorm, Depth32Float, Depth24PlusStencil8,
  Bc1RgbaUnorm, Bc1RgbaUnormSrgb, Bc2RgbaUnorm, Bc2RgbaUnormSrgb, Bc3RgbaUnorm, Bc3RgbaUnormSrgb,
  Bc4RUnorm, Bc4RSnorm, Bc5RgUnorm, Bc5RgSnorm, Bc6hRgbUfloat, Bc6hRgbFloat, Bc7RgbaUnorm, Bc7RgbaUnormSrgb,
};

// The GPU format of an ImageFormat, or UnsupportedFormat (format).
Result<GpuTextureFormat, ImageError> gpu_texture_format(ImageFormat format);
// (block width, block height): 4 x 4 for the BC formats, else 1 x 1.
std::pair<std::uint32_t, std::uint32_t> gpu_block_size(GpuTextureFormat format);
// Bytes of one block (of one texel for 1 x 1 blocks); 0 for depth24plus-stencil8.
std::uint32_t gpu_block_bytes(GpuTextureFormat format);
// ceil(width / block width) x block bytes.
std::uint32_t gpu_bytes_per_row(GpuTextureFormat format, std::uint32_t width);
// The unorm and snorm classes that decide the shader's remapping.
bool gpu_is_unorm(GpuTextureFormat format);
bool gpu_is_snorm(GpuTextureFormat format);
// True for formats that sample as floats (not integer, not depth-stencil).
bool gpu_samples_float(GpuTextureFormat format);
// The Vulkan format of a GPU texture format.
VkFormat gpu_vk_format(GpuTextureFormat format);

// Converts level 0 of one frame. `frame` must hold at least the level-0 bytes
// of the source; the lower levels that follow are ignored. Returns rows x
// gpu_bytes_per_row (target, width) bytes, rows = ceil(height / target block
// height). The caller checks the formats and sizes (Image::convert does);
// failures: AllocationFailed when memory runs out, GpuUnavailable when the
// device is lost, InvalidImageData for a short frame or a failed pass.
Result<std::vector<std::uint8_t>, ImageError> gpu_convert_frame(const gpu::GpuInstance& gpu,
                                                                const ImageConvertOptions& options,
                                                                GpuTextureFormat source, GpuTextureFormat target,
                                                                std::uint32_t width, std::uint32_t height,
                                                                std::span<const std::uint8_t> frame);

}  // namespace ravlin::texture
