#pragma once
// The error of the last failed POSIX call, as a std::error_code.

#include <cerrno>
#include <system_error>

namespace platform::detail {

inline std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace platform::detail
