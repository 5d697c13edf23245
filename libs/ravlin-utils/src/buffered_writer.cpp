/*
 * Writes files through one heap buffer of kBufferSize bytes held by the writer, with the stream's
 * own buffering turned off. Writes fill the buffer and flush it when it is full; flush and
 * sync_to_disk push it out, and finish flushes and closes, reporting both results. The first error
 * is kept in error_ and every later call returns it, so a failed writer writes nothing more.
 */
#include "ravlin/utils/buffered_writer.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/file_sync.hpp"
#include "platform/file_system.hpp"

namespace ravlin::utils {
namespace {

std::error_code last_error(std::errc fallback) {
  // errno is read right after the failed call, and both callers clear it before that call, so an
  // old value is not reported.
  return errno != 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(fallback);
}

// Opens `path` for writing close-on-exec, so that a helper process started
// meanwhile does not keep the file open. `exclusive` fails when the file
// exists.
Result<std::FILE*, std::error_code> open_for_writing(const std::filesystem::path& path, bool exclusive) {
  std::error_code error;
  std::FILE* file = platform::open_file_to_write(path, exclusive, error);
  if (file == nullptr) return Err{error};
  return file;
}

}  // namespace

Result<BufferedFileWriter, std::error_code> BufferedFileWriter::create(const std::filesystem::path& path) {
  RAVLIN_TRY_ASSIGN(std::FILE* file, open_for_writing(path, false));
  return BufferedFileWriter(file);
}

Result<BufferedFileWriter, std::error_code> BufferedFileWriter::create_new(const std::filesystem::path& path) {
  RAVLIN_TRY_ASSIGN(std::FILE* file, open_for_writing(path, true));
  return BufferedFileWriter(file);
}

BufferedFileWriter BufferedFileWriter::adopt(std::FILE* file) { return BufferedFileWriter(file); }

BufferedFileWriter::BufferedFileWriter(std::FILE* file)
    : file_(file), buffer_(std::make_unique<std::byte[]>(kBufferSize)) {
  // Our own buffer is the only one: the stream writes straight through.
  std::setvbuf(file_, nullptr, _IONBF, 0);
}

// The moved-from writer keeps no file, so its destructor closes nothing.
BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      buffer_(std::move(other.buffer_)),
      used_(std::exchange(other.used_, 0)),
      written_(std::exchange(other.written_, 0)),
      error_(std::exchange(other.error_, {})) {}

BufferedFileWriter& BufferedFileWriter::operator=(BufferedFileWriter&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    buffer_ = std::move(other.buffer_);
    used_ = std::exchange(other.used_, 0);
    written_ = std::exchange(other.written_, 0);
    error_ = std::exchange(other.error_, {});
  }
  return *this;
}

// Errors here are lost; finish is the call that reports them.
BufferedFileWriter::~BufferedFileWriter() {
  if (file_ != nullptr) {
    (void)flush_buffer();
    std::fclose(file_);
  }
}

Result<void, std::error_code> BufferedFileWriter::flush_buffer() {
  if (error_) return Err{error_};
  if (file_ == nullptr) return Err{std::make_error_code(std::errc::bad_file_descriptor)};
  std::size_t done = 0;
  // fwrite may take fewer bytes than asked for; the loop goes on from where it stopped and repeats
  // a call cut short by a signal.
  while (done < used_) {
    errno = 0;
    std::size_t n = std::fwrite(buffer_.get() + done, 1, used_ - done, file_);
    if (n == 0) {
      if (errno == EINTR) continue;
      error_ = last_error(std::errc::io_error);
      return Err{error_};
    }
    done += n;
  }
  used_ = 0;
  return ok;
}

Result<void, std::error_code> BufferedFileWriter::write(const void* data, std::size_t size) {
  if (error_) return Err{error_};
  if (file_ == nullptr) return Err{std::make_error_code(std::errc::bad_file_descriptor)};
  const auto* bytes = static_cast<const std::byte*>(data);
  while (size > 0) {
    // Copies as much as fits and flushes only a full buffer: with 4 bytes of room and 6 to write,
    // 4 fill the buffer and are flushed, and the other 2 stay buffered. written_ counts every
    // accepted byte, including those still buffered.
    std::size_t room = kBufferSize - used_;
    std::size_t take = size < room ? size : room;
    std::memcpy(buffer_.get() + used_, bytes, take);
    used_ += take;
    bytes += take;
    size -= take;
    written_ += take;
    if (used_ == kBufferSize) RAVLIN_TRY(flush_buffer());
  }
  return ok;
}

Result<void, std::error_code> BufferedFileWriter::write(std::span<const std::byte> bytes) {
  return write(bytes.data(), bytes.size());
}

Result<void, std::error_code> BufferedFileWriter::write(std::string_view text) {
  return write(text.data(), text.size());
}

Result<void, std::error_code> BufferedFileWriter::flush() { return flush_buffer(); }

Result<void, std::error_code> BufferedFileWriter::sync_to_disk() {
  RAVLIN_TRY(flush_buffer());
  // The flush comes first because only bytes already handed to the file can be synced.
  if (std::error_code synced = platform::sync_file(file_)) {
    error_ = synced;
    return Err{error_};
  }
  return ok;
}

Result<void, std::error_code> BufferedFileWriter::finish() {
  // A second call, or one on a moved-from writer, returns the kept error or success.
  if (file_ == nullptr) {
    if (error_) return Err{error_};
    return ok;
  }
  // The file is closed even when the flush failed, and file_ is cleared so the destructor does not
  // close it again; a flush error is reported ahead of a close error.
  auto flushed = flush_buffer();
  errno = 0;
  int closed = std::fclose(file_);
  file_ = nullptr;
  if (!flushed) return flushed;
  if (closed != 0) {
    error_ = last_error(std::errc::io_error);
    return Err{error_};
  }
  return ok;
}

}  // namespace ravlin::utils
