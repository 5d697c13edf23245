/*
 * Reads bytes, integers and strings from an in-memory MemoryReader or from a file through the
 * buffered StreamReader. Integer reads in either byte order are built on each reader's read_exact.
 * The free functions check a requested size against what remains before allocating, and report
 * allocation failure as out_of_memory through try_allocate rather than letting it escape. Strings
 * are checked as UTF-8 before they are returned. Failures come back as IoError values that
 * describe turns into text.
 */
#include "kestrune/binary_reader.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>

#include "ravlin/utils/allocation.hpp"
#include "ravlin/utils/utf8.hpp"

namespace kestrune {

namespace {

// Sizes are kept within the signed 64-bit range.
constexpr std::uint64_t kMaxByteSize = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Reads exactly sizeof(T) bytes, then decodes them little-endian. A short read returns the
// reader's error.
template <class T, class Reader>
IoResult<T> read_le(Reader& reader) {
  std::array<std::uint8_t, sizeof(T)> raw{};
  RAVLIN_TRY(reader.read_exact(raw));
  return load_le<T>(raw.data());
}

template <class T, class Reader>
IoResult<T> read_be(Reader& reader) {
  std::array<std::uint8_t, sizeof(T)> raw{};
  RAVLIN_TRY(reader.read_exact(raw));
  return load_be<T>(raw.data());
}

// Byte size of `count` items of `item_size` bytes, if it fits a signed 64-bit size.
bool byte_size(std::uint64_t count, std::uint64_t item_size, std::uint64_t& size) {
  // item_size must be non-zero. Example: a count of 2^62 items of 4 bytes exceeds (2^63 - 1) / 4,
  // so this fails.
  if (count > kMaxByteSize / item_size) return false;
  size = count * item_size;
  return true;
}

// Takes `count` items of T from the reader with one block copy. The size is
// checked against what remains before anything is allocated.
template <class List>
IoResult<List> read_items(MemoryReader& reader, std::uint64_t count) {
  using T = typename List::value_type;
  std::uint64_t size = 0;
  if (!byte_size(count, sizeof(T), size)) return ravlin::Err{IoError::out_of_memory()};
  if (reader.remaining() < size) {
    // A short read moves the reader to its end, as MemoryReader::read_exact does.
    reader.set_position(reader.size());
    return ravlin::Err{IoError::unexpected_eof()};
  }
  List items;
  // The count is at most the remaining byte count here, so it fits in size_t.
  if (!ravlin::utils::try_allocate([&] { items.resize(static_cast<std::size_t>(count)); })) {
    return ravlin::Err{IoError::out_of_memory()};
  }
  if (size != 0) std::memcpy(items.data(), reader.rest().data(), static_cast<std::size_t>(size));
  // Advances past exactly the copied bytes.
  reader.set_position(reader.position() + size);
  return items;
}

IoResult<std::string> checked_text(std::string text) {
  if (!ravlin::utils::is_valid_utf8(text)) return ravlin::Err{IoError::invalid_data()};
  return text;
}

// Callers check the size against what remains before calling this, so the cast does not truncate.
IoResult<std::string> try_string(std::uint64_t size) {
  std::string text;
  if (!ravlin::utils::try_allocate([&] { text.resize(static_cast<std::size_t>(size)); })) {
    return ravlin::Err{IoError::out_of_memory()};
  }
  return text;
}

std::span<std::uint8_t> as_bytes(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string describe(const IoError& error) {
  // OS errors use the error code's message, then any fixed message, and then a text per kind.
  if (error.kind_ == IoErrorKind::Os) return error.os_.message();
  if (error.message_ != nullptr) return error.message_;
  switch (error.kind_) {
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::OutOfMemory: return "out of memory";
    default: return "I/O error";
  }
}

Bytes zeroed_bytes(std::uint64_t n) {
  // Memory that cannot be had ends the process.
  if (n > kMaxByteSize) std::terminate();
  return Bytes(static_cast<std::size_t>(n));
}

std::vector<std::uint64_t, ZeroedAllocator<std::uint64_t>> zeroed_array8(std::uint64_t n) {
  // The limit is divided by 8 because each item is 8 bytes.
  if (n > kMaxByteSize / 8) std::terminate();
  return std::vector<std::uint64_t, ZeroedAllocator<std::uint64_t>>(static_cast<std::size_t>(n));
}

IoResult<Bytes> try_zeroed_bytes(std::uint64_t n) {
  // The size_t check matters where size_t is narrower than 64 bits.
  if (n > kMaxByteSize || n > std::numeric_limits<std::size_t>::max()) return ravlin::Err{IoError::out_of_memory()};
  Bytes bytes;
  if (!ravlin::utils::try_allocate([&] { bytes = Bytes(static_cast<std::size_t>(n)); })) {
    return ravlin::Err{IoError::out_of_memory()};
  }
  return bytes;
}

// ---- MemoryReader ----

std::uint64_t MemoryReader::remaining() const {
  // The position may lie past the end after seek_relative, and then this gives 0 rather than
  // wrapping.
  return bytes_.size() - std::min<std::uint64_t>(position_, bytes_.size());
}

std::span<const std::uint8_t> MemoryReader::rest() const {
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(position_, bytes_.size()));
  return std::span<const std::uint8_t>(bytes_).subspan(start);
}

IoResult<void> MemoryReader::read_exact(std::span<std::uint8_t> out) {
  if (remaining() < out.size()) {
    // After a short read the reader sits at its end, so later reads also fail.
    position_ = bytes_.size();
    return ravlin::Err{IoError::unexpected_eof()};
  }
  if (!out.empty()) std::memcpy(out.data(), rest().data(), out.size());
  position_ += out.size();
  return ravlin::ok;
}

// Only overflow below zero or past the 64-bit maximum is refused; moving past the buffer's end is
// allowed. Example: delta -5 from position 3 fails, and from 8 it gives 3.
IoResult<void> MemoryReader::seek_relative(std::int64_t delta) {
  std::uint64_t target = 0;
  if (delta >= 0) {
    const auto step = static_cast<std::uint64_t>(delta);
    if (position_ > std::numeric_limits<std::uint64_t>::max() - step) return ravlin::Err{IoError::invalid_seek()};
    target = position_ + step;
  } else {
    // Unsigned negation also handles the most negative int64 value.
    const std::uint64_t step = 0 - static_cast<std::uint64_t>(delta);
    if (step > position_) return ravlin::Err{IoError::invalid_seek()};
    target = position_ - step;
  }
  position_ = target;
  return ravlin::ok;
}

IoResult<std::uint8_t> MemoryReader::read_u8() { return read_le<std::uint8_t>(*this); }
IoResult<std::uint16_t> MemoryReader::read_u16() { return read_le<std::uint16_t>(*this); }
IoResult<std::uint32_t> MemoryReader::read_u32() { return read_le<std::uint32_t>(*this); }
IoResult<std::uint64_t> MemoryReader::read_u64() { return read_le<std::uint64_t>(*this); }
// The bits are reinterpreted, so 0xFFFFFFFF reads as -1.
IoResult<std::int32_t> MemoryReader::read_i32() {
  RAVLIN_TRY_ASSIGN(std::uint32_t bits, read_u32());
  return static_cast<std::int32_t>(bits);
}
IoResult<float> MemoryReader::read_f32() {
  RAVLIN_TRY_ASSIGN(std::uint32_t bits, read_u32());
  return std::bit_cast<float>(bits);
}
IoResult<std::uint16_t> MemoryReader::read_u16_be() { return read_be<std::uint16_t>(*this); }
IoResult<std::uint32_t> MemoryReader::read_u32_be() { return read_be<std::uint32_t>(*this); }
IoResult<std::uint64_t> MemoryReader::read_u64_be() { return read_be<std::uint64_t>(*this); }

// ---- StreamReader ----

StreamReader::StreamReader(platform::File file, std::uint64_t length)
    : file_(std::move(file)), buffer_(new std::uint8_t[kBufferSize]), length_(length) {}

IoResult<StreamReader> StreamReader::open(const std::filesystem::path& path) {
  std::error_code error;
  platform::File file = platform::File::open_read(path, error);
  if (error) return ravlin::Err{IoError::os(error)};
  const std::uint64_t length = file.size(error);
  if (error) return ravlin::Err{IoError::os(error)};
  return StreamReader(std::move(file), length);
}

// Buffered data is discarded, and file_position_ tracks the file's own offset.
IoResult<void> StreamReader::seek(std::uint64_t offset) {
  std::error_code error;
  file_.seek(offset, error);
  if (error) return ravlin::Err{IoError::os(error)};
  consumed_ = filled_ = 0;
  file_position_ = offset;
  return ravlin::ok;
}

IoResult<void> StreamReader::skip(std::uint64_t count) {
  // A skip within the buffered bytes just advances; anything longer becomes an absolute seek.
  if (count <= filled_ - consumed_) {
    consumed_ += static_cast<std::size_t>(count);
    return ravlin::ok;
  }
  const std::uint64_t from = position();
  if (count > std::numeric_limits<std::uint64_t>::max() - from) return ravlin::Err{IoError::invalid_seek()};
  return seek(from + count);
}

IoResult<void> StreamReader::fill_buffer() {
  for (;;) {
    std::error_code error;
    const std::size_t got =
        file_.read(std::as_writable_bytes(std::span<std::uint8_t>(buffer_.get(), kBufferSize)), error);
    // Interrupted reads are retried. A read of 0 bytes at end of file leaves the buffer empty.
    if (error == std::errc::interrupted) continue;
    if (error) return ravlin::Err{IoError::os(error)};
    consumed_ = 0;
    filled_ = got;
    file_position_ += got;
    return ravlin::ok;
  }
}

IoResult<std::size_t> StreamReader::read_some(std::span<std::uint8_t> out) {
  // Reads at least as large as the buffer bypass it when it is empty.
  if (consumed_ == filled_ && out.size() >= kBufferSize) {
    for (;;) {
      std::error_code error;
      const std::size_t got = file_.read(std::as_writable_bytes(out), error);
      if (error == std::errc::interrupted) continue;
      if (error) return ravlin::Err{IoError::os(error)};
      file_position_ += got;
      return got;
    }
  }
  // If the fill reaches end of file, filled_ stays 0, take is 0 and the caller sees 0.
  if (consumed_ == filled_) RAVLIN_TRY(fill_buffer());
  const std::size_t take = std::min(out.size(), filled_ - consumed_);
  if (take != 0) std::memcpy(out.data(), buffer_.get() + consumed_, take);
  consumed_ += take;
  return take;
}

// The terminating NUL is consumed but not appended. End of file before a NUL fails, leaving the
// bytes read so far in `out`.
IoResult<void> StreamReader::read_until_nul(std::string& out) {
  for (;;) {
    if (consumed_ == filled_) {
      RAVLIN_TRY(fill_buffer());
      if (filled_ == 0) return ravlin::Err{IoError::unexpected_eof()};
    }
    const auto* start = buffer_.get() + consumed_;
    const std::size_t available = filled_ - consumed_;
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(start, 0, available));
    const std::size_t take = nul != nullptr ? static_cast<std::size_t>(nul - start) : available;
    out.append(reinterpret_cast<const char*>(start), take);
    consumed_ += take;
    if (nul != nullptr) {
      ++consumed_;
      return ravlin::ok;
    }
  }
}

// Loops until `out` is full. A zero-byte read means end of file, and the bytes already read stay
// consumed.
IoResult<void> StreamReader::read_exact(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    RAVLIN_TRY_ASSIGN(const std::size_t got, read_some(out));
    if (got == 0) return ravlin::Err{IoError::unexpected_eof()};
    out = out.subspan(got);
  }
  return ravlin::ok;
}

