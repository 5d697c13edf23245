#pragma once
// Entropy arrays: the container of every stream inside a Kraken-family chunk.
// Headers of four forms, raw and RLE bodies here; Huffman, tANS and
// multi-array bodies in their own modules.

#include <bit>
#include <cstdint>
#include <cstring>

namespace oodle2 {

// Reads one array at `from`. Raw arrays are referenced in place (the slot is
// pointed at the input) unless `copy` is set; other types decode into *slot.
// Returns the input bytes the array occupies, or -1.
std::int64_t newLZ_get_array(std::uint8_t** slot, const std::uint8_t* from, const std::uint8_t* from_end,
                             std::int64_t* length, std::int64_t capacity, bool copy, std::uint8_t* scratch,
                             std::uint8_t* scratch_end);

// Decodes an array whose first byte shows a type from 1 to 7 into *slot.
std::int64_t newLZ_decode_array(int type, std::uint8_t** slot, const std::uint8_t* from,
                                const std::uint8_t* from_end, std::int64_t* length, std::int64_t capacity,
                                std::uint8_t* scratch, std::uint8_t* scratch_end);

// Checks an array's header and that its body lies in the input.
std::int64_t newLZ_array_header_read(const std::uint8_t* from, const std::uint8_t* from_end, std::int64_t* length,
                                     std::int64_t capacity);

// Body decoders: return the body bytes used, or a negative value.
std::int64_t newLZ_decode_rle_array(const std::uint8_t* body, std::int64_t comp_len, std::uint8_t* to,
                                    std::int64_t to_len, std::uint8_t* scratch, std::uint8_t* scratch_end);
std::int64_t newLZ_decode_huff_array(const std::uint8_t* body, std::int64_t comp_len, std::uint8_t* to,
                                     std::int64_t to_len, bool six_streams);
std::int64_t newLZ_decode_tans_array(const std::uint8_t* body, std::int64_t comp_len, std::uint8_t* to,
                                     std::int64_t to_len, std::uint8_t* scratch, std::uint8_t* scratch_end);
std::int64_t newLZ_decode_multiarray_body(const std::uint8_t* body, std::int64_t comp_len, std::uint8_t* to,
                                          std::int64_t to_len, std::uint8_t* scratch, std::uint8_t* scratch_end);

// The general multi-array decoder (N outputs laid one after another).
std::int64_t newLZ_decode_multiarray(const std::uint8_t* from, const std::uint8_t* from_end, std::uint8_t* to,
                                     std::uint8_t* to_end, std::uint8_t** out_starts, std::int64_t* out_lens,
                                     int num_outputs, std::int64_t* total_len, bool copy, std::uint8_t* scratch,
                                     std::uint8_t* scratch_end);

// The MSB-first header bit reader shared by the Huffman and tANS code
// descriptions: a byte index and bits used, zero bits past the end.
struct HeaderBits {
  const std::uint8_t* start;
  std::int64_t size;
  std::int64_t bitpos;

  // The bits from the position on at the top of a word, 57 or more of them
  // (below them zeros; bits past the input's end are zeros too, as bit()
  // reads them), while the position is inside the input (else the
  // bit-by-bit forms).
  bool window(std::uint64_t* w) const {
    const std::int64_t byte = bitpos >> 3;
    if (byte < 0 || byte >= size) return false;
    std::uint64_t v = 0;
    if (size - byte >= 8) {
      std::memcpy(&v, start + byte, 8);
#if defined(__GNUC__)
      v = __builtin_bswap64(v);
#else
      std::uint64_t r = 0;
      for (int i = 0; i < 8; ++i) r = (r << 8) | ((v >> (8 * i)) & 0xFF);
      v = r;
#endif
    } else {
      for (std::int64_t i = 0; i < size - byte; ++i) v |= std::uint64_t{start[byte + i]} << (56 - 8 * i);
    }
    *w = v << (bitpos & 7);
    return true;
  }
  std::uint32_t bit() {
    const std::int64_t byte = bitpos >> 3;
    const std::uint32_t b = byte < size ? (start[byte] >> (7 - (bitpos & 7))) & 1u : 0u;
    ++bitpos;
    return b;
  }
  std::uint32_t bits(int n) {
    std::uint64_t w;
    if (n > 0 && n <= 32 && window(&w)) {
      bitpos += n;
      return static_cast<std::uint32_t>(w >> (64 - n));
    }
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  // True when every bit up to the position lies inside the input.
  bool inside() const { return bitpos <= size * 8; }
  // Bytes holding at least one bit read so far.
  std::int64_t bytes_used() const { return (bitpos + 7) >> 3; }
};

// Rice-coded value readers shared by Huffman and tANS. Each fails (false)
// when the input ends before what it must read.
bool newLZ_rice_read_unary(std::uint32_t* values, int count, HeaderBits& bits);
bool newLZ_rice_read_low_bits(std::uint32_t* values, int count, int k, HeaderBits& bits);
// Reads F (the range-value count) in truncated binary below 2 * min(n, 257 - n).
std::uint32_t newLZ_read_range_count(int n, HeaderBits& bits);
// Turns F range values into runs of used symbols; writes the n symbols in
// order into `symbols`, which has room for n + 16 (each run writes at
// least 16 bytes, in 8-byte words). Returns false when invalid.
bool newLZ_read_symbol_ranges(std::uint8_t* symbols, int n, int range_count, const std::uint32_t* range_values,
                              HeaderBits& bits);

}  // namespace oodle2
