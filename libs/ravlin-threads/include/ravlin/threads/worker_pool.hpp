#pragma once
// The process-wide WorkerPool and the parallel operations that run on it.
//
// Every parallel loop, sort and background job of the program runs in one
// oneTBB arena. The pool is created by init_worker_pool() at start-up; any
// operation used before that creates it on first use, so libraries and tests
// never run work outside it.
//
// Waiting inside the pool (a job that runs a parallel loop and waits for it)
// happens in an isolated region: the waiting thread only helps with its own
// loop and never picks up an unrelated job.
//
// The parallel operations run their tasks under the caller's output owner
// (ravlin/utils/output_owner.hpp), so files a task writes belong to the
// export asset that started the work.

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_group.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ravlin/threads/hand_off.hpp"
#include "ravlin/utils/output_owner.hpp"

namespace ravlin::threads {

// Threads for a machine that reports `processors` logical processors:
// 4 below 10 processors (and for 0), otherwise processors / 2.
unsigned worker_thread_count(unsigned processors);

// "ravlin-thread[<index>]".
std::string worker_thread_name(std::size_t index);

// Creates the global pool once; later calls return at once. Waits until every
// worker thread has started. A failure to build the pool is not reported.
void init_worker_pool();

// Number of worker threads of the pool (creating it if needed).
unsigned worker_pool_size();

// Full name of the calling pool thread, or "" on a thread outside the pool.
// (The system keeps only 15 bytes of a thread name on Linux; this keeps all.)
const std::string& current_worker_name();

// The arena behind the pool (creating the pool if needed).
tbb::task_arena& worker_arena();

namespace detail {

// tbb::parallel_for over [begin, end) (a range or indices), with its
// hand-offs declared (hand_off.hpp).
template <class Range, class F>
void tbb_for(const Range& range, F&& f) {
  JoinPoint done;
  const auto body = hand_off(std::forward<F>(f), &done);
  {
    const InTbb in_tbb;
    tbb::parallel_for(range, body);
  }
  done.joined();
}

template <class F>
void tbb_for(std::size_t begin, std::size_t end, F&& f) {
  JoinPoint done;
  const auto body = hand_off(std::forward<F>(f), &done);
  {
    const InTbb in_tbb;
    tbb::parallel_for(begin, end, body);
  }
  done.joined();
}

}  // namespace detail

// Runs `f` inside the pool and waits for it. Work that `f` starts and waits
// for is isolated from unrelated jobs.
template <class F>
void run_in_pool(F&& f) {
  detail::JoinPoint done;
  const auto in_pool = detail::hand_off([&f] { tbb::this_task_arena::isolate(f); }, &done);
  {
    const detail::InTbb in_tbb;
    worker_arena().execute(in_pool);
  }
  done.joined();
}

// Calls f(i) for every i in [begin, end) on the pool and waits.
template <class F>
void parallel_for(std::size_t begin, std::size_t end, F&& f) {
  if (begin >= end) return;
  const utils::OutputOwner owner = utils::current_output_owner();
  run_in_pool([&] {
    detail::tbb_for(begin, end, [&](std::size_t i) {
      const utils::ScopedOutputOwner scope(owner);
      f(i);
    });
  });
}

// Calls f(first, last) on sub-ranges of [begin, end) of at least `grain`
// elements, on the pool, and waits.
template <class F>
void parallel_for_ranges(std::size_t begin, std::size_t end, std::size_t grain, F&& f) {
  if (begin >= end) return;
  const utils::OutputOwner owner = utils::current_output_owner();
  run_in_pool([&] {
    detail::tbb_for(tbb::blocked_range<std::size_t>(begin, end, grain == 0 ? 1 : grain),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      const utils::ScopedOutputOwner scope(owner);
                      f(r.begin(), r.end());
                    });
  });
}

