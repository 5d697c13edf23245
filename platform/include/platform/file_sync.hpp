#pragma once
// Asking the system to put a file's written bytes on the disk.

#include <cstdio>
#include <system_error>

namespace platform {

// Flushes the stream's own buffer, then the system's cache of the file
// (fsync / FlushFileBuffers). Returns the error, or an empty code.
std::error_code sync_file(std::FILE* file);

}  // namespace platform
