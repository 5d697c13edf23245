#pragma once
// The keys of further assets an export takes on: a running asset export
// (a world placing models) inserts them, the export work list takes them.
// Kept apart from the work list so that the game's records can name it
// without the application core.

#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace ravlin::app {

struct ExportDependencySet {
  std::mutex mutex;
  std::unordered_set<std::uint64_t> keys;

  void insert(std::uint64_t key);
  // Every key, leaving the set empty.
  std::vector<std::uint64_t> take();
};

}  // namespace ravlin::app
