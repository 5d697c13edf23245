/*
 * Wraps the decompressor's single call, passing lengths as signed 64-bit values and returning 0
 * without calling it for empty or oversized spans.
 */
#include "oodle_bridge.hpp"

#include <limits>

#include "oodle2/oodle2.h"

namespace kestrune {

std::int64_t oodle_decompress(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> destination) {
  constexpr std::size_t kMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  // Callers read the 0 returned here as a failed decode.
  if (compressed.size() > kMax || destination.size() > kMax || destination.empty() || compressed.empty()) return 0;
  return OodleLZ_Decompress(compressed.data(), static_cast<std::int64_t>(compressed.size()), destination.data(),
                            static_cast<std::int64_t>(destination.size()), 0, 0, 0, nullptr, 0, nullptr, nullptr,
                            nullptr, 0, 3);
}

}  // namespace kestrune
