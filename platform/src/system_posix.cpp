#include "platform/system.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void keep_freed_memory() {
#if defined(__GLIBC__)
  // Blocks below 256 MiB come from the heap (not a mapping of their own that
  // free unmaps), and up to 2 GiB free at the heap's top stays there (the
  // room below).
  constexpr int kKeptAtTop = INT_MAX;
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, kKeptAtTop);
  // One heap for every thread: what a pool thread frees (a container's
  // table once it is classified) serves the next allocation of any thread,
  // instead of staying in that thread's own heap while another one takes
  // fresh pages.
  mallopt(M_ARENA_MAX, 1);
  // The heap grown once by blocks of nearly the largest size it serves
  // (together just under what its top keeps), that room advised for huge
  // pages and handed back to the heap's top: the heap's first 2040 MiB are
  // then faulted in 2 MiB at a time where the system allows it, not one
  // 4 KiB page per fault, and a load of millions of entries keeps its memory
  // in huge pages as a smaller one does (past the room, every fresh page is
  // a fault and a walk of the page tables on each miss). Nothing is touched
  // here, so the room costs no memory until it is used; a block the system
  // refuses ends the room there.
  constexpr std::size_t kRoom = (std::size_t{256} << 20) - (std::size_t{1} << 20);
  constexpr std::size_t kRooms = 8;
  static_assert(kRooms * kRoom < static_cast<std::size_t>(kKeptAtTop));
  std::vector<void*> rooms;
  rooms.reserve(kRooms);
  for (std::size_t i = 0; i < kRooms; ++i) {
    void* room = std::malloc(kRoom);
    if (room == nullptr) break;
    rooms.push_back(room);
  }
  // Blocks that follow each other (the heap grows up) are advised as one
  // range, with the allocator's headers between them.
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  const auto advise = [&] { advise_huge_pages(reinterpret_cast<void*>(begin), end - begin); };
  for (void* room : rooms) {
    const auto at = reinterpret_cast<std::uintptr_t>(room);
    if (end == 0 || at < end || at - end > 64) {
      if (end != 0) advise();
      begin = at;
    }
    end = at + kRoom;
  }
  if (end != 0) advise();
  for (auto room = rooms.rbegin(); room != rooms.rend(); ++room) std::free(*room);
#endif
}

void advise_huge_pages(void* data, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void* allocate_zeroed(std::size_t n) { return std::calloc(n != 0 ? n : 1, 1); }

void free_zeroed(void* p) { std::free(p); }

unsigned logical_processor_count() {
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 && count <= static_cast<long>(UINT_MAX) ? static_cast<unsigned>(count) : 0u;
}

unsigned long current_process_id() { return static_cast<unsigned long>(::getpid()); }

bool process_is_running(unsigned long id) {
  // 0 and ids past pid_t would name a group or nothing: never "not running".
  if (id == 0 || id > static_cast<unsigned long>(INT_MAX)) return true;
  if (::kill(static_cast<pid_t>(id), 0) == 0) return true;
  return errno != ESRCH;
}

std::optional<std::chrono::system_clock::time_point> process_start_time() {
  // The 22nd field of /proc/self/stat: clock ticks from the system's start
  // (suspended time included) to the process's. The command's name (field
  // 2, in parentheses) may hold blanks and parentheses: the fields after it
  // are counted from its last ')'.
  std::ifstream file("/proc/self/stat");
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  for (int i = 3; i < 22; ++i) fields >> field;
  unsigned long long ticks = 0;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (!(fields >> ticks) || ticks_per_second <= 0) return std::nullopt;
  // The system's start on the wall clock: now less the time since it.
  timespec now{}, since_boot{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
    return std::nullopt;
  }
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const nanoseconds boot =
      (seconds(now.tv_sec) + nanoseconds(now.tv_nsec)) - (seconds(since_boot.tv_sec) + nanoseconds(since_boot.tv_nsec));
  const nanoseconds start = boot + seconds(ticks / static_cast<unsigned long long>(ticks_per_second)) +
                            nanoseconds((ticks % static_cast<unsigned long long>(ticks_per_second)) * 1000000000ull /
                                        static_cast<unsigned long long>(ticks_per_second));
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(start));
}

std::optional<std::filesystem::path> executable_path() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
    buffer.resize(buffer.size() * 2);
  }
}

bool set_environment_variable(std::string_view name, std::string_view value) {
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

std::optional<std::string> environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_current_thread_name(std::string_view name) {
  std::string cut(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace platform
