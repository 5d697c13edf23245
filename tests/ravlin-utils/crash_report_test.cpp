/*
 * Tests the crash reporter. Once install_crash_hook has named a file and a version, a call to
 * fatal(), an uncaught exception or a fatal signal writes a scrambled report there and aborts,
 * printing nothing. Each failure runs in a death-test child process; the parent then reads the
 * file, undoes the scrambling and checks the report's shape. A report opens with "panicked at
 * file:line:column", optionally followed by ":\n" and a message, then holds numbered stack frames
 * and ends with " (version)". Without the hook, the same text goes to standard error.
 * format_panic_message is also checked on its own against a fixed-size buffer.
 */
#include "ravlin/utils/crash_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "testkit/file_text.hpp"
#include "testkit/temp_dir.hpp"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace {

using ravlin::utils::fatal;
using ravlin::utils::FixedTextBuffer;
using ravlin::utils::format_panic_message;
using ravlin::utils::install_crash_hook;
using ravlin::utils::SourceLocation;

// Every report must end with " (0.4.2-test)", which expect_report checks.
constexpr const char* kVersion = "0.4.2-test";

// How a failed process ends: an abort (Windows has no signals: the process
// is terminated with exit code 3, as abort() does there).
#if defined(_WIN32)
const auto kAborted = testing::ExitedWithCode(3);
#else
const auto kAborted = testing::KilledBySignal(SIGABRT);
#endif

// Undoes the scrambling on its own, byte by byte against the key "quorlent".
std::string unscramble(std::string bytes) {
  static const char kKey[8] = {'q', 'u', 'o', 'r', 'l', 'e', 'n', 't'};
  // XOR with the repeating 8-byte key, which is its own inverse, so the result keeps the input's
  // length, as FailureWithMessage checks.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ kKey[i % 8]);
  return bytes;
}

