#pragma once
// Real JPEG XR tile layers for tests: an image of known pixels is written as
// a 24-bit BMP, encoded losslessly by JxrEncApp (the encoder shipped with
// jxrlib) in the layout of the game's tiles (spatial order, one overlap
// level, no tiling, no alpha), and cut into its container and its layer.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace testkit {

struct JxrEncoded {
  std::vector<std::uint8_t> file;   // the whole .jxr file as JxrEncApp wrote it
  std::size_t codestream = 0;       // offset of "WMPHOTO" in it
  std::vector<std::uint8_t> layer;  // the codestream after its first 16 bytes
};

// Encodes a size x size image of 3-byte pixels (byte 0, 1, 2 of each pixel
// as BMP stores them: blue, green, red) losslessly. Throws std::runtime_error
// when the encoder fails or writes a layout other than the tiles'.
JxrEncoded encode_jxr_tile(std::uint32_t size, std::span<const std::uint8_t> pixels);

// Three bytes per pixel from a position-dependent pattern that is smooth
// enough to code compactly yet covers many values; `seed` varies it.
std::vector<std::uint8_t> jxr_test_pattern(std::uint32_t size, std::uint32_t seed);

}  // namespace testkit
