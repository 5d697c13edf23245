#include "ravlin/model/hair.hpp"

namespace ravlin::model {

std::uint64_t Hair::expected_particle_count() const {
  std::uint64_t total = 0;
  for (std::uint32_t s : segments) total += std::uint64_t{s} + 1;  // at most 2^32 strands of 2^32: no overflow
  return total;
}

}  // namespace ravlin::model
