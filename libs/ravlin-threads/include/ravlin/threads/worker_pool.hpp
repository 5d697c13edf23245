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
#include <memory>
#include <type_traits>
#include <string>
#include <string_view>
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

// Starts a detached job on the pool. The job must not throw: an exception
// that escapes it is a fatal failure of the process, whose crash report
// names the job (`name`) and the exception.
void spawn(std::string_view name, std::function<void()> job);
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

// Stable merge sort with one scratch buffer of n elements, in two phases:
//   - blocks small enough to stay in the cache (with their share of the
//     buffer) are sorted each on its own: insertion sort of short chunks,
//     then merges back and forth between the block and its share;
//   - the sorted blocks are merged pair by pair, back and forth between the
//     whole range and the buffer; every merge is cut into pieces of equal
//     output length (each piece finds where it starts in both inputs by a
//     binary search), so every round keeps every thread busy, the last
//     round included.
// Equal elements keep their input order: a merge takes from the left input
// unless the right element is strictly less, and every cut point is the one
// that merge would pass through.
inline constexpr std::size_t kSortChunk = 16;
template <class T>
inline constexpr std::size_t kSortBlock = std::max<std::size_t>(1024, (std::size_t{128} << 10) / sizeof(T));

template <class It, class Cmp>
void insertion_sort(It first, It last, Cmp& cmp) {
  for (It i = first + 1; i < last; ++i) {
    if (!cmp(*i, *(i - 1))) continue;
    auto value = std::move(*i);
    It j = i;
    do {
      *j = std::move(*(j - 1));
      --j;
    } while (j > first && cmp(value, *(j - 1)));
    *j = std::move(value);
  }
}

// Stable merge of two sorted runs of one array into `out`.
template <class In, class Out, class Cmp>
Out merge_moving(In a, In a_end, In b, In b_end, Out out, Cmp& cmp) {
  // Without a branch on the comparison: the element is picked by address
  // arithmetic (both inputs lie in one array), so a random order costs no
  // mispredicted jumps.
  if (a != a_end && b != b_end) {
    for (;;) {
      const std::ptrdiff_t right = cmp(*b, *a) ? 1 : 0;
      *out = std::move(*(a + (b - a) * right));
      ++out;
      b += right;
      a += 1 - right;
      if (a == a_end || b == b_end) break;
    }
  }
  out = std::move(a, a_end, out);
  return std::move(b, b_end, out);
}

// Number of elements of the left input among the first k outputs of the
// stable merge of left[0, nl) and right[0, nr).
template <class It, class Cmp>
std::size_t merge_split(It left, std::size_t nl, It right, std::size_t nr, std::size_t k, Cmp& cmp) {
  std::size_t lo = k > nr ? k - nr : 0, hi = std::min(k, nl);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    // left[mid] comes out before right[k - mid - 1] unless the right one is less.
    if (!cmp(right[static_cast<std::ptrdiff_t>(k - mid - 1)], left[static_cast<std::ptrdiff_t>(mid)])) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Merges the runs of `width` elements of src[0, n) pair by pair into dst.
template <class It, class Out, class Cmp>
void merge_round(It src, Out dst, std::size_t n, std::size_t width, std::size_t piece, Cmp& cmp) {
  const std::size_t pair = 2 * width;
  const std::size_t pieces_per_pair = (std::min(pair, n) + piece - 1) / piece;
  const std::size_t pairs = (n + pair - 1) / pair;
  tbb_for(std::size_t{0}, pairs * pieces_per_pair, [&](std::size_t task) {
    const std::size_t lo = task / pieces_per_pair * pair;
    const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + pair, n);
    const std::size_t from = std::min(lo + task % pieces_per_pair * piece, hi);
    const std::size_t to = std::min(from + piece, hi);
    if (from == to) return;
    const auto at = [&](std::size_t i) { return src + static_cast<std::ptrdiff_t>(i); };
    const std::size_t nl = mid - lo, nr = hi - mid;
    const std::size_t a0 = merge_split(at(lo), nl, at(mid), nr, from - lo, cmp);
    const std::size_t a1 = merge_split(at(lo), nl, at(mid), nr, to - lo, cmp);
    const std::size_t b0 = from - lo - a0, b1 = to - lo - a1;
    merge_moving(at(lo + a0), at(lo + a1), at(mid + b0), at(mid + b1), dst + static_cast<std::ptrdiff_t>(from), cmp);
  });
}

