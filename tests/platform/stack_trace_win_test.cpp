// Call stacks and fatal failures on Windows: the pieces of the crash report.
#include <gtest/gtest.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fatal_signals.hpp"
#include "platform/stack_trace.hpp"

namespace stack_probe {

// __LINE__ + 4 lands on the capture_stack call below the comment, so adding or removing a line
// between them breaks the source-line check in FramesAreNamedWithTheirSourceLines.
constexpr int kCaptureLine = __LINE__ + 4;
// noinline keeps capture_here as a frame of its own, so frame 0 is named capture_here and the
// calling test follows it.
__attribute__((noinline)) std::vector<void*> capture_here() {
  // capture_stack returns how many of the 64 slots it filled, and the resize cuts the vector to
  // that count.
  std::vector<void*> frames(64);
  // The call below is on kCaptureLine.
  frames.resize(platform::capture_stack(frames, 0));
  return frames;
}

}  // namespace stack_probe

namespace {

// Lowercase hex with no 0x prefix, the form the in-place description is compared against: 0x1A2B
// gives "1a2b".
std::string hex(std::uintptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

TEST(StackTraceWindows, FramesAreNamedWithTheirSourceLines) {
  const std::vector<void*> frames = stack_probe::capture_here();
  ASSERT_GE(frames.size(), 2u);
  for (void* frame : frames) EXPECT_NE(frame, nullptr);
  const std::string text = platform::describe_stack(frames);
  // The first line of the description is frame 0's.
  const std::string first = text.substr(0, text.find('\n'));
  EXPECT_EQ(first.rfind("   0: ", 0), 0u) << text;
  EXPECT_NE(first.find("capture_here"), std::string::npos) << text;
  // The source line, without a column: the debug information has none.
  const std::string source = "stack_trace_win_test.cpp:" + std::to_string(stack_probe::kCaptureLine) + "\n";
  EXPECT_NE(text.find(source), std::string::npos) << text;
  EXPECT_NE(text.find("\n   1: "), std::string::npos) << text;
  EXPECT_NE(text.find("FramesAreNamedWithTheirSourceLines"), std::string::npos) << text;
}

// The in-place description names no functions, only the module and offset. With a base of
// 0x140000000 and a frame at 0x140001234, the line reads "   0: 0x140001234
// (platform-tests.exe+0x1234)".
TEST(StackTraceWindows, InPlaceDescriptionGivesTheModuleAndOffset) {
  const std::vector<void*> frames = stack_probe::capture_here();
  ASSERT_FALSE(frames.empty());
  char out[4096];
  const std::string text(out, platform::describe_stack_in_place(frames, out));
  const auto address = reinterpret_cast<std::uintptr_t>(frames[0]);
  // GetModuleHandleW(nullptr) gives the test program's own base, the module that holds
  // capture_here.
  const auto base = reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr));
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "   0: 0x" + hex(address) + " (platform-tests.exe+0x" + hex(address - base) + ")");
  // There is one line per frame and no newline after the last, so newlines + 1 equals the frame
  // count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, static_cast<std::ptrdiff_t>(frames.size())) << text;

  // Frame 0's line alone is longer than ten characters, and the returned length is the whole
  // buffer, 10.
  char small[10];
  EXPECT_EQ(platform::describe_stack_in_place(frames, small), sizeof small);
}

// The expected output is exactly the description, so the handler adds nothing to it. Exit code 3
// is what both death tests expect after abort_process.
void report_and_end(const char* description) {
  platform::write_to_stderr(std::span<const char>(description, std::strlen(description)));
  platform::abort_process();
}

// Each EXPECT_EXIT body runs in a death-test child, so the handler is installed there and never in
// the test process. The volatile pointer keeps the null write from being dropped, so it raises an
// access violation.
TEST(FatalSignalsWindows, FailuresReachTheHandlerAndEndTheProcess) {
  EXPECT_EXIT(
      {
        platform::install_fatal_signal_handler(report_and_end);
        int* volatile nowhere = nullptr;
        *nowhere = 1;
      },
      testing::ExitedWithCode(3), "^EXCEPTION_ACCESS_VIOLATION$");
  // std::abort reaches the same handler, described as SIGABRT.
  EXPECT_EXIT(
      {
        platform::install_fatal_signal_handler(report_and_end);
        std::abort();
      },
      testing::ExitedWithCode(3), "^SIGABRT$");
}

}  // namespace
