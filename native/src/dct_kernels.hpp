#pragma once
// The SSE2 forms of the DCT decoder's inverse transform and colour
// conversion (dct_sse2.cpp). Each gives the bytes of its scalar form.

#include "native/dct.hpp"

namespace native::detail {

// Row bias constants by block row.
inline constexpr std::array<std::int32_t, 8> kDctRowBias = {65536, 2901, 2260, 1704, 1024, 455, 512, 374};
// Row table (index into DctIdctConstants::row_tables: 0 R4, 1 R1, 2 R2, 3 R3) by block row.
inline constexpr std::array<std::uint8_t, 8> kDctRowTable = {0, 1, 2, 3, 0, 3, 2, 1};

// The colour factors: R = Y + 128 + ((Cr x 91881) >> 16),
// G = Y + 128 + ((Cb x -22554 - Cr x 46802) >> 16), B = Y + 128 + ((Cb x 116130) >> 16),
// products and sums wrapping on 32 bits.
inline constexpr std::int32_t kCrToR = 91881;
inline constexpr std::int32_t kCbToG = -22554;
inline constexpr std::int32_t kCrToG = -46802;
inline constexpr std::int32_t kCbToB = 116130;

bool sse2_available();
void idct_block_sse2(const DctBlock& coefficients, const DctTable& quant, DctBlock& samples);
void ycbcr_to_rgba_sse2(const std::array<DctBlock, 6>& blocks, std::size_t row_pitch, std::uint8_t* output);

}  // namespace native::detail
