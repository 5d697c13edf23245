// SSE2 forms of the DCT decoder's inverse transform and colour conversion.
// They compute the scalar formulas exactly: 16-bit wrapping adds where the
// scalar form truncates to 16 bits, pmaddwd for the 32-bit wrapping row
// sums, and the unsigned 16-bit multipliers above 32767 split as
// K = (K - 65536) + 65536 so that pmulhw can take them.

#include "dct_kernels.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace native::detail {

#if defined(__SSE2__)

namespace {

inline __m128i load8(const std::int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store8(std::int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The low 16 bits of each 32-bit lane, packed: truncation, not saturation.
inline __m128i pack_low16(__m128i lo, __m128i hi) {
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

// (v x K) >> 16 for an unsigned 16-bit K, on 16-bit lanes.
inline __m128i mul_high(__m128i v, std::uint16_t k) {
  if (k < 32768) return _mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<std::int16_t>(k)));
  return _mm_add_epi16(_mm_mulhi_epi16(v, _mm_set1_epi16(static_cast<std::int16_t>(k - 65536))), v);
}

// ((a + b) x K) >> 16 truncated to 16 bits, with a + b on 32 bits and the
// product wrapping on 32 bits (K above 32767): a K' + b K' exactly by
// pmaddwd with K' = K - 65536, plus (a + b) << 16 modulo 2^32, whose high
// half is the 16-bit wrapping sum.
inline __m128i mul_high_sum(__m128i a, __m128i b, std::int16_t ka, std::int16_t kb, __m128i sum16) {
  const __m128i factors = _mm_set1_epi32(static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(kb)) << 16) | static_cast<std::uint16_t>(ka)));
  const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), factors),
                                   _mm_unpacklo_epi16(_mm_setzero_si128(), sum16));
  const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), factors),
                                   _mm_unpackhi_epi16(_mm_setzero_si128(), sum16));
  return _mm_packs_epi32(_mm_srai_epi32(lo, 16), _mm_srai_epi32(hi, 16));
}

// (a + b) >> 6 and (a - b) >> 6 on 32 bits, as 16-bit lanes.
inline void sum_diff_shift6(__m128i a, __m128i b, __m128i& sum, __m128i& diff) {
  const __m128i a_lo = _mm_srai_epi32(_mm_unpacklo_epi16(a, a), 16);
  const __m128i a_hi = _mm_srai_epi32(_mm_unpackhi_epi16(a, a), 16);
  const __m128i b_lo = _mm_srai_epi32(_mm_unpacklo_epi16(b, b), 16);
  const __m128i b_hi = _mm_srai_epi32(_mm_unpackhi_epi16(b, b), 16);
  sum = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(a_lo, b_lo), 6), _mm_srai_epi32(_mm_add_epi32(a_hi, b_hi), 6));
  diff = _mm_packs_epi32(_mm_srai_epi32(_mm_sub_epi32(a_lo, b_lo), 6), _mm_srai_epi32(_mm_sub_epi32(a_hi, b_hi), 6));
}

// Row tables rearranged for pmaddwd: for each table, the even part as
// (T0 T1 T4 T5 T8 T9 T12 T13) on (x0 x2) pairs and (T2 T3 T6 T7 ...) on
// (x4 x6) pairs, the odd part likewise with T16-T31 on (x1 x3), (x5 x7).
struct RowFactors {
  alignas(16) std::array<std::array<std::int16_t, 8>, 4> part;  // even02, even46, odd13, odd57
};

std::array<RowFactors, 4> build_row_factors() {
  std::array<RowFactors, 4> factors{};
  const DctIdctConstants& c = dct_idct_constants();
  for (std::size_t t = 0; t < 4; ++t) {
    const auto& table = c.row_tables[t];
    for (std::size_t j = 0; j < 4; ++j) {
      factors[t].part[0][2 * j] = table[4 * j];
      factors[t].part[0][2 * j + 1] = table[4 * j + 1];
      factors[t].part[1][2 * j] = table[4 * j + 2];
      factors[t].part[1][2 * j + 1] = table[4 * j + 3];
      factors[t].part[2][2 * j] = table[16 + 4 * j];
      factors[t].part[2][2 * j + 1] = table[17 + 4 * j];
      factors[t].part[3][2 * j] = table[18 + 4 * j];
      factors[t].part[3][2 * j + 1] = table[19 + 4 * j];
    }
  }
  return factors;
}

