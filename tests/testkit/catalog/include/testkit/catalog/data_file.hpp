#pragma once
// Data files for container-entry tests: byte runs placed at known offsets,
// and raw deflate streams made with zlib.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace testkit::catalog {

using ByteVec = std::vector<std::uint8_t>;

// Bytes of a text, without terminator.
ByteVec bytes_of(std::string_view text);

// `size` bytes of a fixed pseudo-random pattern (compresses poorly) or a
// repeating short phrase (compresses well).
ByteVec noise_bytes(std::size_t size, std::uint32_t seed = 1);
ByteVec phrase_bytes(std::size_t size);

// A raw deflate stream (RFC 1951, no zlib header) of `data`.
ByteVec deflate_raw(std::span<const std::uint8_t> data);

// A raw deflate stream of `data` flushed to a byte boundary but without its
// final block: all of the data decodes, yet the stream never ends.
ByteVec deflate_raw_unfinished(std::span<const std::uint8_t> data);

// A raw deflate stream of `head` followed by `unit` repeated `repeats`
// times, cheap for any length: each piece is compressed once, after a full
// flush (which starts the next piece afresh), so the unit's blocks are the
// same bytes every time.
ByteVec deflate_raw_repeated(std::span<const std::uint8_t> head, std::span<const std::uint8_t> unit,
                             std::uint64_t repeats);

// Writes `bytes` to `path`, replacing the file.
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Collects byte runs one after another and remembers where each begins.
class DataFileBuilder {
 public:
  // Appends `bytes` (after `padding` filler bytes) and returns their offset.
  std::uint64_t add(std::span<const std::uint8_t> bytes, std::size_t padding = 0);
  const ByteVec& bytes() const { return bytes_; }
  void write(const std::filesystem::path& path) const { write_file(path, bytes_); }

 private:
  ByteVec bytes_;
};

}  // namespace testkit::catalog
