/*
 * Changes an Image in place: it rebuilds Z from X and Y in RGBA8 data, applies a scale and bias to
 * the color channels, and resets a format tag to its sRGB counterpart. The Z rebuild maps the X
 * and Y bytes to [-1, 1] and takes z = sqrt(1 - min(x² + y², 1)). It then normalizes the vector
 * and writes bytes back with alpha 255. An SSE2 path handles four pixels at a time and gives the
 * same bytes as the scalar path. Scale and bias either go through convert for block compressed
 * data or run on RGBA8 bytes, with sRGB data re-encoded through a fast power approximation.
 */
#include "ravlin/texture/image_operations.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "ravlin/texture/image_convert.hpp"

namespace ravlin::texture {
namespace {

using F = ImageFormat;

// trunc(clamp(v, 0, 1) x 255 + 0.5), at most 255.
std::uint8_t unit_to_byte(float v) {
  // Example: 0.5 gives 128.0, which truncates to 128. An input of 1.0 would give 255.5, which min
  // keeps at 255.
  float scaled = std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f;
  return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

// The conversion of a float to u32 saturating at both ends (NaN gives 0).
std::uint32_t saturating_u32(float v) {
  // Written as !(v > 0) so that NaN takes this branch too.
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

// Approximates log2 from the float's bits. The raw bits scaled by 2^-23 carry the exponent, m is
// the mantissa with its exponent set so that m lies in [0.5, 1), and the remaining terms correct
// the curve.
float fast_log2(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F000000u);
  const float y = static_cast<float>(bits) * 1.1920928955078125e-7f;  // 2^-23
  return y - 124.22552f - 1.4980303f * m - 1.72588f / (m + 0.35208872f);
}

// Inputs outside [0, 1] are not clamped here; the caller's unit_to_byte clamps the result.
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
  // The clamp keeps q at or above -126, so the exponent rebuilt from it stays in range.
  const float q = std::max(p * fast_log2(v), -126.0f);
  const float w = std::trunc(q);
  // z is the fractional part of q, raised by 1 for negative q so it is not negative: q = -1.25
  // gives w = -1 and z = 0.75. e is then 2^q expressed as a float's bit pattern.
  const float z = q - w + (q < 0.0f ? 1.0f : 0.0f);
  const float e = 8388608.0f * (q + 121.274055f + 27.728024f / (4.8425255f - z) - 1.4901291f * z);
  return std::bit_cast<float>(saturating_u32(e));
}

namespace {

// One pixel of the Z rebuild, by the scalar formula.
void reconstruct_z_pixel(std::uint8_t* p, float y_sign) {
  // Bytes map to [-1, 1]: 0 gives -1 and 255 gives 1.
  float x = static_cast<float>(p[0]) / 255.0f * 2.0f - 1.0f;
  float y = static_cast<float>(p[1]) / 255.0f * 2.0f - 1.0f;
  const float d = x * x + y * y;
  // min keeps the root's argument non-negative. When x and y lie outside the unit circle, z is 0
  // and dividing by n scales them back to length 1. Example: bytes 255 and 255 give d = 2 and n =
  // sqrt 2, so x and y each become about 0.707, written as 218, and z is written as 128.
  float z = std::sqrt(1.0f - std::min(d, 1.0f));
  const float n = std::sqrt(d + z * z);
  y *= y_sign;  // exact: only the sign changes
  if (n > 1.1920929e-7f) {
    x /= n;
    y /= n;
    z /= n;
  }
  p[0] = unit_to_byte(x * 0.5f + 0.5f);
  p[1] = unit_to_byte(y * 0.5f + 0.5f);
  p[2] = unit_to_byte(z * 0.5f + 0.5f);
  p[3] = 255;
}

#if defined(__SSE2__) || defined(_M_X64)
// Four pixels at once with packed f32: the same operations in the same order
// as the scalar formula, each of them exactly rounded, so the bytes are equal.
// Dividing by 1 keeps a value exact, so selecting 1 as the divisor where
// n <= 2^-23 equals skipping the division.
__m128i unit_to_bytes4(__m128 c) {
  const __m128 half = _mm_set1_ps(0.5f);
  __m128 v = _mm_add_ps(_mm_mul_ps(c, half), half);
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  v = _mm_min_ps(_mm_add_ps(_mm_mul_ps(v, _mm_set1_ps(255.0f)), half), _mm_set1_ps(255.0f));
  return _mm_cvttps_epi32(v);
}

void reconstruct_z_pixels4(std::uint8_t* p, float y_sign) {
  // The 16 bytes are four RGBA pixels. On x86 each 32-bit lane holds one pixel with R in its low
  // byte, and the masks and shifts pick out R and G.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 two = _mm_set1_ps(2.0f);
  const __m128 max_byte = _mm_set1_ps(255.0f);
  __m128 x = _mm_cvtepi32_ps(_mm_and_si128(bytes, low));
  __m128 y = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(bytes, 8), low));
  x = _mm_sub_ps(_mm_mul_ps(_mm_div_ps(x, max_byte), two), one);
  y = _mm_sub_ps(_mm_mul_ps(_mm_div_ps(y, max_byte), two), one);
  const __m128 d = _mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y));
  __m128 z = _mm_sqrt_ps(_mm_sub_ps(one, _mm_min_ps(d, one)));
  const __m128 n = _mm_sqrt_ps(_mm_add_ps(d, _mm_mul_ps(z, z)));
  y = _mm_mul_ps(y, _mm_set1_ps(y_sign));
  const __m128 divide = _mm_cmpgt_ps(n, _mm_set1_ps(1.1920929e-7f));
  const __m128 divisor = _mm_or_ps(_mm_and_ps(divide, n), _mm_andnot_ps(divide, one));
  x = _mm_div_ps(x, divisor);
  y = _mm_div_ps(y, divisor);
  z = _mm_div_ps(z, divisor);
  __m128i out = unit_to_bytes4(x);
  out = _mm_or_si128(out, _mm_slli_epi32(unit_to_bytes4(y), 8));
  out = _mm_or_si128(out, _mm_slli_epi32(unit_to_bytes4(z), 16));
  // Sets alpha to 255 in the top byte of every lane, as the scalar path does.
  out = _mm_or_si128(out, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), out);
}
#endif

}  // namespace

