// The machine's memory and the process's memory limit as the system tells:
// on Linux from the kernel and the control groups, on Windows from the
// memory status and the process's job object.
#include "platform/memory_size.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/temp_dir.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/system.hpp"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The machine's memory as the kernel's text states it ("MemTotal: N kB"),
// from `meminfo` (Linux's /proc/meminfo, which Wine reads too); none when
// the file is not there.
std::optional<std::uint64_t> mem_total(const fs::path& meminfo) {
  std::ifstream in(meminfo);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kib = 0;
    if (fields >> name >> kib && name == "MemTotal:") return kib * 1024;
  }
  return std::nullopt;
}

#ifndef _WIN32
TEST(MemorySize, PhysicalMemoryIsTheKernelsMemTotal) {
  const auto total = mem_total("/proc/meminfo");
  ASSERT_TRUE(total);
  EXPECT_EQ(platform::memory_size().physical, *total);
}

// Control-group trees as the kernel lays them out under /sys/fs/cgroup,
// with the /proc/self/cgroup list that names the process's groups.
TEST(MemorySize, ACgroupLimitIsTheLowestOnTheGroupsPathInEitherVersion) {
  struct File {
    const char* path;
    const char* text;
  };
  struct Case {
    const char* name;
    const char* list;
    std::vector<File> files;
    std::optional<std::uint64_t> limit;
  };
  const Case cases[] = {
      {"v2, no limit", "0::/user.slice/session-2.scope\n",
       {{"user.slice/session-2.scope/memory.max", "max\n"}, {"user.slice/memory.max", "max\n"}},
       std::nullopt},
      {"v2, the group's own", "0::/app\n", {{"app/memory.max", "1073741824\n"}}, 1 * kGiB},
      {"v2, a parent's lower", "0::/jobs/one\n",
       {{"jobs/one/memory.max", "max\n"}, {"jobs/memory.max", "536870912\n"}}, 512 * kMiB},
      {"v2, a child's lower", "0::/jobs/one\n",
       {{"jobs/one/memory.max", "268435456\n"}, {"jobs/memory.max", "536870912\n"}}, 256 * kMiB},
      {"v2, a container's own namespace", "0::/\n", {{"memory.max", "2147483648\n"}}, 2 * kGiB},
      // As on this project's machines: v1 controllers beside an empty
      // unified hierarchy; unset limits are the kernel's largest value.
      {"v1 beside v2", "9:name=systemd:/\n4:memory:/jobs/x\n1:cpu:/\n0::/\n",
       {{"memory/jobs/x/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/jobs/memory.limit_in_bytes", "3221225472\n"},
        {"memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       3 * kGiB},
      {"v1, controllers mounted together", "5:cpuacct,memory,cpu:/g\n",
       {{"memory/g/memory.limit_in_bytes", "4294967296\n"}}, 4 * kGiB},
      // The listed path is the host's; the container sees its own group
      // as the hierarchy's root.
      {"v1, a path above the mounted root", "4:memory:/docker/0123abcd\n",
       {{"memory/memory.limit_in_bytes", "268435456\n"}}, 256 * kMiB},
      {"v1 and v2 both limiting", "4:memory:/g\n0::/g\n",
       {{"memory/g/memory.limit_in_bytes", "2147483648\n"}, {"g/memory.max", "1073741824\n"}}, 1 * kGiB},
      {"no memory controller", "3:cpu:/g\n", {{"cpu/g/memory.limit_in_bytes", "1048576\n"}}, std::nullopt},
      {"a value that is no number", "0::/g\n", {{"g/memory.max", "lots\n"}, {"memory.max", "12x\n"}},
       std::nullopt},
      {"no groups listed", "", {{"memory.max", "1048576\n"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    testkit::TempDir dir;
    const fs::path root = dir / "cgroup";
    fs::create_directories(root);
    for (const File& file : c.files) {
      fs::create_directories((root / file.path).parent_path());
      std::ofstream(root / file.path) << file.text;
    }
    std::ofstream(dir / "list") << c.list;
    EXPECT_EQ(platform::cgroup_memory_limit(dir / "list", root), c.limit) << c.name;
  }
  testkit::TempDir empty;
  EXPECT_EQ(platform::cgroup_memory_limit(empty / "missing", empty.path()), std::nullopt);
}
#else
// Whether this runs under Wine (its ntdll names its version).
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Under Wine the machine is the Linux host, whose /proc/meminfo is on Z:
// (Wine 8 reports one page less than the kernel's total).
TEST(MemorySize, PhysicalMemoryIsTheMachines) {
  const std::uint64_t physical = platform::memory_size().physical;
  EXPECT_GT(physical, 0u);
  if (const auto total = mem_total("Z:\\proc\\meminfo")) {
    EXPECT_LE(physical, *total);
    EXPECT_GE(physical, *total - 64 * 1024);
  }
}

// What platform-test-child.exe ("memory") reports of memory_size: its
// physical memory and limit ("none" without one), started in a job with
// `process_limit` and `job_limit` (0: none) or in no job.
std::string child_report(bool in_job, std::uint64_t process_limit, std::uint64_t job_limit) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return "no pipe";
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE job = nullptr;
  if (in_job) {
    job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (process_limit != 0) {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
      limits.ProcessMemoryLimit = static_cast<SIZE_T>(process_limit);
    }
    if (job_limit != 0) {
      limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_JOB_MEMORY;
      limits.JobMemoryLimit = static_cast<SIZE_T>(job_limit);
    }
    if (job == nullptr ||
        !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      return "no job";
    }
  }
  std::wstring command =
      L"\"" + (platform::executable_path()->parent_path() / "platform-test-child.exe").wstring() + L"\" memory";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child{};
  // Started suspended, so it asks only once it is in the job.
  const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
  ::CloseHandle(write_end);
  std::string report = "not started";
  if (started) {
    if (job == nullptr || ::AssignProcessToJobObject(job, child.hProcess)) {
      ::ResumeThread(child.hThread);
      report.clear();
      char buffer[256];
      DWORD got = 0;
      while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) report.append(buffer, got);
    } else {
      ::TerminateProcess(child.hProcess, 1);
      report = "not in its job";
    }
    ::WaitForSingleObject(child.hProcess, 10000);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
  }
  ::CloseHandle(read_end);
  if (job != nullptr) ::CloseHandle(job);
  return report;
}

// A process in a job with memory limits is under the lower of the job's
// process and job limits; outside a job it is under none.
TEST(MemorySize, AJobsMemoryLimitsAreTheProcesss) {
  const std::string physical = std::to_string(platform::memory_size().physical);
  struct Case {
    const char* name;
    bool in_job;
    std::uint64_t process_limit, job_limit;
    const char* limit;
  };
  const Case cases[] = {
      {"no job", false, 0, 0, "none"},
      {"a job without a memory limit", true, 0, 0, "none"},
      {"a process limit", true, 3 * kGiB, 0, "3221225472"},
      {"a job limit", true, 0, 5 * kGiB, "5368709120"},
      {"both, the job's lower", true, 3 * kGiB, 2 * kGiB, "2147483648"},
      {"both, the process's lower", true, 1 * kGiB, 2 * kGiB, "1073741824"},
  };
  for (const Case& c : cases) {
    // Wine 8 keeps a job's memory limits without enforcing or reporting
    // them (its query gives no limit flags): there a process in such a
    // job is under no limit it can see.
    const bool reported = !under_wine() || c.process_limit + c.job_limit == 0;
    EXPECT_EQ(child_report(c.in_job, c.process_limit, c.job_limit), physical + " " + (reported ? c.limit : "none"))
        << c.name;
  }
}
#endif

}  // namespace
