// The C and C++ runtime calls that a load makes per entry, timed alone with
// the same code in the Linux and the Windows build: what each costs in each
// build, and under Wine what Wine itself adds (the Windows build's calls go
// through the C runtime's heap, the thread-local storage that mingw-w64
// emulates, and the pthread emulation over the Windows API).
//
//   bench-runtime-calls
//
// Prints one line per call, "CALL <name> <ns per call>", the median of 7
// rounds of a few million calls (a file read: twenty thousand) on the
// calling thread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "harness.hpp"
#include "platform/file.hpp"
#include "platform/system.hpp"
#include "ravlin/utils/utf8.hpp"

namespace {

constexpr int kCalls = 2'000'000;

thread_local int t_value = 0;

// Defeats the optimiser: the calls are made and their results used.
std::atomic<std::uintptr_t> g_sink{0};
[[gnu::noipa]] void keep(std::uintptr_t v) { g_sink.fetch_xor(v, std::memory_order_relaxed); }
[[gnu::noipa]] int* thread_value() { return &t_value; }

template <class Call>
double ns_per_call(Call call, int calls = kCalls) {
  std::vector<double> rounds;
  for (int round = 0; round < 7; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) call(i);
    rounds.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / calls);
  }
  return parity::median(rounds);
}

void report(const char* name, double ns) { std::printf("CALL %-28s %7.2f ns\n", name, ns); }

}  // namespace

int main(int argc, char** argv) {
  // As the program sets its process up.
  platform::keep_freed_memory();
  if (argc != 1) parity::fail("bench-runtime-calls", "usage: bench-runtime-calls");
  report("empty_loop", ns_per_call([](int i) { keep(static_cast<std::uintptr_t>(i)); }));
  for (const std::size_t size : {32, 256, 4096}) {
    char name[64];
    std::snprintf(name, sizeof name, "new_delete_%zu", size);
    report(name, ns_per_call([size](int) {
      void* p = ::operator new(size);
      keep(reinterpret_cast<std::uintptr_t>(p));
      ::operator delete(p);
    }));
    std::snprintf(name, sizeof name, "malloc_free_%zu", size);
    report(name, ns_per_call([size](int) {
      void* p = std::malloc(size);
      keep(reinterpret_cast<std::uintptr_t>(p));
      std::free(p);
    }));
  }
  report("thread_local_access", ns_per_call([](int i) {
    int* p = thread_value();
    *p += i;
    keep(static_cast<std::uintptr_t>(*p));
  }));
  std::once_flag once;
  std::call_once(once, [] {});
  report("call_once_done", ns_per_call([&](int i) {
    std::call_once(once, [] {});
    keep(static_cast<std::uintptr_t>(i));
  }));
  std::mutex mutex;
  report("mutex_lock_unlock", ns_per_call([&](int i) {
    const std::lock_guard lock(mutex);
    keep(static_cast<std::uintptr_t>(i));
  }));
  auto shared = std::make_shared<int>(1);
  report("shared_ptr_copy", ns_per_call([&](int) {
    std::shared_ptr<int> copy = shared;
    keep(reinterpret_cast<std::uintptr_t>(copy.get()));
  }));
  // A positioned read of one byte of the program's own file, as the load
  // reads its containers (one 64 KiB window per hundred entries or so).
  std::error_code error;
  const platform::File file = platform::File::open_read(ravlin::utils::path_from_utf8(argv[0]), error);
  if (error) parity::fail("bench-runtime-calls", "cannot open " + std::string(argv[0]) + ": " + error.message());
  report("file_read_at_1_byte", ns_per_call([&](int i) {
    std::byte byte{};
    if (file.read_at(static_cast<std::uint64_t>(i) * 97 % 4096, std::span(&byte, 1), error) != 1) {
      parity::fail("bench-runtime-calls", "a read failed");
    }
    keep(static_cast<std::uintptr_t>(byte));
  }, 20'000));
  std::fflush(stdout);
  return 0;
}
