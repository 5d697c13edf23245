#pragma once
// The test encoders' match finder: hash chains over 4-byte prefixes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace testkit::oodle {

// Positions from `base` up to `end` enter in increasing order, each at most
// once; a position whose 4 bytes would pass `end` never enters.
class HashChains {
 public:
  HashChains(std::span<const std::uint8_t> data, std::size_t base, std::size_t end)
      : data_(data),
        base_(base),
        end_(end),
        inserted_(base),
        head_(std::size_t{1} << kHashBits, -1),
        prev_(end - base, -1) {}

  // Enters q unless it entered already (or an earlier call passed it).
  void insert(std::size_t q) {
    if (q < inserted_ || q + 4 > end_) return;
    inserted_ = q + 1;
    const std::uint32_t h = hash(q);
    prev_[q - base_] = head_[h];
    head_[h] = std::int64_t(q);
  }

  // Calls visit(position) for at most `depth` earlier positions with the
  // same hash as q, newest first.
  template <class Visit>
  void for_each_candidate(std::size_t q, int depth, Visit&& visit) const {
    std::int64_t candidate = head_[hash(q)];
    for (int i = 0; candidate >= 0 && i < depth; ++i, candidate = prev_[std::size_t(candidate) - base_]) {
      visit(std::size_t(candidate));
    }
  }

 private:
  static constexpr int kHashBits = 16;

  std::uint32_t hash(std::size_t q) const {
    std::uint32_t v;
    std::memcpy(&v, &data_[q], 4);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  std::span<const std::uint8_t> data_;
  std::size_t base_;
  std::size_t end_;
  std::size_t inserted_;  // positions below this are in the chains
  std::vector<std::int64_t> head_;
  std::vector<std::int64_t> prev_;
};

}  // namespace testkit::oodle
