#include "ravlin/app/export_worklist.hpp"

#include <cmath>
#include <utility>

#include "ravlin/app/message.hpp"
#include "ravlin/app/result_channel.hpp"
#include "ravlin/threads/worker_pool.hpp"

namespace ravlin::app {

std::size_t export_permit_count(unsigned processors) { return threads::worker_thread_count(processors); }

bool ExportPermits::try_acquire() {
  std::size_t free = available_.load(std::memory_order_acquire);
  while (free > 0) {
    if (available_.compare_exchange_weak(free, free - 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

std::uint32_t export_percent(std::uint64_t done, std::uint64_t total) {
  const float percent = static_cast<float>(done) / static_cast<float>(total) * 100.0f;
  if (std::isnan(percent) || percent <= 0.0f) return 0;
  if (percent >= 100.0f) return 100;
  return static_cast<std::uint32_t>(percent);
}

void send_export_progress(const std::optional<ResultSender>& sender, std::uint32_t percent) {
  if (sender) send_export_progress(*sender, percent);
}

namespace {

// One run of the work list. `start_more` runs under `mutex`, from the
// caller first and then from every task that ends.
class WorklistRun {
 public:
  WorklistRun(std::vector<std::uint64_t> work, std::unordered_set<std::uint64_t> seen, ExportPermits& permits,
              ExportProgressCounts& progress, const std::atomic<bool>& cancelled, ExportDependencySet& dependencies,
              const ExportTask& task)
      : work_(std::move(work)),
        seen_(std::move(seen)),
        permits_(permits),
        progress_(progress),
        cancelled_(cancelled),
        dependencies_(dependencies),
        task_(task) {}

  void run() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      start_more();
    }
    group_.wait();
  }

 private:
  // Starts keys while permits are free; with the list empty, moves new
  // dependency keys onto it. Stops for good once the cancel flag is seen
  // (tested after the first start, before each further start and before
  // each look at the dependencies).
  void start_more() {
    while (!stopped_) {
      if (started_any_ && cancelled_.load(std::memory_order_acquire)) {
        stopped_ = true;
        return;
      }
      if (!work_.empty()) {
        if (!permits_.try_acquire()) return;  // the next task that ends starts it
        const std::uint64_t key = work_.back();
        work_.pop_back();
        started_any_ = true;
        group_.run([this, key] { run_one(key); });
        continue;
      }
      std::size_t added = 0;
      for (std::uint64_t key : dependencies_.take()) {
        if (seen_.insert(key).second) {
          work_.push_back(key);
          ++added;
        }
      }
      if (added == 0) return;  // the last task that ends looks again
      progress_.total.fetch_add(added, std::memory_order_acq_rel);
    }
  }

  void run_one(std::uint64_t key) {
    task_(key);
    permits_.release();
    std::lock_guard<std::mutex> lock(mutex_);
    start_more();
  }

  std::mutex mutex_;
  std::vector<std::uint64_t> work_;
  std::unordered_set<std::uint64_t> seen_;
  bool started_any_ = false;
  bool stopped_ = false;
  ExportPermits& permits_;
  ExportProgressCounts& progress_;
  const std::atomic<bool>& cancelled_;
  ExportDependencySet& dependencies_;
  const ExportTask& task_;
  threads::TaskGroup group_;
};

}  // namespace

void run_export_worklist(std::vector<std::uint64_t> work, std::unordered_set<std::uint64_t> seen,
                         ExportPermits& permits, ExportProgressCounts& progress, const std::atomic<bool>& cancelled,
                         ExportDependencySet& dependencies, const ExportTask& task) {
  threads::run_in_pool([&] {
    WorklistRun run(std::move(work), std::move(seen), permits, progress, cancelled, dependencies, task);
    run.run();
  });
}

}  // namespace ravlin::app
