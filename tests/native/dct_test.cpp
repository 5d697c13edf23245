/*
 * Tests the native DCT image path: fixed-point constants and the zigzag table, the two-pass
 * inverse DCT, YCbCr-to-RGBA conversion of a 16 × 16 macroblock (four luma blocks, then Cb and
 * Cr), Huffman decoding of blocks with the standard tables, and macroblock decoding. Streams are
 * written with the testkit `BitWriter` using those same tables. The scalar kernels are the
 * reference: the DC-only shortcut and the SSE2 kernels must match them bit for bit on random and
 * extreme inputs. DC predictors live in the decoder or in a caller's variable and carry from block
 * to block, so blocks must be decoded in stream order.
 */
#include "native/dct.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "testkit/dct/dct_files.hpp"

namespace native {
namespace {

using testkit::dct::BitWriter;
using testkit::dct::ByteVec;

// The four standard tables in order: luminance DC, chrominance DC, luminance AC, chrominance AC.
const testkit::dct::HuffmanTable& luma_dc() { return testkit::dct::standard_tables()[0]; }
const testkit::dct::HuffmanTable& chroma_dc() { return testkit::dct::standard_tables()[1]; }
const testkit::dct::HuffmanTable& luma_ac() { return testkit::dct::standard_tables()[2]; }
const testkit::dct::HuffmanTable& chroma_ac() { return testkit::dct::standard_tables()[3]; }

// One quantizer for all 64 positions, so a coefficient's dequantized value is simply value × q.
DctTable flat(std::int16_t q) {
  DctTable table;
  table.fill(q);
  return table;
}

TEST(DctConstants, MatchTheReferenceTable) {
  const DctIdctConstants& c = dct_idct_constants();
  EXPECT_EQ(c.t1, 13036);
  EXPECT_EQ(c.t2, 27146);
  EXPECT_EQ(c.t3, 43790);
  EXPECT_EQ(c.c4, 46341);
  // w4 w2 w6 w1 w3 w5 w7 of R4, R1, R2, R3.
  const std::int16_t w[4][7] = {{16384, 21407, 8867, 22725, 19266, 12873, 4520},
                                {22725, 29692, 12299, 31521, 26722, 17855, 6270},
                                {21407, 27969, 11585, 29692, 25172, 16819, 5906},
                                {19266, 25172, 10426, 26722, 22654, 15137, 5315}};
  for (std::size_t t = 0; t < 4; ++t) {
    const auto [w4, w2, w6, w1, w3, w5, w7] = w[t];
    // Each 32-entry row table repeats the seven weights in one fixed sign pattern; for table 0,
    // entry 6 is −w4 = −16384.
    const std::array<std::int16_t, 32> expected = {
        w4, w2, w4, w6, w4, w6, std::int16_t(-w4), std::int16_t(-w2), w4, std::int16_t(-w6), std::int16_t(-w4), w2,
        w4, std::int16_t(-w2), w4, std::int16_t(-w6), w1, w3, w5, w7, w3, std::int16_t(-w7), std::int16_t(-w1),
        std::int16_t(-w5), w5, std::int16_t(-w1), w7, w3, w7, std::int16_t(-w5), w3, std::int16_t(-w1)};
    EXPECT_EQ(c.row_tables[t], expected) << "table " << t;
  }
  // Position 2 maps to 8 and position 3 to 16, one and two rows down. Entries 64–79 all map to 63,
  // so a run that overshoots the block writes the last coefficient rather than past the block.
  const auto& zigzag = dct_zigzag();
  EXPECT_EQ(zigzag[2], 8);
  EXPECT_EQ(zigzag[3], 16);
  EXPECT_EQ(zigzag[63], 63);
  for (std::size_t k = 64; k < 80; ++k) EXPECT_EQ(zigzag[k], 63);
}

// DC-only blocks worked by hand through both passes. Row 0 gets
// (DC x q x 16384 + 65536) >> 11 in every column, rows 1 and 2 get their bias
// alone (2901 >> 11 = 2260 >> 11 = 1), the other rows 0.
TEST(DctIdct, DcOnlyBlocksByHand) {
  struct Case {
    std::int16_t dc;
    std::int16_t q;
    std::array<std::int16_t, 8> rows;
  };
  // 50 × 2 gives the same product as 100 × 1, so the rows must match that case.
  const Case cases[] = {
      {0, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
      // Row 0 = 96; columns: a0 = 97, a1 = a2 = 96, a3 = 95, b0 = 1.
      {8, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
      // Row 0 = 832; a0 = 833, a3 = 831: 834, 832, 832, 831, 831, 832, 832, 832 >> 6.
      {100, 1, {13, 13, 13, 12, 12, 13, 13, 13}},
      {50, 2, {13, 13, 13, 12, 12, 13, 13, 13}},
  };
  for (const Case& c : cases) {
    DctBlock coefficients{};
    coefficients[0] = c.dc;
    // Each case runs on the scalar kernels and on the best ones available, which may be scalar
    // again.
    for (DctKernels kernels : {DctKernels::Scalar, dct_best_kernels()}) {
      DctBlock samples{};
      dct_idct_block(coefficients, flat(c.q), samples, kernels);
      for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t col = 0; col < 8; ++col) EXPECT_EQ(samples[8 * r + col], c.rows[r]) << c.dc << " " << r;
      }
    }
    // The shortcut takes DC and q directly and must equal the full two-pass result.
    DctBlock fast{};
    dct_idct_dc_only(c.dc, c.q, fast);
    DctBlock full{};
    dct_idct_block(coefficients, flat(c.q), full, DctKernels::Scalar);
    EXPECT_EQ(fast, full);
  }
}

TEST(DctIdct, DcOnlyShortcutAndSse2GiveTheScalarSamples) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> any(-32768, 32767);
  // Stepping by 7 covers the whole int16 range in about 9,400 values, each with a random
  // quantizer, negative ones included.
  for (int dc = -32768; dc <= 32767; dc += 7) {
    const auto q = static_cast<std::int16_t>(any(rng));
    DctBlock coefficients{};
    coefficients[0] = static_cast<std::int16_t>(dc);
    DctBlock fast{};
    DctBlock full{};
    dct_idct_dc_only(static_cast<std::int16_t>(dc), q, fast);
    dct_idct_block(coefficients, flat(q), full, DctKernels::Scalar);
    ASSERT_EQ(fast, full) << dc << " " << q;
  }
  // The checks below compare against SSE2 and are skipped without it; the DC-only sweep above has
  // already run.
  if (dct_best_kernels() != DctKernels::Sse2) GTEST_SKIP() << "no SSE2";
  std::uniform_int_distribution<int> small(-1024, 1023);
  std::uniform_int_distribution<int> quant(1, 255);
  for (int round = 0; round < 20000; ++round) {
    DctBlock coefficients{};
    DctTable table{};
    // Even rounds fill every coefficient and quantizer from the full int16 range, where
    // intermediates overflow. Odd rounds are sparse: about one coefficient in four is nonzero,
    // within −1024–1023, with quantizers 1–255.
    const bool extreme = round % 2 == 0;
    for (std::size_t i = 0; i < 64; ++i) {
      coefficients[i] = static_cast<std::int16_t>(extreme ? any(rng) : (rng() % 4 == 0 ? small(rng) : 0));
      table[i] = static_cast<std::int16_t>(extreme ? any(rng) : quant(rng));
    }
    DctBlock scalar{};
    DctBlock simd{};
    dct_idct_block(coefficients, table, scalar, DctKernels::Scalar);
    dct_idct_block(coefficients, table, simd, DctKernels::Sse2);
    ASSERT_EQ(scalar, simd) << "round " << round;
  }
  for (int round = 0; round < 2000; ++round) {
    // Four luma blocks then Cb and Cr; a pitch of 64 bytes is 16 pixels × 4 bytes.
    std::array<DctBlock, 6> blocks{};
    for (auto& block : blocks) {
      for (auto& v : block) v = static_cast<std::int16_t>(round % 2 == 0 ? any(rng) : small(rng) / 4);
    }
    std::array<std::uint8_t, 16 * 64> scalar{};
    std::array<std::uint8_t, 16 * 64> simd{};
    dct_ycbcr_to_rgba(blocks, 64, scalar.data(), DctKernels::Scalar);
    dct_ycbcr_to_rgba(blocks, 64, simd.data(), DctKernels::Sse2);
    ASSERT_EQ(scalar, simd) << "round " << round;
  }
}

// Colours worked by hand with the JFIF inverse. Pure red (255, 0, 0) is
// Y 76, Cb -43, Cr 127; (100, 150, 220) is Y 143, Cb 43, Cr -31.
TEST(DctColour, JfifInverseByHand) {
  struct Case {
    std::int16_t y, cb, cr;
    std::array<std::uint8_t, 4> rgba;
  };
  const Case cases[] = {
      {0, 0, 0, {128, 128, 128, 255}},
      {76 - 128, -43, 127, {254, 0, 0, 255}},
      {143 - 128, 43, -31, {99, 150, 219, 255}},
      // Products wrap on 32 bits: R + 19595, G - 30858, B + 7471.
      {32767, -32768, -32768, {255, 255, 255, 255}},
      {-32768, -32768, -32768, {0, 0, 0, 255}},
  };
  for (const Case& c : cases) {
    std::array<DctBlock, 6> blocks{};
    // Uniform blocks make all 256 pixels equal, so every pixel is checked against the one expected
    // colour.
    for (std::size_t b = 0; b < 4; ++b) blocks[b].fill(c.y);
    blocks[4].fill(c.cb);
    blocks[5].fill(c.cr);
    for (DctKernels kernels : {DctKernels::Scalar, dct_best_kernels()}) {
      std::array<std::uint8_t, 16 * 64> out{};
      dct_ycbcr_to_rgba(blocks, 64, out.data(), kernels);
      for (std::size_t p = 0; p < 256; ++p) {
        ASSERT_EQ(out[4 * p], c.rgba[0]) << c.y << " pixel " << p;
        ASSERT_EQ(out[4 * p + 1], c.rgba[1]) << c.y << " pixel " << p;
        ASSERT_EQ(out[4 * p + 2], c.rgba[2]) << c.y << " pixel " << p;
        ASSERT_EQ(out[4 * p + 3], 255);
      }
    }
  }
}

TEST(DctColour, ChromaCoversTwoByTwoPixelsAndLumaBlocksTheQuarters) {
  std::array<DctBlock, 6> blocks{};
  // Luma blocks go top-left, top-right, bottom-left, bottom-right with values 0, 10, 20, 30; pixel
  // (9, 3) is in block 1 and has luma 128 + 10 = 138.
  for (std::size_t b = 0; b < 4; ++b) blocks[b].fill(static_cast<std::int16_t>(10 * b));
  blocks[5][8 * 3 + 5] = 100;  // Cr of pixels x 10-11, y 6-7
  for (DctKernels kernels : {DctKernels::Scalar, dct_best_kernels()}) {
    // A pitch of 80 bytes leaves 16 spare bytes per row, prefilled with 7 so that any write past
    // 64 bytes shows up.
    std::array<std::uint8_t, 20 * 80> out{};
    out.fill(7);
    dct_ycbcr_to_rgba(blocks, 80, out.data(), kernels);
    for (std::size_t y = 0; y < 16; ++y) {
      for (std::size_t x = 0; x < 16; ++x) {
        const int luma = 128 + 10 * static_cast<int>((y / 8) * 2 + x / 8);
        const bool red = (x == 10 || x == 11) && (y == 6 || y == 7);
        // 100 x 91881 >> 16 = 140; 100 x -46802 >> 16 = -72 (floor).
        EXPECT_EQ(out[y * 80 + 4 * x], red ? 255 : luma) << x << "," << y;
        // At (10, 6) luma is 138, so red is 138 + 140 = 278, clamped to 255, and green is 138 − 72
        // = 66; blue is not checked.
        EXPECT_EQ(out[y * 80 + 4 * x + 1], red ? luma - 72 : luma) << x << "," << y;
      }
      for (std::size_t x = 64; x < 80; ++x) EXPECT_EQ(out[y * 80 + x], 7);  // the pitch's spare bytes
    }
  }
}

// Return code of `dct_decode_block` together with the coefficients it produced.
struct Decoded {
  int result;
  DctBlock coefficients;
};

// The predictor is passed by reference, so consecutive calls accumulate DC differences into it.
Decoded decode_one(bool chroma, std::int32_t& predictor, DctDecoder& decoder) {
  Decoded out{};
  out.result = dct_decode_block(decoder, chroma, predictor, out.coefficients);
  return out;
}

// The expected code is 0 for the block that ends right after its DC and 1 for every block with AC
// coefficients. Each case is followed by a DC-only block to show the decoder stopped at the right
// bit.
TEST(DctBlocks, EntropyDecodingCases) {
  const auto& zz = dct_zigzag();
  struct Case {
    const char* name;
    std::function<void(BitWriter&)> write;
    std::function<void(DctBlock&)> expect;
    int result;
  };
  const Case cases[] = {
      {"DC only, end of block first", [](BitWriter& w) { w.put_dc(luma_dc(), -5); w.put_symbol(luma_ac(), 0x00); },
       [](DctBlock& b) { b[0] = -5; }, 0},
      {"coefficients in zigzag order",
       [](BitWriter& w) {
         w.put_dc(luma_dc(), 300);
         // Run 0 puts 7 at position 1. Run 2 skips positions 2 and 3 and puts −1 at 4. Run 0 then
         // puts −1023 at 5.
         w.put_ac(luma_ac(), 0, 7);
         w.put_ac(luma_ac(), 2, -1);
         w.put_ac(luma_ac(), 0, -1023);
         w.put_symbol(luma_ac(), 0x00);
       },
       [&](DctBlock& b) {
         b[0] = 300;
         b[zz[1]] = 7;
         b[zz[4]] = -1;
         b[zz[5]] = -1023;
       },
       1},
      {"ZRL skips 16 positions",
       [](BitWriter& w) {
         w.put_dc(luma_dc(), 0);
         // ZRL moves from position 1 to 17, and run 1 skips 17 so the 3 lands on 18.
         w.put_symbol(luma_ac(), 0xF0);
         w.put_ac(luma_ac(), 1, 3);
         w.put_symbol(luma_ac(), 0x00);
       },
       [&](DctBlock& b) { b[zz[18]] = 3; }, 1},
      {"a full block needs no end of block",
       [](BitWriter& w) {
         w.put_dc(luma_dc(), 1);
         // After 63 AC values the block is full; the decoder must stop without reading an
         // end-of-block symbol, or the following block would be misread.
         for (int k = 1; k < 64; ++k) w.put_ac(luma_ac(), 0, k % 2 == 0 ? 2 : -2);
       },
       [&](DctBlock& b) {
         b[0] = 1;
         for (std::size_t k = 1; k < 64; ++k) b[zz[k]] = k % 2 == 0 ? 2 : -2;
       },
       1},
      {"a run past 63 lands on 63 and ends the block",
       [](BitWriter& w) {
         w.put_dc(luma_dc(), 0);
         // Three ZRLs take k from 1 to 49; run 15 reaches 64, which the zigzag table maps to 63.
         for (int i = 0; i < 3; ++i) w.put_symbol(luma_ac(), 0xF0);  // k = 49
         w.put_ac(luma_ac(), 15, 9);                                   // k = 64 -> 63
       },
       [](DctBlock& b) { b[63] = 9; }, 1},
      {"a ZRL past 63 ends the block",
       [](BitWriter& w) {
         w.put_dc(luma_dc(), 0);
         w.put_ac(luma_ac(), 0, 1);                                    // k = 1
         // The block must end here without reading an end-of-block symbol and without writing
         // beyond the coefficient at position 1.
         for (int i = 0; i < 4; ++i) w.put_symbol(luma_ac(), 0xF0);  // k = 2, 18, 34, 50 -> 66
       },
       [&](DctBlock& b) { b[zz[1]] = 1; },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitWriter w;
    c.write(w);
    // A second block right behind shows where the first one stopped.
    w.put_dc(luma_dc(), 2);
    w.put_symbol(luma_ac(), 0x00);
    const ByteVec stream = w.bytes();
    DctDecoder decoder;
    dct_decoder_init(decoder, stream);
    // Starting the predictor at 1000 shows up in the DC: expected DC = difference + 1000, and the
    // next block adds 2 to it.
    std::int32_t predictor = 1000;
    const Decoded first = decode_one(false, predictor, decoder);
    DctBlock expected{};
    c.expect(expected);
    expected[0] = static_cast<std::int16_t>(expected[0] + 1000);
    EXPECT_EQ(first.result, c.result);
    EXPECT_EQ(first.coefficients, expected);
    const Decoded second = decode_one(false, predictor, decoder);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.coefficients[0], expected[0] + 2);
  }
}

TEST(DctBlocks, OneByteStreamIsReadTwiceThenZeros) {
  // 0x28 0x28 then zeros: block 1 is DC "00", end of block "1010"; block 2
  // is DC "00", then AC "00"+"1" (+1), "01"+"00" (-3), and from there "00"+"0"
  // (-1) on every position up to 63.
  const ByteVec stream = {0x28};
  DctDecoder decoder;
  dct_decoder_init(decoder, stream);
  std::int32_t predictor = 0;
  DctBlock block{};
  ASSERT_EQ(dct_decode_block(decoder, false, predictor, block), 0);
  EXPECT_EQ(block, DctBlock{});
  ASSERT_EQ(dct_decode_block(decoder, false, predictor, block), 1);
  const auto& zz = dct_zigzag();
  DctBlock expected{};
  expected[zz[1]] = 1;
  expected[zz[2]] = -3;
  for (std::size_t k = 3; k < 64; ++k) expected[zz[k]] = -1;
  EXPECT_EQ(block, expected);
  // After decoding two blocks from a one-byte buffer, the read position is still at the start of
  // the buffer.
  EXPECT_EQ(decoder.position, stream.data());
}

TEST(DctBlocks, BitsThatAreNoCodeFail) {
  struct Case {
    ByteVec stream;
    bool chroma;
  };
  // Nine 1 bits are no luminance DC code, eleven 1 bits no chrominance DC
  // code, sixteen 1 bits no AC code.
  const Case cases[] = {{{0xFF, 0x80}, false}, {{0xFF, 0xE0}, true}, {{0x3F, 0xFF, 0xC0}, false},
                        {{0x3F, 0xFF, 0xC0}, true}};
  for (const Case& c : cases) {
    DctDecoder decoder;
    dct_decoder_init(decoder, c.stream);
    std::int32_t predictor = 0;
    DctBlock block{};
    // −1 marks a bit pattern that matches no code in the table.
    EXPECT_EQ(dct_decode_block(decoder, c.chroma, predictor, block), -1);
  }
}

TEST(DctMacroblocks, AllZeroIsGreyAndDcAccumulatesAcrossMacroblocks) {
  BitWriter w;
  // Macroblock 1: all blocks zero. Macroblock 2: luminance DC differences
  // 8, then 0 (the predictor carries); Cb +64, Cr -64.
  for (int b = 0; b < 4; ++b) {
    w.put_dc(luma_dc(), 0);
    w.put_symbol(luma_ac(), 0x00);
  }
  for (int b = 0; b < 2; ++b) {
    w.put_dc(chroma_dc(), 0);
    w.put_symbol(chroma_ac(), 0x00);
  }
  w.put_dc(luma_dc(), 8);
  w.put_symbol(luma_ac(), 0x00);
  for (int b = 0; b < 3; ++b) {
    w.put_dc(luma_dc(), 0);
    w.put_symbol(luma_ac(), 0x00);
  }
  w.put_dc(chroma_dc(), 64);
  w.put_symbol(chroma_ac(), 0x00);
  w.put_dc(chroma_dc(), -64);
  w.put_symbol(chroma_ac(), 0x00);
  const ByteVec stream = w.bytes();
  DctDecoder decoder;
  dct_decoder_init(decoder, stream);
  std::array<std::uint8_t, 16 * 64> out{};
  // Four luma blocks, then Cb and Cr with the chrominance tables; all zero gives grey 128 with
  // alpha 255.
  ASSERT_TRUE(dct_decode_macroblock(decoder, 64, out.data(), flat(1), flat(1)));
  for (std::size_t p = 0; p < 256; ++p) {
    ASSERT_EQ(out[4 * p], 128);
    ASSERT_EQ(out[4 * p + 1], 128);
    ASSERT_EQ(out[4 * p + 2], 128);
    ASSERT_EQ(out[4 * p + 3], 255);
  }
  ASSERT_TRUE(dct_decode_macroblock(decoder, 64, out.data(), flat(1), flat(1)));
  // The decoder keeps one predictor per component: Y is 0 + 8 + 0 + 0 + 0 = 8 after the second
  // macroblock, Cb 64 and Cr −64.
  EXPECT_EQ(decoder.predictor_y, 8);
  EXPECT_EQ(decoder.predictor_cb, 64);
  EXPECT_EQ(decoder.predictor_cr, -64);
  // Luminance samples are all 1 (DC 8, q 1). Cb: row 0 = (64 x 16384 +
  // 65536) >> 11 = 544, columns 546, 544, 544, 543, ... >> 6 = 8 everywhere;
  // Cr: row 0 = -480, columns -478, -480, -480, -481, ... >> 6 = -8. So
  // R = 129 + (-8 x 91881 >> 16) = 117, G = 129 + (193984 >> 16) = 131,
  // B = 129 + (8 x 116130 >> 16) = 143.
  for (std::size_t p = 0; p < 256; ++p) {
    ASSERT_EQ(out[4 * p], 117) << p;
    ASSERT_EQ(out[4 * p + 1], 131) << p;
    ASSERT_EQ(out[4 * p + 2], 143) << p;
  }
}

}  // namespace
}  // namespace native