// Builds the location fatal() should record, such as "<this file>:731:8" for the message failure
// under GCC.
std::string location_text(int line, int gcc_column, int clang_column) {
  // GCC places the column at the call's parenthesis, Clang at its first token.
#if defined(__clang__)
  const int column = clang_column;
  (void)gcc_column;
#else
  const int column = gcc_column;
  (void)clang_column;
#endif
  return std::string(__FILE__) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

bool ends_with(const std::string& text, const std::string& suffix) {
  // The size check comes first, because compare() throws when its start position lies past the end
  // of the text.
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The stack sits between the first piece and the version suffix.
void expect_report(const std::string& report, const std::string& first_piece) {
  // rfind(x, 0) == 0 is a prefix test; the trailing space separates the first piece from the
  // stack.
  ASSERT_EQ(report.rfind(first_piece + " ", 0), 0u) << report;
  ASSERT_TRUE(ends_with(report, std::string(" (") + kVersion + ")")) << report;
  // Cuts off the first piece plus its space, and the suffix of " (" + version + ")": 13 characters
  // for a 10-character version.
  const std::string stack = report.substr(first_piece.size() + 1, report.size() - first_piece.size() - 1 -
                                                                      std::string(kVersion).size() - 3);
  // "0: " marks the first numbered stack frame, so at least one frame was written.
  EXPECT_NE(stack.find("0: "), std::string::npos) << report;
}

// The failures, each at a known line; "fatal" starts in column 3 and its
// parenthesis is in column 8.
constexpr int kMessageLine = __LINE__ + 3;
// fatal() records the location of its own call site, which is why kMessageLine points three lines
// below its definition.
[[noreturn]] void fail_with_message(const std::filesystem::path& path) {
  install_crash_hook(path, kVersion);
  fatal("the catalogue lost an entry");
}

constexpr int kNoMessageLine = __LINE__ + 3;
[[noreturn]] void fail_without_message(const std::filesystem::path& path) {
  install_crash_hook(path, kVersion);
  fatal();
}

class CrashReport : public testing::Test {
 protected:
  // The fast style runs the statement in a child started at that point, so on POSIX the child
  // writes into the same dir_ the parent reads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
#if defined(_WIN32)
  // Windows runs a death test's statement in a new process that repeats the
  // test from its start, so both name one folder: the test's own, in the
  // temporary folder.
  std::filesystem::path crash_path() const {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("kestrune-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder);
    return folder / "kestrune.crash";
  }
  // This folder is not a TempDir, so it is removed by hand after each test.
  void TearDown() override { std::filesystem::remove_all(crash_path().parent_path()); }
#else
  std::filesystem::path crash_path() const { return dir_ / "kestrune.crash"; }
  testkit::TempDir dir_;
#endif
};

TEST(PanicMessage, FirstPiece) {
  char storage[128];
  FixedTextBuffer with_message(storage);
  format_panic_message(with_message, SourceLocation{"src/main.cpp", 10, 5}, "it broke");
  EXPECT_EQ(with_message.view(), "panicked at src/main.cpp:10:5:\nit broke");

  char other[128];
  FixedTextBuffer without(other);
  format_panic_message(without, SourceLocation{"src/main.cpp", 10, 5}, std::nullopt);
  EXPECT_EQ(without.view(), "panicked at src/main.cpp:10:5");

  char small[16];
  FixedTextBuffer cut(small);
  format_panic_message(cut, SourceLocation{"src/main.cpp", 10, 5}, "x");
  // The 16-byte buffer keeps only the first 16 characters: the 12 of "panicked at " plus "src/".
  EXPECT_EQ(cut.view(), "panicked at src/");
}

TEST_F(CrashReport, FailureWithMessage) {
  const auto path = crash_path();
  EXPECT_EXIT(fail_with_message(path), kAborted, "^$");  // nothing is printed
  const std::string raw = testkit::file_text(path);
  const std::string report = unscramble(raw);
  ASSERT_FALSE(raw.empty());
  // The first stored byte is 'p' XORed with the key's first byte, so the file on disk is not the
  // plain text.
  EXPECT_EQ(raw[0], 'p' ^ 'q');
  EXPECT_EQ(report.size(), raw.size());
  expect_report(report, "panicked at " + location_text(kMessageLine, 8, 3) + ":\nthe catalogue lost an entry");
}

TEST_F(CrashReport, FailureWithoutMessageAndASecondCrashReplacesTheFirst) {
  const auto path = crash_path();
  // The first report, with a 5000-character message, is longer than the second; finding no "xxxx"
  // afterwards shows the second report replaced the file rather than adding to it.
  EXPECT_EXIT(
      {
        install_crash_hook(path, kVersion);
        fatal(std::string(5000, 'x'));
      },
      kAborted, "");
  ASSERT_GT(testkit::file_text(path).size(), 5000u);
  EXPECT_EXIT(fail_without_message(path), kAborted, "");
  const std::string report = unscramble(testkit::file_text(path));
  // Without a message, the first piece ends at the column, with no ":\n".
  expect_report(report, "panicked at " + location_text(kNoMessageLine, 8, 3));
  EXPECT_EQ(report.find("xxxx"), std::string::npos);
}

TEST_F(CrashReport, TwoThreadsFailingAtOnceLeaveOneReport) {
  const auto path = crash_path();
  EXPECT_EXIT(
      {
        install_crash_hook(path, kVersion);
        std::atomic<int> ready{0};
        auto fail = [&](const char* message) {
          // Each thread counts itself and spins until both have arrived, so both call fatal()
          // nearly together.
          ready.fetch_add(1);
          while (ready.load() < 2) {
          }
          fatal(message);
        };
        std::thread a(fail, "thread A failed");
        std::thread b(fail, "thread B failed");
        a.join();
        b.join();
      },
      kAborted, "");
  const std::string report = unscramble(testkit::file_text(path));
  EXPECT_EQ(report.rfind("panicked at "), 0u) << report;
  EXPECT_TRUE(ends_with(report, std::string(" (") + kVersion + ")")) << report;
  const bool a = report.find("thread A failed") != std::string::npos;
  const bool b = report.find("thread B failed") != std::string::npos;
  // Exactly one of the two messages must be in the file: one report, not two mixed.
  EXPECT_NE(a, b) << report;
}

TEST_F(CrashReport, UncaughtExceptionAndFatalSignal) {
  const auto path = crash_path();
  EXPECT_EXIT(
      {
        install_crash_hook(path, kVersion);
        std::thread([] { throw std::runtime_error("nobody caught this"); }).join();
      },
      kAborted, "^$");
  // An exception escaping a thread has no source location, so the report shows <unknown>:0:0 and
  // the exception's message.
  expect_report(unscramble(testkit::file_text(path)), "panicked at <unknown>:0:0:\nnobody caught this");

  EXPECT_EXIT(
      {
        install_crash_hook(path, kVersion);
#if defined(_WIN32)
        ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
        std::raise(SIGSEGV);
#endif
      },
      kAborted, "^$");
#if defined(_WIN32)
  expect_report(unscramble(testkit::file_text(path)), "panicked at <unknown>:0:0:\nfatal signal EXCEPTION_ACCESS_VIOLATION");
#else
  // A fatal signal is reported by its name in place of a message.
  expect_report(unscramble(testkit::file_text(path)), "panicked at <unknown>:0:0:\nfatal signal SIGSEGV");
#endif
}

// Functions with known names on the stack of a failure (kept out of line
// and not called last, so that each keeps its own frame).
}  // namespace

namespace crash_probe {
volatile int g_after = 0;
[[gnu::noinline]] void fault_inside_named_function() {
#if defined(_WIN32)
  ::RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
#else
  std::raise(SIGSEGV);
#endif
  g_after = 1;
}
[[gnu::noinline]] void call_named_function(int depth) {
  fault_inside_named_function();
  g_after = depth;
}
[[gnu::noinline]] void fail_inside_named_function() {
  // g_after starts at 0 and is only ever set to non-negative values, so fatal() always runs here.
  if (g_after >= 0) fatal("probe failed");
  g_after = 1;
}
[[gnu::noinline]] void fail_through_named_function(int depth) {
  fail_inside_named_function();
  g_after = depth;
}
}  // namespace crash_probe

namespace {

// The frames are named by the program's own symbol table on every system
// (Windows' debug-help library reads no GCC debug information, and this
// test program has none it could read under Wine either).
TEST_F(CrashReport, FatalSignalFramesCarryFunctionNames) {
  const auto path = crash_path();
  EXPECT_EXIT(
      {
        install_crash_hook(path, kVersion);
        std::thread([] { crash_probe::call_named_function(2); }).join();
      },
      kAborted, "^$");
  const std::string report = unscramble(testkit::file_text(path));
#if defined(_WIN32)
  expect_report(report, "panicked at <unknown>:0:0:\nfatal signal EXCEPTION_ACCESS_VIOLATION");
  const std::string module = " (ravlin-utils-tests.exe+0x";
#else
  expect_report(report, "panicked at <unknown>:0:0:\nfatal signal SIGSEGV");
  const std::string module = " (";
#endif
  // On Windows a frame names its module and offset after the function; on POSIX only the " (" that
  // follows the name is checked.
  const auto inner = report.find(" crash_probe::fault_inside_named_function()" + module);
  const auto outer = report.find(" crash_probe::call_named_function(int)" + module);
  ASSERT_NE(inner, std::string::npos) << report;
  ASSERT_NE(outer, std::string::npos) << report;
  // Frames are listed innermost first, so the faulting function must come before its caller.
  EXPECT_LT(inner, outer) << report;
}

TEST_F(CrashReport, FatalFailureFramesCarryFunctionNames) {
  const auto path = crash_path();
  EXPECT_EXIT(
      {
        install_crash_hook(path, kVersion);
        crash_probe::fail_through_named_function(3);
      },
      kAborted, "^$");
  const std::string report = unscramble(testkit::file_text(path));
  // These names are searched with the ": " that precedes a frame's function name.
  const auto inner = report.find(": crash_probe::fail_inside_named_function()");
  const auto outer = report.find(": crash_probe::fail_through_named_function(int)");
  ASSERT_NE(inner, std::string::npos) << report;
  ASSERT_NE(outer, std::string::npos) << report;
  EXPECT_LT(inner, outer) << report;
}

TEST_F(CrashReport, WithoutTheHookTheReportGoesToStandardError) {
#if defined(_WIN32)
  // GoogleTest's own regular expressions on Windows do not span lines.
  EXPECT_DEATH(fatal("plain failure"), testing::AllOf(testing::HasSubstr("panicked at "),
                                                      testing::HasSubstr(":\nplain failure "), testing::HasSubstr("()")));
#else
  // With no hook installed, the report is written to standard error and contains the message
  // followed by a stack.
  EXPECT_DEATH(fatal("plain failure"), "panicked at .*:\nplain failure .*\\(\\)");
#endif
  // No crash file may appear when the hook was never installed.
  EXPECT_FALSE(std::filesystem::exists(crash_path()));
}

}  // namespace
