#include "windows_api.hpp"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <utility>

#include "file_call_win.hpp"
#include "platform/file.hpp"
#include "platform/windows_path.hpp"

// ntdll's read (winternl.h leaves it out).
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                     PIO_STATUS_BLOCK status, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                                     PULONG key);

namespace platform {

namespace {
std::error_code last_error() { return {static_cast<int>(::GetLastError()), std::system_category()}; }
// NtReadFile's status at or past the end of the file.
constexpr NTSTATUS kStatusEndOfFile = static_cast<NTSTATUS>(0xC0000011L);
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
  const ULONG want = static_cast<ULONG>(std::min<std::size_t>(buffer.size(), std::numeric_limits<ULONG>::max()));
  // A positioned read on a synchronous handle: the offset travels with the
  // call, so concurrent readers do not share a position (it still moves the
  // handle's file pointer: the position is unspecified after). The system
  // call that ReadFile makes, made here with no completion context: ReadFile
  // given an OVERLAPPED record passes the record as one, and Wine then asks
  // its server to post a completion for every read (a round trip of tens of
  // microseconds, over ten times the read itself), where Windows looks at
  // the file's completion port, which it has none of.
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  IO_STATUS_BLOCK status{};
  const NTSTATUS result =
      ::NtReadFile(static_cast<HANDLE>(handle_), nullptr, nullptr, nullptr, &status, buffer.data(), want, &at, nullptr);
  if (result == kStatusEndOfFile) return 0;
  if (result < 0) {
    error = {static_cast<int>(::RtlNtStatusToDosError(result)), std::system_category()};
    return 0;
  }
  return static_cast<std::size_t>(status.Information);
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
