/*
 * Windows side of the platform layer. It converts UTF-8 to and from UTF-16 for the wide Win32
 * calls, and reports the processor count, this process's id and start time, and whether a given
 * process id is still running. It finds the executable's path by growing a buffer until the path
 * fits, reads and sets environment variables, and names the current thread through a function
 * looked up once at run time. Huge-page advice does nothing here.
 */
#include "platform/system.hpp"

#include "windows_api.hpp"

#include "file_time_win.hpp"

#include <string>
#include <vector>

namespace platform {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // The first call, with no output buffer, returns the UTF-16 length needed, and the second fills
  // a string of that size. If the first call fails it returns 0, and the result stays empty.
  int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // Same two-pass sizing as widen, from UTF-16 to UTF-8.
  int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr,
                        nullptr);
  return out;
}

}  // namespace

void advise_huge_pages(void*, std::size_t) {}

unsigned logical_processor_count() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return static_cast<unsigned>(info.dwNumberOfProcessors);
}

unsigned long current_process_id() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

bool process_is_running(unsigned long id) {
  // A process that exists but cannot be opened, for example when access is denied, counts as
  // running. Only the invalid-parameter error is taken to mean no such process.
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  // No process has the id: the system calls the parameter invalid.
  if (process == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const BOOL known = ::GetExitCodeProcess(process, &code);
  ::CloseHandle(process);
  // An exit code that cannot be read also counts as running.
  return !known || code == STILL_ACTIVE;
}

std::optional<std::chrono::system_clock::time_point> process_start_time() {
  FILETIME created{}, ended{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user)) return std::nullopt;
  // The creation time goes to detail::system_time, and its result is returned as is.
  return detail::system_time(created);
}

std::optional<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A length equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call repeats: 260, then 520, then 1040 characters.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

bool set_environment_variable(std::string_view name, std::string_view value) {
  return ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) != 0;
}

std::optional<std::string> environment_variable(std::string_view name) {
  std::wstring wide_name = widen(name);
  DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  // A needed length of 0 is taken as the variable being unset.
  if (length == 0) return std::nullopt;
  std::wstring value(length, L'\0');
  length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
  // The second call returns the characters written without the terminating NUL, so the resize
  // drops the slot that was reserved for it.
  value.resize(length);
  return narrow(value);
}

void set_current_thread_name(std::string_view name) {
  // SetThreadDescription exists from Windows 10 version 1607 on: looked up at
  // run time, so that the program still starts on older systems (where the
  // thread simply stays unnamed).
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Looked up on the first call only, then kept in this function-local static for every later
  // call.
  static const auto set_description = [] {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel != nullptr ? ::GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetDescription>(reinterpret_cast<void*>(found));
  }();
  if (set_description != nullptr) set_description(::GetCurrentThread(), widen(name).c_str());
}

}  // namespace platform
