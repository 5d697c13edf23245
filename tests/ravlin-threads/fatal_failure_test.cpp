// Fatal failures on threads the program starts (pool workers and helper
// threads) leave a crash report: a stack overflow on any of them, and an
// exception that escapes a pool job.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/fatal_signals.hpp"
#include "platform/system.hpp"
#include "ravlin/threads/worker_pool.hpp"
#include "ravlin/utils/crash_report.hpp"
#include "testkit/temp_dir.hpp"

namespace overflow_probe {
volatile int g_sink = 0;
volatile bool g_deeper = true;  // always true: the compiler cannot tell
// Each call keeps a frame of its own (a local array it reads after the
// inner call), so the recursion overflows the thread's stack.
[[gnu::noinline]] int recurse_without_end(int depth) {
  volatile char frame[512];
  frame[depth % 512] = static_cast<char>(depth);
  const int below = g_deeper ? recurse_without_end(depth + 1) : 0;
  return below + frame[(depth * 7) % 512];
}
[[gnu::noinline]] void overflow_stack() { g_sink = recurse_without_end(0); }
}  // namespace overflow_probe

namespace {

constexpr const char* kVersion = "9.9.9-pool";

#if defined(_WIN32)
const auto kAborted = testing::ExitedWithCode(3);
#else
const auto kAborted = testing::KilledBySignal(SIGABRT);
constexpr const char* kOverflowSignal = "SIGSEGV";
#endif

std::string unscrambled(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  static const char kKey[8] = {'q', 'u', 'o', 'r', 'l', 'e', 'n', 't'};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ kKey[i % 8]);
  return bytes;
}

// The failure happens on another thread; this one waits for the end.
[[noreturn]] void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(FatalFailureOnStartedThreads, LeavesACrashReport) {
  // Each case runs in a fresh process, so the pool is made there. That
  // process repeats the test from its start: the folder is handed down.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kFolderVariable = "KESTRUNE_POOL_CRASH_FOLDER";
  const testkit::TempDir dir;
  const std::optional<std::string> inherited = platform::environment_variable(kFolderVariable);
  const std::filesystem::path folder = inherited ? std::filesystem::path(*inherited) : dir.path();
  if (!inherited) {
    ASSERT_TRUE(platform::set_environment_variable(kFolderVariable, folder.string()));
  }
  const std::filesystem::path path = folder / "kestrune.crash";

  struct Case {
    const char* what;
    std::function<void()> fail;
    std::string message;     // after "panicked at <location>:\n"
    bool names_frames;       // the overflowing function is named on the stack
  };
  const Case cases[] = {
#if !defined(_WIN32)
      // Wine does not raise a stack overflow as Windows does: POSIX only.
      {"stack overflow in a pool job", [] { ravlin::threads::spawn("probe", overflow_probe::overflow_stack); },
       std::string("fatal signal ") + kOverflowSignal, true},
      {"stack overflow in a parallel loop",
       [] {
         ravlin::threads::spawn([] {
           ravlin::threads::parallel_for(0, 64, [](std::size_t i) {
             if (i == 63) overflow_probe::overflow_stack();
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
           });
         });
       },
       std::string("fatal signal ") + kOverflowSignal, true},
      {"stack overflow on a helper thread", [] { platform::start_thread(overflow_probe::overflow_stack).detach(); },
       std::string("fatal signal ") + kOverflowSignal, true},
#endif
      {"exception escaping a pool job",
       [] { ravlin::threads::spawn("export_assets", [] { throw std::runtime_error("no room left"); }); },
       "uncaught exception in job export_assets: std::runtime_error: no room left", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The process of a death test runs only up to its own statement.
    if (!inherited) std::filesystem::remove(path);
    EXPECT_EXIT(
        {
          ravlin::utils::install_crash_hook(path, kVersion);
          ravlin::threads::init_worker_pool();
          c.fail();
          wait_for_the_end();
        },
        kAborted, "^$");
    if (inherited) continue;
    const std::string report = unscrambled(path);
    ASSERT_EQ(report.rfind("panicked at ", 0), 0u) << report;
    EXPECT_NE(report.find(":\n" + c.message + " "), std::string::npos) << report;
    EXPECT_EQ(report.substr(report.size() - std::string(kVersion).size() - 3),
              std::string(" (") + kVersion + ")")
        << report;
#if !defined(_WIN32)
    // The Windows in-place description gives modules and offsets instead.
    if (c.names_frames) {
      EXPECT_NE(report.find(" overflow_probe::recurse_without_end(int) ("), std::string::npos) << report;
    }
#endif
  }
}

}  // namespace
