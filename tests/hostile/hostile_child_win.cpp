// Windows children of the hostile-file tests: each case's body runs in the
// test program started again as
//   kestrune-hostile-tests.exe --hostile-child NAME CONTAINER FOLDER REPORT
// (this file's main() tells such a child from the test), in a job object
// that limits its memory and processor time. Wine (8.0) accepts those
// limits but enforces neither, and once a process has ended it tells
// nothing of it (no peak memory, no times, no job accounting). So the
// figures are measured as well: the parent samples the child's peak
// working set while it runs and ends it (its whole job) when it outlives
// its wall time; the child writes its own processor time and peak working
// set to REPORT as its last act. A child that crashes ends with its
// exception's code (its unhandled exception filter keeps Wine's debugger
// away); one that ends without its report failed too.

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <psapi.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostile_child.hpp"

namespace hostile_child {
namespace {

namespace fs = std::filesystem;
using WallClock = std::chrono::steady_clock;

constexpr wchar_t kChildFlag[] = L"--hostile-child";
// The exit code of a child ended for outliving its wall time.
constexpr UINT kKilledCode = 0xDEAD;

struct HandleCloser {
  void operator()(void* handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

double seconds_of(FILETIME time) {
  return static_cast<double>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
}

long peak_kib_of(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }  // names are ASCII

// One argument of a command line. The arguments are case names and paths of
// temporary folders: none holds a quote or ends in a backslash, which would
// need escapes.
std::wstring as_argument(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// Starts the child that runs `name`, suspended, with `output` (an
// inheritable handle) as its standard output and error; null on failure.
PROCESS_INFORMATION start_suspended(const std::string& name, const fs::path& container, const fs::path& folder,
                                    const fs::path& report, HANDLE output) {
  PROCESS_INFORMATION info{};
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return info;
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  std::wstring command = as_argument(self) + L" " + kChildFlag;
  for (const std::wstring& argument : {widen(name), container.wstring(), folder.wstring(), report.wstring()}) {
    command += L" " + as_argument(argument);
  }
  // Only the output handle is inherited.
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint8_t> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (list_size == 0 || !::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) return info;
  if (::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &output, sizeof output, nullptr,
                                  nullptr)) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = attributes;
    if (!::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                          &startup.StartupInfo, &info)) {
      info = {};
    }
  }
  ::DeleteProcThreadAttributeList(attributes);
  return info;
}

// A job whose processes are limited to `limits` (where the system enforces
// them) and ended when it closes.
Handle limiting_job(const Limits& limits) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION information{};
  information.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY | JOB_OBJECT_LIMIT_PROCESS_TIME |
                                                 JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
                                                 JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  // Committed memory, which counts what was reserved and never touched
  // (the measured peak working set does not): a hard stop at twice the
  // peak limit.
  information.ProcessMemoryLimit = static_cast<SIZE_T>(limits.peak_kib) * 1024 * 2;
  // In units of 100 ns, user time only.
  information.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = static_cast<LONGLONG>(limits.cpu_seconds * 1e7);
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &information, sizeof information)) {
    job.reset();
  }
  return job;
}

// Copies the child's output to this process's standard error, each line
// headed by the case's name.
void relay_output(const std::string& name, const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::fprintf(stderr, "[%s] %s\n", name.c_str(), line.c_str());
  }
}

