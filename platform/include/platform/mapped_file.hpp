#pragma once
// A whole file mapped read-only into memory.

#include <cstddef>
#include <filesystem>
#include <span>
#include <system_error>

namespace platform {

class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps the regular file at `path` (opened without blocking, close-on-exec;
  // anything but a regular file fails); on failure returns an empty mapping
  // and sets `error`.
  // An empty file maps to an empty span without error.
  static MappedFile open(const std::filesystem::path& path, std::error_code& error);

  std::span<const std::byte> bytes() const { return {data_, size_}; }
  const std::byte* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void release() noexcept;

  const std::byte* data_ = nullptr;
  std::size_t size_ = 0;
#ifdef _WIN32
  void* mapping_ = nullptr;
#endif
};

}  // namespace platform
