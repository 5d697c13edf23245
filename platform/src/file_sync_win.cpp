/*
 * Flushes the stdio buffer, then asks Windows through the underlying handle to write the file's
 * cached data to disk; each failure comes back as an error code.
 */
#include "platform/file_sync.hpp"

#include <io.h>
#include "windows_api.hpp"

#include <cerrno>

namespace platform {

std::error_code sync_file(std::FILE* file) {
  if (std::fflush(file) != 0) return std::error_code(errno, std::generic_category());
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  if (handle == INVALID_HANDLE_VALUE) return std::make_error_code(std::errc::bad_file_descriptor);
  if (!::FlushFileBuffers(handle)) return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
  return {};
}

}  // namespace platform
