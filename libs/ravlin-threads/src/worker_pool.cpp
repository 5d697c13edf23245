#include "ravlin/threads/worker_pool.hpp"

#include <tbb/global_control.h>
#include <tbb/task_scheduler_observer.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fatal_signals.hpp"
#include "platform/system.hpp"
#include "ravlin/utils/crash_report.hpp"

namespace ravlin::threads {
namespace {

thread_local std::string t_worker_name;
thread_local bool t_named = false;
thread_local std::optional<detail::InTbb> t_in_arena;

// Names each worker thread the first time it enters the pool's arena.
class NamingObserver final : public tbb::task_scheduler_observer {
 public:
  explicit NamingObserver(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) { observe(true); }
  ~NamingObserver() override { observe(false); }

  void on_scheduler_exit(bool is_worker) override {
    if (is_worker) t_in_arena.reset();
  }

  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    // A worker runs oneTBB's code until it calls a closure (hand_off.hpp).
    if (!t_in_arena) t_in_arena.emplace();
    if (t_named) return;
    t_named = true;
    platform::prepare_thread_for_fatal_signals();
    t_worker_name = worker_thread_name(next_index_.fetch_add(1, std::memory_order_relaxed));
    platform::set_current_thread_name(t_worker_name);
  }

 private:
  std::atomic<std::size_t> next_index_{0};
};

struct Pool {
  unsigned threads = 0;
  std::unique_ptr<tbb::global_control> control;
  std::unique_ptr<tbb::task_arena> arena;
  std::unique_ptr<NamingObserver> observer;
};

std::once_flag g_once;
Pool* g_pool = nullptr;  // created once, never destroyed: the threads live until the process ends

// Occupies every worker slot until all of them have started, so the pool is
// ready (and every thread named) when init_worker_pool returns. Gives up after
// a few seconds rather than hang start-up.
void wait_for_workers(Pool& pool) {
  std::mutex mutex;
  std::condition_variable all_in;
  unsigned arrived = 0;
  bool released = false;
  std::atomic<unsigned> finished{0};
  for (unsigned i = 0; i < pool.threads; ++i) {
    const detail::InTbb in_tbb;
    pool.arena->enqueue(detail::hand_off(
        [&] {
          {
            std::unique_lock lock(mutex);
            if (++arrived == pool.threads) {
              released = true;
              all_in.notify_all();
            }
            all_in.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
          }
          // Counted only after the lock is released: once all are counted the
          // caller's frame (mutex, condition variable) may go away.
          finished.fetch_add(1, std::memory_order_release);
        },
        nullptr));
  }
  {
    std::unique_lock lock(mutex);
    all_in.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
    released = true;
    all_in.notify_all();
  }
  // The tasks refer to locals of this frame: wait until all have left.
  while (finished.load(std::memory_order_acquire) < pool.threads) std::this_thread::yield();
}

void build_pool() {
  auto* pool = new Pool;
  try {
    pool->threads = worker_thread_count(platform::logical_processor_count());
    // The scheduler must be allowed one thread per worker plus the calling thread.
    pool->control = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                          pool->threads + 1);
    pool->arena = std::make_unique<tbb::task_arena>(static_cast<int>(pool->threads), 0);
    pool->arena->initialize();
    pool->observer = std::make_unique<NamingObserver>(*pool->arena);
    wait_for_workers(*pool);
  } catch (...) {
    // The pool could not be built: work still runs in whatever arena exists.
    if (!pool->arena) pool->arena = std::make_unique<tbb::task_arena>();
  }
  g_pool = pool;
}

Pool& pool() {
  std::call_once(g_once, build_pool);
  return *g_pool;
}

}  // namespace

unsigned worker_thread_count(unsigned processors) {
  unsigned half = processors / 2;
  return processors == 0 || half < 5 ? 4u : half;
}

std::string worker_thread_name(std::size_t index) { return "ravlin-thread[" + std::to_string(index) + "]"; }

void init_worker_pool() { (void)pool(); }

unsigned worker_pool_size() { return pool().threads; }

const std::string& current_worker_name() { return t_worker_name; }

tbb::task_arena& worker_arena() { return *pool().arena; }

void spawn(std::string_view name, std::function<void()> job) {
  tbb::task_arena& arena = worker_arena();
  const detail::InTbb in_tbb;
  arena.enqueue(detail::hand_off(
      [name = std::string(name), job = std::move(job)] {
        // A pool built without its observer still runs jobs on prepared threads.
        platform::prepare_thread_for_fatal_signals();
        try {
          job();
        } catch (...) {
          utils::fatal_uncaught_exception("job " + name);
        }
      },
      nullptr));
}

void spawn(std::function<void()> job) { spawn("job", std::move(job)); }

}  // namespace ravlin::threads
