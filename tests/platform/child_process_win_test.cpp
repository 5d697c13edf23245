// Child processes on Windows, with the test's own child program
// (child_helper_win.cpp, platform-test-child.exe beside this program).
#include <gtest/gtest.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "platform/system.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

fs::path helper() { return platform::executable_path()->parent_path() / "platform-test-child.exe"; }

platform::ChildProcess start(const fs::path& program, const std::vector<std::string>& arguments) {
  std::error_code error;
  auto child = platform::ChildProcess::start(program, arguments, error);
  if (!child) ADD_FAILURE() << "cannot start " << program << ": " << error.message();
  return child ? std::move(*child) : platform::ChildProcess();
}

std::string read_text(platform::ChildProcess& child, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  if (!child.read_exact(bytes, 5s)) return "<nothing>";
  return std::string(bytes.begin(), bytes.end());
}

TEST(ChildProcessWindows, EchoesOverItsPipesInPieces) {
  auto child = start(helper(), {"echo"});
  std::vector<std::uint8_t> sent(200000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  // Larger than the pipes' buffers: written in pieces while the child echoes.
  std::vector<std::uint8_t> received(sent.size());
  for (std::size_t at = 0; at < sent.size(); at += 10000) {
    ASSERT_TRUE(child.write_all(std::span(sent).subspan(at, 10000), 5s));
    ASSERT_TRUE(child.read_exact(std::span(received).subspan(at, 10000), 5s));
  }
  EXPECT_EQ(received, sent);
  EXPECT_EQ(child.finish(5s), 0);
}

TEST(ChildProcessWindows, ArgumentsArriveUnchangedAndTheExitCodeReturns) {
  // Blanks, an empty argument, quotes and backslashes (which the command
  // line's quoting must keep), and text outside ASCII.
  const std::vector<std::string> arguments = {"a b", "", "say \"hi\"", "back\\slash\\", "\\\"", "tab\there",
                                              "W\xC3\xB6lfe \xE7\x8B\xBC"};
  std::vector<std::string> command = {"arguments", "7"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto child = start(helper(), command);
  std::string expected;
  for (const std::string& a : arguments) expected += a + '\0';
  EXPECT_EQ(read_text(child, expected.size()), expected);
  EXPECT_EQ(child.finish(5s), 7);
}

TEST(ChildProcessWindows, ProgramInAFolderWithANonAsciiName) {
  testkit::TempDir dir;
  const fs::path folder = dir / fs::path(u8"Kinderproze\u00DF \u72FC");
  fs::create_directory(folder);
  fs::copy_file(helper(), folder / u8"\u00E9cho.exe");
  auto child = start(folder / u8"\u00E9cho.exe", {"arguments", "3", "x"});
  EXPECT_EQ(read_text(child, 2), std::string("x\0", 2));
  EXPECT_EQ(child.finish(5s), 3);
}

// Whether anyone still holds a write end of the pipe: with no writer left,
// the pipe reports itself broken.
bool has_writer(HANDLE read_end) {
  DWORD available = 0;
  return ::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) != FALSE;
}

// Another part of the program holds an inheritable handle (here the write
// end of a pipe). A child started with plain inheritance would keep it open;
// a child process gets its own pipe ends and nothing else.
TEST(ChildProcessWindows, ChildInheritsOnlyItsOwnPipeEnds) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  {
    // The check itself: a child started with plain inheritance holds the handle.
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
    std::wstring command = L"\"" + helper().wstring() + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(helper().c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                 nullptr, &startup, &info));
    ::CloseHandle(write_end);
    EXPECT_TRUE(has_writer(read_end));
    ::TerminateProcess(info.hProcess, 0);
    ::WaitForSingleObject(info.hProcess, INFINITE);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ::CloseHandle(read_end);
  }
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inheritable, 0));
  auto child = start(helper(), {"handle", std::to_string(reinterpret_cast<std::uintptr_t>(write_end))});
  EXPECT_EQ(read_text(child, 6), "closed");  // not a handle of the child
  ::CloseHandle(write_end);
  EXPECT_FALSE(has_writer(read_end));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_EQ(child.finish(5s), 0);
  ::CloseHandle(read_end);
}

TEST(ChildProcessWindows, DeadOrSilentChildrenFailTransfersInsteadOfBlocking) {
  auto silent = start(helper(), {"sleep"});
  std::vector<std::uint8_t> byte(1);
  auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.read_exact(byte, 100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // A child that reads nothing: the pipe fills and the write gives up at its deadline.
  std::vector<std::uint8_t> block(1 << 20);
  before = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.write_all(block, 200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  silent.kill();
  EXPECT_FALSE(silent.is_started());

  auto gone = start(helper(), {"arguments", "0"});
  EXPECT_FALSE(gone.read_exact(byte, 5s));  // end of output
  EXPECT_FALSE(gone.write_all(block, 5s));
  EXPECT_EQ(gone.finish(5s), 0);
}

TEST(ChildProcessWindows, MissingProgramIsAnError) {
  testkit::TempDir dir;
  std::error_code error;
  EXPECT_FALSE(platform::ChildProcess::start(dir / "missing.exe", {}, error));
  EXPECT_TRUE(error);
}

}  // namespace
