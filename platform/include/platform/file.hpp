#pragma once
// A file opened for reading. On Windows it is opened with read, write and
// delete sharing, since the games may hold their files open.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace platform {

class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing regular file read-only, close-on-exec. Opening never
  // blocks, and anything but a regular file (a folder, FIFO, socket or device)
  // fails: on failure returns a closed file and sets `error`.
  static File open_read(const std::filesystem::path& path, std::error_code& error);

  bool is_open() const;

  // Reads up to buffer.size() bytes at the current position and returns how
  // many were read (0 at the end of the file). An interrupted call is not
  // repeated here: it sets `error` to std::errc::interrupted and returns 0.
  std::size_t read(std::span<std::byte> buffer, std::error_code& error);

  // Reads up to buffer.size() bytes at `offset` from the start, without
  // using the position, so several threads may read one file at once.
  // Returns how many were read (0 at or past the end). An interrupted call
  // sets `error` to std::errc::interrupted and returns 0. The position is
  // unspecified afterwards (Windows moves it, POSIX does not): a file read
  // with read_at is not read with read() again until seek() sets it.
  std::size_t read_at(std::uint64_t offset, std::span<std::byte> buffer, std::error_code& error) const;

  // Moves the position to `offset` bytes from the start. A position past the
  // end is allowed (reads there see the end of the file).
  void seek(std::uint64_t offset, std::error_code& error);

  // Current position from the start of the file.
  std::uint64_t position(std::error_code& error) const;

  // Length of the file in bytes.
  std::uint64_t size(std::error_code& error) const;

  // How many files open_read has opened in this process so far (tests use
  // it to check how often a load or a read opens files).
  static std::uint64_t opened_count();

 private:
  void close() noexcept;

#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

}  // namespace platform
