#pragma once
// Process-wide identifiers: from 1 upward, never 0, never handed out twice.
// The widget ids the application core names and those the UI toolkit names
// are drawn here, so one id never stands for two widgets.

#include <atomic>
#include <cstdint>

namespace ravlin::utils {

inline std::uint64_t unique_id() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ravlin::utils
