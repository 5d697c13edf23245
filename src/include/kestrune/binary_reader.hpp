#pragma once
// The readers every binary format of the game goes through: an in-memory
// reader over an owned byte list, a stream reader over a file with an
// 8192-byte buffer, and reads straight from a file. Items are copied byte for
// byte as stored; only strings are checked (for UTF-8).
//
// Sizes and counts that come from a file are checked against the bytes that
// remain before anything is allocated, so a corrupt count gives an error
// instead of a huge allocation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "platform/system.hpp"
#include "ravlin/utils/result.hpp"

namespace kestrune {

enum class IoErrorKind : std::uint8_t {
  UnexpectedEof,  // "failed to fill whole buffer"
  InvalidData,    // text that is not UTF-8
  InvalidInput,   // "invalid seek to a negative or overflowing position"
  OutOfMemory,    // a list that cannot be allocated or whose size cannot be represented
  Os,             // an error of the operating system, passed on unchanged
};

class IoError {
 public:
  static IoError unexpected_eof() { return {IoErrorKind::UnexpectedEof, "failed to fill whole buffer", {}}; }
  static IoError invalid_data() { return {IoErrorKind::InvalidData, nullptr, {}}; }
  static IoError invalid_utf8() { return {IoErrorKind::InvalidData, "stream did not contain valid UTF-8", {}}; }
  static IoError invalid_seek() {
    return {IoErrorKind::InvalidInput, "invalid seek to a negative or overflowing position", {}};
  }
  static IoError out_of_memory() { return {IoErrorKind::OutOfMemory, nullptr, {}}; }
  static IoError os(std::error_code code) { return {IoErrorKind::Os, nullptr, code}; }

  IoErrorKind kind() const { return kind_; }
  std::error_code os_error() const { return os_; }
  friend bool operator==(const IoError& a, const IoError& b) { return a.kind_ == b.kind_ && a.os_ == b.os_; }
  friend std::string describe(const IoError& error);

 private:
  IoError(IoErrorKind kind, const char* message, std::error_code os) : kind_(kind), message_(message), os_(os) {}

  IoErrorKind kind_;
  const char* message_;
  std::error_code os_;
};

// The error's message: the fixed text of its kind, or the system's message.
std::string describe(const IoError& error);

template <class T>
using IoResult = ravlin::Result<T, IoError>;

// An unsigned integer from the bytes at p, little- or big-endian.
template <class T>
constexpr T load_le(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | p[i]);
  return value;
}
template <class T>
constexpr T load_be(const std::uint8_t* p) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | p[i]);
  return value;
}

// Lists from this many bytes are advised for huge pages.
inline constexpr std::size_t kHugePageAdvisedList = std::size_t{4} << 20;

// Allocates zero-filled memory as calloc does (platform::allocate_zeroed), so
// a large list of zeros costs no fresh page until it is written. Default construction of an
// element leaves the (already zero) memory untouched. A large list is
// written soon after (a decode's output): its fresh memory is faulted in
// 2 MiB steps where the system allows (on a virtual machine the first
// touch of each 4 KiB page costs about as much as writing it a hundred
// times).
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}  // NOLINT: rebinding

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::bad_alloc();
    void* p = platform::allocate_zeroed(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    if (n >= kHugePageAdvisedList / sizeof(T)) platform::advise_huge_pages(p, n * sizeof(T));
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { platform::free_zeroed(p); }

  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }

  template <class U>
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator<U>&) noexcept {
    return true;
  }
};

// An owned byte list; new elements start zeroed.
using Bytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

// Item lists: plain items whose bytes are exactly the stored bytes.
using Item6 = std::array<std::uint8_t, 6>;
using Item8 = std::array<std::uint16_t, 4>;
using Item12 = std::array<std::uint32_t, 3>;
using Item16 = std::array<std::uint8_t, 16>;
static_assert(sizeof(Item6) == 6 && sizeof(Item8) == 8 && sizeof(Item12) == 12 && sizeof(Item16) == 16);

// n zero bytes / n zero 64-bit items. Cannot fail: memory that cannot be had
// ends the process. Counts taken from a file must be bounded before the call.
Bytes zeroed_bytes(std::uint64_t n);
std::vector<std::uint64_t, ZeroedAllocator<std::uint64_t>> zeroed_array8(std::uint64_t n);

// n zero bytes, or OutOfMemory when they cannot be allocated.
IoResult<Bytes> try_zeroed_bytes(std::uint64_t n);

// An owned byte list with a 64-bit read position. The position may lie past
// the end (after a seek); a read there sees no bytes.
class MemoryReader {
 public:
  // Takes the memory of a reader's bytes when the reader ends, to be used
  // again (the buffer's contents are left as they are).
  using GiveBack = void (*)(Bytes& bytes);

  MemoryReader() = default;
  explicit MemoryReader(Bytes bytes) : bytes_(std::move(bytes)) {}
  // A reader whose bytes go to `give_back` when it ends, unless taken.
  MemoryReader(Bytes bytes, GiveBack give_back) : bytes_(std::move(bytes)), give_back_(give_back) {}
  ~MemoryReader() {
    if (give_back_ != nullptr && bytes_.capacity() != 0) give_back_(bytes_);
  }
  MemoryReader(const MemoryReader&) = default;
  MemoryReader(MemoryReader&&) noexcept = default;
  MemoryReader& operator=(const MemoryReader&) = default;
  MemoryReader& operator=(MemoryReader&&) noexcept = default;

