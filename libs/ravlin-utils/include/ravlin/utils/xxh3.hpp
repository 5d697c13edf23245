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

namespace ravlin::utils {

// XXH3-64 with a seed.
std::uint64_t xxh3_64_seeded(std::string_view text, std::uint64_t seed);

// A random seed drawn once per process, for hashes of values read from
// files (see mixing_hash.hpp).
std::uint64_t process_hash_seed();

}  // namespace ravlin::utils
