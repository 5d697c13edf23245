#include "testkit/catalog/data_file.hpp"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace testkit::catalog {

ByteVec bytes_of(std::string_view text) { return ByteVec(text.begin(), text.end()); }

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
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(kPhrase[i % kPhrase.size()]);
  return out;
}

namespace {

ByteVec run_deflate(std::span<const std::uint8_t> data, int flush) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  ByteVec out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, flush);
  deflateEnd(&z);
  if (status != (flush == Z_FINISH ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate failed");
  out.resize(z.total_out);
  return out;
}

}  // namespace

ByteVec deflate_raw(std::span<const std::uint8_t> data) { return run_deflate(data, Z_FINISH); }

ByteVec deflate_raw_unfinished(std::span<const std::uint8_t> data) { return run_deflate(data, Z_SYNC_FLUSH); }

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::uint64_t DataFileBuilder::add(std::span<const std::uint8_t> bytes, std::size_t padding) {
  bytes_.insert(bytes_.end(), padding, 0xEE);
  const std::uint64_t offset = bytes_.size();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return offset;
}

}  // namespace testkit::catalog
