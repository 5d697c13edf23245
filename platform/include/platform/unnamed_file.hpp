#pragma once
// Files written without a name until they are complete, so that a process
// killed while writing leaves nothing behind in the folder.

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace platform {

// Opens a new, unnamed regular file in `folder` for writing, close-on-exec
// (O_TMPFILE on Linux). Returns nullptr and sets `error` where the system or
// the folder's file system has no such files, or cannot name one later;
// callers then write under a temporary name instead.
std::FILE* open_unnamed_file(const std::filesystem::path& folder, std::error_code& error);

// Gives the unnamed `file` of open_unnamed_file the name `path` (the bytes
// written so far must have left the stream's own buffer). Never replaces:
// an existing `path` gives std::errc::file_exists. The file stays open.
std::error_code name_unnamed_file(std::FILE* file, const std::filesystem::path& path);

}  // namespace platform
