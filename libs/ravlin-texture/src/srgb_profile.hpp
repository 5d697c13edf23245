#pragma once
// The standard 3,144-byte "sRGB IEC61966-2.1" display profile (ICC version
// 2.1), built into the program from data/srgb_iec61966_2_1.icc.

#include <cstdint>
#include <span>

namespace ravlin::texture::detail {

std::span<const std::uint8_t> srgb_profile();

}  // namespace ravlin::texture::detail
