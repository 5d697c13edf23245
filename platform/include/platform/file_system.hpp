#pragma once
// Files and folders by name: what a name is, folder listings, making
// folders, removing and renaming files, and opening a file to write. Every
// file call of the program goes through this layer; on Windows each path is
// handed over in its verbatim form, so paths of any length work
// (platform/windows_path.hpp).

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace platform {

enum class FileKind {
  None,     // nothing there (a link that leads nowhere, when links are followed)
  Regular,  // a regular file
  Folder,
  Link,   // a symbolic link or other reparse point (only when links are not followed)
  Other,  // a device, pipe or socket
};

// What is at `path`, links followed. A name that is not there is None
// without an error; `error` is set when the system cannot tell (None then).
FileKind file_kind(const std::filesystem::path& path, std::error_code& error);

// Whether anything is at `path` (links followed); false when the system
// cannot tell.
bool file_exists(const std::filesystem::path& path);

struct FolderEntry {
  std::filesystem::path name;  // the entry's name alone
  FileKind kind;               // of the entry itself: a link is Link
};

// The entries of `folder` ("." and ".." left out) in the system's order.
// Sets `error` and returns what was read when the listing fails.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error);

// When the entry at `path` was last written (its own time: a link's, not
// that of what it leads to); none, with `error` set, when nothing is there
// or the system cannot tell.
std::optional<std::chrono::system_clock::time_point> modification_time(const std::filesystem::path& path,
                                                                       std::error_code& error);

// Makes `folder` and every missing folder above it. A folder that is there
// already is success; anything else there is an error.
std::error_code make_folders(const std::filesystem::path& folder);

// Removes the file (or link) `path`.
std::error_code remove_file(const std::filesystem::path& path);

// Renames the file `from` to `to`, replacing a file that is there.
std::error_code rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Opens `path` to write (binary, close-on-exec: not inherited by programs
// started meanwhile), making the file or emptying the one that is there;
// with `must_be_new`, a name that is taken fails with std::errc::file_exists.
// Returns nullptr and sets `error` on failure.
std::FILE* open_file_to_write(const std::filesystem::path& path, bool must_be_new, std::error_code& error);

// The absolute path of the folder or file `path` with every link resolved,
// in the plain form a user and the shell know; none, with `error` set, when
// there is nothing at `path`.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path, std::error_code& error);

}  // namespace platform
