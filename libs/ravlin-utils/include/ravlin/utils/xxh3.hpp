#pragma once
// XXH3-64 with the default secret and seed 0: the hash behind every asset key.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ravlin::utils {

std::uint64_t xxh3_64(std::span<const std::byte> bytes);
std::uint64_t xxh3_64(std::string_view text);

}  // namespace ravlin::utils
