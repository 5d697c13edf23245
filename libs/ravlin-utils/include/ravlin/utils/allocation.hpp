#pragma once
// Allocation failure as a value: the one place that catches what the
// standard containers throw when memory runs out.

#include <new>
#include <stdexcept>
#include <utility>

namespace ravlin::utils {

// Runs `allocate`, which may grow containers; true when it returned, false
// when it ran out of memory (std::bad_alloc) or asked for more than a
// container can hold (std::length_error). Other exceptions pass through.
template <class F>
[[nodiscard]] bool try_allocate(F&& allocate) {
  try {
    std::forward<F>(allocate)();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

}  // namespace ravlin::utils
