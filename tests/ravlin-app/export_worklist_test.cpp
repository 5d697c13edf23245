// The export work list: start order, permits, dependency keys, cancel, and
// the percent rule.
#include "ravlin/app/export_worklist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace ravlin::app {
namespace {

using namespace std::chrono_literals;

// Keys in the order they were started.
struct StartLog {
  // The mutex is needed because the tasks call add from worker threads while the test thread reads
  // the log through get.
  std::mutex mutex;
  std::vector<std::uint64_t> started;
  void add(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(key);
  }
  // get returns a copy taken under the lock, so the caller can sort or compare it while tasks keep
  // adding.
  std::vector<std::uint64_t> get() {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
  }
};

// Tasks wait at the gate until it opens (or one more task is let through).
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  // passes counts releases from let_one that no waiting task has used yet; once open is set,
  // passes no longer matter.
  std::size_t passes = 0;
  bool open = false;
  void pass() {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate is checked again after every wakeup, so a task only leaves once the gate is
    // open or a pass is waiting for it.
    cv.wait(lock, [&] { return open || passes > 0; });
    // Only a closed gate uses up a pass; after open_all every caller goes through and the count
    // stays as it is.
    if (!open) --passes;
  }
  void let_one() {
    std::lock_guard<std::mutex> lock(mutex);
    ++passes;
    // All waiters wake, but the first to take the lock uses the single pass, and the others see
    // passes back at 0 and wait again.
    cv.notify_all();
  }
  void open_all() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
};

