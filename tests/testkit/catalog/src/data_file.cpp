/*
 * Produces test payloads: text bytes, a seeded pseudo-random pattern and a repeated phrase. It
 * also makes raw deflate streams with zlib, writes files and implements DataFileBuilder's
 * offset-tracking append. The three deflate variants share start_deflate and deflate_piece: a
 * single z_stream is set up for raw output, fed each piece with a chosen flush mode, and each
 * piece must be consumed in one deflate call.
 */
#include "testkit/catalog/data_file.hpp"

#include <zlib.h>

#include <cstddef>
#include <fstream>
#include <stdexcept>

namespace testkit::catalog {

ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }

// A xorshift state whose top byte becomes each output byte, so equal seeds give equal bytes; seed
// 0 starts the state at 1 rather than 0.
ByteVec noise_bytes(std::size_t size, std::uint32_t seed) {
  ByteVec out(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& b : out) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return out;
}

ByteVec phrase_bytes(std::size_t size) {
  static constexpr std::string_view kPhrase = "the quick brown fox jumps over the lazy dog. ";
  ByteVec out(size);
  // Cycles the phrase with a modulo, so any size works and size 0 gives an empty vector.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(kPhrase[i % kPhrase.size()]);
  return out;
}

namespace {

// Starts `z` as a raw deflate stream at the strongest level (in place: the
// stream's state points back at it).
void start_deflate(z_stream& z) {
  // Zeroing leaves zalloc, zfree and opaque null, which selects zlib's default allocators.
  // Negative window bits make deflate emit no zlib header or trailer.
  z = z_stream{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
}

// What compressing all of `data` with `flush` gives (the stream is ended
// on failure).
ByteVec deflate_piece(z_stream& z, std::span<const std::uint8_t> data, int flush) {
  // deflateBound plus 16 bytes of slack lets a single call hold the output. Z_FINISH must return
  // Z_STREAM_END and other flushes Z_OK, and any input left over is also a failure.
  ByteVec out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, flush);
  if (status != (flush == Z_FINISH ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
    deflateEnd(&z);
    throw std::runtime_error("deflate failed");
  }
  // Shrinks only: erase, which never appends (resize makes mingw's GCC warn of a
  // growth it cannot rule out).
  out.erase(out.end() - static_cast<std::ptrdiff_t>(z.avail_out), out.end());
  return out;
}

// One stream for a single piece, ended here on success; deflate_piece ends it on failure.
ByteVec run_deflate(std::span<const std::uint8_t> data, int flush) {
  z_stream z;
  start_deflate(z);
  ByteVec out = deflate_piece(z, data, flush);
  deflateEnd(&z);
  return out;
}

}  // namespace

ByteVec deflate_raw(std::span<const std::uint8_t> data) { return run_deflate(data, Z_FINISH); }

// Z_SYNC_FLUSH aligns the output to a byte but emits no final block.
ByteVec deflate_raw_unfinished(std::span<const std::uint8_t> data) { return run_deflate(data, Z_SYNC_FLUSH); }

ByteVec deflate_raw_repeated(std::span<const std::uint8_t> head, std::span<const std::uint8_t> unit,
                             std::uint64_t repeats) {
  z_stream z;
  start_deflate(z);
  // Each full flush resets the match history, so the unit's blocks never refer back into the head
  // or into earlier copies; that is what makes them safe to repeat. With repeats 0 the result is
  // the head followed by the end.
  ByteVec out = deflate_piece(z, head, Z_FULL_FLUSH);
  const ByteVec blocks = deflate_piece(z, unit, Z_FULL_FLUSH);
  const ByteVec end = deflate_piece(z, {}, Z_FINISH);
  deflateEnd(&z);
  out.reserve(out.size() + blocks.size() * repeats + end.size());
  for (std::uint64_t i = 0; i < repeats; ++i) out.insert(out.end(), blocks.begin(), blocks.end());
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Opening failure and write failure both leave the stream failed, so either one raises.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Filler 0xEE comes first and the returned offset points past it; in an empty builder, add(5
// bytes, 1) returns 1 and a following add(3 bytes, 1) returns 7.
std::uint64_t DataFileBuilder::add(std::span<const std::uint8_t> bytes, std::size_t padding) {
  bytes_.insert(bytes_.end(), padding, 0xEE);
  const std::uint64_t offset = bytes_.size();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return offset;
}

}  // namespace testkit::catalog
