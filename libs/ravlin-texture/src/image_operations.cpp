#include "ravlin/texture/image_operations.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "ravlin/texture/image_convert.hpp"

namespace ravlin::texture {
namespace {

using F = ImageFormat;

// trunc(clamp(v, 0, 1) x 255 + 0.5), at most 255.
std::uint8_t unit_to_byte(float v) {
  float scaled = std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f;
  return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

// The conversion of a float to u32 saturating at both ends (NaN gives 0).
std::uint32_t saturating_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

float fast_log2(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
  const float y = static_cast<float>(bits) * 1.1920928955078125e-7f;  // 2^-23
  return y - 124.22552f - 1.4980303f * m - 1.72588f / (m + 0.35208872f);
}

float srgb_encode(float v) {
  return v <= 0.0031308f ? 12.92f * v : 1.055f * fast_pow_inverse_2_4(v) - 0.055f;
}

// Applies f to every whole 4-byte pixel of every frame.
template <class Fn>
void for_each_pixel(Image& image, Fn f) {
  for (std::vector<std::uint8_t>& frame : image.frames) {
    const std::size_t whole = frame.size() / 4 * 4;
    for (std::size_t i = 0; i < whole; i += 4) f(frame.data() + i);
  }
}

}  // namespace

float fast_pow_inverse_2_4(float v) {
  const float p = 0.41666666f;
  const float q = std::max(p * fast_log2(v), -126.0f);
  const float w = std::trunc(q);
  const float z = q - w + (q < 0.0f ? 1.0f : 0.0f);
  const float e = 8388608.0f * (q + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
  return std::bit_cast<float>(saturating_u32(e));
}

Result<void, ImageError> reconstruct_z_software(Image& image, bool invert_y) {
  if (image.format != F::R8G8B8A8_UNORM) return Err{ImageError::unsupported_format(image.format)};
  // The loop body is branch-free f32 arithmetic so the compiler can run it
  // on several pixels at once; the results are the scalar formula's.
  for_each_pixel(image, [invert_y](std::uint8_t* p) {
    float x = static_cast<float>(p[0]) / 255.0f * 2.0f - 1.0f;
    float y = static_cast<float>(p[1]) / 255.0f * 2.0f - 1.0f;
    const float d = x * x + y * y;
    float z = std::sqrt(1.0f - std::min(d, 1.0f));
    const float n = std::sqrt(d + z * z);
    if (invert_y) y = -y;
    if (n > 1.1920929e-7f) {
      x /= n;
      y /= n;
      z /= n;
    }
    p[0] = unit_to_byte(x * 0.5f + 0.5f);
    p[1] = unit_to_byte(y * 0.5f + 0.5f);
    p[2] = unit_to_byte(z * 0.5f + 0.5f);
    p[3] = 255;
  });
  return ok;
}

Result<void, ImageError> Image::apply_operation(const ImageOperation& operation) {
  switch (operation.kind) {
    case ImageOperation::Kind::ReconstructZ: return reconstruct_z_software(*this, false);
    case ImageOperation::Kind::ReconstructZInvertY: return reconstruct_z_software(*this, true);
    case ImageOperation::Kind::ScaleBias: break;
  }
  const float scale = operation.scale;
  const float bias = operation.bias;
  if (is_block_compressed(format)) {
    // The GPU pass applies scale and bias to the decoded linear values.
    const F target = is_srgb(format) ? F::R8G8B8A8_UNORM_SRGB : F::R8G8B8A8_UNORM;
    return convert(target, ImageConvertOptions::scale_bias(scale, bias));
  }
  const bool srgb = is_srgb(format);
  RAVLIN_TRY(convert(F::R8G8B8A8_UNORM, ImageConvertOptions::none()));
  for_each_pixel(*this, [&](std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(p[c]) / 255.0f * scale + bias;
      p[c] = unit_to_byte(srgb ? srgb_encode(v) : v);
    }
  });
  if (srgb) return restore_srgb_format(srgb_twin(format));
  return ok;
}

Result<void, ImageError> Image::restore_srgb_format(ImageFormat new_format) {
  if (mipmaps != 0 && mip_chain_size(format, width, height, mipmaps) != mip_chain_size(new_format, width, height, mipmaps))
    return Err{ImageError::unsupported_swizzle(new_format)};
  format = new_format;
  return ok;
}

}  // namespace ravlin::texture
