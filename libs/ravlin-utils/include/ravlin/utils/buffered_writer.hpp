#pragma once
// BufferedFileWriter: every output file goes through an 8192-byte buffer.
// Each write and the final flush and close report their I/O error; a file
// that was only partly written is always an error, never a success.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

#include "ravlin/utils/result.hpp"

namespace ravlin::utils {

class BufferedFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Creates (or truncates) the file at `path`.
  static Result<BufferedFileWriter, std::error_code> create(const std::filesystem::path& path);
  // Creates the file at `path`, failing with std::errc::file_exists when
  // something is there already.
  static Result<BufferedFileWriter, std::error_code> create_new(const std::filesystem::path& path);

  // Takes over a stream opened for writing; it is closed by finish() or the
  // destructor.
  static BufferedFileWriter adopt(std::FILE* file);

  BufferedFileWriter(BufferedFileWriter&&) noexcept;
  BufferedFileWriter& operator=(BufferedFileWriter&&) noexcept;
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
  // Closes a writer that was not finished; errors at that point are lost,
  // so callers always end with finish().
  ~BufferedFileWriter();

  Result<void, std::error_code> write(std::span<const std::byte> bytes);
  Result<void, std::error_code> write(std::string_view text);
  Result<void, std::error_code> write(const void* data, std::size_t size);

  // Writes the buffer out to the system (not to the disk).
  Result<void, std::error_code> flush();

  // Writes the buffer out and asks the system to put every byte written so
  // far on the disk (used before a file replaces another one by renaming).
  Result<void, std::error_code> sync_to_disk();

  // Flushes the buffer and closes the file. The first error of the writer's
  // life is returned here too, so one check at the end covers every write.
  Result<void, std::error_code> finish();

  // Bytes accepted so far (buffered or on disk).
  std::uint64_t bytes_written() const { return written_; }

 private:
  explicit BufferedFileWriter(std::FILE* file);
  Result<void, std::error_code> flush_buffer();

  std::FILE* file_ = nullptr;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::error_code error_;
};

}  // namespace ravlin::utils
