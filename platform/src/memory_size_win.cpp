/*
 * Reports total physical memory and, when the process runs in a job, the job's memory limit.
 */
#include "platform/memory_size.hpp"

#include "windows_api.hpp"

namespace platform {

MemorySize memory_size() {
  MemorySize size;
  MEMORYSTATUSEX status{};
  // The structure's length must be set before the call, or GlobalMemoryStatusEx fails and physical
  // stays unset.
  status.dwLength = sizeof status;
  if (::GlobalMemoryStatusEx(&status)) size.physical = status.ullTotalPhys;

  // The job this process runs in, if any (a null handle names it).
  BOOL in_job = FALSE;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  // A failed check, no job or a failed query all return with only physical filled in and limit
  // unset.
  if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) || !in_job ||
      !::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job, nullptr)) {
    return size;
  }
  const DWORD flags = job.BasicLimitInformation.LimitFlags;
  // Keeps the smaller of the two limits. For example, a per-process limit of 2 GiB and a job limit
  // of 1 GiB give a limit of 1 GiB.
  const auto lower = [&](SIZE_T bytes) {
    if (!size.limit || bytes < *size.limit) size.limit = bytes;
  };
  // Each limit counts only when its flag is set; with neither flag set, limit stays unset.
  if ((flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) != 0) lower(job.ProcessMemoryLimit);
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) != 0) lower(job.JobMemoryLimit);
  return size;
}

}  // namespace platform
