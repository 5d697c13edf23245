#pragma once
// A memory budget for tests: while it lives it is the calling thread's
// memory charger (and that of the pool threads the thread's work hands its
// charger to); it refuses what does not fit beside what is held and records
// what was taken, given back and held at most.

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "ravlin/utils/memory_charge.hpp"

namespace testkit {

class RecordingCharger final : public ravlin::utils::MemoryCharger {
 public:
  explicit RecordingCharger(std::uint64_t capacity)
      : capacity_(capacity), previous_(ravlin::utils::exchange_memory_charger(this)) {}
  ~RecordingCharger() { ravlin::utils::exchange_memory_charger(previous_); }
  RecordingCharger(const RecordingCharger&) = delete;
  RecordingCharger& operator=(const RecordingCharger&) = delete;

  bool take(std::uint64_t bytes) override {
    const std::lock_guard lock(mutex_);
    if (bytes > capacity_ - held_) return false;
    held_ += bytes;
    taken_ += bytes;
    peak_ = std::max(peak_, held_);
    return true;
  }
  void give(std::uint64_t bytes) override {
    const std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
    given_ += bytes;
  }

  std::uint64_t held() const { return read(held_); }
  std::uint64_t peak() const { return read(peak_); }
  std::uint64_t taken() const { return read(taken_); }
  std::uint64_t given() const { return read(given_); }

 private:
  std::uint64_t read(const std::uint64_t& value) const {
    const std::lock_guard lock(mutex_);
    return value;
  }

  mutable std::mutex mutex_;
  const std::uint64_t capacity_;
  std::uint64_t held_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t given_ = 0;
  std::uint64_t peak_ = 0;
  ravlin::utils::MemoryCharger* previous_;
};

}  // namespace testkit
