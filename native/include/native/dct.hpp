#pragma once
// The DCT macroblock decoder of the ".dct" pictures: baseline-JPEG-like
// coding with 4:2:0 sampling reduced to what the game's files use: the four
// typical Huffman tables of ITU-T T.81 Annex K, no markers, no byte
// stuffing, no restart intervals. Each call decodes one 16 x 16 macroblock
// (four luminance blocks, one Cb block, one Cr block) into RGBA pixels.
//
// The inverse DCT and the colour conversion come in a scalar form and an
// SSE2 form that give the same bytes; the decoder uses SSE2 where the
// processor has it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace native {

// One decoder per picture: the bit reader and the three DC predictors carry
// over from one macroblock to the next.
//
// The bits the reader delivers are the stream's bytes, then (for a stream of
// odd length) its last byte once more, then zero bytes without end: it never
// reads outside the stream.
struct DctDecoder {
  std::int32_t bit_count = 0;        // valid bits in bit_buffer
  std::uint64_t bit_buffer = 0;      // the next bits, most significant first, in the low bit_count bits
  std::int64_t bytes_remaining = 0;  // bytes of the stream not yet taken; negative past the end
  const std::uint8_t* position = nullptr;
  std::int32_t predictor_y = 0;
  std::int32_t predictor_cb = 0;
  std::int32_t predictor_cr = 0;
  std::uint64_t fill_pairs = 0;      // 16-bit zero pairs fed after the stream's bytes ran out
};

// 64 values in natural (row-major 8 x 8) order.
using DctTable = std::array<std::int16_t, 64>;
using DctBlock = std::array<std::int16_t, 64>;

void dct_decoder_init(DctDecoder& decoder, std::span<const std::uint8_t> stream);

// Decodes the next macroblock into 16 rows of 16 RGBA pixels, `row_pitch`
// bytes apart, starting at `output`. False when the stream holds a bit
// pattern that is no code of its Huffman table (corrupt data); the output
// is then unspecified.
bool dct_decode_macroblock(DctDecoder& decoder, std::size_t row_pitch, std::uint8_t* output, const DctTable& luma,
                           const DctTable& chroma);

// True when the macroblocks decoded so far took bits past the end of the
// stream (its bytes and the repeated last byte of an odd length): the
// stream ended before them, and the zero bits that stood in are no data.
bool dct_stream_overrun(const DctDecoder& decoder);

// ---- Building blocks, public for tests and benchmarks

// Decodes the next block of a luminance (chroma clear) or chrominance
// component into `coefficients` (natural order) and moves `predictor` by its
// DC difference. Returns -1 for corrupt data, 0 for a block whose only
// coefficient is the DC one, 1 otherwise.
int dct_decode_block(DctDecoder& decoder, bool chroma, std::int32_t& predictor, DctBlock& coefficients);

enum class DctKernels : std::uint8_t { Scalar, Sse2 };
// Sse2 where the processor has it, else Scalar.
DctKernels dct_best_kernels();

// The standard zigzag sequence extended by 16 entries of 63, so that a
// coefficient position up to 79 maps into the block.
const std::array<std::uint8_t, 80>& dct_zigzag();

// The inverse-DCT constants, computed once from double-precision cosines and
// tangents. Row tables are R4, R1, R2, R3, each in entry order 0-31.
struct DctIdctConstants {
  std::uint16_t t1 = 0;
  std::uint16_t t2 = 0;
  std::uint16_t t3 = 0;
  std::uint16_t c4 = 0;
  std::array<std::array<std::int16_t, 32>, 4> row_tables{};
};
const DctIdctConstants& dct_idct_constants();

// Dequantises and inverse-transforms one block of coefficients (natural
// order) into 64 samples centred on 0.
void dct_idct_block(const DctBlock& coefficients, const DctTable& quant, DctBlock& samples, DctKernels kernels);
// The samples of a block whose only non-zero coefficient is the DC one,
// computed from one column; equal to dct_idct_block's.
void dct_idct_dc_only(std::int16_t dc, std::int16_t quant0, DctBlock& samples);

// Colour conversion of one macroblock: blocks[0..3] luminance (top left,
// top right, bottom left, bottom right), blocks[4] Cb, blocks[5] Cr.
void dct_ycbcr_to_rgba(const std::array<DctBlock, 6>& blocks, std::size_t row_pitch, std::uint8_t* output,
                       DctKernels kernels);

}  // namespace native
