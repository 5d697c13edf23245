/*
 * Wraps a POSIX file descriptor in a movable File that opens regular files only. open_read opens
 * without blocking and checks through fstat that the target is a regular file. It then clears
 * O_NONBLOCK so that reads block as usual, and g_opened counts each successful open for
 * opened_count. read advances the descriptor's offset, while read_at uses pread and leaves the
 * offset alone. Every call reports a failure through its error_code and then returns 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <utility>

#include "errno_error.hpp"
#include "platform/file.hpp"

namespace platform {

namespace {
using detail::last_error;
// Counts opens only, never closes; relaxed order is used because no other data is ordered by this
// counter.
std::atomic<std::uint64_t> g_opened{0};
}  // namespace

std::uint64_t File::opened_count() { return g_opened.load(std::memory_order_relaxed); }

// The moved-from object is left with -1, so its destructor closes nothing.
File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  // A self-move is skipped; otherwise close would shut the very descriptor being kept.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { close(); }

void File::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool File::is_open() const { return fd_ >= 0; }

File File::open_read(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  File file;
  // Without blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = last_error();
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = last_error();
    ::close(fd);
    return file;
  }
  // Only regular files: a FIFO, socket or device (a link to /dev/urandom)
  // could block or never end.
  if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    ::close(fd);
    return file;
  }
  // Once the file is known to be regular, blocking mode is restored so that reads behave as usual.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = last_error();
    ::close(fd);
    return file;
  }
  file.fd_ = fd;
  g_opened.fetch_add(1, std::memory_order_relaxed);
  return file;
}

std::size_t File::read(std::span<std::byte> buffer, std::error_code& error) {
  error.clear();
  // The count is capped at the largest ssize_t because read's result must fit in it. A shorter
  // result is a normal partial read, and 0 means end of file.
  std::size_t want = std::min<std::size_t>(buffer.size(), std::numeric_limits<ssize_t>::max());
  ssize_t got = ::read(fd_, buffer.data(), want);
  if (got < 0) {
    error = last_error();
    return 0;
  }
  return static_cast<std::size_t>(got);
}

std::size_t File::read_at(std::uint64_t offset, std::span<std::byte> buffer, std::error_code& error) const {
  error.clear();
  // An offset beyond off_t reads nothing and sets no error.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  std::size_t want = std::min<std::size_t>(buffer.size(), std::numeric_limits<ssize_t>::max());
  ssize_t got = ::pread(fd_, buffer.data(), want, static_cast<off_t>(offset));
  if (got < 0) {
    error = last_error();
    return 0;
  }
  return static_cast<std::size_t>(got);
}

void File::seek(std::uint64_t offset, std::error_code& error) {
  error.clear();
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    error = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) error = last_error();
}

std::uint64_t File::position(std::error_code& error) const {
  error.clear();
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) {
    error = last_error();
    return 0;
  }
  return static_cast<std::uint64_t>(at);
}

std::uint64_t File::size(std::error_code& error) const {
  error.clear();
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    error = last_error();
    return 0;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace platform
