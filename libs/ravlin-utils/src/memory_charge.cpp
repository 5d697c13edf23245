/*
 * Keeps one optional memory charger per thread, against which byte counts are taken and given
 * back. When none is installed, every charge succeeds. ChargedMemory remembers the charger that
 * was current when its first bytes were charged. Its later resizes and reset settle with that
 * charger, whichever thread calls them.
 */
#include "ravlin/utils/memory_charge.hpp"

namespace ravlin::utils {

namespace {
thread_local MemoryCharger* t_charger = nullptr;
}  // namespace

MemoryCharger* current_memory_charger() { return t_charger; }

MemoryCharger* exchange_memory_charger(MemoryCharger* charger) { return std::exchange(t_charger, charger); }

bool charge_memory(std::uint64_t bytes) { return t_charger == nullptr || bytes == 0 || t_charger->take(bytes); }

void release_memory(std::uint64_t bytes) {
  if (t_charger != nullptr && bytes != 0) t_charger->give(bytes);
}

void MemoryCharger::run_part(const std::function<void()>& work) {
  MemoryCharger* const previous = exchange_memory_charger(this);
  work();
  exchange_memory_charger(previous);
}

void run_charged_part(MemoryCharger* charger, const std::function<void()>& work) {
  if (charger == nullptr) {
    work();
  } else {
    charger->run_part(work);
  }
}

bool ChargedMemory::grow(std::uint64_t bytes) {
  if (bytes == 0) return true;
  // The charger is captured only while nothing is held. A block emptied by resize(0) therefore
  // takes the thread's current charger on its next growth.
  if (bytes_ == 0) charger_ = t_charger;
  if (charger_ != nullptr && !charger_->take(bytes)) return false;
  bytes_ += bytes;
  return true;
}

bool ChargedMemory::resize(std::uint64_t bytes) {
  if (bytes >= bytes_) return grow(bytes - bytes_);
  // Shrinking always succeeds and gives back the difference: going from 100 to 40 bytes returns
  // 60.
  if (charger_ != nullptr) charger_->give(bytes_ - bytes);
  bytes_ = bytes;
  return true;
}

void ChargedMemory::reset() {
  if (charger_ != nullptr && bytes_ != 0) charger_->give(bytes_);
  charger_ = nullptr;
  bytes_ = 0;
}

}  // namespace ravlin::utils
