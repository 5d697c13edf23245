#include "ravlin/threads/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

using namespace ravlin::threads;

TEST(WorkerPool, ThreadCountFollowsTheProcessorCount) {
  struct Case {
    unsigned processors, threads;
  };
  for (Case c : {Case{0, 4}, Case{1, 4}, Case{8, 4}, Case{9, 4}, Case{10, 5}, Case{11, 5}, Case{16, 8},
                 Case{32, 16}})
    EXPECT_EQ(worker_thread_count(c.processors), c.threads) << c.processors << " processors";
}

TEST(WorkerPool, ThreadNames) {
  EXPECT_EQ(worker_thread_name(0), "ravlin-thread[0]");
  EXPECT_EQ(worker_thread_name(17), "ravlin-thread[17]");
}

TEST(WorkerPool, SecondInitChangesNothingAndThreadsAreNamed) {
  init_worker_pool();
  unsigned size = worker_pool_size();
  tbb::task_arena* arena = &worker_arena();
  init_worker_pool();
  EXPECT_EQ(worker_pool_size(), size);
  EXPECT_EQ(&worker_arena(), arena);
  EXPECT_GE(size, 4u);

  // One detached job per worker, each holding its thread until all have
  // arrived: every worker shows up exactly once with its own name. The jobs
  // share the state by ownership, since they may still be leaving the wait
  // when this test returns.
  struct Shared {
    std::mutex mutex;
    std::condition_variable all_in;
    std::multiset<std::string> seen;
  };
  auto shared = std::make_shared<Shared>();
  for (unsigned i = 0; i < size; ++i) {
    spawn([shared, size] {
      std::unique_lock lock(shared->mutex);
      shared->seen.insert(current_worker_name());
      shared->all_in.notify_all();
      shared->all_in.wait_for(lock, std::chrono::seconds(30), [&] { return shared->seen.size() == size; });
    });
  }
  std::unique_lock lock(shared->mutex);
  ASSERT_TRUE(shared->all_in.wait_for(lock, std::chrono::seconds(30), [&] { return shared->seen.size() == size; }));
  std::multiset<std::string> expected;
  for (unsigned i = 0; i < size; ++i) expected.insert(worker_thread_name(i));
  EXPECT_EQ(shared->seen, expected);
}

TEST(WorkerPool, NestedLoopsInsideJobsComplete) {
  // Each job runs a parallel loop whose body runs another: waiting threads
  // must keep making progress instead of blocking each other.
  constexpr int kJobs = 16;
  struct Shared {
    std::atomic<long> total{0};
    std::atomic<int> done{0};
    std::promise<void> all_done;
  };
  auto shared = std::make_shared<Shared>();
  auto finished = shared->all_done.get_future();
  for (int j = 0; j < kJobs; ++j) {
    spawn([shared] {
      parallel_for(0, 64, [&](std::size_t) {
        parallel_for(0, 64, [&](std::size_t) { shared->total.fetch_add(1, std::memory_order_relaxed); });
      });
      if (shared->done.fetch_add(1) + 1 == kJobs) shared->all_done.set_value();
    });
  }
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(shared->total.load(), kJobs * 64L * 64L);
}

TEST(WorkerPool, JoinAndRangesCoverEverything) {
  std::atomic<long> a{0}, b{0};
  join([&] { a = 1; }, [&] { b = 2; });
  EXPECT_EQ(a + b, 3);

  std::vector<std::atomic<int>> hits(100001);
  parallel_for_ranges(0, hits.size(), 1000, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) hits[i]++;
  });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
}

}  // namespace
