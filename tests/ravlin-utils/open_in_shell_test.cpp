#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "ravlin/utils/folders.hpp"
#include "ravlin/utils/utf8.hpp"
#include "testkit/file_text.hpp"
#include "testkit/temp_dir.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace ravlin::utils {
namespace {

// Polls until `done` holds or 10 s have passed; returns whether it held.
template <typename Done>
bool wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A folder that cannot be made (a file stands where its parent should be):
// open_in_shell hands nothing to the shell and leaves one line with the cause.
void expect_failure_logged(const std::filesystem::path& folder) {
  testing::internal::CaptureStderr();
  open_in_shell(folder);
  const std::string logged = testing::internal::GetCapturedStderr();
  const std::string start = "open folder failed: " + path_message_text(folder) + ": ";
  EXPECT_EQ(logged.substr(0, start.size()), start);
  EXPECT_GT(logged.size(), start.size() + 1) << "no cause: " << logged;
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "not one line: " << logged;
  EXPECT_FALSE(std::filesystem::exists(folder));
}

#ifndef _WIN32

// A recording xdg-open first on PATH: it appends its argument count and its
// first argument as one line of the record.
TEST(OpenInShell, GivesXdgOpenTheCanonicalCreatedFolderAsOneArgument) {
  testkit::TempDir temp("kestrune-shell");
  const std::filesystem::path bin = temp / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path record = temp / "record";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" << record.native() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const std::string old_path = platform::environment_variable("PATH").value_or("/usr/bin:/bin");
  ASSERT_TRUE(platform::set_environment_variable("PATH", bin.native() + ":" + old_path));

  // The real temporary folder, links resolved, is the expected prefix.
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(temp.path().c_str(), resolved), nullptr);
  const std::string root = resolved;

  // First a folder that cannot be made: the later lines show that it
  // started no xdg-open.
  std::ofstream(temp / "file") << "x";
  expect_failure_logged(temp / "file" / "sub");

  const struct {
    std::filesystem::path relative;  // given as "x/./sub/../name", expected as "x/name"
    std::string expected;
  } cases[] = {
      {"plain/./sub/../exports", "/plain/exports"},
      {";rm -rf x", "/;rm -rf x"},
      {"two words/$(id)", "/two words/$(id)"},
  };
  std::string expected_record;
  for (const auto& c : cases) {
    open_in_shell(temp / c.relative);
    expected_record += "1 " + root + c.expected + "\n";
    wait_until([&] { return testkit::file_text(record).size() >= expected_record.size(); });
    EXPECT_EQ(testkit::file_text(record), expected_record) << c.relative;
    EXPECT_TRUE(std::filesystem::is_directory(root + c.expected));
  }
  EXPECT_FALSE(std::filesystem::exists(temp / "x"));
  platform::set_environment_variable("PATH", old_path);
}

#else

// The shell's action for folders in this test's Wine prefix, replaced for
// the test and put back by the destructor. Wine's own action asks its file
// manager through DDE ("ddeexec"): given a command as well, the shell starts
// it, waits for it to answer DDE, which a plain program never does, and
// reports a DDE failure some seconds later. The test's commands are plain
// programs, so the DDE part is set aside (kept in a sibling key) meanwhile.
class FolderOpenCommand {
 public:
  FolderOpenCommand() {
    if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Folder\\shell\\open", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &open_,
                          nullptr) != ERROR_SUCCESS) {
      open_ = nullptr;
      return;
    }
    // A run that ended early left the original in the sibling key.
    if (!has_subkey(kSetAside) && has_subkey(L"ddeexec")) copy_tree(L"ddeexec", kSetAside);
    ::RegDeleteTreeW(open_, L"ddeexec");
  }
  ~FolderOpenCommand() {
    if (open_ == nullptr) return;
    ::RegDeleteTreeW(open_, L"command");
    if (has_subkey(kSetAside)) {
      copy_tree(kSetAside, L"ddeexec");
      ::RegDeleteTreeW(open_, kSetAside);
    }
    ::RegCloseKey(open_);
  }
  FolderOpenCommand(const FolderOpenCommand&) = delete;
  FolderOpenCommand& operator=(const FolderOpenCommand&) = delete;

  // Registers `command` as the action; false when that failed.
  bool set(const std::wstring& command) {
    if (open_ == nullptr || has_subkey(L"ddeexec")) return false;
    const DWORD bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    return ::RegSetKeyValueW(open_, L"command", nullptr, REG_SZ, command.c_str(), bytes) == ERROR_SUCCESS;
  }

 private:
  static constexpr const wchar_t* kSetAside = L"ddeexec (set aside by a test)";

  bool has_subkey(const wchar_t* name) const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(open_, name, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
  }
  void copy_tree(const wchar_t* from, const wchar_t* to) const {
    HKEY target = nullptr;
    if (::RegCreateKeyExW(open_, to, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target, nullptr) != ERROR_SUCCESS) return;
    ::RegCopyTreeW(open_, from, target);
    ::RegCloseKey(target);
  }

  HKEY open_ = nullptr;
};

