#pragma once
// Capturing and naming the call stack of the calling thread.

#include <cstddef>
#include <span>
#include <string>

namespace platform {

// Loads what stack capture needs (the unwinder), so that capture_stack is
// safe inside a signal handler afterwards, and starts building the table of
// the program's function names that describe_stack_in_place reads (and, on
// Windows, describe_stack too: the system's debug-help library reads no GCC
// debug information).
void prepare_stack_capture();

// Return addresses of the calling thread's frames, innermost first, leaving
// out capture_stack itself and the `skip` frames above it. Safe in a signal
// handler once prepare_stack_capture has run. Returns how many were stored.
std::size_t capture_stack(std::span<void*> frames, std::size_t skip);

// One numbered entry per frame, lines separated by "\n": the function name
// (demangled) and, where debug information knows it, "at file:line:column"
// on the next line. Allocates (and may throw std::bad_alloc).
std::string describe_stack(std::span<void* const> frames);

// The same without allocating, for signal handlers: each frame as its
// address, the function's name (from the table prepare_stack_capture built
// from the program's symbol table; on Linux else the loader's exported
// symbol) and the module with the offset in it.
// Waits up to 2 s for a table still being built. Writes at most out.size()
// bytes and returns how many it wrote.
std::size_t describe_stack_in_place(std::span<void* const> frames, std::span<char> out);

}  // namespace platform
