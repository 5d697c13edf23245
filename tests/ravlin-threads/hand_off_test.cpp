// Plain (non-atomic) data handed to the pool and back. In a ThreadSanitizer
// build these tests check that the pool's hand-offs are seen (a report fails
// the test program) and that races with a pool thread on one side are still
// reported under the tsan preset's suppressions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "ravlin/threads/worker_pool.hpp"

namespace {

using namespace ravlin::threads;

TEST(HandOff, PlainDataCrossesEveryHandOff) {
  std::vector<int> values(5000);
  std::iota(values.begin(), values.end(), 0);  // written before the loop
  parallel_for(0, values.size(), [&](std::size_t i) { values[i] *= 2; });
  long sum = std::accumulate(values.begin(), values.end(), 0L);  // read after it
  EXPECT_EQ(sum, 4999L * 5000L);

  int left = 0, right = 0;
  join([&] { left = 1; }, [&] { right = 2; });
  EXPECT_EQ(left + right, 3);

  std::vector<int> slots(8, -1);
  run_in_pool([&] {
    TaskGroup group;
    for (int i = 0; i < 8; ++i) group.run([&slots, i] { slots[static_cast<std::size_t>(i)] = i; });
    group.wait();
  });
  EXPECT_EQ(std::accumulate(slots.begin(), slots.end(), 0), 28);

  std::vector<int> given = {1, 2, 3};
  std::promise<int> total;
  spawn([&given, &total] { total.set_value(std::accumulate(given.begin(), given.end(), 0)); });
  EXPECT_EQ(total.get_future().get(), 6);
}

#if defined(RAVLIN_THREADS_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

int g_racy = 0;
std::atomic<int> g_arrived{0};

// Both sides arrive before either touches g_racy; the relaxed counter
// orders nothing for ThreadSanitizer. Gives up after a few seconds.
void meet() {
  g_arrived.fetch_add(1, std::memory_order_relaxed);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (g_arrived.load(std::memory_order_relaxed) < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::yield();
}

struct RaceCase {
  const char* name;
  void (*race)();
};

TEST(HandOff, RacesWithAPoolThreadAreReported) {
  if (!kThreadSanitizer) GTEST_SKIP() << "needs a ThreadSanitizer build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child reads the preset's suppressions; ThreadSanitizer's exit code
  // after a report is 66.
  ASSERT_TRUE(
      platform::set_environment_variable("TSAN_OPTIONS", "suppressions=" KESTRUNE_TSAN_SUPPRESSIONS ":exitcode=66"));
  const RaceCase cases[] = {
      {"a detached job and its caller",
       [] {
         spawn([] {
           g_racy = 1;
           meet();
         });
         meet();
         std::exit(g_racy - 1);
       }},
      {"two iterations of a parallel loop",
       [] {
         parallel_for(0, 2, [](std::size_t i) {
           meet();
           g_racy += static_cast<int>(i);
         });
         std::exit(0);
       }},
      {"the two closures of a join",
       [] {
         join(
             [] {
               meet();
               g_racy = 1;
             },
             [] {
               meet();
               g_racy = 2;
             });
         std::exit(0);
       }},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.race(), ::testing::ExitedWithCode(66), "WARNING: ThreadSanitizer: data race");
  }
}

}  // namespace