const std::array<RowFactors, 4>& row_factors() {
  static const std::array<RowFactors, 4> built = build_row_factors();
  return built;
}

}  // namespace

bool sse2_available() { return true; }

void idct_block_sse2(const DctBlock& coefficients, const DctTable& quant, DctBlock& samples) {
  const std::array<RowFactors, 4>& factors = row_factors();
  alignas(16) std::array<std::int16_t, 64> rows;
  for (std::size_t i = 0; i < 8; ++i) {
    const __m128i row = load8(&coefficients[8 * i]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, _mm_setzero_si128())) == 0xFFFF) {
      // Every product is 0: each output is the row's bias >> 11.
      store8(&rows[8 * i], _mm_set1_epi16(static_cast<std::int16_t>(kDctRowBias[i] >> 11)));
      continue;
    }
    const RowFactors& f = factors[kDctRowTable[i]];
    // x0..x7, each the 16-bit product.
    const __m128i x = _mm_mullo_epi16(row, load8(&quant[8 * i]));
    // (x0 x2) pairs repeated in all four 32-bit lanes, and so on.
    const __m128i x02 = _mm_shuffle_epi32(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(0, 0, 0, 0));
    const __m128i x46 = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(2, 2, 2, 2));
    const __m128i x13 = _mm_shuffle_epi32(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(1, 1, 1, 1));
    const __m128i x57 = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i rc = _mm_set1_epi32(kDctRowBias[i]);
    // e0..e3 and o0..o3, wrapping on 32 bits.
    const __m128i e = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(x02, _mm_load_si128(reinterpret_cast<const __m128i*>(f.part[0].data()))),
                      _mm_madd_epi16(x46, _mm_load_si128(reinterpret_cast<const __m128i*>(f.part[1].data())))),
        rc);
    const __m128i o =
        _mm_add_epi32(_mm_madd_epi16(x13, _mm_load_si128(reinterpret_cast<const __m128i*>(f.part[2].data()))),
                      _mm_madd_epi16(x57, _mm_load_si128(reinterpret_cast<const __m128i*>(f.part[3].data()))));
    const __m128i first = _mm_srai_epi32(_mm_add_epi32(e, o), 11);                // outputs 0 1 2 3
    const __m128i last = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(e, o), 11),  // outputs 4 5 6 7 from 3 2 1 0
                                           _MM_SHUFFLE(0, 1, 2, 3));
    store8(&rows[8 * i], pack_low16(first, last));
  }

  const DctIdctConstants& c = dct_idct_constants();
  __m128i y[8];
  for (std::size_t r = 0; r < 8; ++r) y[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(&rows[8 * r]));
  const __m128i tp17 = _mm_add_epi16(y[1], mul_high(y[7], c.t1));
  const __m128i tm17 = _mm_sub_epi16(mul_high(y[1], c.t1), y[7]);
  const __m128i tp35 = _mm_add_epi16(y[3], mul_high(y[5], c.t3));
  const __m128i tm35 = _mm_sub_epi16(y[5], mul_high(y[3], c.t3));
  const __m128i tp26 = _mm_add_epi16(y[2], mul_high(y[6], c.t2));
  const __m128i tm26 = _mm_sub_epi16(mul_high(y[2], c.t2), y[6]);
  const __m128i s04 = _mm_add_epi16(y[0], y[4]);
  const __m128i d04 = _mm_sub_epi16(y[0], y[4]);
  const __m128i a0 = _mm_add_epi16(s04, tp26);
  const __m128i a3 = _mm_sub_epi16(s04, tp26);
  const __m128i a1 = _mm_add_epi16(d04, tm26);
  const __m128i a2 = _mm_sub_epi16(d04, tm26);
  const __m128i b0 = _mm_add_epi16(tp17, tp35);
  const __m128i b3 = _mm_add_epi16(tm17, tm35);
  const __m128i d1 = _mm_sub_epi16(tp17, tp35);
  const __m128i d2 = _mm_sub_epi16(tm17, tm35);
  const std::int16_t k4 = static_cast<std::int16_t>(c.c4 - 65536);
  const __m128i b1 = mul_high_sum(d1, d2, k4, k4, _mm_add_epi16(d1, d2));
  const __m128i b2 = mul_high_sum(d1, d2, k4, static_cast<std::int16_t>(-k4), _mm_sub_epi16(d1, d2));
  __m128i out[8];
  sum_diff_shift6(a0, b0, out[0], out[7]);
  sum_diff_shift6(a1, b1, out[1], out[6]);
  sum_diff_shift6(a2, b2, out[2], out[5]);
  sum_diff_shift6(a3, b3, out[3], out[4]);
  for (std::size_t r = 0; r < 8; ++r) store8(&samples[8 * r], out[r]);
}

