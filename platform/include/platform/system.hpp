#pragma once
// Process and machine facts the program asks the operating system for.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Number of logical processors as the system reports it (0 when it cannot tell).
unsigned logical_processor_count();

// The system's number for this process.
unsigned long current_process_id();

// Whether a process with this id runs (a process the caller may not
// inspect counts as running; so does any answer the system cannot give).
bool process_is_running(unsigned long id);

// When this process started, on the system's clock (the one file times are
// kept in); none when the system cannot tell.
std::optional<std::chrono::system_clock::time_point> process_start_time();

// Full path of the running executable, when the system can tell.
std::optional<std::filesystem::path> executable_path();

// Sets an environment variable for this process (and the children it starts).
bool set_environment_variable(std::string_view name, std::string_view value);

// Reads an environment variable of this process.
std::optional<std::string> environment_variable(std::string_view name);

// Asks the allocator to keep the memory the process frees for its next
// allocations instead of handing each large block back to the system: a
// program that builds and drops buffers of hundreds of MiB (a game load)
// then does not pay the first touch of every page again each time, which
// costs much on virtual machines. Every thread allocates from the one heap,
// so memory that one thread frees serves the others. On Linux (the C
// library's heap) the heap's first 2040 MiB are advised for huge pages
// (fresh memory faulted in 2 MiB at a time where the system has transparent
// huge pages on request). On Windows, operator new takes blocks of 64 KiB
// and more from a range of address space whose freed blocks are kept and
// joined (platform/src/heap_win.cpp); smaller ones, and C's malloc, stay
// with the C runtime's heap. The process's resident size stays near its
// peak. Call it first, before any other thread allocates.
void keep_freed_memory();

// Asks the system to fault the fresh memory of the whole 2 MiB pages inside
// [data, data + size) in 2 MiB at a time (transparent huge pages on
// request), for a buffer about to be filled whole; nothing is touched.
// Does nothing where the system has no such request.
void advise_huge_pages(void* data, std::size_t size);

// `n` zero bytes (1 when `n` is 0) as calloc gives them (memory fresh from
// the system is not touched), from the heap keep_freed_memory sets up; null
// when they cannot be had. Give them back with free_zeroed.
void* allocate_zeroed(std::size_t n);
void free_zeroed(void* p);

// Names the calling thread for debuggers and system tools. Linux keeps only
// the first 15 bytes of the name; longer names are cut there.
void set_current_thread_name(std::string_view name);

}  // namespace platform