// Sorts the block [first, first + n) using scratch[0, n); the sorted block
// ends up in the block itself (`into_scratch` false) or in the scratch.
template <class It, class Scratch, class Cmp>
void sort_block(It first, Scratch scratch, std::size_t n, bool into_scratch, Cmp& cmp) {
  const auto at = [](auto base, std::size_t i) { return base + static_cast<std::ptrdiff_t>(i); };
  for (std::size_t i = 0; i < n; i += kSortChunk) insertion_sort(at(first, i), at(first, std::min(i + kSortChunk, n)), cmp);
  bool in_scratch = false;
  for (std::size_t width = kSortChunk; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      if (in_scratch) {
        merge_moving(at(scratch, lo), at(scratch, mid), at(scratch, mid), at(scratch, hi), at(first, lo), cmp);
      } else {
        merge_moving(at(first, lo), at(first, mid), at(first, mid), at(first, hi), at(scratch, lo), cmp);
      }
    }
    in_scratch = !in_scratch;
  }
  if (in_scratch && !into_scratch) std::move(scratch, at(scratch, n), first);
  if (!in_scratch && into_scratch) std::move(first, at(first, n), scratch);
}

template <class It, class Cmp>
void stable_sort_blocks(It first, std::size_t n, Cmp& cmp) {
  using T = typename std::iterator_traits<It>::value_type;
  constexpr std::size_t block = kSortBlock<T>;
  // One block fits the cache as it is; the scratch buffer is made of
  // default-constructed elements (a type without that sorts on one thread).
  if (n <= block || !std::is_default_constructible_v<T>) {
    std::stable_sort(first, first + static_cast<std::ptrdiff_t>(n), cmp);
    return;
  }
  if constexpr (std::is_default_constructible_v<T>) {
    const auto buffer = std::make_unique_for_overwrite<T[]>(n);
    T* const scratch = buffer.get();
    const std::size_t blocks = (n + block - 1) / block;
    std::size_t rounds = 0;
    while ((std::size_t{1} << rounds) < blocks) ++rounds;
    // The rounds alternate direction and the last one must end in the range.
    const bool blocks_in_scratch = rounds % 2 == 1;
    tbb_for(std::size_t{0}, blocks, [&](std::size_t b) {
      const std::size_t lo = b * block, len = std::min(block, n - lo);
      sort_block(first + static_cast<std::ptrdiff_t>(lo), scratch + lo, len, blocks_in_scratch, cmp);
    });
    // Pieces of a merge: enough for every thread, long enough to pay for the cut.
    const std::size_t piece = std::max<std::size_t>(block, n / (8 * std::size_t{worker_pool_size()}) + 1);
    bool in_scratch = blocks_in_scratch;
    for (std::size_t width = block; width < n; width *= 2) {
      if (in_scratch) {
        merge_round(scratch, first, n, width, piece, cmp);
      } else {
        merge_round(first, scratch, n, width, piece, cmp);
      }
      in_scratch = !in_scratch;
    }
  }
}

}  // namespace detail

// Sorts [first, last) by `cmp` on the pool; equal elements keep their order.
template <class It, class Cmp = std::less<>>
void parallel_stable_sort(It first, It last, Cmp cmp = {}) {
  auto n = static_cast<std::size_t>(std::distance(first, last));
  if (n < 2) return;
  run_in_pool([&] { detail::stable_sort_blocks(first, n, cmp); });
}

}  // namespace ravlin::threads
