/*
 * Routes unhandled structured exceptions and SIGABRT to one stored handler, by name, and then ends
 * the process with TerminateProcess. install_fatal_signal_handler stores the handler, reserves
 * stack for the calling thread and registers both routes. Other threads call
 * prepare_thread_for_fatal_signals to get a reserve of their own. write_file_in_place builds its
 * verbatim name in static buffers rather than allocating, and it writes in chunks; write_to_stderr
 * makes a single WriteFile call.
 */
#include "platform/fatal_signals.hpp"

#include "windows_api.hpp"

#include <csignal>
#include <string>

#include "file_call_win.hpp"
#include "platform/windows_path.hpp"

namespace platform {
namespace {

FatalSignalHandler g_handler = nullptr;

// Names each listed exception code; any other code gets the generic text.
const char* exception_name(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case 0xC0000374: return "STATUS_HEAP_CORRUPTION";  // the heap's (also a block freed twice)
    default: return "structured exception";
  }
}

LONG WINAPI on_structured_exception(EXCEPTION_POINTERS* pointers) {
  if (g_handler != nullptr) g_handler(exception_name(pointers->ExceptionRecord->ExceptionCode));
  abort_process();
}

void on_abort_signal(int) {
  if (g_handler != nullptr) g_handler("SIGABRT");
  abort_process();
}

}  // namespace

void prepare_thread_for_fatal_signals() {
  // A per-thread flag, so the stack guarantee is requested only once on each thread.
  thread_local bool prepared = false;
  if (prepared) return;
  prepared = true;
  ULONG guarantee = 64 * 1024;  // room for the handler after a stack overflow
  ::SetThreadStackGuarantee(&guarantee);
}

void install_fatal_signal_handler(FatalSignalHandler handler) {
  g_handler = handler;
  prepare_thread_for_fatal_signals();
  ::SetUnhandledExceptionFilter(on_structured_exception);
  std::signal(SIGABRT, on_abort_signal);
}

bool write_file_in_place(const std::filesystem::path& path, std::span<const char> bytes) {
  // The name the file calls take (windows_file_call_path), made without
  // allocating: the crash report is written with this, once per process.
  constexpr DWORD kLongestPath = 32768;
  static wchar_t full[kLongestPath];
  static wchar_t verbatim[kLongestPath + kVerbatimPathGrowth];
  const std::wstring& given = path.native();
  std::wstring_view name = given;
  // An empty name and a name already in verbatim form go through unchanged, and so does a name
  // whose full form fails or needs 32768 characters or more.
  if (!given.empty() && !given.starts_with(L"\\\\?\\")) {
    const DWORD length = ::GetFullPathNameW(given.c_str(), kLongestPath, full, nullptr);
    if (length > 0 && length < kLongestPath) {
      // The result goes into `verbatim`, which has kVerbatimPathGrowth characters of room beyond
      // the longest full path.
      const std::size_t written = verbatim_path(std::wstring_view(full, length), verbatim);
      verbatim[written] = L'\0';
      name = std::wstring_view(verbatim, written);
    }
  }
  const HANDLE file = ::CreateFileW(detail::file_call_name(name), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD done = 0;
    // WriteFile takes a DWORD count, so at most 0x40000000 bytes (1 GiB) go per call; a 3 GiB span
    // takes three calls.
    const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    if (!::WriteFile(file, data, chunk, &done, nullptr)) {
      written = false;
      break;
    }
    data += done;
    left -= done;
  }
  return ::CloseHandle(file) != FALSE && written;
}

// Makes one write call; neither its result nor the count written is checked.
void write_to_stderr(std::span<const char> bytes) {
  DWORD done = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
}

// Ends the process at once with exit code 3, so no destructors or exit handlers run; the loop only
// keeps the function from returning.
void abort_process() {
  ::TerminateProcess(::GetCurrentProcess(), 3);
  for (;;) ::Sleep(INFINITE);
}

void park_forever() {
  for (;;) ::Sleep(INFINITE);
}

}  // namespace platform
