// Linked into every window test program.
//
// SDL shows its X11 message box from a child process it forks, and waits for
// that child on the thread that asked for the box. A test program that ends
// while a box is up (a failed or skipped wait, or the end of the program)
// would leave the child running on its own. Here every child forked in the
// test program is sent SIGKILL when the thread that forked it ends, and so
// at the latest when the test program ends.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>

namespace {

// Threads may fork at the same time (two boxes at once): each stores the
// same value, but the stores must not race.
std::atomic<pid_t> g_forking_process{0};

void before_fork() { g_forking_process.store(::getpid(), std::memory_order_relaxed); }

void in_child() {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the signal was asked for.
  if (::getppid() != g_forking_process.load(std::memory_order_relaxed)) ::_exit(1);
}

[[maybe_unused]] const int g_registered = ::pthread_atfork(before_fork, nullptr, in_child);

}  // namespace
