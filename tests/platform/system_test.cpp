#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Windows names the machine's count in every process's environment (the C++
// library's count there is that of the processors the process may use).
TEST(System, ProcessorCountMatchesTheEnvironment) {
  const auto named = platform::environment_variable("NUMBER_OF_PROCESSORS");
  ASSERT_TRUE(named);
  EXPECT_EQ(std::to_string(platform::logical_processor_count()), *named);
}
#else
TEST(System, ProcessorCountMatchesTheStandardLibrary) {
  unsigned hardware = std::thread::hardware_concurrency();
  if (hardware != 0) {
    EXPECT_EQ(platform::logical_processor_count(), hardware);
  }
}
#endif

TEST(System, ExecutablePathIsThisTestProgram) {
  auto path = platform::executable_path();
  ASSERT_TRUE(path);
#ifdef _WIN32
  EXPECT_EQ(path->filename(), "platform-tests.exe");
#else
  EXPECT_EQ(path->filename(), "platform-tests");
#endif
  EXPECT_TRUE(std::filesystem::exists(*path));
}

// A moment while the test program was being loaded, after it started.
const std::chrono::system_clock::time_point g_loaded = std::chrono::system_clock::now();

// The start lies before the program was loaded (the clock of process
// starts ticks in 1/100 s on Linux), and not long before.
TEST(System, ProcessStartTimeIsJustBeforeTheProgramWasLoaded) {
  using namespace std::chrono_literals;
  const auto started = platform::process_start_time();
  ASSERT_TRUE(started);
  EXPECT_LE(*started, g_loaded + 20ms);
  EXPECT_GT(*started, g_loaded - 60s);
#ifndef _WIN32
  // A child started between two readings of the clock: its start lies
  // between them.
  const auto before = std::chrono::system_clock::now();
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto start = platform::process_start_time().value_or(std::chrono::system_clock::time_point{});
    const auto ticks = start.time_since_epoch().count();
    ::_exit(::write(channel[1], &ticks, sizeof ticks) == sizeof ticks ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const auto after = std::chrono::system_clock::now();
  std::chrono::system_clock::rep ticks = 0;
  ASSERT_EQ(::read(channel[0], &ticks, sizeof ticks), static_cast<ssize_t>(sizeof ticks));
  ::close(channel[0]);
  ::close(channel[1]);
  const std::chrono::system_clock::time_point child_start{std::chrono::system_clock::duration(ticks)};
  EXPECT_GE(child_start, before - 20ms);
  EXPECT_LE(child_start, after);
#endif
}

TEST(System, EnvironmentVariableRoundTrip) {
  ASSERT_TRUE(platform::set_environment_variable("KESTRUNE_TEST_VARIABLE", "1"));
  EXPECT_EQ(platform::environment_variable("KESTRUNE_TEST_VARIABLE"), "1");
  EXPECT_FALSE(platform::environment_variable("KESTRUNE_TEST_VARIABLE_THAT_IS_NOT_SET"));
}

#ifndef _WIN32
TEST(System, ThreadNameIsCutToWhatTheKernelKeeps) {
  std::thread([] {
    platform::set_current_thread_name("ravlin-thread[12]");
    char name[64] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
    EXPECT_STREQ(name, "ravlin-thread[1");
  }).join();
}
#endif

}  // namespace
