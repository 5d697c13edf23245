#include "platform/shell_open.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <thread>

#include "platform/fatal_signals.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace platform {
namespace {

// The first executable xdg-open in a PATH folder; relative folders are
// skipped, so nothing is found through the working folder.
std::string find_xdg_open() {
  const std::optional<std::string> path = environment_variable("PATH");
  if (!path) return {};
  std::string_view rest = *path;
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate(folder);
      candidate += "/xdg-open";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

std::error_code shell_open(const std::filesystem::path& target) {
  const std::string program = find_xdg_open();
  if (program.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  std::string program_copy = program;
  std::string argument = target.native();
  char* argv[] = {program_copy.data(), argument.data(), nullptr};
  pid_t pid = -1;
  if (const int failed = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ); failed != 0)
    return {failed, std::generic_category()};
  // xdg-open may wait for the program it hands over to; nobody waits for it
  // here, but its exit is collected so that it leaves no zombie.
  start_thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace platform