Result<void, ImageError> reconstruct_z_software(Image& image, bool invert_y) {
  if (image.format != F::R8G8B8A8_UNORM) return Err{ImageError::unsupported_format(image.format)};
  const float y_sign = invert_y ? -1.0f : 1.0f;
  for (std::vector<std::uint8_t>& frame : image.frames) {
    const std::size_t whole = frame.size() / 4 * 4;  // a trailing partial pixel stays
    std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // The packed path takes groups of four pixels and the scalar loop finishes the rest; 7 pixels
    // run 4 packed and then 3 scalar.
    for (; i + 16 <= whole; i += 16) reconstruct_z_pixels4(frame.data() + i, y_sign);
#endif
    for (; i < whole; i += 4) reconstruct_z_pixel(frame.data() + i, y_sign);
  }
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
  // Read before the conversion, because convert changes format.
  const bool srgb = is_srgb(format);
  RAVLIN_TRY(convert(F::R8G8B8A8_UNORM, ImageConvertOptions::none()));
  for_each_pixel(*this, [&](std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) {
      // Only R, G and B change, and alpha keeps its byte. Example: byte 128 with scale 2 and bias
      // 0 gives 1.0039, written as 255.
      const float v = static_cast<float>(p[c]) / 255.0f * scale + bias;
      p[c] = unit_to_byte(srgb ? srgb_encode(v) : v);
    }
  });
  // After the conversion format is R8G8B8A8_UNORM, so its twin is R8G8B8A8_UNORM_SRGB. Only the
  // tag changes here, since the bytes were encoded above.
  if (srgb) return restore_srgb_format(srgb_twin(format));
  return ok;
}

Result<void, ImageError> Image::restore_srgb_format(ImageFormat new_format) {
  // Only the format tag changes. It is refused when the two formats need different mip chain
  // sizes, and with no mipmaps it always succeeds.
  if (mipmaps != 0 && mip_chain_size(format, width, height, mipmaps) != mip_chain_size(new_format, width, height, mipmaps))
    return Err{ImageError::unsupported_swizzle(new_format)};
  format = new_format;
  return ok;
}

}  // namespace ravlin::texture
