#include "function_table.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/fatal_signals.hpp"

namespace platform::detail {
namespace {

std::atomic<const FunctionTable*> g_functions{nullptr};
// Set while the table is being built (on its own thread, so that start-up
// does not wait for it).
std::atomic<bool> g_functions_building{false};
thread_local bool t_building_functions = false;

}  // namespace

void start_building_function_table(const FunctionTable* (*build)()) {
  static std::once_flag once;
  std::call_once(once, [build] {
    g_functions_building.store(true, std::memory_order_release);
    try {
      start_thread([build] {
        t_building_functions = true;
        g_functions.store(build(), std::memory_order_release);
        g_functions_building.store(false, std::memory_order_release);
      }).detach();
    } catch (const std::system_error&) {
      // No thread: frames stay named by the system alone.
      g_functions_building.store(false, std::memory_order_release);
    }
  });
}

const FunctionTable* function_table() {
  for (int waited_ms = 0;
       waited_ms < 2000 && !t_building_functions && g_functions_building.load(std::memory_order_acquire);
       waited_ms += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return g_functions.load(std::memory_order_acquire);
}

}  // namespace platform::detail
