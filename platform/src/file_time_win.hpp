#pragma once
// Windows times (FILETIME: 100 ns steps from 1601) on the system clock.

#include "windows_api.hpp"

#include <chrono>
#include <cstdint>
#include <ratio>

namespace platform::detail {

inline std::chrono::system_clock::time_point system_time(FILETIME time) {
  // 1601 to 1970, in 100 ns steps.
  constexpr std::int64_t kUnixEpoch = 116444736000000000;
  const auto steps =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  using Steps = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(Steps(steps - kUnixEpoch)));
}

}  // namespace platform::detail