// Runs both closures, possibly in parallel, and waits for both.
template <class A, class B>
void join(A&& a, B&& b) {
  const utils::OutputOwner owner = utils::current_output_owner();
  run_in_pool([&] {
    detail::JoinPoint done;
    const auto first = detail::hand_off(
        [&] {
          const utils::ScopedOutputOwner scope(owner);
          a();
        },
        &done);
    const auto second = detail::hand_off(
        [&] {
          const utils::ScopedOutputOwner scope(owner);
          b();
        },
        &done);
    {
      const detail::InTbb in_tbb;
      tbb::parallel_invoke(first, second);
    }
    done.joined();
  });
}

// Starts a detached job on the pool. The job must not throw: a failing job is
// a fatal failure of the process.
void spawn(std::function<void()> job);

// A group of tasks run on the pool (from code already running in it) and
// waited for together.
class TaskGroup {
 public:
  template <class F>
  void run(F&& f) {
    auto task = detail::hand_off(std::forward<F>(f), &done_);
    const detail::InTbb in_tbb;
    group_.run(std::move(task));
  }
  void wait() {
    {
      const detail::InTbb in_tbb;
      group_.wait();
    }
    done_.joined();
  }

 private:
  tbb::task_group group_;
  detail::JoinPoint done_;
};

namespace detail {

// Stable merge sort: sorted runs of equal size merged pair by pair, each
// round in parallel. Equal elements keep their input order because every
// run is sorted stably and std::merge takes from the left run first.
template <class It, class Cmp>
void stable_sort_runs(It first, std::size_t n, Cmp& cmp) {
  using T = typename std::iterator_traits<It>::value_type;
  constexpr std::size_t kMinRun = 1 << 14;
  if (n <= kMinRun) {
    std::stable_sort(first, first + static_cast<std::ptrdiff_t>(n), cmp);
    return;
  }
  std::size_t runs = std::min<std::size_t>(n / kMinRun, 4u * worker_pool_size());
  std::size_t run = (n + runs - 1) / runs;
  runs = (n + run - 1) / run;
  auto at = [&](std::size_t i) { return first + static_cast<std::ptrdiff_t>(std::min(i, n)); };
  tbb_for(std::size_t{0}, runs, [&](std::size_t r) { std::stable_sort(at(r * run), at((r + 1) * run), cmp); });

  std::vector<T> buffer(std::make_move_iterator(first), std::make_move_iterator(first + static_cast<std::ptrdiff_t>(n)));
  bool in_buffer = true;  // the sorted runs are now in `buffer`
  for (std::size_t width = run; width < n; width *= 2) {
    std::size_t pairs = (n + 2 * width - 1) / (2 * width);
    tbb_for(std::size_t{0}, pairs, [&](std::size_t p) {
      std::size_t lo = p * 2 * width, mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      if (in_buffer) {
        auto b = buffer.begin();
        std::merge(std::make_move_iterator(b + static_cast<std::ptrdiff_t>(lo)),
                   std::make_move_iterator(b + static_cast<std::ptrdiff_t>(mid)),
                   std::make_move_iterator(b + static_cast<std::ptrdiff_t>(mid)),
                   std::make_move_iterator(b + static_cast<std::ptrdiff_t>(hi)), at(lo), cmp);
      } else {
        std::merge(std::make_move_iterator(at(lo)), std::make_move_iterator(at(mid)),
                   std::make_move_iterator(at(mid)), std::make_move_iterator(at(hi)),
                   buffer.begin() + static_cast<std::ptrdiff_t>(lo), cmp);
      }
    });
    in_buffer = !in_buffer;
  }
  if (in_buffer) std::move(buffer.begin(), buffer.end(), first);
}

}  // namespace detail

// Sorts [first, last) by `cmp` on the pool; equal elements keep their order.
template <class It, class Cmp = std::less<>>
void parallel_stable_sort(It first, It last, Cmp cmp = {}) {
  auto n = static_cast<std::size_t>(std::distance(first, last));
  if (n < 2) return;
  run_in_pool([&] { detail::stable_sort_runs(first, n, cmp); });
}

}  // namespace ravlin::threads
