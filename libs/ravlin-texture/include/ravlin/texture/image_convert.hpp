#pragma once
// Pixel-format conversion of an Image (Image::convert and its CPU paths).
//
// Image::convert picks the cheapest of three mechanisms: a CPU widening of
// formats the GPU cannot sample (R32G32B32 to four channels, R8G8B8 and
// B8G8R8 to four bytes, R1 to R8), a CPU byte swizzle between formats that
// differ only in byte order, and the GPU conversion pass (gpu_convert.hpp)
// for everything else.

#include <cstdint>

#include "ravlin/texture/image.hpp"

namespace ravlin::texture {

// How the GPU pass converts; only the GPU pass reads it.
struct ImageConvertOptions {
  enum class Mode : std::uint32_t {
    None = 0,                     // plain conversion (fs_main)
    ReconstructZ = 1,             // rebuild Z of a two-channel normal map (fs_rz_main)
    ReconstructZInvertY = 2,      // as ReconstructZ, and flip Y
    AutoReconstructZ = 3,         // ReconstructZ for a BC5 unorm source, else None
    AutoReconstructZInvertY = 4,  // ReconstructZInvertY for a BC5 unorm source, else None
    ScaleBias = 5,                // RGB = RGB x scale + bias, alpha kept (fs_sb_main)
  };
  Mode mode = Mode::None;
  float scale = 1.0f;  // ScaleBias only
  float bias = 0.0f;   // ScaleBias only

  static ImageConvertOptions none() { return {}; }
  static ImageConvertOptions with_mode(Mode mode) { return {mode, 1.0f, 0.0f}; }
  static ImageConvertOptions scale_bias(float scale, float bias) { return {Mode::ScaleBias, scale, bias}; }
};

// True exactly for the pairs the byte swizzle handles:
// 27<->90, 29<->91, 28<->87, 1024<->1025 (swap red and blue),
// 28->1026, 1026->28 (rotate alpha), 87<->1026 (reverse the pixel's bytes).
bool can_swizzle(ImageFormat source, ImageFormat target);

// True for the integer and depth-stencil formats that no GPU pass samples.
bool is_integer_or_depth_source(ImageFormat format);

}  // namespace ravlin::texture
