#pragma once
// Bit writers shared by the test encoders.

#include <cstdint>

#include "testkit/oodle/stream_writer.hpp"

namespace testkit::oodle::detail {

// MSB-first bit writer (code descriptions, multi-array forward lengths).
struct MsbWriter {
  Bytes out;
  int used = 0;
  void put(std::uint64_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) out.push_back(0);
      out.back() = std::uint8_t(out.back() | (((value >> i) & 1u) << (7 - used)));
      used = (used + 1) & 7;
    }
  }
  void zeros_then_one(std::uint32_t zeros) {
    for (std::uint32_t i = 0; i < zeros; ++i) put(0, 1);
    put(1, 1);
  }
};

// LSB-first bit writer (Huffman and tANS streams).
struct LsbWriter {
  Bytes out;
  int used = 0;
  void put(std::uint64_t value, int n) {
    for (int i = 0; i < n; ++i) {
      if (used == 0) out.push_back(0);
      out.back() = std::uint8_t(out.back() | (((value >> i) & 1u) << used));
      used = (used + 1) & 7;
    }
  }
  // A prefix code goes out most significant bit first.
  void put_code(std::uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) put((code >> i) & 1u, 1);
  }
};

inline int bit_length(std::uint64_t v) {
  int n = 0;
  while (v >> n) ++n;
  return n;
}

}  // namespace testkit::oodle::detail
