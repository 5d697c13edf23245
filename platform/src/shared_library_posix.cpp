/*
 * Loads a shared library through dlopen and owns the handle, closing it once on destruction or
 * move-assignment. Moves leave the source empty. A failed open still yields an object whose handle
 * is null, so symbol returns null for it.
 */
#include "platform/shared_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace platform {

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    // The old handle is closed before the other's is taken; the self-check keeps a self-move from
    // closing the handle it keeps.
    if (handle_) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (handle_) ::dlclose(handle_);
}

SharedLibrary SharedLibrary::open_system(std::string_view name, std::string* error) {
  std::string file(name);
  // RTLD_NOW resolves every symbol at load, so a missing one fails here and not at a later call.
  // RTLD_LOCAL keeps the library's symbols out of the global lookup scope.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The error text is filled in only on failure and only when the caller passed somewhere to put
  // it.
  if (!handle && error) {
    const char* text = ::dlerror();
    *error = text ? text : "the library could not be opened";
  }
  // A null handle is wrapped as well; callers tell failure apart by symbol returning null.
  return SharedLibrary(handle);
}

void* SharedLibrary::symbol(const char* name) const {
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace platform
