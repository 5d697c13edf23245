#include "file_call_win.hpp"

#include "windows_api.hpp"

#include <mutex>
#include <utility>

#include "platform/windows_path.hpp"

namespace platform {

namespace {

constexpr std::wstring_view kVerbatimPrefix = L"\\\\?\\";
// A folder's path leaves room for an 8.3 file name in it.
constexpr std::size_t kMakeFolderLimit = MAX_PATH - 12;

std::mutex& seen_mutex() {
  static std::mutex mutex;
  return mutex;
}

PlainLongPaths& seen() {
  static PlainLongPaths paths;
  return paths;
}

}  // namespace

std::wstring windows_file_call_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  if (given.empty() || given.starts_with(kVerbatimPrefix)) return given;
  std::wstring full(given.size() + MAX_PATH, L'\0');
  for (;;) {
    // The length without the NUL; when the buffer is short, the size it needs.
    const DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return given;
    const bool fits = length < full.size();
    full.resize(length);
    if (fits) break;
  }
  return verbatim_path(full);
}

PlainLongPaths take_plain_long_paths() {
  std::lock_guard lock(seen_mutex());
  return std::exchange(seen(), PlainLongPaths{});
}

namespace detail {

const wchar_t* file_call_name(std::wstring_view name, FileCall call) {
  const std::size_t limit = call == FileCall::MakeFolder ? kMakeFolderLimit : MAX_PATH;
  if (name.size() >= limit && !name.starts_with(kVerbatimPrefix)) {
    std::lock_guard lock(seen_mutex());
    if (seen().count++ == 0) seen().first = std::wstring(name);
  }
  return name.data();
}

}  // namespace detail

}  // namespace platform
