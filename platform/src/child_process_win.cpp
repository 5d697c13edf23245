/*
 * Runs a helper program on Windows, joined by two pipes. Its input is an overlapped named pipe, so
 * that a write can give up at its deadline; its output is an anonymous pipe. start passes the
 * child only its own pipe ends, through a handle list, and keeps the process handle and this
 * side's two ends. read_exact and finish poll the output with PeekNamedPipe and 1 ms sleeps.
 * finish closes the input, drains the output, waits for the exit and returns the exit code; kill
 * closes both ends, then terminates the process and waits for it. A move hands over all three
 * handles and leaves null behind.
 */
#include "platform/child_process.hpp"

#include "windows_api.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "file_call_win.hpp"
#include "platform/windows_path.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Quotes one argument by the rules CommandLineToArgvW undoes.
std::wstring quote_argument(const std::wstring& argument) {
  // Example: a\"b becomes "a\\\"b". The counted backslash before the quote is doubled and one more
  // escapes the quote, while backslashes before other characters are copied unchanged.
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures the length. Empty text returns early, because MultiByteToWideChar
  // fails on a length of 0.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

// A pipe whose write end (ours) is overlapped; CreatePipe makes only
// synchronous ones, so it is a named pipe with a name of its own.
bool create_input_pipe(HANDLE& read_end, HANDLE& write_end) {
  // The process id plus a counter keeps names apart across processes and threads.
  // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name already exists, rather than
  // joining someone else's pipe.
  static std::atomic<std::uint64_t> counter{0};
  const std::wstring name = L"\\\\.\\pipe\\kestrune-child-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1));
  // One instance with 64 KiB buffers each way; PIPE_REJECT_REMOTE_CLIENTS refuses connections from
  // other machines.
  write_end = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 1 << 16, 1 << 16, 0, nullptr);
  if (write_end == INVALID_HANDLE_VALUE) {
    write_end = nullptr;
    return false;
  }
  // Opening the name connects to the single instance. This end is opened without
  // FILE_FLAG_OVERLAPPED, so the child reads it as an ordinary synchronous standard input.
  read_end = ::CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (read_end == INVALID_HANDLE_VALUE) {
    read_end = nullptr;
    // The error is kept across CloseHandle, so the caller's GetLastError still reports why the
    // open failed.
    const DWORD code = ::GetLastError();
    ::CloseHandle(write_end);
    write_end = nullptr;
    ::SetLastError(code);
    return false;
  }
  return true;
}

