#pragma once
// Processor time of the calling thread, for the few tests that bound the
// work of one call: processor time, not wall time, so a loaded machine
// slows the bound's measure far less than it slows the clock.

#include <time.h>

#include <optional>

namespace testkit {

// Processor seconds the calling thread has used, where the test measures them.
inline std::optional<double> thread_cpu_seconds() {
#if defined(__linux__)
  timespec now{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return std::nullopt;
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
#else
  return std::nullopt;
#endif
}

}  // namespace testkit
