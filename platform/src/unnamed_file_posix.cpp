/*
 * Creates a file with no name in a folder (O_TMPFILE) and later links it in under a path through
 * its /proc/self/fd entry, so the file gets a name only when name_unnamed_file is called. Builds
 * without O_TMPFILE report not_supported from both calls.
 */
#include "platform/unnamed_file.hpp"

#include "errno_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

using detail::last_error;

std::string fd_link_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

#ifdef O_TMPFILE

std::FILE* open_unnamed_file(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  int fd;
  do {
    // An empty folder means the working directory. The open is retried when a signal interrupts
    // it.
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = last_error();
    return nullptr;
  }
  // The file is named through its /proc link (linking by descriptor alone
  // needs a privilege); without /proc it could never be named.
  if (::access(fd_link_path(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    error = std::make_error_code(std::errc::not_supported);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    // fdopen failed, so the descriptor was not taken over and is closed here.
    error = last_error();
    ::close(fd);
  }
  return file;
}

std::error_code name_unnamed_file(std::FILE* file, const std::filesystem::path& path) {
  const int fd = ::fileno(file);
  if (fd < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  // AT_SYMLINK_FOLLOW makes linkat follow the /proc link to the open file itself rather than link
  // the symlink. If a file already exists at path, the call fails and its error is returned.
  if (::linkat(AT_FDCWD, fd_link_path(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return last_error();
  }
  return {};
}

#else

std::FILE* open_unnamed_file(const std::filesystem::path&, std::error_code& error) {
  error = std::make_error_code(std::errc::not_supported);
  return nullptr;
}

std::error_code name_unnamed_file(std::FILE*, const std::filesystem::path&) {
  return std::make_error_code(std::errc::not_supported);
}

#endif

}  // namespace platform