IoResult<std::uint8_t> StreamReader::read_u8() { return read_le<std::uint8_t>(*this); }
IoResult<std::uint16_t> StreamReader::read_u16() { return read_le<std::uint16_t>(*this); }
IoResult<std::uint32_t> StreamReader::read_u32() { return read_le<std::uint32_t>(*this); }
IoResult<std::uint64_t> StreamReader::read_u64() { return read_le<std::uint64_t>(*this); }
IoResult<std::uint16_t> StreamReader::read_u16_be() { return read_be<std::uint16_t>(*this); }
IoResult<std::uint32_t> StreamReader::read_u32_be() { return read_be<std::uint32_t>(*this); }
IoResult<std::uint64_t> StreamReader::read_u64_be() { return read_be<std::uint64_t>(*this); }

// ---- in-memory reads ----

IoResult<Bytes> read_remaining_bytes(MemoryReader& reader) {
  // Copies everything that remains and leaves the reader at its end.
  RAVLIN_TRY_ASSIGN(Bytes bytes, try_zeroed_bytes(reader.remaining()));
  if (!bytes.empty()) std::memcpy(bytes.data(), reader.rest().data(), bytes.size());
  reader.set_position(reader.position() + bytes.size());
  return bytes;
}

IoResult<Bytes> read_bytes(MemoryReader& reader, std::uint64_t count) { return read_items<Bytes>(reader, count); }
IoResult<std::vector<Item6>> read_array6(MemoryReader& reader, std::uint64_t count) {
  return read_items<std::vector<Item6>>(reader, count);
}
IoResult<std::vector<Item8>> read_array8(MemoryReader& reader, std::uint64_t count) {
  return read_items<std::vector<Item8>>(reader, count);
}
IoResult<std::vector<Item12>> read_array12(MemoryReader& reader, std::uint64_t count) {
  return read_items<std::vector<Item12>>(reader, count);
}
IoResult<std::vector<Item16>> read_array16(MemoryReader& reader, std::uint64_t count) {
  return read_items<std::vector<Item16>>(reader, count);
}

