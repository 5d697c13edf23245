#include "native/wavelet.hpp"
#include "ravlin/utils/allocation.hpp"

#include <limits>
#include <new>
#include <vector>

namespace native {
namespace {

constexpr float g0_0 = kLowPassTaps[0], g0_1 = kLowPassTaps[1], g0_2 = kLowPassTaps[2], g0_3 = kLowPassTaps[3];
constexpr float g1_0 = kHighPassTaps[0], g1_1 = kHighPassTaps[1], g1_2 = kHighPassTaps[2], g1_3 = kHighPassTaps[3],
                g1_4 = kHighPassTaps[4];

// The synthesis of one pair of outputs from the low-pass samples L and the
// high-pass samples H around index n (n - 2 .. n + 2 must exist).
template <class Low, class High>
inline float even_output(const Low& L, const High& H, std::ptrdiff_t n) {
  return g0_0 * L(n) + g0_2 * (L(n - 1) + L(n + 1)) + g1_1 * (H(n - 1) + H(n)) + g1_3 * (H(n - 2) + H(n + 1));
}
template <class Low, class High>
inline float odd_output(const Low& L, const High& H, std::ptrdiff_t n) {
  return g0_1 * (L(n) + L(n + 1)) + g0_3 * (L(n - 1) + L(n + 2)) + g1_0 * H(n) + g1_2 * (H(n - 1) + H(n + 1)) +
         g1_4 * (H(n - 2) + H(n + 2));
}

// Sample i of a band column: the byte in row i + 2 (past the border),
// dequantised.
struct BandColumn {
  const std::uint8_t* first;  // row 0 of the column
  std::size_t stride;
  const float* dequantised;
  float operator()(std::ptrdiff_t i) const { return dequantised[first[static_cast<std::size_t>(i + 2) * stride]]; }
};

// Sample i of a work-plane row: the value in column i + 2.
struct PlaneRow {
  const float* first;
  float operator()(std::ptrdiff_t i) const { return first[i + 2]; }
};

std::uint8_t to_byte(float x) {
  const float scaled = 255.0f * x + 0.5f;
  if (!(scaled > 0.0f)) return 0;  // negative and NaN
  if (scaled >= 255.0f) return 255;
  return static_cast<std::uint8_t>(scaled);
}

bool fits(std::size_t offset, std::size_t length, std::size_t size) { return offset <= size && length <= size - offset; }

}  // namespace

std::size_t wavelet_band_size(std::uint32_t w, std::uint32_t h) {
  return (static_cast<std::size_t>(w / 2) + 4) * (static_cast<std::size_t>(h / 2) + 4);
}

bool inverse_wavelet_97(std::span<std::uint8_t> buffer, std::size_t destination, std::size_t source,
                        std::uint32_t w, std::uint32_t h, const WaveletRanges& ranges) {
  if (w % 2 != 0 || h % 2 != 0) return false;
  const std::size_t columns = static_cast<std::size_t>(w / 2) + 4;  // S
  const std::size_t band = wavelet_band_size(w, h);                  // S x R, at most about 2^62
  if (band > std::numeric_limits<std::size_t>::max() / 4 || !fits(source, 4 * band, buffer.size())) return false;
  const std::size_t output = static_cast<std::size_t>(w) * h;  // below 4 x band
  if (!fits(destination, output, buffer.size())) return false;

  float dequantised[4][256];
  for (int v = 0; v < 256; ++v) {
    dequantised[0][v] = static_cast<float>(v) / 255.0f;
    for (int k = 1; k < 4; ++k) dequantised[k][v] = (static_cast<float>(v) / 127.0f - 1.0f) * ranges[k - 1];
  }

  // Plane A: band 0 (low) with band 2 (high) down the columns; plane B:
  // band 1 with band 3. Both keep the bands' S columns, border included.
  // The bands are at most the buffer's size, so these planes are bounded.
  std::vector<float> plane_a, plane_b;
  if (!ravlin::utils::try_allocate([&] {
        plane_a.resize(columns * h);
        plane_b.resize(columns * h);
      })) {
    return false;
  }
  const std::uint8_t* bands = buffer.data() + source;
  const std::size_t half_h = h / 2;
  for (std::size_t n = 0; n < half_h; ++n) {
    float* a_even = &plane_a[(2 * n) * columns];
    float* a_odd = a_even + columns;
    float* b_even = &plane_b[(2 * n) * columns];
    float* b_odd = b_even + columns;
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(n);
    for (std::size_t c = 0; c < columns; ++c) {
      const BandColumn band0{bands + c, columns, dequantised[0]};
      const BandColumn band1{bands + band + c, columns, dequantised[1]};
      const BandColumn band2{bands + 2 * band + c, columns, dequantised[2]};
      const BandColumn band3{bands + 3 * band + c, columns, dequantised[3]};
      a_even[c] = even_output(band0, band2, i);
      a_odd[c] = odd_output(band0, band2, i);
      b_even[c] = even_output(band1, band3, i);
      b_odd[c] = odd_output(band1, band3, i);
    }
  }

  // Every band byte has been read: the output may now overwrite them.
  std::uint8_t* out = buffer.data() + destination;
  const std::size_t half_w = w / 2;
  for (std::size_t r = 0; r < h; ++r) {
    const PlaneRow L{&plane_a[r * columns]};
    const PlaneRow H{&plane_b[r * columns]};
    std::uint8_t* row = out + r * w;
    for (std::size_t n = 0; n < half_w; ++n) {
      const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(n);
      row[2 * n] = to_byte(even_output(L, H, i));
      row[2 * n + 1] = to_byte(odd_output(L, H, i));
    }
  }
  return true;
}

}  // namespace native
