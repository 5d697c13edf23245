#include "platform/shell_open.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

namespace platform {

void shell_open(const std::filesystem::path& target) {
  // The path's native form is NUL-terminated UTF-16. The result is not
  // checked: a target that cannot be opened shows nothing.
  ::ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace platform
