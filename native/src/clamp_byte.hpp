#pragma once
// A colour value clamped to the byte range 0-255.

#include <cstdint>

namespace native::detail {

inline std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace native::detail
