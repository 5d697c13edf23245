#pragma once
// The inverse two-dimensional CDF 9/7 wavelet (the irreversible 9/7 filter
// of JPEG 2000) of the WBP images, one level at a time, on 8-bit quantised
// bands.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace native {

// Dequantisation ranges of the detail bands 1, 2 and 3 of one level.
using WaveletRanges = std::array<float, 3>;

// Synthesis taps by distance from the centre.
inline constexpr std::array<float, 4> kLowPassTaps = {1.115087f, 0.591272f, -0.057544f, -0.091272f};
inline constexpr std::array<float, 5> kHighPassTaps = {0.602949f, -0.266864f, -0.078223f, 0.016864f, 0.026749f};

// Bytes of one band of a level whose output is w x h: (w/2 + 4) x (h/2 + 4),
// the interior plus a border of 2 samples on each side.
std::size_t wavelet_band_size(std::uint32_t w, std::uint32_t h);

// One level of the inverse transform inside `buffer`: reads the four bands
// (each wavelet_band_size bytes, back to back: low-low, high-low, low-high,
// high-high, the first letter horizontal) at `source` and writes the w x h
// bytes of the level's output (row stride w) at `destination`. The two
// ranges may overlap: every band byte is read before the first output byte
// is written. Band 0 dequantises to v / 255, band k to (v / 127 - 1) x
// ranges[k - 1]; an output value x becomes trunc(255 x + 0.5) limited to
// 0..255. Returns false, writing nothing, when w or h is odd or a range
// does not lie inside the buffer.
bool inverse_wavelet_97(std::span<std::uint8_t> buffer, std::size_t destination, std::size_t source,
                        std::uint32_t w, std::uint32_t h, const WaveletRanges& ranges);

}  // namespace native
