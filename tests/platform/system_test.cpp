#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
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
