#pragma once
// The hostile-file tests run each case in a child process of its own, named
// by the case: on POSIX a fork of the test (hostile_child_posix.cpp), on
// Windows the test program started again with the case's name, in a job
// object (hostile_child_win.cpp). This header is what the two have in
// common; hostile_test.cpp holds the cases.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hostile_child {

// What a case runs in its child: 0 when it ended as it must. `container` is
// what the case wrote (in the parent) for it to load, under `folder`.
using Body = int (*)(const std::filesystem::path& container, const std::filesystem::path& folder);

// The body of the child case `name`; null when there is none. Defined by the
// test, which holds the cases.
Body find_body(std::string_view name);

// Limits a child runs under. Where the system enforces them (a Windows job
// object) a child that passes one is ended; everywhere they are measured
// and the test compares.
struct Limits {
  double cpu_seconds = 0.0;
  long peak_kib = 0;
  std::chrono::seconds kill_after{0};  // wall time, then the child is ended
};

struct Outcome {
  bool exited = false;  // ended by itself (not killed, not by a signal or an exception)
  int code = -1;
  double seconds = 0.0;      // wall time
  double cpu_seconds = 0.0;  // user and system time (with its children's where the system counts them)
  long peak_kib = 0;         // peak resident memory (working set)
  std::string how;           // how a child that did not exit ended
};

// Runs case `name`'s body in a child process and measures it.
Outcome run_in_child(std::string_view name, const std::filesystem::path& container, const std::filesystem::path& folder,
                     const Limits& limits);

// From inside a child: runs the bodies `names` at once, each in a process of
// its own (all started before any runs), and gives their exit codes (-1 for
// one that did not exit).
std::vector<int> run_together(const std::vector<std::string>& names, const std::filesystem::path& container,
                              const std::filesystem::path& folder);

// How many children run side by side. One on POSIX: each case is a CTest
// test of its own there, which CTest runs side by side, and forking from a
// threaded process is unsafe. Under Wine every process start costs a few
// hundred milliseconds and the whole program is one test: its cases run on
// every processor.
unsigned lanes();

// This process's peak resident memory and processor time so far.
long peak_kib_so_far();
double cpu_seconds_so_far();

// Large buffers go back to the system when freed, so that the peak counts
// the buffers alive at once, not freed ones a heap keeps.
void return_large_buffers_at_once();

}  // namespace hostile_child
