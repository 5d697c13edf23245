/*
 * Runs the callbacks registered on a thread when that thread ends, in reverse order of
 * registration. They are kept in a thread_local object whose destructor calls them.
 */
#include "platform/thread_end.hpp"

#include <utility>
#include <vector>

namespace platform {
namespace {

struct ThreadEnd {
  std::vector<std::pair<void (*)(void*), void*>> calls;
  ThreadEnd() = default;
  ThreadEnd(const ThreadEnd&) = delete;
  ThreadEnd& operator=(const ThreadEnd&) = delete;
  ~ThreadEnd() {
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) call->first(call->second);
  }
};

// Each thread has its own list, built the first time that thread calls at_thread_end.
thread_local ThreadEnd t_end;

}  // namespace

void at_thread_end(void (*end)(void*), void* value) { t_end.calls.emplace_back(end, value); }

}  // namespace platform
