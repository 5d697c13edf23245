#include "ravlin/utils/xxh3.hpp"

#include <xxhash.h>

namespace ravlin::utils {

std::uint64_t xxh3_64(std::span<const std::byte> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

std::uint64_t xxh3_64(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

}  // namespace ravlin::utils
