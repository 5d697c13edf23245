#pragma once
// The last moments of a process that failed: fatal signals (structured
// exceptions on Windows), writing a file from a signal handler, and ending
// the process at once.

#include <filesystem>
#include <span>
#include <thread>
#include <utility>

namespace platform {

// Called on the failing thread with a short fixed description of the
// failure ("SIGSEGV", "EXCEPTION_ACCESS_VIOLATION" ...). It runs in signal
// context: it may only do what is safe there, and it must not return.
using FatalSignalHandler = void (*)(const char* description);

// Routes SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (on Windows: unhandled
// structured exceptions and SIGABRT) to `handler`. The calling thread is
// prepared as by prepare_thread_for_fatal_signals.
void install_fatal_signal_handler(FatalSignalHandler handler);

// Gives the calling thread room to run the fatal-signal handler after its
// own stack overflowed: an alternate signal stack of its own (Windows: a
// stack guarantee), released when the thread ends. Every thread the program
// starts calls it first (start_thread does); later calls on the same thread
// do nothing. Works before or after install_fatal_signal_handler.
void prepare_thread_for_fatal_signals();

// A std::thread whose body first prepares the thread for fatal signals.
template <class F>
std::thread start_thread(F&& body) {
  return std::thread([body = std::forward<F>(body)]() mutable {
    prepare_thread_for_fatal_signals();
    std::move(body)();
  });
}

// Creates or truncates the file and writes every byte, repeating writes the
// system interrupted. Safe in a signal handler (on Windows one call at a
// time: the file's name is made in buffers of its own). False on any failure.
bool write_file_in_place(const std::filesystem::path& path, std::span<const char> bytes);

// Writes the bytes to the standard error stream. Safe in a signal handler.
void write_to_stderr(std::span<const char> bytes);

// Ends the process at once as an abort, without running any handler again.
[[noreturn]] void abort_process();

// Blocks the calling thread until the process ends. Safe in a signal handler.
[[noreturn]] void park_forever();

}  // namespace platform
