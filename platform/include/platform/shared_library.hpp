#pragma once
// A shared library opened at run time, for optional system components (the
// Vulkan loader) that the program must not link against.

#include <string>
#include <string_view>

namespace platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  ~SharedLibrary();

  // Opens a system library by its file name. On Windows only the system
  // folder is searched, never the program's or the current folder. On
  // failure the library stays closed and `error` (when given) receives the
  // system's description.
  static SharedLibrary open_system(std::string_view name, std::string* error = nullptr);

  bool is_open() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
