/*
 * Tests one level of inverse_wavelet_97. level_bands lays out four bands for a w x h output, and
 * run_level transforms that buffer in place and keeps its first w * h bytes as the output. The
 * checks cover constant input, single coefficients against the synthesis taps, agreement with a
 * double-precision reference from the test kit within one, and refusal of odd sizes and
 * out-of-range offsets, which must leave the buffer unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "native/wavelet.hpp"
#include "testkit/wbp/wbp_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Four bands of one level whose output is w x h, from value(band, col, row).
template <class F>
Bytes level_bands(std::uint32_t w, std::uint32_t h, F value) {
  // Each band is s x r with s = w/2 + 4 and r = h/2 + 4; for 8 x 8 that is 8 x 8 = 64 bytes, the
  // value wavelet_band_size(8, 8) must return below.
  const std::uint32_t s = w / 2 + 4, r = h / 2 + 4;
  Bytes bands(4 * s * r);
  for (int b = 0; b < 4; ++b)
    for (std::uint32_t row = 0; row < r; ++row)
      for (std::uint32_t col = 0; col < s; ++col) bands[(b * r + row) * s + col] = value(b, col, row);
  return bands;
}

Bytes run_level(Bytes bands, std::uint32_t w, std::uint32_t h, native::WaveletRanges ranges) {
  // Keeps only the first w * h bytes as the output of the call made with offsets 0 and 0.
  Bytes buffer = std::move(bands);
  // EXPECT rather than ASSERT, so a refused call is reported and the caller compares the untouched
  // bytes.
  EXPECT_TRUE(native::inverse_wavelet_97(buffer, 0, 0, w, h, ranges));
  buffer.resize(static_cast<std::size_t>(w) * h);
  return buffer;
}

// Low-pass bytes v with detail bytes 127 (which dequantise to 0) give v
// everywhere: the low-pass taps of each output parity sum to 1.
TEST(Wavelet, ConstantBandsDecodeToTheConstant) {
  for (auto [w, h] : {std::pair{4u, 4u}, {8u, 12u}, {16u, 8u}}) {
    for (int v : {0, 1, 64, 127, 128, 200, 254, 255}) {
      // Band 0 holds v and the three detail bands hold 127.
      const Bytes bands = level_bands(w, h, [&](int b, auto, auto) { return static_cast<std::uint8_t>(b == 0 ? v : 127); });
      // The ranges are arbitrary; because zero details stay zero whatever the range, the result
      // must not depend on them.
      const Bytes out = run_level(bands, w, h, {200.0f, 17.0f, 255.0f});
      EXPECT_EQ(out, Bytes(out.size(), static_cast<std::uint8_t>(v))) << w << "x" << h << " v=" << v;
    }
  }
}

// One detail coefficient on a grey base reproduces the product of the
// synthesis taps: low-pass taps centred on the even output 2n, high-pass
// taps centred on the odd output 2n + 1, in each direction the band is
// low- or high-pass in.
TEST(Wavelet, ImpulseReproducesTheTapsAtTheirParity) {
  // Synthesis taps by distance from the centre: g0 for low-pass at distances 0 to 3, g1 for
  // high-pass at distances 0 to 4; tap returns 0 beyond those.
  const double g0[] = {1.115087, 0.591272, -0.057544, -0.091272};
  const double g1[] = {0.602949, -0.266864, -0.078223, 0.016864, 0.026749};
  auto tap = [&](bool high, int distance) {
    distance = std::abs(distance);
    if (high) return distance <= 4 ? g1[distance] : 0.0;
    return distance <= 3 ? g0[distance] : 0.0;
  };
  const std::uint32_t w = 24, h = 20;
  const int n0 = 4, m0 = 5;  // interior position of the coefficient (row, column)
  const double amplitude = 64.0 / 127.0;  // byte 191 with range 1
  // Grey base of low-pass 128 with zero details, decoded once so it can be subtracted from each
  // impulse result.
  const auto base_bands = level_bands(w, h, [](int b, auto, auto) { return static_cast<std::uint8_t>(b == 0 ? 128 : 127); });
  const Bytes base = run_level(base_bands, w, h, {1.0f, 1.0f, 1.0f});

  for (int band : {1, 2, 3}) {
    // Band 1 is high-pass in x, band 2 in y and band 3 in both.
    const bool high_x = band == 1 || band == 3;
    const bool high_y = band == 2 || band == 3;
    const Bytes bands = level_bands(w, h, [&](int b, std::uint32_t col, std::uint32_t row) {
      // The coefficient sits at band column m0 + 2 and row n0 + 2; every other sample keeps the
      // grey base.
      if (b == band && col == m0 + 2u && row == n0 + 2u) return std::uint8_t{191};
      return static_cast<std::uint8_t>(b == 0 ? 128 : 127);
    });
    const Bytes out = run_level(bands, w, h, {1.0f, 1.0f, 1.0f});
    // With n0 = 4 and m0 = 5 the centres are y 8 or 9 and x 10 or 11, for low- or high-pass.
    const int centre_y = 2 * n0 + (high_y ? 1 : 0);
    const int centre_x = 2 * m0 + (high_x ? 1 : 0);
    int peak_x = -1, peak_y = -1, peak = 0;
    for (int y = 0; y < static_cast<int>(h); ++y) {
      for (int x = 0; x < static_cast<int>(w); ++x) {
        const int deviation = out[y * w + x] - base[y * w + x];
        // The expected deviation is 255 * amplitude * vertical tap * horizontal tap; at band 3's
        // centre that is 255 * 64/127 * 0.602949^2, about 46.7.
        const double expected = 255.0 * amplitude * tap(high_y, y - centre_y) * tap(high_x, x - centre_x);
        EXPECT_NEAR(deviation, expected, 1.0) << "band " << band << " at " << x << "," << y;
        // Tracks the largest deviation, so the test can check that it lands on the predicted
        // centre.
        if (std::abs(deviation) > peak) peak = std::abs(deviation), peak_x = x, peak_y = y;
      }
    }
    // The peak must sit exactly at the centre, which checks the parity placement as well as the
    // tap values.
    EXPECT_EQ(peak_x, centre_x) << "band " << band;
    EXPECT_EQ(peak_y, centre_y) << "band " << band;
  }
}

TEST(Wavelet, AgreesWithADoublePrecisionReferenceWithinOne) {
  // The fixed seed gives the same ranges and bands on every run.
  std::mt19937 random(97);
  for (auto [w, h] : {std::pair{4u, 4u}, {8u, 16u}, {32u, 32u}, {64u, 8u}, {36u, 28u}}) {
    // Spread 255 lets bytes cover the whole range; spread 40 keeps them within 20 of their centre.
    for (int spread : {255, 40}) {
      native::WaveletRanges ranges{};
      std::array<double, 3> reference_ranges{};
      for (int k = 0; k < 3; ++k) {
        // Ranges are 0..255 for the wide spread and 0..15 for the narrow one; both implementations
        // get the same integers.
        const auto range = static_cast<std::uint8_t>(random() % (spread == 255 ? 256 : 16));
        ranges[k] = range;
        reference_ranges[k] = range;
      }
      const Bytes bands = level_bands(w, h, [&](int b, auto, auto) {
        const int centre = b == 0 ? 128 : 127;
        // Bytes are centred on 128 for the low-pass band and 127 for the details, and clamped to
        // 0..255.
        return static_cast<std::uint8_t>(std::clamp(centre - spread / 2 + static_cast<int>(random() % (spread + 1)), 0, 255));
      });
      const Bytes out = run_level(bands, w, h, ranges);
      const Bytes reference = testkit::wbp::reference_level(bands, w, h, reference_ranges);
      for (std::size_t i = 0; i < out.size(); ++i) {
        // ASSERT stops at the first sample more than one away, so one bad size does not flood the
        // log.
        ASSERT_LE(std::abs(out[i] - reference[i]), 1) << w << "x" << h << " spread " << spread << " at " << i;
      }
    }
  }
}

TEST(Wavelet, RefusesOddSizesAndRangesOutsideTheBuffer) {
  const std::uint32_t w = 8, h = 8;
  // Four bands of 64 bytes make a 256-byte buffer for an 8 x 8 level.
  const std::size_t bands = 4 * native::wavelet_band_size(w, h);
  EXPECT_EQ(native::wavelet_band_size(w, h), 64u);
  // The buffer is filled with 7 so that any write by a refused call shows in the check below.
  Bytes buffer(bands, 7);
  // Odd width 7 is refused.
  EXPECT_FALSE(native::inverse_wavelet_97(buffer, 0, 0, 7, 8, {}));
  // Odd height 7 is refused.
  EXPECT_FALSE(native::inverse_wavelet_97(buffer, 0, 0, 8, 6 + 1, {}));
  // A third argument of 1 is refused with this buffer.
  EXPECT_FALSE(native::inverse_wavelet_97(buffer, 0, 1, w, h, {}));
  // One past 192 = 256 - 64, the largest second argument that still leaves room for w * h bytes.
  EXPECT_FALSE(native::inverse_wavelet_97(buffer, bands - w * h + 1, 0, w, h, {}));
  // The largest size_t value as the second argument is refused as well.
  EXPECT_FALSE(native::inverse_wavelet_97(buffer, SIZE_MAX, 0, w, h, {}));
  // Even sizes near the 32-bit limit, far beyond the buffer, are refused.
  EXPECT_FALSE(native::inverse_wavelet_97(buffer, 0, 0, 0xFFFFFFFE, 0xFFFFFFFE, {}));
  // No refused call changed a byte.
  EXPECT_EQ(buffer, Bytes(bands, 7));
  // 192 is accepted, so the refusal above is exactly one byte past the limit.
  EXPECT_TRUE(native::inverse_wavelet_97(buffer, bands - w * h, 0, w, h, {}));
}

}  // namespace
