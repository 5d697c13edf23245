#pragma once
// Hair: one group of hair strands. Strand k has segments[k] segments and
// uses segments[k] + 1 consecutive particles, starting where strand k - 1
// ended.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/model/math.hpp"

namespace ravlin::model {

struct Hair {
  std::optional<std::string> name{};
  std::optional<std::size_t> material_index{};  // into the model's materials
  std::vector<std::uint32_t> segments{};        // per strand, its number of segments
  std::vector<Vec3> particles{};                // strand after strand

  // The particle count the segments call for: the sum of (segments + 1).
  std::uint64_t expected_particle_count() const;

  friend bool operator==(const Hair&, const Hair&) = default;
};

}  // namespace ravlin::model
