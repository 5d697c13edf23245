/*
 * Wraps zlib's deflate to compress input into one growing in-memory buffer. The constructor starts
 * the stream and sizes a first output buffer from deflateBound; add feeds input, finish flushes
 * and trims, take moves the result out. ready_ records the first failure, after which add and
 * finish return false.
 */
#include "deflate_stream.hpp"
#include "ravlin/utils/allocation.hpp"

#include <algorithm>
#include <new>

namespace ravlin::texture::detail {
namespace {

constexpr std::uint64_t kMaxChunk = 1u << 30;  // zlib counts in 32 bits
constexpr std::size_t kMaxFirstBuffer = std::size_t{1} << 30;

}  // namespace

DeflateStream::DeflateStream(int level, Wrapper wrapper, std::uint64_t expected_input) {
  // Positive window bits give the zlib header and trailer, negative ones raw deflate without a
  // wrapper; 15 is a 32 KiB window.
  const int window_bits = wrapper == Wrapper::Zlib ? 15 : -15;
  if (deflateInit2(&stream_, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  ready_ = true;
  // Bound for the expected input (at most one chunk) plus 64 bytes of slack, capped at 1 GiB, so a
  // well-estimated input often needs no growth.
  const auto first = static_cast<std::size_t>(
      std::min<std::uint64_t>(deflateBound(&stream_, static_cast<uLong>(std::min(expected_input, kMaxChunk))) + 64,
                              kMaxFirstBuffer));
  if (!ravlin::utils::try_allocate([&] { out_.resize(first); })) {
    ready_ = false;
    return;
  }
  stream_.next_out = out_.data();
  stream_.avail_out = static_cast<uInt>(out_.size());
}

DeflateStream::~DeflateStream() { deflateEnd(&stream_); }

// Runs deflate until it has taken all input (Z_NO_FLUSH) or completed the
// flush, growing the output whenever it fills up.
bool DeflateStream::pump(int flush) {
  for (;;) {
    // Growth is half the used size, at least 64 KiB; e.g. 100000 bytes grow to 165536.
    if (stream_.avail_out == 0) {
      const std::size_t used = out_.size();
      if (!ravlin::utils::try_allocate(
              [&] { out_.resize(used + std::max<std::size_t>(used / 2, std::size_t{1} << 16)); })) {
        return ready_ = false;
      }
      // Set again after the resize because the data may have moved; bytes already written are
      // kept.
      stream_.next_out = out_.data() + used;
      stream_.avail_out = static_cast<uInt>(out_.size() - used);
    }
    const int status = deflate(&stream_, flush);
    if (status == Z_STREAM_END) return true;
    // Z_BUF_ERROR only means no progress, so the loop goes on and grows the output.
    if (status != Z_OK && status != Z_BUF_ERROR) return ready_ = false;
    if (flush == Z_NO_FLUSH && stream_.avail_in == 0) return true;
    // A flush is complete when deflate had room left over.
    if (flush == Z_SYNC_FLUSH && stream_.avail_in == 0 && stream_.avail_out != 0) return true;
  }
}

bool DeflateStream::add(const std::uint8_t* data, std::uint64_t size) {
  while (ready_ && size > 0) {
    // Input goes in chunks of at most 1 GiB; e.g. 3 GiB takes three passes.
    const std::uint64_t take = std::min(size, kMaxChunk);
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(take);
    if (!pump(Z_NO_FLUSH)) return false;
    data += take;
    size -= take;
  }
  return ready_;
}

bool DeflateStream::finish(int flush) {
  if (!ready_) return false;
  stream_.avail_in = 0;
  if (!pump(flush)) return false;
  // Drops the unused tail so out_ holds only the compressed bytes.
  out_.resize(out_.size() - stream_.avail_out);
  stream_.avail_out = 0;
  return true;
}

std::vector<std::uint8_t> DeflateStream::take() { return std::move(out_); }

}  // namespace ravlin::texture::detail
