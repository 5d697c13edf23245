#pragma once
// Allocation failure as a value: the one place that catches what the
// standard containers throw when memory runs out.
//
// The program's other catch sites stay, each for its reason:
// - ravlin-utils crash_report: the terminate hook names the exception that
//   ends the process, and a report that cannot afford the symbolised stack
//   writes the frames in place (nothing may escape from a crash report);
// - ravlin-threads worker_pool: a pool that oneTBB refuses to build falls
//   back to a default arena, and a detached job that throws ends the
//   process through std::terminate (the crash report), never silently;
// - platform stack_trace_posix: a thread for the function-name table that
//   cannot be started leaves frames named by the loader alone.

#include <new>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "ravlin/utils/result.hpp"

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

// Runs `body`, which returns a Result; when it runs out of memory (as in
// try_allocate) the outcome is Err{out_of_memory} instead.
template <class F, class E>
[[nodiscard]] std::invoke_result_t<F> try_allocate_result(F&& body, E out_of_memory) {
  std::optional<std::invoke_result_t<F>> result;
  if (!try_allocate([&] { result.emplace(std::forward<F>(body)()); })) return Err{std::move(out_of_memory)};
  return std::move(*result);
}

}  // namespace ravlin::utils
