/*
 * Maps a whole regular file read-only into memory on POSIX systems and owns that mapping until
 * release, destruction or a move. open reports every failure through the error code and returns an
 * empty object. Empty means a null data pointer and size 0, which is also the result for a
 * zero-length file with no error. Moves hand the mapping over and leave the source empty, so each
 * mapping is unmapped exactly once.
 */
#include "platform/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // Unmaps this object's own mapping before taking the other's; the self-check keeps a self-move
    // from unmapping the data it would keep.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
  // data_ is non-null only after a successful mmap, so an empty or moved-from object makes no
  // munmap call.
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

MappedFile MappedFile::open(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  MappedFile file;
  // Without blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = std::error_code(errno, std::generic_category());
    return file;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = std::error_code(errno, std::generic_category());
  } else if (!S_ISREG(info.st_mode)) {
    // Directories, devices, FIFOs and sockets are refused with invalid_argument instead of being
    // mapped.
    error = std::make_error_code(std::errc::invalid_argument);
  } else if (info.st_size > 0) {
    // Only non-empty files are mapped, since mmap rejects a length of 0. The mapping stays valid
    // after the descriptor is closed below.
    void* address = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
      error = std::error_code(errno, std::generic_category());
    } else {
      file.data_ = static_cast<const std::byte*>(address);
      file.size_ = static_cast<std::size_t>(info.st_size);
    }
  }
  ::close(fd);
  // On failure, file is still empty and error is set; a mapping made before a later failure is
  // never half-kept.
  return file;
}

}  // namespace platform
