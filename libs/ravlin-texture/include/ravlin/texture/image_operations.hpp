#pragma once
// Pixel operations on an Image in place: the CPU rebuild of a normal map's Z
// channel (optionally flipping Y) and the scale and bias of the colour
// channels (Image::apply_operation), and the relabel of an image to a format
// of identical layout (Image::restore_srgb_format).

#include <cstdint>

#include "ravlin/texture/image.hpp"

namespace ravlin::texture {

struct ImageOperation {
  enum class Kind : std::uint32_t {
    ReconstructZ = 0,         // rebuild Z from X and Y
    ReconstructZInvertY = 1,  // rebuild Z and negate Y
    ScaleBias = 2,            // RGB = RGB x scale + bias, alpha kept
  };
  Kind kind = Kind::ReconstructZ;
  float scale = 1.0f;  // ScaleBias only
  float bias = 0.0f;   // ScaleBias only

  static ImageOperation reconstruct_z(bool invert_y) {
    return {invert_y ? Kind::ReconstructZInvertY : Kind::ReconstructZ, 1.0f, 0.0f};
  }
  static ImageOperation scale_bias(float scale, float bias) { return {Kind::ScaleBias, scale, bias}; }
};

// Rebuilds Z of every whole 4-byte pixel of every frame (all mip levels) of
// an R8G8B8A8_UNORM image from its X and Y; alpha becomes 255. Any other
// format gives UnsupportedFormat (its format) and leaves the image unchanged.
Result<void, ImageError> reconstruct_z_software(Image& image, bool invert_y);

// v to the power 1/2.4 by the fast approximation the sRGB encoding of the
// scale-and-bias path uses (exposed for tests).
float fast_pow_inverse_2_4(float v);

}  // namespace ravlin::texture
