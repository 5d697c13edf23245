/*
 * Implements the file-system calls on POSIX with std::filesystem and direct system calls, mapping
 * std::filesystem file types onto FileKind. file_kind follows links, so a link reports the kind of
 * its target. list_folder and modification_time look at the links themselves. Every call reports a
 * failure through a std::error_code taken from errno or from std::filesystem.
 */
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errno_error.hpp"
#include "platform/file_system.hpp"

namespace platform {

namespace {

namespace fs = std::filesystem;

FileKind kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::not_found:
    case fs::file_type::none:
      return FileKind::None;
    case fs::file_type::regular:
      return FileKind::Regular;
    case fs::file_type::directory:
      return FileKind::Folder;
    case fs::file_type::symlink:
      return FileKind::Link;
    default:
      return FileKind::Other;
  }
}

}  // namespace

FileKind file_kind(const fs::path& path, std::error_code& error) {
  const fs::file_status status = fs::status(path, error);
  // A missing path is not an error: it gives FileKind::None with the error cleared.
  if (status.type() == fs::file_type::not_found) error.clear();
  return error ? FileKind::None : kind_of(status.type());
}

bool file_exists(const fs::path& path) {
  std::error_code error;
  // Any error also counts as not existing.
  return file_kind(path, error) != FileKind::None;
}

std::vector<FolderEntry> list_folder(const fs::path& folder, std::error_code& error) {
  std::vector<FolderEntry> entries;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code kind_error;
    // symlink_status is used, so links in the folder show as Link; an entry whose status fails is
    // still listed, as None.
    entries.push_back({it->path().filename(), kind_of(it->symlink_status(kind_error).type())});
  }
  return entries;
}

std::optional<std::chrono::system_clock::time_point> modification_time(const fs::path& path, std::error_code& error) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    error = detail::last_error();
    return std::nullopt;
  }
  error.clear();
  // Whole seconds plus nanoseconds, then truncated to system_clock's tick.
  const auto since_epoch =
      std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

std::error_code make_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  return error;
}

std::error_code remove_file(const fs::path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code{} : detail::last_error();
}

std::error_code rename_file(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : detail::last_error();
}

std::FILE* open_file_to_write(const fs::path& path, bool must_be_new, std::error_code& error) {
  errno = 0;
  // The e flag sets close-on-exec, and x makes the open fail when the file already exists.
  std::FILE* file = std::fopen(path.c_str(), must_be_new ? "wbxe" : "wbe");
  if (file == nullptr) {
    // fopen can fail without setting errno, so io_error stands in for that case.
    error = errno != 0 ? detail::last_error() : std::make_error_code(std::errc::io_error);
    return nullptr;
  }
  error.clear();
  return file;
}

std::optional<fs::path> canonical_path(const fs::path& path, std::error_code& error) {
  fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace platform
