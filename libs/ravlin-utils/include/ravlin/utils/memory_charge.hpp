#pragma once
// Charging large buffers to the memory budget of the work that holds them.
//
// The program runs its previews and exports under one memory budget: a
// thread doing budgeted work has a current MemoryCharger, and the libraries
// charge the buffers they make for it (converted images, regrouped meshes,
// decoded samples) before allocating them and give the bytes back when the
// buffers are freed. A thread with no
// charger charges nothing: tests of single libraries, a load's probes.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace ravlin::utils {

class MemoryCharger {
 public:
  // True when `bytes` fit (possibly after waiting for other holders to give
  // bytes back); false when they cannot be had.
  virtual bool take(std::uint64_t bytes) = 0;
  // Gives back bytes taken earlier by this thread's work.
  virtual void give(std::uint64_t bytes) = 0;
  // Runs `work` on the calling thread (a pool thread doing a part of this
  // charger's work) with that thread's buffers charged to the same work.
  virtual void run_part(const std::function<void()>& work);

 protected:
  MemoryCharger() = default;
  ~MemoryCharger() = default;
  MemoryCharger(const MemoryCharger&) = default;
  MemoryCharger& operator=(const MemoryCharger&) = default;
};

// The calling thread's charger, or null.
MemoryCharger* current_memory_charger();
// Makes `charger` (or none) the calling thread's charger; returns the one before.
MemoryCharger* exchange_memory_charger(MemoryCharger* charger);

// Charges `bytes` to the thread's charger: true without one.
[[nodiscard]] bool charge_memory(std::uint64_t bytes);
// Gives `bytes` back to the thread's charger, if any.
void release_memory(std::uint64_t bytes);

// Runs `work` on the calling thread as a part of `charger`'s work (taken
// with current_memory_charger() on the thread that handed the work out);
// with no charger it runs uncharged.
void run_charged_part(MemoryCharger* charger, const std::function<void()>& work);

// Bytes a result keeps charged after the work that made it has ended (a
// preview's decoded asset while it is shown): the last copy dropped gives
// them back.
using HeldCharge = std::shared_ptr<const void>;

// Bytes charged for as long as the buffer they stand for lives: given back
// when this ends. Charged on the thread that makes it, given back to the same
// charger.
class ChargedMemory {
 public:
  ChargedMemory() = default;
  ~ChargedMemory() { reset(); }
  ChargedMemory(ChargedMemory&& other) noexcept
      : charger_(std::exchange(other.charger_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  ChargedMemory& operator=(ChargedMemory&& other) noexcept {
    if (this != &other) {
      reset();
      charger_ = std::exchange(other.charger_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ChargedMemory(const ChargedMemory&) = delete;
  ChargedMemory& operator=(const ChargedMemory&) = delete;

  // Adds `bytes` to the charge; false (nothing added) when they do not fit.
  [[nodiscard]] bool grow(std::uint64_t bytes);
  // Makes the charge `bytes`: grows it, or gives the difference back.
  [[nodiscard]] bool resize(std::uint64_t bytes);
  // Gives the whole charge back.
  void reset();
  std::uint64_t bytes() const { return bytes_; }

 private:
  MemoryCharger* charger_ = nullptr;
  std::uint64_t bytes_ = 0;
};

}  // namespace ravlin::utils
