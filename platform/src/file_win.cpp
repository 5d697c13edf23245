#include "windows_api.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "file_call_win.hpp"
#include "platform/file.hpp"
#include "platform/windows_path.hpp"

namespace platform {

namespace {
std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }
std::atomic<std::uint64_t> g_opened{0};
}  // namespace

std::uint64_t File::opened_count() { return g_opened.load(std::memory_order_relaxed); }

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

File::~File() { close(); }

void File::close() noexcept {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

bool File::is_open() const { return handle_ != nullptr; }

File File::open_read(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  File file;
  // The games may hold their files open: share read, write and delete.
  HANDLE handle = ::CreateFileW(detail::file_call_name(windows_file_call_path(path)), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error();
    return file;
  }
  // Only files on a disk: a pipe or a device could block or never end.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    error = std::make_error_code(std::errc::invalid_argument);
    ::CloseHandle(handle);
    return file;
  }
  file.handle_ = handle;
  g_opened.fetch_add(1, std::memory_order_relaxed);
  return file;
}

std::size_t File::read(std::span<std::byte> buffer, std::error_code& error) {
  error.clear();
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  DWORD got = 0;
  if (!::ReadFile(static_cast<HANDLE>(handle_), buffer.data(), want, &got, nullptr)) {
    error = last_error();
    return 0;
  }
  return got;
}

std::size_t File::read_at(std::uint64_t offset, std::span<std::byte> buffer, std::error_code& error) const {
  error.clear();
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) return 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
  // A positioned read on a synchronous handle: the offset travels in the
  // OVERLAPPED record, so concurrent readers do not share a position. It
  // still moves the handle's file pointer: the position is unspecified after.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(static_cast<HANDLE>(handle_), buffer.data(), want, &got, &at)) {
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    error = last_error();
    return 0;
  }
  return got;
}

void File::seek(std::uint64_t offset, std::error_code& error) {
  error.clear();
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    error = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(static_cast<HANDLE>(handle_), distance, nullptr, FILE_BEGIN)) error = last_error();
}

std::uint64_t File::position(std::error_code& error) const {
  error.clear();
  LARGE_INTEGER zero{};
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(static_cast<HANDLE>(handle_), zero, &at, FILE_CURRENT)) {
    error = last_error();
    return 0;
  }
  return static_cast<std::uint64_t>(at.QuadPart);
}

std::uint64_t File::size(std::error_code& error) const {
  error.clear();
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(static_cast<HANDLE>(handle_), &size)) {
    error = last_error();
    return 0;
  }
  return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace platform
