#include "platform/shell_open.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <shellapi.h>

#include <cstdint>

namespace platform {
namespace {

// ShellExecuteW reports a failure as a code of 32 or less; most are the
// system's error numbers, the others its own.
std::error_code shell_failure(std::intptr_t code) {
  switch (code) {
    case 0:
      return {ERROR_OUTOFMEMORY, std::system_category()};
    case SE_ERR_SHARE:
      return {ERROR_SHARING_VIOLATION, std::system_category()};
    case SE_ERR_ASSOCINCOMPLETE:
    case SE_ERR_NOASSOC:
      return {ERROR_NO_ASSOCIATION, std::system_category()};
    case SE_ERR_DDETIMEOUT:
    case SE_ERR_DDEFAIL:
    case SE_ERR_DDEBUSY:
      return {ERROR_DDE_FAIL, std::system_category()};
    case SE_ERR_DLLNOTFOUND:
      return {ERROR_DLL_NOT_FOUND, std::system_category()};
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}

}  // namespace

std::error_code shell_open(const std::filesystem::path& target) {
  // The path's native form is NUL-terminated UTF-16.
  const auto code = reinterpret_cast<std::intptr_t>(
      ::ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (code > 32) return {};
  return shell_failure(code);
}

}  // namespace platform
