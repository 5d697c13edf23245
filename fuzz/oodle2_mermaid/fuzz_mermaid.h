#pragma once
// Shared by the Mermaid quantum fuzz target and its seed writer: the input
// is [length pick, position pick, quantum bytes...]; the window before the
// quantum holds a fixed pattern.
#include <cstddef>
#include <cstdint>

namespace fuzz_mermaid {

inline constexpr std::int64_t kLengths[] = {128, 200, 4096, 65536, 65537, 131072, 200000, 262144};
inline constexpr std::int64_t kPositions[] = {0, 131072, 262144};

inline std::uint8_t window_byte(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + (i >> 8)); }

}  // namespace fuzz_mermaid
