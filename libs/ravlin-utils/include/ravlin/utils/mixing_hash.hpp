#pragma once
// Hashes for maps keyed by values read from files. The identity hash of
// std::hash<std::uint64_t> and the fixed seed of std::hash<std::string> let a
// file choose keys that all land in one bucket, turning every look-up into a
// walk of the whole map; these mix every bit with a seed drawn once per
// process, so a file cannot know where its keys land.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ravlin/utils/xxh3.hpp"

namespace ravlin::utils {

// splitmix64's finaliser over the value and the process seed.
inline std::uint64_t mix64(std::uint64_t value) {
  std::uint64_t z = value ^ process_hash_seed();
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct MixingHash {
  std::size_t operator()(std::uint64_t value) const noexcept { return static_cast<std::size_t>(mix64(value)); }
};

struct MixingStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return static_cast<std::size_t>(xxh3_64_seeded(text, process_hash_seed()));
  }
  std::size_t operator()(const std::string& text) const noexcept { return (*this)(std::string_view(text)); }
};

}  // namespace ravlin::utils
