#include "platform/thread_end.hpp"

#include "windows_api.hpp"

#include <utility>
#include <vector>

namespace platform {
namespace {

// One thread's calls, in a fiber-local slot whose callback the system runs
// when the thread ends (before the runtime frees the thread's thread_local
// storage).
struct ThreadEnd {
  std::vector<std::pair<void (*)(void*), void*>> calls;
};

void WINAPI run_thread_end(void* data) {
  auto* end = static_cast<ThreadEnd*>(data);
  if (end == nullptr) return;
  for (auto call = end->calls.rbegin(); call != end->calls.rend(); ++call) call->first(call->second);
  delete end;
}

DWORD thread_end_slot() {
  static const DWORD slot = ::FlsAlloc(run_thread_end);
  return slot;
}

}  // namespace

void at_thread_end(void (*end)(void*), void* value) {
  const DWORD slot = thread_end_slot();
  if (slot == FLS_OUT_OF_INDEXES) return;  // the call never runs: what it would give back stays
  auto* calls = static_cast<ThreadEnd*>(::FlsGetValue(slot));
  if (calls == nullptr) {
    calls = new ThreadEnd;
    if (!::FlsSetValue(slot, calls)) {
      delete calls;
      return;
    }
  }
  calls->calls.emplace_back(end, value);
}

}  // namespace platform
