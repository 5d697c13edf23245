/*
 * Wraps the xxHash library's 64-bit XXH3 hash for byte spans and text, with or without a seed, and
 * gives one random seed per process.
 */
#include "ravlin/utils/xxh3.hpp"

#include <xxhash.h>

#include <random>

namespace ravlin::utils {

std::uint64_t xxh3_64(std::span<const std::byte> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

std::uint64_t xxh3_64(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

}  // namespace ravlin::utils

namespace ravlin::utils {

std::uint64_t xxh3_64_seeded(std::string_view text, std::uint64_t seed) {
  return XXH3_64bits_withSeed(text.data(), text.size(), seed);
}

std::uint64_t process_hash_seed() {
  // Drawn once per process and thread-safe; later calls return the same value.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  return seed;
}

}  // namespace ravlin::utils