struct Opened {
  std::wstring argument;
  unsigned long process = 0;
};

// The record's lines: the argument, a tab, the recording process's id.
std::vector<Opened> read_record(const std::filesystem::path& record) {
  const std::string bytes = testkit::file_text(record);
  std::wstring text(bytes.size() / 2, L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  std::vector<Opened> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find(L'\n'); end != std::wstring::npos; end = text.find(L'\n', start)) {
    const std::wstring line = text.substr(start, end - start);
    const std::size_t tab = line.rfind(L'\t');
    if (tab == std::wstring::npos) break;
    lines.push_back({line.substr(0, tab), std::stoul(line.substr(tab + 1))});
    start = end + 1;
  }
  return lines;
}

// The folder reaches the shell's "open" action for folders as the command's
// argument, whole and as UTF-16: characters outside ASCII, one outside the
// Basic Multilingual Plane (a surrogate pair), blanks and characters a
// command interpreter would act on. The recording program has ended before
// the test does. A command the shell cannot start leaves the shell's cause.
TEST(OpenInShell, HandsTheShellsOpenActionForFoldersTheCanonicalCreatedFolder) {
  testkit::TempDir temp("kestrune-shell");
  const std::filesystem::path record = temp / "record";
  const std::filesystem::path recorder = platform::executable_path()->parent_path() / "ravlin-utils-shell-record.exe";
  ASSERT_TRUE(std::filesystem::exists(recorder)) << recorder;
  FolderOpenCommand command;
  ASSERT_TRUE(command.set(L"\"" + recorder.wstring() + L"\" \"" + record.wstring() + L"\" \"%1\""));

  std::ofstream(temp / "file") << "x";
  expect_failure_logged(temp / "file" / "sub");

  const std::wstring root = temp.path().wstring();
  const struct {
    std::filesystem::path given;
    std::wstring expected;
  } cases[] = {
      {temp / L"x" / L"." / L"sub" / L".." / L"\u30B2\u30FC\u30E0 Caf\u00E9 \U0001D11E",
       root + L"\\x\\\u30B2\u30FC\u30E0 Caf\u00E9 \U0001D11E"},
      {temp / L"100% & ^ (a;b)", root + L"\\100% & ^ (a;b)"},
  };
  std::vector<Opened> opened;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    open_in_shell(cases[i].given);
    EXPECT_TRUE(wait_until([&] { return read_record(record).size() > i; }))
        << "the shell did not start the folder command for case " << i;
    opened = read_record(record);
    EXPECT_EQ(opened.size(), i + 1);
    if (opened.size() != i + 1) break;
    EXPECT_EQ(opened[i].argument, cases[i].expected) << i;
    EXPECT_TRUE(std::filesystem::is_directory(cases[i].expected)) << i;
  }
  for (const Opened& o : opened) {
    if (wait_until([&] { return !platform::process_is_running(o.process); })) continue;
    ADD_FAILURE() << "the folder command (process " << o.process << ") did not end";
    if (const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, o.process)) {
      ::TerminateProcess(process, 1);
      ::CloseHandle(process);
    }
  }

  // The shell's own failure: its action names a program that is not there.
  ASSERT_TRUE(command.set(L"\"" + (temp / "missing.exe").wstring() + L"\" \"%1\""));
  testing::internal::CaptureStderr();
  open_in_shell(cases[0].given);
  const std::string logged = testing::internal::GetCapturedStderr();
  const std::string start = "open folder failed: " + path_to_utf8(cases[0].expected) + ": ShellExecuteW: ";
  EXPECT_EQ(logged.substr(0, start.size()), start);
  EXPECT_GT(logged.size(), start.size() + 1) << "no cause: " << logged;
  EXPECT_EQ(read_record(record).size(), opened.size());
}

#endif

}  // namespace
}  // namespace ravlin::utils