  const Bytes& bytes() const { return bytes_; }
  Bytes take_bytes() && { return std::move(bytes_); }
  std::uint64_t size() const { return bytes_.size(); }
  std::uint64_t position() const { return position_; }
  void set_position(std::uint64_t position) { position_ = position; }
  std::uint64_t remaining() const;
  // The bytes from the position to the end.
  std::span<const std::uint8_t> rest() const;

  // Fills `out` completely, or moves to the end and fails with UnexpectedEof.
  IoResult<void> read_exact(std::span<std::uint8_t> out);
  // Moves the position by `delta`; a position below 0 or above 2^64 - 1
  // fails with InvalidInput and leaves it unchanged.
  IoResult<void> seek_relative(std::int64_t delta);

  IoResult<std::uint8_t> read_u8();
  IoResult<std::uint16_t> read_u16();
  IoResult<std::uint32_t> read_u32();
  IoResult<std::uint64_t> read_u64();
  IoResult<std::int32_t> read_i32();
  IoResult<float> read_f32();
  IoResult<std::uint16_t> read_u16_be();
  IoResult<std::uint32_t> read_u32_be();
  IoResult<std::uint64_t> read_u64_be();

 private:
  Bytes bytes_;
  std::uint64_t position_ = 0;
  GiveBack give_back_ = nullptr;
};

// A file read through a buffer of 8192 bytes. A read that the system reports
// as interrupted is repeated. Reads at least as large as the buffer go
// straight to the file when the buffer is empty.
class StreamReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Opens `path` read-only (on Windows with read, write and delete sharing).
  static IoResult<StreamReader> open(const std::filesystem::path& path);

  StreamReader(StreamReader&&) noexcept = default;
  StreamReader& operator=(StreamReader&&) noexcept = default;

  // Gives the open file back (its position is wherever reading left it),
  // for reading on at entry offsets without opening the file again.
  platform::File into_file() && { return std::move(file_); }

  // Length of the file as it was when opened.
  std::uint64_t length() const { return length_; }
  std::uint64_t position() const { return file_position_ - (filled_ - consumed_); }
  std::uint64_t remaining() const { return length_ > position() ? length_ - position() : 0; }

  // Moves to `offset` bytes from the start of the file (past the end is allowed).
  IoResult<void> seek(std::uint64_t offset);
  // Moves forward by `count` bytes without reading them (within the buffer
  // when it can); a position past 2^64 - 1 fails with InvalidInput.
  IoResult<void> skip(std::uint64_t count);
  // Fills `out` completely; the end of the file first gives UnexpectedEof.
  IoResult<void> read_exact(std::span<std::uint8_t> out);

  // Appends the bytes up to the next NUL to `out` and consumes the NUL;
  // the end of the file first gives UnexpectedEof.
  IoResult<void> read_until_nul(std::string& out);

  IoResult<std::uint8_t> read_u8();
  IoResult<std::uint16_t> read_u16();
  IoResult<std::uint32_t> read_u32();
  IoResult<std::uint64_t> read_u64();
  IoResult<std::uint16_t> read_u16_be();
  IoResult<std::uint32_t> read_u32_be();
  IoResult<std::uint64_t> read_u64_be();

 private:
  StreamReader(platform::File file, std::uint64_t length);
  IoResult<void> fill_buffer();
  IoResult<std::size_t> read_some(std::span<std::uint8_t> out);

  platform::File file_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t consumed_ = 0;
  std::size_t filled_ = 0;
  std::uint64_t file_position_ = 0;
  std::uint64_t length_ = 0;
};

// Reads from an in-memory reader; on success the position advances by the bytes taken.
IoResult<Bytes> read_remaining_bytes(MemoryReader& reader);
IoResult<Bytes> read_bytes(MemoryReader& reader, std::uint64_t count);
IoResult<std::vector<Item6>> read_array6(MemoryReader& reader, std::uint64_t count);
IoResult<std::vector<Item8>> read_array8(MemoryReader& reader, std::uint64_t count);
IoResult<std::vector<Item12>> read_array12(MemoryReader& reader, std::uint64_t count);
IoResult<std::vector<Item16>> read_array16(MemoryReader& reader, std::uint64_t count);
// A u32 little-endian byte count, then that many UTF-8 bytes.
IoResult<std::string> read_sized_string(MemoryReader& reader);

// A fixed 16-byte name field with its own read position.
struct NameField {
  std::array<std::uint8_t, 16> bytes{};
  std::uint64_t position = 0;
};
// The text up to the first NUL within the field.
IoResult<std::string> read_cstring_inline(NameField& field);

// Reads from a stream reader.
IoResult<Bytes> read_bytes_from_stream(StreamReader& reader, std::uint64_t count);
IoResult<std::string> read_sized_string_from_stream(StreamReader& reader);
// The text up to the next NUL; the NUL is consumed.
IoResult<std::string> read_cstring(StreamReader& reader);

// Exactly `count` bytes read straight from the file at its current position.
IoResult<Bytes> read_sized_buffer(platform::File& file, std::uint64_t count);

}  // namespace kestrune