// Example: a prefix of 5 with only 3 bytes left fails with end of input before allocating, and the
// reader is moved to its end.
IoResult<std::string> read_sized_string(MemoryReader& reader) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t count, reader.read_u32());
  if (reader.remaining() < count) {
    reader.set_position(reader.size());
    return ravlin::Err{IoError::unexpected_eof()};
  }
  RAVLIN_TRY_ASSIGN(std::string text, try_string(count));
  RAVLIN_TRY(reader.read_exact(as_bytes(text)));
  return checked_text(std::move(text));
}

// Reads from the field's saved position up to a NUL inside its 16 bytes, so repeated calls resume
// where the last one stopped. With no NUL left, the position is set to 16 and the read fails.
IoResult<std::string> read_cstring_inline(NameField& field) {
  constexpr std::uint64_t kFieldSize = 16;
  std::string text;
  text.reserve(256);
  while (field.position < kFieldSize) {
    const std::uint8_t byte = field.bytes[static_cast<std::size_t>(field.position)];
    ++field.position;
    if (byte == 0) return checked_text(std::move(text));
    text.push_back(static_cast<char>(byte));
  }
  field.position = kFieldSize;
  return ravlin::Err{IoError::unexpected_eof()};
}

// ---- stream reads ----

IoResult<Bytes> read_bytes_from_stream(StreamReader& reader, std::uint64_t count) {
  // The remaining count is checked before the buffer is allocated.
  if (reader.remaining() < count) return ravlin::Err{IoError::unexpected_eof()};
  RAVLIN_TRY_ASSIGN(Bytes bytes, try_zeroed_bytes(count));
  RAVLIN_TRY(reader.read_exact(bytes));
  return bytes;
}

