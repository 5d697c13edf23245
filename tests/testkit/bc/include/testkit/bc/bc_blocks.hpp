#pragma once
// Single 4 x 4 blocks of the BC formats, written from their bit layouts.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace testkit::bc {

// BC1: two RGB565 end points (little-endian) and 16 two-bit indices, pixel 0
// in the lowest bits. color0 > color1 selects four colours, else three and
// transparent black.
inline std::array<std::uint8_t, 8> bc1_block(std::uint16_t color0, std::uint16_t color1,
                                             const std::array<std::uint8_t, 16>& indices) {
  std::uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) bits |= static_cast<std::uint32_t>(indices[static_cast<std::size_t>(i)] & 3) << (2 * i);
  return {static_cast<std::uint8_t>(color0), static_cast<std::uint8_t>(color0 >> 8),
          static_cast<std::uint8_t>(color1), static_cast<std::uint8_t>(color1 >> 8),
          static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// BC4 with both end points equal and every index 0: one value everywhere.
inline std::array<std::uint8_t, 8> bc4_solid(std::uint8_t value) { return {value, value, 0, 0, 0, 0, 0, 0}; }

// Writes bit fields least significant bit first, as BC7 stores them.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++position_)
      if ((value >> i) & 1) bytes_[static_cast<std::size_t>(position_ / 8)] |= std::uint8_t(1u << (position_ % 8));
  }
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 16> bytes_{};
  int position_ = 0;
};

// BC7 mode 6 with equal end points: every pixel is ((c7 << 1) | p) for each
// channel, c7 the 7-bit end-point values (r, g, b, a) and p the p-bit.
inline std::array<std::uint8_t, 16> bc7_mode6_solid(std::uint8_t r7, std::uint8_t g7, std::uint8_t b7,
                                                    std::uint8_t a7, std::uint8_t p) {
  BitWriter w;
  w.put(1u << 6, 7);  // mode 6
  for (std::uint8_t c : {r7, g7, b7, a7}) {
    w.put(c, 7);
    w.put(c, 7);
  }
  w.put(p, 1);
  w.put(p, 1);
  // 63 index bits, all zero.
  return w.bytes();
}

}  // namespace testkit::bc
