/*
 * Loads a library from the system folder on Windows and owns the module handle, freeing it once on
 * destruction or move-assignment. The name arrives as UTF-8 and is converted to UTF-16 before
 * loading. Moves leave the source empty. A failed load yields an object with a null handle, and
 * its symbol returns null.
 */
#include "platform/shared_library.hpp"

#include "windows_api.hpp"

#include <string>
#include <utility>

namespace platform {

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // Frees the current module before taking the other's; the self-check stops a self-move from
    // freeing the handle it keeps.
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary SharedLibrary::open_system(std::string_view name, std::string* error) {
  std::wstring wide;
  // An empty name leaves wide empty, and LoadLibraryExW then fails on it.
  if (!name.empty()) {
    // The first call only measures the UTF-16 length and the second writes the text. If conversion
    // fails, the length is 0 and the name stays empty.
    int length = ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    wide.assign(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), length);
  }
  // LOAD_LIBRARY_SEARCH_SYSTEM32 limits the search to the system folder, so a same-named file next
  // to the program or in the working folder is never loaded.
  HMODULE handle = ::LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Reports the numeric last-error value, since no message text is looked up.
  if (!handle && error) *error = "LoadLibraryExW failed with error " + std::to_string(::GetLastError());
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const {
  // GetProcAddress returns a function pointer type, so it is cast to void* to match the POSIX
  // form.
  return handle_ ? reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name)) : nullptr;
}

}  // namespace platform