template <class Predicate>
bool eventually(Predicate p) {
  // Polls up to 500 times at 2 ms (about one second), then checks once more so a condition reached
  // at the very end still counts. On timeout it returns false instead of blocking the test
  // forever.
  for (int i = 0; i < 500; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return p();
}

struct Run {
  std::vector<std::uint64_t> work;
  std::size_t permits = 4;
};

TEST(ExportWorklist, PermitCountFollowsTheProcessorRule) {
  // Every listed case matches half the processor count rounded down, but never below 4: 9 gives 4,
  // 10 gives 5, 25 gives 12, and 0 gives 4.
  const std::map<unsigned, std::size_t> cases = {{0, 4}, {4, 4}, {8, 4}, {9, 4}, {10, 5}, {24, 12}, {25, 12}};
  for (const auto& [processors, permits] : cases) EXPECT_EQ(export_permit_count(processors), permits) << processors;
}

TEST(ExportWorklist, PercentRule) {
  struct Case {
    std::uint64_t done, total;
    std::uint32_t percent;
  };
  // The percent is rounded down (2/3 gives 66, not 67), done at or above total gives 100 (5/4),
  // and total 0 gives 0 or 100 depending on done. The largest uint64 done with total 1 must also
  // give 100, which a done*100 product that wraps would not yield.
  const Case cases[] = {{0, 4, 0},  {1, 4, 25},  {1, 3, 33},
                        {2, 3, 66}, {3, 3, 100}, {5, 4, 100},
                        {0, 0, 0},  {1, 0, 100}, {std::numeric_limits<std::uint64_t>::max(), 1, 100}};
  for (const Case& c : cases) EXPECT_EQ(export_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

TEST(ExportWorklist, EmptyListStartsNothing) {
  ExportPermits permits(4);
  ExportProgressCounts progress;
  std::atomic<bool> cancelled{false};
  ExportDependencySet dependencies;
  int calls = 0;
  // With nothing to do, the task is never called and no permit is taken or lost.
  run_export_worklist({}, {}, permits, progress, cancelled, dependencies, [&](std::uint64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(permits.available(), 4u);
}

TEST(ExportWorklist, KeysStartInRowOrderOnePermitAtATime) {
  // export_assets gives rows 5, 2, 9 as the list 9, 2, 5 (taken from its end).
  ExportPermits permits(1);
  ExportProgressCounts progress;
  progress.total = 3;
  std::atomic<bool> cancelled{false};
  ExportDependencySet dependencies;
  StartLog log;
  run_export_worklist({9, 2, 5}, {9, 2, 5}, permits, progress, cancelled, dependencies,
                      [&](std::uint64_t key) { log.add(key); });
  EXPECT_EQ(log.get(), (std::vector<std::uint64_t>{5, 2, 9}));
  // The one permit is back once the last task has ended.
  EXPECT_EQ(permits.available(), 1u);
}

TEST(ExportWorklist, AtMostPTasksRunAndTheFifthWaitsForAPermit) {
  ExportPermits permits(4);
  ExportProgressCounts progress;
  progress.total = 10;
  std::atomic<bool> cancelled{false};
  ExportDependencySet dependencies;
  StartLog log;
  Gate gate;
  // running counts the tasks inside the callback; most keeps the highest value running ever
  // reached.
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::uint64_t> work;
  // The keys are pushed from 10 down to 1, so starts taken from the end begin with 1, 2, 3.
  for (std::uint64_t k = 10; k >= 1; --k) work.push_back(k);
  // run_export_worklist blocks until every task ends, and the tasks wait at the gate, so it runs
  // on its own thread while the test thread controls the gate.
  std::thread runner([&] {
    run_export_worklist(work, {work.begin(), work.end()}, permits, progress, cancelled, dependencies,
                        [&](std::uint64_t key) {
                          const int now = ++running;
                          int seen = most.load();
                          // This raises most to now only when now is larger. When
                          // compare_exchange_weak fails it reloads seen, so the loop ends once
                          // another thread has already stored a value at least as large.
                          while (now > seen && !most.compare_exchange_weak(seen, now)) {
                          }
                          log.add(key);
                          // The task keeps its permit while it waits here, which is what holds the
                          // count at four.
                          gate.pass();
                          --running;
                        });
  });
  // Four start and hold every permit: a start needs one, and none comes back
  // while the four wait at the gate, so the fifth waits.
  ASSERT_TRUE(eventually([&] { return log.get().size() == 4 && permits.available() == 0; }));
  EXPECT_EQ(log.get().size(), 4u);
  EXPECT_EQ(running.load(), 4);
  // One ends and gives its permit back: exactly one more starts and takes it.
  gate.let_one();
  ASSERT_TRUE(eventually([&] { return log.get().size() == 5 && permits.available() == 0; }));
  EXPECT_EQ(log.get().size(), 5u);
  // Still four: one task left and one new one came in.
  EXPECT_EQ(running.load(), 4);
  // Opening the gate lets the other tasks through so the runner can finish; join comes before the
  // log is read, so the log is complete.
  gate.open_all();
  runner.join();
  // Tasks started together may begin in any order; the first four keys
  // went first and the fifth after them.
  std::vector<std::uint64_t> started = log.get();
  ASSERT_EQ(started.size(), 10u);
  // Only the first four are sorted, because they started together. Position 4 must then be exactly
  // key 5.
  std::sort(started.begin(), started.begin() + 4);
  EXPECT_EQ(std::vector<std::uint64_t>(started.begin(), started.begin() + 5),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  std::sort(started.begin(), started.end());
  EXPECT_EQ(started, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // A peak of 4 shows the limit held for the whole run, including after the gate opened.
  EXPECT_EQ(most.load(), 4);
  EXPECT_EQ(permits.available(), 4u);
}

TEST(ExportWorklist, DependencyKeysAreExportedOnceAndRaiseTheTotal) {
  // A world (key 100) places models 1, 2, 3; model 2 may be selected too.
  struct Case {
    std::vector<std::uint64_t> work;
    std::uint64_t total_after;
  };
  // Total after: with {100}, total grows from 1 to 4 for the three models. With {2, 100}, it grows
  // from 2 to 4, because model 2 was already in the list and is not added again.
  const Case cases[] = {{{100}, 4}, {{2, 100}, 4}};
  for (const Case& c : cases) {
    ExportPermits permits(4);
    ExportProgressCounts progress;
    progress.total = c.work.size();
    std::atomic<bool> cancelled{false};
    ExportDependencySet dependencies;
    StartLog log;
    run_export_worklist(c.work, {c.work.begin(), c.work.end()}, permits, progress, cancelled, dependencies,
                        [&](std::uint64_t key) {
                          log.add(key);
                          if (key == 100) {
                            // The dependency keys are added while the world's task runs; the work
                            // list picks them up after that.
                            for (std::uint64_t model : {1, 2, 3}) dependencies.insert(model);
                          }
                        });
    std::vector<std::uint64_t> started = log.get();
    std::sort(started.begin(), started.end());
    // Dependency keys may run in parallel, hence the sort. Each model appears once, even when
    // model 2 was both selected and a dependency.
    EXPECT_EQ(started, (std::vector<std::uint64_t>{1, 2, 3, 100}));
    EXPECT_EQ(progress.total.load(), c.total_after);
    // Every dependency key taken for export has been removed from the set by the end.
    EXPECT_TRUE(dependencies.keys.empty());
  }
}

TEST(ExportWorklist, CancelStopsFurtherStartsAndDependencies) {
  // WhileKeysWait has five keys for two permits, so three keys are still waiting at the cancel.
  // AfterTheLastStart has two keys, so every key has started.
  enum class When { WhileKeysWait, AfterTheLastStart };
  for (When when : {When::WhileKeysWait, When::AfterTheLastStart}) {
    ExportPermits permits(2);
    ExportProgressCounts progress;
    std::atomic<bool> cancelled{false};
    ExportDependencySet dependencies;
    StartLog log;
    Gate gate;
    const std::vector<std::uint64_t> work =
        when == When::WhileKeysWait ? std::vector<std::uint64_t>{5, 4, 3, 2, 1} : std::vector<std::uint64_t>{2, 1};
    std::thread runner([&] {
      run_export_worklist(work, {work.begin(), work.end()}, permits, progress, cancelled, dependencies,
                          [&](std::uint64_t key) {
                            log.add(key);
                            gate.pass();
                            dependencies.insert(key + 1000);  // would be exported without the cancel
                          });
    });
    // Waiting for two starts means both permits are held and both tasks are blocked at the gate
    // when the cancel arrives.
    ASSERT_TRUE(eventually([&] { return log.get().size() == 2; }));
    // The flag is set before the gate opens, so the keys still waiting and the dependencies the
    // finishing tasks add must all be skipped.
    cancelled = true;
    gate.open_all();
    runner.join();
    EXPECT_EQ(log.get().size(), 2u);  // the running tasks finished, nothing else started
    // Both permits come back even though the run was cancelled.
    EXPECT_EQ(permits.available(), 2u);
  }
}

}  // namespace
}  // namespace ravlin::app
