#include "platform/unnamed_file.hpp"

namespace platform {

// Windows has no unnamed files: callers write under a temporary name.
std::FILE* open_unnamed_file(const std::filesystem::path&, std::error_code& error) {
  error = std::make_error_code(std::errc::not_supported);
  return nullptr;
}

std::error_code name_unnamed_file(std::FILE*, const std::filesystem::path&) {
  return std::make_error_code(std::errc::not_supported);
}

}  // namespace platform
