// app_run's start-up, in a program of its own: it makes the configuration
// folder where the system keeps it, installs the process-wide crash hook,
// reads the settings file from that folder and sets the process's
// environment variable before the toolkit starts.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "config_folder.hpp"
#include "platform/system.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/utf8.hpp"
#include "testkit/file_text.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace ravlin::app {
namespace {

// The test's own application name: its files are kestruneruncheck.dat and
// kestruneruncheck.crash, never the program's (on Windows the folder is the
// user's own).
constexpr const char* kAppName = "KestruneRunCheck";
constexpr const char* kVersion = "0.1.0";

#if defined(_WIN32)
// A fatal failure ends the process with exit code 3 (Windows has no
// signals).
const auto kAborted = ::testing::ExitedWithCode(3);
constexpr const char* kFault = "fatal signal EXCEPTION_ACCESS_VIOLATION";
void fault() { ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr); }
#else
const auto kAborted = ::testing::KilledBySignal(SIGABRT);
constexpr const char* kFault = "fatal signal SIGSEGV";
void fault() { std::raise(SIGSEGV); }
#endif

// Undoes the report's scrambling on its own: byte i XORed with byte i mod 8
// of "quorlent".
std::string unscramble(std::string bytes) {
  static const char kKey[8] = {'q', 'u', 'o', 'r', 'l', 'e', 'n', 't'};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ kKey[i % 8]);
  return bytes;
}

AppState initial_state() {
  AppState state;
  state.app_name = kAppName;
  state.version = kVersion;
  state.description = "kept";
  return state;
}

TEST(AppRun, MakesTheFolderInstallsTheHookThenHandsOverTheState) {
  // The fault runs in a child process: on Linux a fork of this one (the
  // folder of the test is the parent's); on Windows this program started
  // again, which repeats the test up to the fault.
  GTEST_FLAG_SET(death_test_style, "fast");
  const testing::ConfigFolder config({"kestruneruncheck.dat", "kestruneruncheck.crash"});
  ASSERT_FALSE(config.path().empty()) << "the session names no roaming application-data folder";
  ASSERT_EQ(utils::config_dir(), config.path());
  const std::filesystem::path crash_report = config.path() / "kestruneruncheck.crash";

  // A fatal failure once the toolkit is to start: the folder is made (the
  // hook makes no folder) and the hook, signal handling included, writes
  // the report there with the version, printing nothing.
  EXPECT_EXIT(app_run(initial_state(), [](AppState) { fault(); }), kAborted, "^$");
  if (!config.absent_before()) {
    std::printf("note: %s was there before the start-up; only that it is used is checked\n",
                utils::path_message_text(config.path()).c_str());
  }
  EXPECT_TRUE(std::filesystem::is_directory(config.path()));
  const std::string report = unscramble(testkit::file_text(crash_report));
  const std::string start = std::string("panicked at <unknown>:0:0:\n") + kFault + " ";
  EXPECT_EQ(report.rfind(start, 0), 0u) << report;
  const std::string end = std::string(" (") + kVersion + ")";
  EXPECT_TRUE(report.size() > start.size() + end.size() && report.ends_with(end)) << report;
  ASSERT_TRUE(std::filesystem::remove(crash_report));

  // A settings file written by hand: the start-up must use it.
  utils::Settings stored;
  stored.preview_window = true;
  {
    std::ofstream file(config.path() / "kestruneruncheck.dat", std::ios::binary);
    file << utils::serialize_settings(stored);
  }
  ASSERT_TRUE(platform::set_environment_variable("DISABLE_VULKAN_OBS_CAPTURE", "0"));
  int runs = 0;
  app_run(initial_state(), [&](AppState handed) {
    ++runs;
    EXPECT_TRUE(handed.settings.preview_window);
    EXPECT_EQ(handed.description, "kept");
    EXPECT_EQ(platform::environment_variable("DISABLE_VULKAN_OBS_CAPTURE"), std::optional<std::string>("1"));
  });
  EXPECT_EQ(runs, 1);
  // Nothing is written at start-up: no crash report, the settings file unchanged.
  EXPECT_FALSE(std::filesystem::exists(crash_report));
  EXPECT_EQ(testkit::file_text(config.path() / "kestruneruncheck.dat"), utils::serialize_settings(stored));
}

}  // namespace
}  // namespace ravlin::app
