/*
 * Flushes the stdio buffers, then fsyncs the descriptor, retrying after EINTR; the errno of the
 * first failure is returned.
 */
#include "platform/file_sync.hpp"

#include <unistd.h>

#include <cerrno>

namespace platform {

std::error_code sync_file(std::FILE* file) {
  if (std::fflush(file) != 0) return std::error_code(errno, std::generic_category());
  while (::fsync(::fileno(file)) != 0) {
    if (errno != EINTR) return std::error_code(errno, std::generic_category());
  }
  return {};
}

}  // namespace platform
