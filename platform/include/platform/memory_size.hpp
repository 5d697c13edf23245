#pragma once
// How much memory the machine has and how much of it the process may use,
// as the operating system tells.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace platform {

struct MemorySize {
  // Bytes of physical memory in the machine; 0 when the system cannot tell.
  std::uint64_t physical = 0;
  // The lowest limit on the memory of this process, when it runs under
  // one: on Linux its control groups' memory limits (cgroup v2 memory.max,
  // v1 memory.limit_in_bytes), on Windows its job object's process and job
  // memory limits.
  std::optional<std::uint64_t> limit;
};

// Asks the system; never fails (what it cannot tell is left out).
MemorySize memory_size();

#ifndef _WIN32
// The lowest memory limit of the control groups that `cgroup_list` (the
// form of /proc/self/cgroup: "hierarchy:controllers:path" lines) names,
// read below `mount_root` (/sys/fs/cgroup): the unified hierarchy's
// memory.max at the root, the v1 memory hierarchy's memory.limit_in_bytes
// in its "memory" folder. Each group's folder and every folder above it up
// to the hierarchy's root count (a parent's limit holds its children, and
// in a container the listed path may lie above the mounted root); "max",
// missing and unreadable files give no limit.
std::optional<std::uint64_t> cgroup_memory_limit(const std::filesystem::path& cgroup_list,
                                                 const std::filesystem::path& mount_root);
#endif

}  // namespace platform
