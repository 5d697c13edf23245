// POSIX children of the hostile-file tests: each case's body runs in a fork
// of the test process, measured by wait4.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "hostile_child.hpp"

namespace hostile_child {
namespace {

using Clock = std::chrono::steady_clock;

double cpu_seconds_of(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the body in the child; a name without one ends it with 125.
[[noreturn]] void run_body(std::string_view name, const std::filesystem::path& container,
                           const std::filesystem::path& folder) {
  const Body body = find_body(name);
  std::_Exit(body != nullptr ? body(container, folder) : 125);
}

}  // namespace

Outcome run_in_child(std::string_view name, const std::filesystem::path& container, const std::filesystem::path& folder,
                     const Limits& limits) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return {.how = "fork failed"};
  if (pid == 0) run_body(name, container, folder);
  Outcome outcome;
  int status = 0;
  rusage usage{};
  bool killed = false;
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (Clock::now() - start > limits.kill_after) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Measured for a killed child too, so its report says how far it got.
  outcome.cpu_seconds = cpu_seconds_of(usage);
  outcome.peak_kib = usage.ru_maxrss;
  outcome.exited = WIFEXITED(status);  // false when killed
  outcome.code = outcome.exited ? WEXITSTATUS(status) : -1;
  if (killed) {
    outcome.how = "killed, still running after " + std::to_string(limits.kill_after.count()) + " s";
  } else if (WIFSIGNALED(status)) {
    outcome.how = "ended by signal " + std::to_string(WTERMSIG(status));
  }
  return outcome;
}

std::vector<int> run_together(const std::vector<std::string>& names, const std::filesystem::path& container,
                              const std::filesystem::path& folder) {
  std::vector<int> codes(names.size(), -1);
  int gate[2];
  if (::pipe(gate) != 0) return codes;
  std::vector<pid_t> children;
  for (const std::string& name : names) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(gate[1]);
      char byte = 0;
      (void)!::read(gate[0], &byte, 1);  // all start when the gate closes
      run_body(name, container, folder);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    if (::waitpid(children[i], &status, 0) == children[i] && WIFEXITED(status)) codes[i] = WEXITSTATUS(status);
  }
  return codes;
}

unsigned lanes() { return 1; }

long peak_kib_so_far() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double cpu_seconds_so_far() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return cpu_seconds_of(usage);
}

void return_large_buffers_at_once() {
  // Buffers of 1 MiB and more are mapped and unmapped on their own.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}  // namespace hostile_child
