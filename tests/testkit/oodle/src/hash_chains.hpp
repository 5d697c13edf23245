#pragma once
// The test encoders' match finder: hash chains over 4-byte prefixes, and
// the tables a thread's finders reuse.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace testkit::oodle {

// Tables that a thread's match finders take in turn: a parse's tables span
// its whole history (megabytes), and mapping them afresh for every chunk or
// quantum cost the encoders more than the matching itself (page faults,
// more so under the sanitizers' allocator). One finder at a time holds a
// thread's tables; a second one alive at once gets its own.
struct MatchTables {
  std::vector<std::int64_t> head;
  std::vector<std::int64_t> prev;
};

class HeldMatchTables {
 public:
  HeldMatchTables(std::size_t head_size, std::size_t prev_size) {
    thread_local MatchTables shared;
    thread_local bool shared_held = false;
    if (!shared_held) {
      shared_held = true;
      held_ = &shared_held;
      tables_ = &shared;
    } else {
      own_ = std::make_unique<MatchTables>();
      tables_ = own_.get();
    }
    tables_->head.assign(head_size, -1);
    tables_->prev.assign(prev_size, -1);
  }
  ~HeldMatchTables() {
    if (held_) *held_ = false;
  }
  HeldMatchTables(const HeldMatchTables&) = delete;
  HeldMatchTables& operator=(const HeldMatchTables&) = delete;

  std::vector<std::int64_t>& head() { return tables_->head; }
  std::vector<std::int64_t>& prev() { return tables_->prev; }
  const std::vector<std::int64_t>& head() const { return tables_->head; }
  const std::vector<std::int64_t>& prev() const { return tables_->prev; }

 private:
  std::unique_ptr<MatchTables> own_;
  MatchTables* tables_ = nullptr;
  bool* held_ = nullptr;
};

// Positions from `base` up to `end` enter in increasing order, each at most
// once; a position whose 4 bytes would pass `end` never enters.
class HashChains {
 public:
  HashChains(std::span<const std::uint8_t> data, std::size_t base, std::size_t end)
      : data_(data), base_(base), end_(end), inserted_(base), tables_(std::size_t{1} << kHashBits, end - base) {}

  // Enters q unless it entered already (or an earlier call passed it).
  void insert(std::size_t q) {
    if (q < inserted_ || q + 4 > end_) return;
    inserted_ = q + 1;
    const std::uint32_t h = hash(q);
    tables_.prev()[q - base_] = tables_.head()[h];
    tables_.head()[h] = std::int64_t(q);
  }

  // Calls visit(position) for at most `depth` earlier positions with the
  // same hash as q, newest first.
  template <class Visit>
  void for_each_candidate(std::size_t q, int depth, Visit&& visit) const {
    std::int64_t candidate = tables_.head()[hash(q)];
    for (int i = 0; candidate >= 0 && i < depth; ++i, candidate = tables_.prev()[std::size_t(candidate) - base_]) {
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
  HeldMatchTables tables_;
};

}  // namespace testkit::oodle
