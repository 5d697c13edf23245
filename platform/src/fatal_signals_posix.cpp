/*
 * Turns fatal signals into a named report followed by an abort. install_fatal_signal_handler
 * stores the handler, gives the calling thread an alternate signal stack and routes five signals
 * to on_fatal_signal. That function passes the signal's name to the handler and then calls
 * abort_process. Other threads must call prepare_thread_for_fatal_signals themselves to get a
 * stack of their own. write_file_in_place and write_to_stderr write through raw descriptors and
 * retry after EINTR.
 */
#include "platform/fatal_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

namespace platform {
namespace {

FatalSignalHandler g_handler = nullptr;

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}};

// A number not in the table calls no handler; every path ends in abort_process, which does not
// return.
extern "C" void on_fatal_signal(int number, siginfo_t*, void*) {
  for (const FatalSignal& fatal : kFatalSignals) {
    if (fatal.number == number && g_handler != nullptr) g_handler(fatal.name);
  }
  abort_process();
}

// The calling thread's alternate signal stack; switched off before its
// memory goes at the thread's end.
class AlternateStack {
 public:
  AlternateStack() {
    // Room for the handler, which names the stack of the failing thread.
    size_ = 64 * 1024 + static_cast<std::size_t>(SIGSTKSZ);
    memory_.reset(new (std::nothrow) char[size_]);
    if (!memory_) return;
    stack_t stack{};
    stack.ss_sp = memory_.get();
    stack.ss_size = size_;
    // If sigaltstack refuses the stack, the memory is dropped, so the destructor does not switch
    // off a stack that was never set.
    if (::sigaltstack(&stack, nullptr) != 0) memory_.reset();
  }
  ~AlternateStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  }
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

 private:
  std::size_t size_ = 0;
  std::unique_ptr<char[]> memory_;
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The thread_local object is built on a thread's first call and destroyed when that thread ends;
// later calls on the same thread do nothing.
void prepare_thread_for_fatal_signals() { thread_local const AlternateStack stack; }

void install_fatal_signal_handler(FatalSignalHandler handler) {
  g_handler = handler;
  prepare_thread_for_fatal_signals();

  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK runs the handler on the alternate stack, so it can still run after a stack overflow
  // on a prepared thread.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (const FatalSignal& fatal : kFatalSignals) ::sigaction(fatal.number, &action, nullptr);
}

bool write_file_in_place(const std::filesystem::path& path, std::span<const char> bytes) {
  int fd = -1;
  do {
    // O_TRUNC empties an existing file and writes it in place; a new file gets mode 0644, less the
    // umask.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  const bool written = write_all(fd, bytes.data(), bytes.size());
  // close's result counts too, so a failure reported only at close still gives false.
  return ::close(fd) == 0 && written;
}

void write_to_stderr(std::span<const char> bytes) { (void)write_all(STDERR_FILENO, bytes.data(), bytes.size()); }

// Restores the default action for SIGABRT and unblocks it, so raise ends the process even from
// inside the installed handler, where SIGABRT is blocked; _exit follows if raise returns.
void abort_process() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGABRT, &action, nullptr);
  sigset_t abort_only;
  ::sigemptyset(&abort_only);
  ::sigaddset(&abort_only, SIGABRT);
  ::pthread_sigmask(SIG_UNBLOCK, &abort_only, nullptr);
  ::raise(SIGABRT);
  ::_exit(134);
}

void park_forever() {
  for (;;) ::pause();
}

}  // namespace platform
