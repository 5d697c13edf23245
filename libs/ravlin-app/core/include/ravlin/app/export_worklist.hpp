#pragma once
// The export work list: one export task per asset key on the WorkerPool, at
// most P at a time, the keys that running tasks depend on added once each,
// no further start after a cancel; returns when every started task ended.
//
// Nothing waits by spinning: the caller's thread starts the first P tasks
// and then waits in the task group, running pool work; every task that ends
// gives its permit back and starts the next key (or collects the dependency
// keys) itself, so P tasks really run at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "ravlin/app/asset_manager.hpp"
#include "ravlin/app/export_dependencies.hpp"

namespace ravlin::app {

// Permits for a machine with `processors` logical processors: 4 below 10,
// otherwise processors / 2 (the WorkerPool's thread rule).
std::size_t export_permit_count(unsigned processors);

// The export's permits: `available` of a fixed `total`. Taken by the work
// list, returned by each task when it ends.
class ExportPermits {
 public:
  explicit ExportPermits(std::size_t total) : total_(total), available_(total) {}
  std::size_t total() const { return total_; }
  std::size_t available() const { return available_.load(std::memory_order_acquire); }
  // Takes one permit when one is free.
  bool try_acquire();
  void release() { available_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  const std::size_t total_;
  std::atomic<std::size_t> available_;
};

// Keys to export (`total`, raised by every new dependency key) and keys
// finished (`done`).
struct ExportProgressCounts {
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> done{0};
};

// (done / total) x 100 in single precision, truncated toward zero to u32
// (NaN gives 0, overflow saturates), then capped at 100.
std::uint32_t export_percent(std::uint64_t done, std::uint64_t total);

// Sends ExportProgress (percent, not finished) when a sender is present.
void send_export_progress(const std::optional<ResultSender>& sender, std::uint32_t percent);

// The per-asset export function. It counts `done` and reports progress; the
// work list returns the task's permit after it.
using ExportTask = std::function<void(std::uint64_t key)>;

// Runs `task` once for every key of `work` (taken from its end, so the keys
// start in reverse list order) and for every key tasks put into
// `dependencies` that is not in `seen`; those are added to `seen` and to the
// progress' total. The first key starts before `cancelled` is first tested;
// after that a set flag stops every further start and every further look at
// the dependencies. Returns after every started task has ended. Runs inside
// the WorkerPool (a caller outside it waits while the pool runs it).
void run_export_worklist(std::vector<std::uint64_t> work, std::unordered_set<std::uint64_t> seen,
                         ExportPermits& permits, ExportProgressCounts& progress, const std::atomic<bool>& cancelled,
                         ExportDependencySet& dependencies, const ExportTask& task);

}  // namespace ravlin::app
