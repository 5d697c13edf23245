#include "platform/memory_size.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The limit a control group's file states: a decimal number of bytes, or
// none ("max", a missing or unreadable file, anything else).
std::optional<std::uint64_t> limit_in_file(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end == text.data() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void lower(std::optional<std::uint64_t>& limit, std::optional<std::uint64_t> other) {
  if (other && (!limit || *other < *limit)) limit = other;
}

// The lowest limit in `file_name` of the group at `group` (a path from the
// hierarchy's root) and of every group above it, the hierarchy mounted at
// `hierarchy`.
std::optional<std::uint64_t> lowest_up_the_tree(const fs::path& hierarchy, std::string_view group,
                                                 const char* file_name) {
  std::optional<std::uint64_t> limit;
  fs::path below = fs::path(group).relative_path().lexically_normal();
  // A path that climbs out of the hierarchy names nothing in it.
  if (!below.empty() && *below.begin() == "..") below.clear();
  for (;;) {
    lower(limit, limit_in_file(hierarchy / below / file_name));
    if (below.empty() || below == ".") break;
    below = below.parent_path();
  }
  return limit;
}

bool lists_memory(std::string_view controllers) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "memory") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::optional<std::uint64_t> cgroup_memory_limit(const fs::path& cgroup_list, const fs::path& mount_root) {
  std::ifstream in(cgroup_list);
  std::optional<std::uint64_t> limit;
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view text(line);
    const std::string_view hierarchy = text.substr(0, first);
    const std::string_view controllers = text.substr(first + 1, second - first - 1);
    const std::string_view group = text.substr(second + 1);
    if (hierarchy == "0" && controllers.empty()) {
      lower(limit, lowest_up_the_tree(mount_root, group, "memory.max"));
    } else if (lists_memory(controllers)) {
      lower(limit, lowest_up_the_tree(mount_root / "memory", group, "memory.limit_in_bytes"));
    }
  }
  return limit;
}

MemorySize memory_size() {
  MemorySize size;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_bytes = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_bytes > 0) size.physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_bytes);
  size.limit = cgroup_memory_limit("/proc/self/cgroup", "/sys/fs/cgroup");
  return size;
}

}  // namespace platform