// Setting the handle to null makes repeated calls harmless, for example kill after finish.
void close_handle(void*& handle) {
  if (handle != nullptr) {
    ::CloseHandle(handle);
    handle = nullptr;
  }
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      to_child_(std::exchange(other.to_child_, nullptr)),
      from_child_(std::exchange(other.from_child_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The running child is terminated before this object takes over the other one's handles.
    kill();
    process_ = std::exchange(other.process_, nullptr);
    to_child_ = std::exchange(other.to_child_, nullptr);
    from_child_ = std::exchange(other.from_child_, nullptr);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

std::optional<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, std::error_code& error) {
  // Turns a Windows error code into a system_category error_code and returns nullopt for start.
  const auto fail = [&error](DWORD code) {
    error = std::error_code(static_cast<int>(code), std::system_category());
    return std::nullopt;
  };
  // The pipes start out private; only the child's ends are then made
  // inheritable, and the child is handed those by name below. Our end of
  // the child's input is overlapped, so that a write can give up at its
  // deadline when the child stops reading.
  HANDLE child_in_read = nullptr, child_in_write = nullptr, child_out_read = nullptr, child_out_write = nullptr;
  if (!create_input_pipe(child_in_read, child_in_write) ||
      !::CreatePipe(&child_out_read, &child_out_write, nullptr, 1 << 16) ||
      !::SetHandleInformation(child_in_read, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
      !::SetHandleInformation(child_out_write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    const DWORD code = ::GetLastError();
    // Closes only the handles already created; those still null are skipped.
    for (HANDLE h : {child_in_read, child_in_write, child_out_read, child_out_write})
      if (h != nullptr) ::CloseHandle(h);
    return fail(code);
  }
  // The child's standard error is an inheritable copy of ours (none when
  // this process has none, as a windowed program usually does).
  HANDLE child_error = nullptr;
  const HANDLE parent_error = ::GetStdHandle(STD_ERROR_HANDLE);
  // If the handle cannot be copied, the child simply runs without standard error, and start does
  // not fail.
  if (parent_error != nullptr && parent_error != INVALID_HANDLE_VALUE &&
      !::DuplicateHandle(::GetCurrentProcess(), parent_error, ::GetCurrentProcess(), &child_error, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    child_error = nullptr;
  }
  const auto close_child_ends = [&] {
    ::CloseHandle(child_in_read);
    ::CloseHandle(child_out_write);
    if (child_error != nullptr) ::CloseHandle(child_error);
  };

  // bInheritHandles = TRUE alone would pass the child every inheritable
  // handle of this process (files opened by other code, other children's
  // pipes). The handle list limits inheritance to exactly these.
  HANDLE inherited[3] = {child_in_read, child_out_write, child_error};
  // With no copy of standard error, only two entries are listed, so the null third slot is never
  // passed.
  const DWORD inherited_count = child_error != nullptr ? 3 : 2;
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  // The first call above only reports the needed size; a size of 0 means it could not report one.
  std::vector<std::uint8_t> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (list_size == 0 || !::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) {
    const DWORD code = ::GetLastError();
    close_child_ends();
    ::CloseHandle(child_in_write);
    ::CloseHandle(child_out_read);
    return fail(code);
  }
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    const DWORD code = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    close_child_ends();
    ::CloseHandle(child_in_write);
    ::CloseHandle(child_out_read);
    return fail(code);
  }

  // The program is started by its verbatim name, so that a long path works;
  // the command line (up to 32767 characters, no MAX_PATH there) gives it
  // the plain path as its own name. The child inherits this process's
  // current folder, which is never longer than MAX_PATH.
  const std::wstring application = windows_file_call_path(program);
  // The plain path quoted becomes the child's own first argument, while `application` carries the
  // verbatim name.
  std::wstring command_line = quote_argument(program.wstring());
  for (const std::string& argument : arguments) command_line += L" " + quote_argument(widen(argument));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = child_in_read;
  startup.StartupInfo.hStdOutput = child_out_write;
  startup.StartupInfo.hStdError = child_error;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // bInheritHandles must be TRUE for the handle list to take effect at all; CREATE_NO_WINDOW keeps
  // a console window from opening.
  const BOOL created =
      ::CreateProcessW(detail::file_call_name(application), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &info);
  // The error is read at once, before the cleanup calls can overwrite it.
  const DWORD create_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  // The parent closes the child's ends whether or not creation succeeded. After success the child
  // holds the only write end of its output pipe, so its exit breaks that pipe for our reads.
  close_child_ends();
  if (!created) {
    ::CloseHandle(child_in_write);
    ::CloseHandle(child_out_read);
    return fail(create_error);
  }
  ::CloseHandle(info.hThread);
  ChildProcess child;
  child.process_ = info.hProcess;
  child.to_child_ = child_in_write;
  child.from_child_ = child_out_read;
  error.clear();
  return child;
}

bool ChildProcess::is_started() const { return process_ != nullptr; }

bool ChildProcess::write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  if (to_child_ == nullptr) return false;
  const auto deadline = Clock::now() + timeout;
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return false;
  bool complete = true;
  while (!bytes.empty()) {
    OVERLAPPED pending{};
    pending.hEvent = event;
    // Each write is capped at 64 KiB, the pipe's buffer size, which also fits a DWORD.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
    DWORD written = 0;
    // On an overlapped handle, WriteFile either finishes at once or reports ERROR_IO_PENDING; any
    // other failure ends the write.
    if (!::WriteFile(to_child_, bytes.data(), chunk, nullptr, &pending)) {
      if (::GetLastError() != ERROR_IO_PENDING) {
        complete = false;
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // The wait gets only the time left, or 0 once past, so a write that has run out of time
      // still gets one check.
      if (::WaitForSingleObject(event, left > 0 ? static_cast<DWORD>(left) : 0) != WAIT_OBJECT_0) {
        // The child stopped reading: the write is called off (the bytes it
        // already took stay sent).
        ::CancelIoEx(to_child_, &pending);
        ::GetOverlappedResult(to_child_, &pending, &written, TRUE);
        complete = false;
        break;
      }
    }
    // A completed write of 0 bytes counts as failure, so the loop cannot spin without progress.
    if (!::GetOverlappedResult(to_child_, &pending, &written, TRUE) || written == 0) {
      complete = false;
      break;
    }
    bytes = bytes.subspan(written);
  }
  ::CloseHandle(event);
  return complete;
}

bool ChildProcess::read_exact(std::span<std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  if (from_child_ == nullptr) return false;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    DWORD available = 0;
    // PeekNamedPipe fails once the pipe is broken, when the child has closed its output and
    // nothing is left, which ends the read as false.
    if (!::PeekNamedPipe(from_child_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) {
      if (Clock::now() >= deadline) return false;
      ::Sleep(1);
      continue;
    }
    DWORD received = 0;
    // Asking for at most what is already waiting keeps the synchronous ReadFile from blocking past
    // the deadline.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), available));
    if (!::ReadFile(from_child_, bytes.data(), chunk, &received, nullptr) || received == 0) return false;
    bytes = bytes.subspan(received);
  }
  return true;
}

std::optional<int> ChildProcess::finish(std::chrono::milliseconds timeout) {
  if (process_ == nullptr) return std::nullopt;
  // Closing our input end gives the child end of file on its standard input.
  close_handle(to_child_);
  const auto deadline = Clock::now() + timeout;
  std::uint8_t sink[4096];
  for (;;) {
    DWORD available = 0;
    // Output is drained until the pipe breaks or the deadline passes, so the child never blocks on
    // a full pipe while exiting.
    if (!::PeekNamedPipe(from_child_, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      DWORD received = 0;
      if (!::ReadFile(from_child_, sink, sizeof sink, &received, nullptr)) break;
      continue;
    }
    if (Clock::now() >= deadline) break;
    ::Sleep(1);
  }
  close_handle(from_child_);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The wait gets what is left of the same deadline; on timeout, kill terminates the child with
  // exit code 1.
  if (::WaitForSingleObject(process_, left > 0 ? static_cast<DWORD>(left) : 0) != WAIT_OBJECT_0) {
    kill();
    return std::nullopt;
  }
  DWORD code = 0;
  const BOOL known = ::GetExitCodeProcess(process_, &code);
  close_handle(process_);
  if (!known) return std::nullopt;
  // The DWORD exit code is cast to int, so codes above INT_MAX come back negative.
  return static_cast<int>(code);
}

void ChildProcess::kill() {
  close_handle(to_child_);
  close_handle(from_child_);
  // After TerminateProcess, the wait makes sure the process has ended before its handle is closed.
  if (process_ != nullptr) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
    close_handle(process_);
  }
}

}  // namespace platform
