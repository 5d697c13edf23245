/*
 * Maps a whole disk file read-only on Windows and owns both the view and the file-mapping handle
 * until release, destruction or a move. open opens the file and checks that it is a disk file. It
 * reads the size, creates a mapping of the whole file and maps a view of it, then closes the file
 * handle. Any failure leaves the object empty with the system or generic error code set. A
 * zero-length file gives an empty object with no error. Moves transfer all three members and empty
 * the source.
 */
#include "platform/mapped_file.hpp"

#include "windows_api.hpp"

#include <utility>

#include "file_call_win.hpp"
#include "platform/windows_path.hpp"

namespace platform {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The current view and mapping are released before the other's are taken; the self-check stops
    // a self-move from releasing what it keeps.
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
  // The view is unmapped before its mapping handle is closed, the reverse of the order in which
  // open made them.
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  if (mapping_ != nullptr) ::CloseHandle(static_cast<HANDLE>(mapping_));
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
}

MappedFile MappedFile::open(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  MappedFile file;
  // The games may hold their files open: share read, write and delete.
  HANDLE handle = ::CreateFileW(detail::file_call_name(windows_file_call_path(path)), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return file;
  }
  LARGE_INTEGER size{};
  // Pipes, consoles and character devices are refused with invalid_argument, since only disk files
  // are mapped.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    error = std::make_error_code(std::errc::invalid_argument);
  } else if (!::GetFileSizeEx(handle, &size)) {
    error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
  } else if (size.QuadPart > 0) {
    // Zero for both size halves maps the file's current full size; empty files never get here,
    // because a mapping of zero bytes cannot be created.
    HANDLE mapping = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
      error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    } else {
      void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
      // Without a view, nothing would ever close the mapping handle, so it is closed at once.
      if (view == nullptr) {
        error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
        ::CloseHandle(mapping);
      } else {
        file.data_ = static_cast<const std::byte*>(view);
        file.size_ = static_cast<std::size_t>(size.QuadPart);
        // The mapping handle is kept for release. The view keeps the file's contents reachable
        // after the file handle is closed below.
        file.mapping_ = mapping;
      }
    }
  }
  ::CloseHandle(handle);
  return file;
}

}  // namespace platform