LONG WINAPI end_with_exception_code(EXCEPTION_POINTERS* exception) {
  std::fprintf(stderr, "unhandled exception 0x%08lX at %p\n", exception->ExceptionRecord->ExceptionCode,
               exception->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  // The process ends with the exception's code, with no debugger started.
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

Outcome run_in_child(std::string_view name, const fs::path& container, const fs::path& folder, const Limits& limits) {
  const auto start = WallClock::now();
  const std::string case_name(name);
  const fs::path report = folder / "child-report.txt";
  const fs::path log = folder / "child-output.txt";
  Outcome outcome;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const Handle output(::CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const Handle job = limiting_job(limits);
  if (output.get() == INVALID_HANDLE_VALUE || !job) return {.how = "could not be set up"};
  const PROCESS_INFORMATION info = start_suspended(case_name, container, folder, report, output.get());
  if (info.hProcess == nullptr) return {.how = "could not be started"};
  const Handle process(info.hProcess);
  const Handle thread(info.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    ::TerminateProcess(process.get(), kKilledCode);
    return {.how = "could not be put in its job"};
  }
  ::ResumeThread(thread.get());
  bool killed = false;
  long sampled_peak_kib = 0;
  // Sampled every 20 ms while it runs (once ended, a process under Wine
  // shows no figures); each sample costs a call to the Wine server.
  while (::WaitForSingleObject(process.get(), 20) == WAIT_TIMEOUT) {
    sampled_peak_kib = std::max(sampled_peak_kib, peak_kib_of(process.get()));
    if (WallClock::now() - start > limits.kill_after) {
      ::TerminateJobObject(job.get(), kKilledCode);
      ::WaitForSingleObject(process.get(), INFINITE);
      killed = true;
      break;
    }
  }
  outcome.seconds = std::chrono::duration<double>(WallClock::now() - start).count();
  DWORD code = 0;
  const bool code_known = ::GetExitCodeProcess(process.get(), &code);
  // The job's and the child's own figures: Windows counts the job's every
  // process, Wine nothing; the child counts itself.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                  nullptr)) {
    outcome.cpu_seconds =
        static_cast<double>(accounting.TotalUserTime.QuadPart + accounting.TotalKernelTime.QuadPart) / 1e7;
  }
  double reported_cpu = 0.0;
  long reported_peak_kib = 0;
  std::ifstream in(report);
  const bool reported = static_cast<bool>(in >> reported_cpu >> reported_peak_kib);
  outcome.cpu_seconds = std::max(outcome.cpu_seconds, reported_cpu);
  outcome.peak_kib = std::max(sampled_peak_kib, reported_peak_kib);
  relay_output(case_name, log);
  if (killed) {
    outcome.how = "was ended, still running after " + std::to_string(limits.kill_after.count()) + " s";
  } else if (!code_known) {
    outcome.how = "ended with no exit code";
  } else if (code >= 0xC0000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", code);
    outcome.how = std::string("crashed: exception ") + hex;
  } else if (!reported) {
    outcome.how = "ended with status " + std::to_string(code) + " without its report (its job's limit?)";
  } else {
    outcome.exited = true;
    outcome.code = static_cast<int>(code);
  }
  return outcome;
}

std::vector<int> run_together(const std::vector<std::string>& names, const fs::path& container,
                              const fs::path& folder) {
  std::vector<int> codes(names.size(), -1);
  // Their output goes where this child's goes.
  HANDLE output = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetStdHandle(STD_ERROR_HANDLE), ::GetCurrentProcess(), &output, 0,
                         TRUE, DUPLICATE_SAME_ACCESS)) {
    return codes;
  }
  const Handle output_owner(output);
  // All are started suspended, then resumed together.
  std::vector<PROCESS_INFORMATION> started;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const fs::path report = folder / ("together-" + std::to_string(i) + "-report.txt");
    const PROCESS_INFORMATION info = start_suspended(names[i], container, folder, report, output);
    if (info.hProcess == nullptr) break;
    started.push_back(info);
  }
  const bool all_started = started.size() == names.size();
  for (const PROCESS_INFORMATION& info : started) {
    if (all_started) {
      ::ResumeThread(info.hThread);
    } else {
      ::TerminateProcess(info.hProcess, kKilledCode);
    }
  }
  for (std::size_t i = 0; i < started.size(); ++i) {
    const Handle process(started[i].hProcess);
    const Handle thread(started[i].hThread);
    DWORD code = 0;
    if (all_started && ::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(process.get(), &code) && code < 0xC0000000u) {
      codes[i] = static_cast<int>(code);
    }
  }
  return codes;
}

unsigned lanes() { return std::max(2u, std::thread::hardware_concurrency()); }

long peak_kib_so_far() { return peak_kib_of(::GetCurrentProcess()); }

double cpu_seconds_so_far() {
  FILETIME created, ended, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0.0;
  return seconds_of(kernel) + seconds_of(user);
}

// The Windows heap (Wine's too) gives each block of about 1 MiB and more
// its own virtual allocation, released when the block is freed.
void return_large_buffers_at_once() {}

namespace {

// The child's side: runs the body, then reports its figures.
int run_as_child(wchar_t** argv) {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  ::SetUnhandledExceptionFilter(end_with_exception_code);
  std::string name;
  for (const wchar_t* c = argv[2]; *c != L'\0'; ++c) name.push_back(static_cast<char>(*c));
  const Body body = find_body(name);
  if (body == nullptr) {
    std::fprintf(stderr, "no child case named %s\n", name.c_str());
    return 125;
  }
  const int code = body(fs::path(argv[3]), fs::path(argv[4]));
  std::ofstream report{fs::path(argv[5])};
  report << cpu_seconds_so_far() << ' ' << peak_kib_so_far() << '\n';
  report.close();
  std::fflush(stdout);
  std::fflush(stderr);
  return report ? code : 124;
}

}  // namespace
}  // namespace hostile_child

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr) return 2;
  if (argc == 6 && std::wcscmp(argv[1], hostile_child::kChildFlag) == 0) return hostile_child::run_as_child(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