void ycbcr_to_rgba_sse2(const std::array<DctBlock, 6>& blocks, std::size_t row_pitch, std::uint8_t* output) {
  // The colour terms of one chrominance row (8 values), each the high half
  // of a product wrapping on 32 bits:
  //   Cr x 91881 = Cr x 26345 + (Cr << 16)            -> mulhi(Cr, 26345) + Cr
  //   Cb x 116130 = Cb x -14942 + (Cb << 17)          -> mulhi(Cb, -14942) + 2 Cb
  //   Cb x -22554 + Cr x -46802
  //     = (Cb x -22554 + Cr x 18734) - (Cr << 16)     -> high half of pmaddwd - Cr
  const __m128i k_red = _mm_set1_epi16(kCrToR - 65536);
  const __m128i k_blue = _mm_set1_epi16(static_cast<std::int16_t>(kCbToB - 131072));
  const __m128i k_green = _mm_set1_epi32(static_cast<std::int32_t>(
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(kCrToG + 65536)) << 16) |
      static_cast<std::uint16_t>(static_cast<std::int16_t>(kCbToG))));
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  for (std::size_t cy = 0; cy < 8; ++cy) {
    const __m128i cb = load8(&blocks[4][8 * cy]);
    const __m128i cr = load8(&blocks[5][8 * cy]);
    const __m128i red = _mm_add_epi16(_mm_mulhi_epi16(cr, k_red), cr);
    const __m128i blue = _mm_add_epi16(_mm_mulhi_epi16(cb, k_blue), _mm_add_epi16(cb, cb));
    const __m128i green_lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, cr), k_green), 16);
    const __m128i green_hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, cr), k_green), 16);
    const __m128i green = _mm_sub_epi16(_mm_packs_epi32(green_lo, green_hi), cr);
    // Each chrominance value serves two neighbouring pixels.
    const __m128i terms_left[3] = {_mm_unpacklo_epi16(red, red), _mm_unpacklo_epi16(green, green),
                                               _mm_unpacklo_epi16(blue, blue)};
    const __m128i terms_right[3] = {_mm_unpackhi_epi16(red, red), _mm_unpackhi_epi16(green, green),
                                                _mm_unpackhi_epi16(blue, blue)};
    for (std::size_t half = 0; half < 2; ++half) {
      const std::size_t y = 2 * cy + half;
      const std::size_t block_row = y / 8;
      const __m128i luma_left = load8(&blocks[2 * block_row][8 * (y % 8)]);
      const __m128i luma_right = load8(&blocks[2 * block_row + 1][8 * (y % 8)]);
      // Y + term first (saturating), then + 128 (saturating): the clamp to
      // 0..255 of the exact sum is kept.
      __m128i channel[3];
      for (std::size_t k = 0; k < 3; ++k) {
        const __m128i left = _mm_adds_epi16(_mm_adds_epi16(luma_left, terms_left[k]), bias);
        const __m128i right = _mm_adds_epi16(_mm_adds_epi16(luma_right, terms_right[k]), bias);
        channel[k] = _mm_packus_epi16(left, right);
      }
      const __m128i rg_lo = _mm_unpacklo_epi8(channel[0], channel[1]);
      const __m128i rg_hi = _mm_unpackhi_epi8(channel[0], channel[1]);
      const __m128i ba_lo = _mm_unpacklo_epi8(channel[2], alpha);
      const __m128i ba_hi = _mm_unpackhi_epi8(channel[2], alpha);
      auto* row = reinterpret_cast<__m128i*>(output + y * row_pitch);
      _mm_storeu_si128(row, _mm_unpacklo_epi16(rg_lo, ba_lo));
      _mm_storeu_si128(row + 1, _mm_unpackhi_epi16(rg_lo, ba_lo));
      _mm_storeu_si128(row + 2, _mm_unpacklo_epi16(rg_hi, ba_hi));
      _mm_storeu_si128(row + 3, _mm_unpackhi_epi16(rg_hi, ba_hi));
    }
  }
}

#else

bool sse2_available() { return false; }
void idct_block_sse2(const DctBlock&, const DctTable&, DctBlock&) {}
void ycbcr_to_rgba_sse2(const std::array<DctBlock, 6>&, std::size_t, std::uint8_t*) {}

#endif

}  // namespace native::detail
