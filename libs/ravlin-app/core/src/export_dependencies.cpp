/*
 * Keeps a mutex-guarded collection of 64-bit keys that any thread may add to; take returns the
 * current keys as a vector and empties the collection.
 */
#include "ravlin/app/export_dependencies.hpp"

namespace ravlin::app {

void ExportDependencySet::insert(std::uint64_t key) {
  std::lock_guard<std::mutex> lock(mutex);
  keys.insert(key);
}

std::vector<std::uint64_t> ExportDependencySet::take() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::uint64_t> taken(keys.begin(), keys.end());
  keys.clear();
  return taken;
}

}  // namespace ravlin::app
