/*
 * Starts a helper program with posix_spawn, joined to it by one Unix stream socket that serves as
 * both its standard input and its standard output. The parent's end is non-blocking, so write_all
 * and read_exact loop on send or recv and wait with poll only until their deadline. finish
 * half-closes the socket, drains the child's output and reaps it with waitpid within one deadline,
 * killing it when that passes; kill closes the socket, sends SIGKILL and reaps. The object owns
 * the pid and the descriptor: a move hands both over and leaves -1 behind, and the destructor
 * kills whatever is still running.
 */
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Moves a descriptor above the standard three (a process started without
// standard input may get 0 from socketpair), keeping close-on-exec.
int above_standard(int fd) {
  // Example: in a process started without standard input, socketpair may hand out 0.
  // F_DUPFD_CLOEXEC copies it to the lowest free descriptor from 3 up, and the low one is closed.
  // On failure the result is -1 with errno set.
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The time left is worked out again on each pass, so a poll cut short by EINTR and restarted
    // never stretches past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

// The moved-from object keeps -1 in both fields, so its destructor's kill does nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), channel_(std::exchange(other.channel_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // A child this object still holds is killed and reaped before another is taken over.
    kill();
    pid_ = std::exchange(other.pid_, -1);
    channel_ = std::exchange(other.channel_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill(); }

std::optional<ChildProcess> ChildProcess::start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, std::error_code& error) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    error = std::error_code(errno, std::generic_category());
    return std::nullopt;
  }
  const int parent_end = above_standard(ends[0]);
  const int child_end = above_standard(ends[1]);
  if (parent_end < 0 || child_end < 0) {
    error = std::error_code(errno, std::generic_category());
    if (parent_end >= 0) ::close(parent_end);
    if (child_end >= 0) ::close(child_end);
    return std::nullopt;
  }

  // argv needs writable char pointers; these copies stay alive until posix_spawn has returned.
  std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(program_text.data());
  std::vector<std::string> argument_copies = arguments;
  for (std::string& argument : argument_copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies. Every descriptor above the
  // standard streams is closed in the child, including any a library opened
  // without close-on-exec, so the child holds only its socket and streams.
  posix_spawn_file_actions_adddup2(&actions, child_end, 0);
  posix_spawn_file_actions_adddup2(&actions, child_end, 1);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not errno, which is why `spawned`
  // becomes the error code below.
  const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(child_end);
  // Once the parent's copy of the child end is closed, only the child holds it, so its exit shows
  // up as end of stream on parent_end.
  if (spawned != 0) {
    ::close(parent_end);
    error = std::error_code(spawned, std::generic_category());
    return std::nullopt;
  }
  ::fcntl(parent_end, F_SETFL, ::fcntl(parent_end, F_GETFL) | O_NONBLOCK);
  // parent_end was made non-blocking just above, so send and recv return EAGAIN instead of waiting
  // past a deadline.
  ChildProcess child;
  child.pid_ = pid;
  child.channel_ = parent_end;
  error.clear();
  return child;
}

bool ChildProcess::is_started() const { return pid_ > 0; }

bool ChildProcess::write_all(std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  if (channel_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a child that has gone gives EPIPE, not SIGPIPE.
    const ssize_t sent = ::send(channel_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A partial send only moves the span on; the loop sends the rest.
    if (sent > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(channel_, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool ChildProcess::read_exact(std::span<std::uint8_t> bytes, std::chrono::milliseconds timeout) {
  if (channel_ < 0) return false;
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    // A result of 0 means the child has closed its end before all the bytes came.
    const ssize_t received = ::recv(channel_, bytes.data(), bytes.size(), 0);
    if (received > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(received));
    } else if (received < 0 && errno == EINTR) {
      continue;
    } else if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(channel_, POLLIN, deadline)) return false;
    } else {
      return false;  // end of the child's output, or an error
    }
  }
  return true;
}

// One timeout covers both the draining and the wait for the exit.
std::optional<int> ChildProcess::finish(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = Clock::now() + timeout;
  // SHUT_WR gives the child end of file on its standard input, which is its cue to finish.
  if (channel_ >= 0) {
    ::shutdown(channel_, SHUT_WR);
    // Drain what the child still writes so that it never blocks on a full
    // channel, until it closes its end.
    std::uint8_t sink[4096];
    for (;;) {
      const ssize_t received = ::recv(channel_, sink, sizeof sink, 0);
      if (received > 0 || (received < 0 && errno == EINTR)) continue;
      if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(channel_, POLLIN, deadline)) continue;
      break;
    }
    ::close(channel_);
    channel_ = -1;
  }
  int status = 0;
  for (;;) {
    // WNOHANG with a 1 ms sleep between tries keeps the deadline; once it passes, kill sends
    // SIGKILL and reaps the child.
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // An error other than EINTR, such as ECHILD, means there is nothing left to reap, so the pid
    // is dropped.
    if (done < 0 && errno != EINTR) {
      pid_ = -1;
      return std::nullopt;
    }
    if (Clock::now() >= deadline) {
      kill();
      return std::nullopt;
    }
    ::usleep(1000);
  }
  pid_ = -1;
  // A child ended by a signal has no exit status and gives nullopt.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

void ChildProcess::kill() {
  if (channel_ >= 0) {
    ::close(channel_);
    channel_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // The blocking waitpid reaps the killed child so that no zombie remains; it is retried when
    // EINTR interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace platform
