#pragma once
// LSB-first bit readers over a byte range, forward and backward, for the
// Huffman and tANS streams. Bytes outside the range read as zero, so a
// reader never touches memory outside it; the bits consumed tell how many
// bytes a stream used.

#include <cstdint>
#include <cstring>

namespace oodle2 {

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline std::uint64_t byteswap64(std::uint64_t v) {
#if defined(__GNUC__)
  return __builtin_bswap64(v);
#else
  v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
  v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
  return (v << 32) | (v >> 32);
#endif
}

// The bit buffer both readers share: bits not yet consumed, lowest first.
struct BitBuffer {
  std::uint64_t buf = 0;
  int count = 0;

  std::uint32_t peek(int n) const { return static_cast<std::uint32_t>(buf & ((std::uint64_t{1} << n) - 1)); }
  void consume(int n) {
    buf >>= n;
    count -= n;
  }
  std::uint32_t read(int n) {
    const std::uint32_t v = peek(n);
    consume(n);
    return v;
  }
};

// Reads bytes base[start], base[start + 1] ... (each from bit 0 up) while
// below `end`.
struct ForwardBits : BitBuffer {
  const std::uint8_t* base;
  std::int64_t start, pos, end;

  ForwardBits(const std::uint8_t* b, std::int64_t s, std::int64_t e) : base(b), start(s), pos(s), end(e) {}

  // Leaves at least 56 bits in the buffer.
  void refill() {
    if (end - pos >= 8) {
      buf |= load_le64(base + pos) << count;
      const int advance = (63 - count) >> 3;
      pos += advance;
      count += advance * 8;
    } else {
      while (count <= 56) {
        const std::uint64_t b = pos < end ? base[pos] : 0;
        buf |= b << count;
        ++pos;
        count += 8;
      }
    }
  }
  std::int64_t bits_used() const { return (pos - start) * 8 - count; }
  std::int64_t bytes_used() const { return (bits_used() + 7) >> 3; }
};

// Reads bytes base[end - 1], base[end - 2] ... (each from bit 0 up) while at
// or above `low`.
struct BackwardBits : BitBuffer {
  const std::uint8_t* base;
  std::int64_t low, pos, end;

  BackwardBits(const std::uint8_t* b, std::int64_t l, std::int64_t e) : base(b), low(l), pos(e), end(e) {}

  void refill() {
    if (pos - low >= 8) {
      buf |= byteswap64(load_le64(base + pos - 8)) << count;
      const int advance = (63 - count) >> 3;
      pos -= advance;
      count += advance * 8;
    } else {
      while (count <= 56) {
        const std::uint64_t b = pos > low ? base[pos - 1] : 0;
        buf |= b << count;
        --pos;
        count += 8;
      }
    }
  }
  std::int64_t bits_used() const { return (end - pos) * 8 - count; }
  std::int64_t bytes_used() const { return (bits_used() + 7) >> 3; }
};

}  // namespace oodle2
