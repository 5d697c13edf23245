#pragma once
// The functions of the program with their names, built once before any
// failure, so that a fatal-failure handler can name frames by searching
// memory alone (reading debug information and demangling allocate; neither
// may run there).

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

struct FunctionTable {
  struct Function {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uint32_t name = 0;  // offset into `names`
    std::uint32_t length = 0;
  };
  std::vector<Function> functions;  // ascending by start once finished
  std::string names;

  // Very long template names are cut; the table stays a few megabytes at most.
  static constexpr std::size_t kMaxName = 400;

  void add(std::uintptr_t start, std::uintptr_t end, std::string_view name) {
    name = name.substr(0, kMaxName);
    functions.push_back(
        {start, end, static_cast<std::uint32_t>(names.size()), static_cast<std::uint32_t>(name.size())});
    names.append(name);
  }

  // Sorts the functions; of aliases sharing a start, the first one added
  // names the function.
  void finish() {
    std::stable_sort(functions.begin(), functions.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    functions.erase(std::unique(functions.begin(), functions.end(),
                                [](const auto& a, const auto& b) { return a.start == b.start; }),
                    functions.end());
    functions.shrink_to_fit();
    names.shrink_to_fit();
  }

  std::string_view name_of(std::uintptr_t address) const {
    const auto after = std::upper_bound(functions.begin(), functions.end(), address,
                                        [](std::uintptr_t a, const Function& f) { return a < f.start; });
    if (after == functions.begin()) return {};
    const Function& f = *(after - 1);
    if (address >= f.end) return {};
    return std::string_view(names).substr(f.name, f.length);
  }
};

// Starts building the table with `build` on a thread of its own, once per
// process (later calls do nothing); the table is kept until the process ends.
void start_building_function_table(const FunctionTable* (*build)());

// The table, or null when it could not be built. A failure early in the run
// waits (up to 2 s) for a table still being built, so that its report gets
// names too. Only sleeps: safe in a signal handler.
const FunctionTable* function_table();

}  // namespace platform::detail
