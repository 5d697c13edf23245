#pragma once
// The one call into the LZ decompressor.

#include <cstdint>
#include <span>

namespace kestrune {

// Decodes `compressed` into exactly destination.size() bytes with every
// option off and both thread phases in one call. Returns the decoder's
// result: the byte count on success, 0 or less on failure.
std::int64_t oodle_decompress(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> destination);

}  // namespace kestrune
