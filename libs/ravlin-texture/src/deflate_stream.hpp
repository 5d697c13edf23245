#pragma once
// DeflateStream: one deflate stream compressed into memory, for the TIFF
// strips (zlib streams) and the parallel PNG bands (raw deflate pieces that
// join into one stream).

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace ravlin::texture::detail {

class DeflateStream {
 public:
  enum class Wrapper { Zlib, Raw };

  // `expected_input` sizes the first output buffer.
  DeflateStream(int level, Wrapper wrapper, std::uint64_t expected_input);
  ~DeflateStream();
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;

  // Compresses more input; false once anything failed (zlib or memory).
  bool add(const std::uint8_t* data, std::uint64_t size);
  // Ends the piece: Z_SYNC_FLUSH leaves the stream open at a byte boundary
  // (another piece may follow), Z_FINISH closes it.
  bool finish(int flush);
  // The compressed bytes; valid after a successful finish.
  std::vector<std::uint8_t> take();

 private:
  bool pump(int flush);

  z_stream stream_{};
  std::vector<std::uint8_t> out_;
  bool ready_ = false;
};

}  // namespace ravlin::texture::detail