IoResult<std::string> read_sized_string_from_stream(StreamReader& reader) {
  RAVLIN_TRY_ASSIGN(const std::uint32_t count, reader.read_u32());
  if (reader.remaining() < count) return ravlin::Err{IoError::unexpected_eof()};
  RAVLIN_TRY_ASSIGN(std::string text, try_string(count));
  RAVLIN_TRY(reader.read_exact(as_bytes(text)));
  return checked_text(std::move(text));
}

IoResult<std::string> read_cstring(StreamReader& reader) {
  std::string text;
  IoResult<void> read = ravlin::ok;
  // The whole read is wrapped so that allocation failure while `text` grows becomes out_of_memory.
  if (!ravlin::utils::try_allocate([&] { read = reader.read_until_nul(text); })) {
    return ravlin::Err{IoError::out_of_memory()};
  }
  RAVLIN_TRY(std::move(read));
  return checked_text(std::move(text));
}

// The file's length and current position bound `count` before the buffer is allocated. Interrupted
// reads are retried, and a zero-byte read is end of input.
IoResult<Bytes> read_sized_buffer(platform::File& file, std::uint64_t count) {
  std::error_code error;
  const std::uint64_t length = file.size(error);
  if (error) return ravlin::Err{IoError::os(error)};
  const std::uint64_t at = file.position(error);
  if (error) return ravlin::Err{IoError::os(error)};
  if (at > length || length - at < count) return ravlin::Err{IoError::unexpected_eof()};
  RAVLIN_TRY_ASSIGN(Bytes bytes, try_zeroed_bytes(count));
  std::span<std::uint8_t> out(bytes);
  while (!out.empty()) {
    const std::size_t got = file.read(std::as_writable_bytes(out), error);
    if (error == std::errc::interrupted) continue;
    if (error) return ravlin::Err{IoError::os(error)};
    if (got == 0) return ravlin::Err{IoError::unexpected_eof()};
    out = out.subspan(got);
  }
  return bytes;
}

}  // namespace kestrune
