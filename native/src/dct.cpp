// The DCT macroblock decoder: bit reader, Huffman decoding of the Annex K
// tables, block decoding, and the scalar inverse DCT and colour conversion.
// All sums that may leave the range of their type wrap on unsigned values
// (never a signed overflow); narrowing to 16 bits keeps the low bits.

#include "native/dct.hpp"

#include <cmath>
#include <cstring>
#include <numbers>

#include "clamp_byte.hpp"
#include "dct_kernels.hpp"

namespace native {

namespace {

using detail::kDctRowBias;
using detail::kDctRowTable;

// Both helpers in this file are constexpr, so they can also build compile-time values.
constexpr std::int16_t to_i16(std::int32_t v) { return static_cast<std::int16_t>(v); }
// Takes the low 32 bits of a 64-bit sum through an unsigned value, so 0x1'0000'0005 gives 5 and
// 0xFFFF'FFFF gives -1.
constexpr std::int32_t wrap32(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
// Multiplies as unsigned so a product beyond the int32 range wraps instead of overflowing: 65536 ×
// 65536 gives 0.
constexpr std::int32_t wrapping_mul(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// ---- Tables

constexpr std::array<std::uint8_t, 80> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// A Huffman table as T.81 lists it: the number of codes of each length 1-16
// and the symbols in code order.
struct HuffmanCounts {
  // counts[i] is the number of codes of length i + 1 bits.
  std::array<std::uint8_t, 16> counts;
  // Consumed in order by build_table, one symbol per code, shortest codes first.
  std::span<const std::uint8_t> symbols;
};

// The DC symbols are the bit counts of the DC difference, so a DC symbol also says how many value
// bits follow its code.
constexpr std::array<std::uint8_t, 12> kDcSymbols = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Table K.5.
constexpr std::uint8_t kLumaAcSymbols[] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Table K.6.
constexpr std::uint8_t kChromaAcSymbols[] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Each table's counts add up to its number of symbols: 12 for both DC tables and 162 for both AC
// tables. build_table relies on this to stay inside `symbols`.
constexpr HuffmanCounts kLumaDc{{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcSymbols};          // K.3
constexpr HuffmanCounts kChromaDc{{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcSymbols};        // K.4
constexpr HuffmanCounts kLumaAc{{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kLumaAcSymbols};    // K.5
constexpr HuffmanCounts kChromaAc{{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kChromaAcSymbols};  // K.6

// Codes of up to kFastBits bits are found with one look-up; longer ones by
// their canonical ranges.
constexpr int kFastBits = 9;

// A fast entry of 0 can serve as "not here" because every real entry has a code length of at least
// 1 in its high byte, which makes it at least 256.
struct HuffmanTable {
  // By the next kFastBits bits: (code length << 8) | symbol, 0 when the code is longer.
  std::array<std::uint16_t, 1 << kFastBits> fast{};
  // By code length: the largest code + 1 and the symbol index of the first code minus that code.
  std::array<std::int32_t, 17> code_end{};
  // Indexed by code length, so that symbols[code + symbol_offset[length]] is the symbol of a
  // `length`-bit code.
  std::array<std::int32_t, 17> symbol_offset{};
  std::array<std::uint8_t, 256> symbols{};
};

// Assigns canonical codes: the codes of one length are consecutive, and the first code of the next
// length is the previous end shifted left once. For K.3 this gives 00 for symbol 0 at length 2,
// then 010 to 110 for symbols 1 to 5 at length 3 (code_end[3] = 7), then 1110 for symbol 6.
HuffmanTable build_table(const HuffmanCounts& source) {
  HuffmanTable table;
  std::int32_t code = 0;
  std::size_t index = 0;
  for (int length = 1; length <= 16; ++length) {
    const std::int32_t count = source.counts[static_cast<std::size_t>(length - 1)];
    // Set before this length's codes are counted. For K.3 at length 3, index is 1 and code is 2,
    // so the offset is -1 and code 2 maps to symbols[1].
    table.symbol_offset[static_cast<std::size_t>(length)] = static_cast<std::int32_t>(index) - code;
    for (std::int32_t i = 0; i < count; ++i, ++code, ++index) {
      const std::uint8_t symbol = source.symbols[index];
      table.symbols[index] = symbol;
      if (length <= kFastBits) {
        const int spare = kFastBits - length;
        for (std::int32_t fill = 0; fill < (1 << spare); ++fill) {
          // Every 9-bit index that starts with this code gets the entry. For K.3's 2-bit code 00,
          // spare is 7 and indices 0 to 127 all hold (2 << 8) | 0. Codes are prefix-free, so no
          // two codes share a slot.
          table.fast[static_cast<std::size_t>((code << spare) | fill)] = static_cast<std::uint16_t>((length << 8) | symbol);
        }
      }
    }
    // A first-L-bits value below code_end[L], when no shorter length matched, is an L-bit code.
    // This holds because L-bit codes begin at code_end[L - 1] << 1.
    table.code_end[static_cast<std::size_t>(length)] = code;
    // The start of the next length's codes.
    code <<= 1;
  }
  return table;
}

// AC codes with their value bits: by the next kAcFastBits bits, when the
// code and its value bits both fit, the whole coefficient.
constexpr int kAcFastBits = 10;
// With the whole coefficient in one entry, a short AC code needs no separate read of its value
// bits.
struct AcFastEntry {
  std::int16_t value = 0;   // the extended value (0 for end of block and ZRL)
  std::uint8_t bits = 0;    // code length + value bits; 0: not resolved here
  std::uint8_t symbol = 0;  // run << 4 | size
};

struct DecoderTables {
  HuffmanTable luma_dc = build_table(kLumaDc);
  HuffmanTable chroma_dc = build_table(kChromaDc);
  HuffmanTable luma_ac = build_table(kLumaAc);
  HuffmanTable chroma_ac = build_table(kChromaAc);
  std::array<AcFastEntry, 1 << kAcFastBits> luma_ac_fast = build_ac_fast(luma_ac);
  std::array<AcFastEntry, 1 << kAcFastBits> chroma_ac_fast = build_ac_fast(chroma_ac);

  // Each 10-bit index uses its top 9 bits in the Huffman fast table, then takes the value bits
  // that follow the code. In K.5, code 01 is symbol 0x02 (size 2). Index 0b0110000000 gives value
  // bits 10 = 2, so the entry is {2, 4, 0x02}. Value bits 01 would give 1 + 1 - 4 = -2.
  static std::array<AcFastEntry, 1 << kAcFastBits> build_ac_fast(const HuffmanTable& table) {
    std::array<AcFastEntry, 1 << kAcFastBits> fast{};
    for (std::uint32_t bits = 0; bits < fast.size(); ++bits) {
      const std::uint16_t entry = table.fast[bits >> (kAcFastBits - kFastBits)];
      // Codes longer than 9 bits stay unresolved here and take decode_symbol's slow path.
      if (entry == 0) continue;
      const int length = entry >> 8;
      const std::uint8_t symbol = static_cast<std::uint8_t>(entry & 0xFF);
      const int size = symbol & 15;
      // The value bits reach past the 10 looked at, so the entry stays 0 and decode_block decodes
      // this one the slow way.
      if (length + size > kAcFastBits) continue;
      std::int32_t value = 0;
      if (size != 0) {
        value = static_cast<std::int32_t>((bits >> (kAcFastBits - length - size)) & ((1u << size) - 1));
        if (value < (1 << (size - 1))) value += 1 - (1 << size);
      }
      fast[bits] = AcFastEntry{static_cast<std::int16_t>(value), static_cast<std::uint8_t>(length + size), symbol};
    }
    return fast;
  }
};

// A function-local static, so the tables are built once on first use; C++ makes that first
// construction thread-safe.
const DecoderTables& tables() {
  static const DecoderTables built;
  return built;
}

// r rounds half up. The results fit 16 unsigned bits but not all fit signed ones: t1 = 13036, t2 =
// 27146, t3 = 43790 and c4 = 46341. That is why idct_column widens them to int32 before
// multiplying.
DctIdctConstants build_constants() {
  const auto r = [](double x) { return static_cast<std::int32_t>(std::floor(x + 0.5)); };
  const double pi = std::numbers::pi;
  DctIdctConstants constants;
  constants.t1 = static_cast<std::uint16_t>(r(65536.0 * std::tan(pi / 16.0)));
  constants.t2 = static_cast<std::uint16_t>(r(65536.0 * std::tan(2.0 * pi / 16.0)));
  constants.t3 = static_cast<std::uint16_t>(r(65536.0 * std::tan(3.0 * pi / 16.0)));
  constants.c4 = static_cast<std::uint16_t>(r(65536.0 * std::cos(pi / 4.0)));
  // Table t scales by cos(kScales[t]·π/16), so row_tables[0] uses cos(4π/16). Its w[4] is
  // round(32768 × 0.5) = 16384.
  constexpr std::array<int, 4> kScales = {4, 1, 2, 3};
  for (std::size_t t = 0; t < kScales.size(); ++t) {
    const double cs = std::cos(kScales[t] * pi / 16.0);
    std::array<std::int32_t, 8> w{};
    for (int k = 1; k <= 7; ++k) w[static_cast<std::size_t>(k)] = r(32768.0 * cs * std::cos(k * pi / 16.0));
    // Entries 4j to 4j + 3 are the factors of x0, x2, x4, x6 for output j (the even part). Entries
    // 16 + 4j to 19 + 4j are the factors of x1, x3, x5, x7 (the odd part).
    const std::array<std::int32_t, 32> entries = {
        w[4], w[2],  w[4],  w[6], w[4], w[6],  -w[4], -w[2], w[4], -w[6], -w[4], w[2],  w[4], -w[2], w[4], -w[6],
        w[1], w[3],  w[5],  w[7], w[3], -w[7], -w[1], -w[5], w[5], -w[1], w[7],  w[3],  w[7], -w[5], w[3], -w[1]};
    // Every entry lies within ±32768·cos²(π/16) ≈ ±31521, so narrowing to 16 bits loses nothing.
    for (std::size_t i = 0; i < entries.size(); ++i) constants.row_tables[t][i] = to_i16(entries[i]);
  }
  return constants;
}

const DctIdctConstants& constants_ref() {
  static const DctIdctConstants built = build_constants();
  return built;
}

// Built at start-up, before any decoder runs on another thread.
[[maybe_unused]] const bool kTablesReady = (tables(), constants_ref(), true);

// ---- Bit reader

// Tops the buffer up to more than 48 bits, 16 at a time.
inline void refill(DctDecoder& d) {
  // Stopping above 48 bits keeps bit_count at 64 or below, the buffer's width. Older bits shift
  // out at the top, and peek masks off those above bit_count.
  while (d.bit_count <= 48) {
    std::uint32_t pair = 0;
    if (d.bytes_remaining >= 2) {
      // Big-endian: the first byte supplies the higher 8 bits.
      pair = (std::uint32_t{d.position[0]} << 8) | d.position[1];
      d.position += 2;
    } else if (d.bytes_remaining == 1) {
      // The last byte of an odd-length stream goes in twice; the position stays.
      pair = (std::uint32_t{d.position[0]} << 8) | d.position[0];
    } else {
      // The pair stays 0; the count is what dct_stream_overrun measures.
      ++d.fill_pairs;
    }
    // The count drops until it is at most -2: an even length ends at -2, an odd one at -3 (1
    // becomes -1, then -3). A long run of fill therefore never drives it further down.
    if (d.bytes_remaining > -2) d.bytes_remaining -= 2;
    d.bit_buffer = (d.bit_buffer << 16) | pair;
    d.bit_count += 16;
  }
}

// The next n bits (0 <= n <= 16); the buffer must hold at least n.
inline std::uint32_t peek(const DctDecoder& d, int n) {
  // Requires n <= bit_count. An n of 0 gives a mask of 0 and so the value 0.
  return static_cast<std::uint32_t>(d.bit_buffer >> (d.bit_count - n)) & ((1u << n) - 1);
}

// The consumed bits stay in the buffer above bit_count and are masked out by later peeks.
inline void consume(DctDecoder& d, int n) { d.bit_count -= n; }

// Maps s raw bits to a signed value: a leading 0 bit means negative. For s = 3, 010 (2) gives 2 +
// 1 - 8 = -5, while 101 stays 5.
inline std::int32_t extend(std::uint32_t v, int s) {
  if (s == 0) return 0;
  const std::int32_t value = static_cast<std::int32_t>(v);
  return value < (1 << (s - 1)) ? value + 1 - (1 << s) : value;
}

// A symbol of `table`, or -1 for a bit pattern that is no code. The buffer
// must hold at least 16 bits.
inline int decode_symbol(DctDecoder& d, const HuffmanTable& table) {
  // Covers every code of up to 9 bits, both length and symbol in one look-up.
  const std::uint16_t entry = table.fast[peek(d, kFastBits)];
  if (entry != 0) {
    consume(d, entry >> 8);
    return entry & 0xFF;
  }
  // The slow path tries lengths 10 to 16 in order, comparing each prefix with that length's
  // code_end.
  const std::uint32_t look = peek(d, 16);
  for (int length = kFastBits + 1; length <= 16; ++length) {
    const std::int32_t code = static_cast<std::int32_t>(look >> (16 - length));
    if (code < table.code_end[static_cast<std::size_t>(length)]) {
      consume(d, length);
      return table.symbols[static_cast<std::size_t>(code + table.symbol_offset[static_cast<std::size_t>(length)])];
    }
  }
  // Reached for a prefix that no table code has, such as sixteen 1 bits, which lie at or above
  // code_end[16] in all four tables.
  return -1;
}

// Decodes one block into `coefficients` (natural order, zeroed here).
// Returns -1 for corrupt data, 0 for a block with only its DC coefficient,
// 1 otherwise.
int decode_block(DctDecoder& d, DctBlock& coefficients, const HuffmanTable& dc, const HuffmanTable& ac,
                 const std::array<AcFastEntry, 1 << kAcFastBits>& ac_fast, std::int32_t& predictor) {
  // Zeroed first, because the AC loop writes only non-zero coefficients.
  coefficients.fill(0);
  refill(d);
  const int size = decode_symbol(d, dc);
  if (size < 0) return -1;
  // DC symbols are 0-11, so code and value bits fit in the refilled buffer.
  std::int32_t difference = 0;
  if (size != 0) {
    difference = extend(peek(d, size), size);
    consume(d, size);
  }
  // The sum wraps as unsigned. The DC coefficient then keeps only the low 16 bits of the
  // predictor, while the predictor itself keeps all 32.
  predictor = static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor) + static_cast<std::uint32_t>(difference));
  coefficients[0] = to_i16(predictor);

  int has_ac = 0;
  for (int k = 1; k < 64; ++k) {
    if (d.bit_count < 32) refill(d);
    const AcFastEntry& fast = ac_fast[peek(d, kAcFastBits)];
    int run;
    int s;
    std::int32_t value;
    if (fast.bits != 0) {
      consume(d, fast.bits);
      run = fast.symbol >> 4;
      s = fast.symbol & 15;
      value = fast.value;
    } else {
      const int symbol = decode_symbol(d, ac);
      if (symbol < 0) return -1;
      run = symbol >> 4;
      s = symbol & 15;
      value = 0;
      if (s != 0) {
        if (d.bit_count < s) refill(d);
        value = extend(peek(d, s), s);
        consume(d, s);
      }
    }
    // A size of 0 means end of block, or ZRL when the run is 15. ZRL skips 16 positions: 15 here
    // and 1 from the loop's ++k.
    if (s == 0) {
      if (run != 15) break;
      k += 15;
      continue;
    }
    // A run can push k past 63, to at most 63 + 15 = 78. The extra zigzag entries send those
    // positions to 63, so corrupt runs write the last coefficient rather than outside the block.
    k += run;
    coefficients[kZigzag[static_cast<std::size_t>(k)]] = to_i16(value);
    has_ac = 1;
  }
  // 0 lets the caller take dct_idct_dc_only for a block with no AC coefficients.
  return has_ac;
}

// ---- Scalar kernels

// The column pass of one column: y0..y7 are the row-pass values of rows 0..7.
std::array<std::int16_t, 8> idct_column(const std::array<std::int32_t, 8>& y) {
  // A tangent-based even/odd butterfly. Every intermediate is cut to 16 bits, and the 8 outputs
  // are the sums and differences a ± b, scaled down by 2^6.
  const DctIdctConstants& c = constants_ref();
  // v is within the int16 range and k below 65536, so the product stays inside int32 before the
  // shift.
  const auto m = [](std::int32_t v, std::uint16_t k) { return (v * static_cast<std::int32_t>(k)) >> 16; };
  const std::int32_t tp17 = to_i16(y[1] + m(y[7], c.t1));
  const std::int32_t tm17 = to_i16(m(y[1], c.t1) - y[7]);
  const std::int32_t tp35 = to_i16(y[3] + m(y[5], c.t3));
  const std::int32_t tm35 = to_i16(y[5] - m(y[3], c.t3));
  const std::int32_t tp26 = to_i16(y[2] + m(y[6], c.t2));
  const std::int32_t tm26 = to_i16(m(y[2], c.t2) - y[6]);
  const std::int32_t a0 = to_i16(y[0] + y[4] + tp26);
  const std::int32_t a3 = to_i16(y[0] + y[4] - tp26);
  const std::int32_t a1 = to_i16(y[0] - y[4] + tm26);
  const std::int32_t a2 = to_i16(y[0] - y[4] - tm26);
  const std::int32_t b0 = to_i16(tp17 + tp35);
  const std::int32_t b3 = to_i16(tm17 + tm35);
  const std::int32_t d1 = to_i16(tp17 - tp35);
  const std::int32_t d2 = to_i16(tm17 - tm35);
  // d1 + d2 can reach ±65534, and multiplied by 46341 it exceeds the int32 range; hence the
  // wrapping multiply.
  const std::int32_t b1 = to_i16(wrapping_mul(d1 + d2, c.c4) >> 16);
  const std::int32_t b2 = to_i16(wrapping_mul(d1 - d2, c.c4) >> 16);
  // Output r and output 7 - r share the same a and b, as sum and difference.
  const std::array<std::int32_t, 8> sums = {a0 + b0, a1 + b1, a2 + b2, a3 + b3, a3 - b3, a2 - b2, a1 - b1, a0 - b0};
  std::array<std::int16_t, 8> out{};
  for (std::size_t r = 0; r < 8; ++r) out[r] = to_i16(sums[r] >> 6);
  return out;
}

// First a row pass, then a column pass. Each row i uses the table and bias that kDctRowTable[i]
// and kDctRowBias[i] choose. even(j) ± odd(j) yields outputs j and 7 - j, scaled down by 2^11.
void idct_block_scalar(const DctBlock& coefficients, const DctTable& quant, DctBlock& samples) {
  const DctIdctConstants& c = constants_ref();
  std::array<std::int16_t, 64> rows{};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto& t = c.row_tables[kDctRowTable[i]];
    const std::int64_t rc = kDctRowBias[i];
    std::array<std::int64_t, 8> x{};
    // The dequantised coefficient is cut to 16 bits before any multiply by a table entry.
    for (std::size_t k = 0; k < 8; ++k) x[k] = to_i16(coefficients[8 * i + k] * quant[8 * i + k]);
    const auto even = [&](std::size_t j) {
      return wrap32(x[0] * t[4 * j] + x[2] * t[4 * j + 1] + x[4] * t[4 * j + 2] + x[6] * t[4 * j + 3] + rc);
    };
    const auto odd = [&](std::size_t j) {
      return wrap32(x[1] * t[16 + 4 * j] + x[3] * t[17 + 4 * j] + x[5] * t[18 + 4 * j] + x[7] * t[19 + 4 * j]);
    };
    for (std::size_t j = 0; j < 4; ++j) {
      const std::int64_t e = even(j);
      const std::int64_t o = odd(j);
      // The 64-bit sum is wrapped to 32 bits before the shift, so the result follows 32-bit
      // arithmetic.
      rows[8 * i + j] = to_i16(wrap32(e + o) >> 11);
      rows[8 * i + 7 - j] = to_i16(wrap32(e - o) >> 11);
    }
  }
  // Each column of the row results goes through idct_column and lands in the same column of
  // `samples`.
  for (std::size_t col = 0; col < 8; ++col) {
    std::array<std::int32_t, 8> y{};
    for (std::size_t r = 0; r < 8; ++r) y[r] = rows[8 * r + col];
    const std::array<std::int16_t, 8> out = idct_column(y);
    for (std::size_t r = 0; r < 8; ++r) samples[8 * r + col] = out[r];
  }
}

using detail::clamp_byte;

// Each luminance block covers one 8 × 8 quadrant, and each chroma sample covers 2 × 2 pixels. For
// pixel x = 10, y = 3 this uses luminance block 1 at index 26 and chroma index 13.
void ycbcr_to_rgba_scalar(const std::array<DctBlock, 6>& blocks, std::size_t row_pitch, std::uint8_t* output) {
  for (std::size_t y = 0; y < 16; ++y) {
    std::uint8_t* row = output + y * row_pitch;
    for (std::size_t x = 0; x < 16; ++x) {
      const DctBlock& luma = blocks[(y / 8) * 2 + x / 8];
      const std::int32_t l = luma[(y % 8) * 8 + x % 8];
      const std::size_t c = (y / 2) * 8 + x / 2;
      const std::int32_t cb = blocks[4][c];
      const std::int32_t cr = blocks[5][c];
      // The shift by 16 keeps the integer part of a product with a factor held in units of
      // 1/65536. Products wrap modulo 2^32.
      const std::int32_t red = wrapping_mul(cr, detail::kCrToR) >> 16;
      const std::int32_t green =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(wrapping_mul(cb, detail::kCbToG)) +
                                    static_cast<std::uint32_t>(wrapping_mul(cr, detail::kCrToG))) >>
          16;
      const std::int32_t blue = wrapping_mul(cb, detail::kCbToB) >> 16;
      // Samples are centred on 0, so 128 restores the byte range before clamping.
      row[4 * x] = clamp_byte(l + 128 + red);
      row[4 * x + 1] = clamp_byte(l + 128 + green);
      row[4 * x + 2] = clamp_byte(l + 128 + blue);
      row[4 * x + 3] = 255;
    }
  }
}

}  // namespace

DctKernels dct_best_kernels() { return detail::sse2_available() ? DctKernels::Sse2 : DctKernels::Scalar; }

const std::array<std::uint8_t, 80>& dct_zigzag() { return kZigzag; }

const DctIdctConstants& dct_idct_constants() { return constants_ref(); }

// Resets the predictors and the fill count too. Only the stream's pointer is kept, so its bytes
// must outlive the decoding.
void dct_decoder_init(DctDecoder& decoder, std::span<const std::uint8_t> stream) {
  decoder = DctDecoder{};
  decoder.position = stream.data();
  decoder.bytes_remaining = static_cast<std::int64_t>(stream.size());
}

// With 3 fill pairs (48 bits) fed and 40 bits still buffered, 8 fill bits were taken, so the
// result is true.
bool dct_stream_overrun(const DctDecoder& decoder) {
  // The fill bits are the last ones fed; any of them no longer in the
  // buffer was taken by a block.
  return static_cast<std::uint64_t>(decoder.bit_count) < 16 * decoder.fill_pairs;
}

// A request for Sse2 on a processor without it falls back to the scalar kernel.
void dct_idct_block(const DctBlock& coefficients, const DctTable& quant, DctBlock& samples, DctKernels kernels) {
  if (kernels == DctKernels::Sse2 && detail::sse2_available()) {
    detail::idct_block_sse2(coefficients, quant, samples);
  } else {
    idct_block_scalar(coefficients, quant, samples);
  }
}

void dct_idct_dc_only(std::int16_t dc, std::int16_t quant0, DctBlock& samples) {
  // Row 0 holds (x0 w4 + bias) >> 11 in every column (w4 of R4 is each even
  // factor of x0, the odd part is 0); every other row holds its bias alone.
  // Every column is the same: transform one and copy it.
  const std::int64_t x0 = to_i16(dc * quant0);
  // row_tables[0] is R4, and its entries 0, 4, 8 and 12 all hold w4 = 16384. So, apart from the
  // bias, row 0 becomes x0 × 16384 >> 11 = 8·x0.
  const std::int64_t w4 = constants_ref().row_tables[0][0];
  std::array<std::int32_t, 8> y{};
  y[0] = to_i16(wrap32(x0 * w4 + kDctRowBias[0]) >> 11);
  for (std::size_t r = 1; r < 8; ++r) y[r] = to_i16(kDctRowBias[r] >> 11);
  const std::array<std::int16_t, 8> column = idct_column(y);
  for (std::size_t r = 0; r < 8; ++r) {
    for (std::size_t col = 0; col < 8; ++col) samples[8 * r + col] = column[r];
  }
}

void dct_ycbcr_to_rgba(const std::array<DctBlock, 6>& blocks, std::size_t row_pitch, std::uint8_t* output,
                       DctKernels kernels) {
  if (kernels == DctKernels::Sse2 && detail::sse2_available()) {
    detail::ycbcr_to_rgba_sse2(blocks, row_pitch, output);
  } else {
    ycbcr_to_rgba_scalar(blocks, row_pitch, output);
  }
}

// Selects the luminance or chrominance tables and otherwise behaves exactly like the decoding
// inside dct_decode_macroblock.
int dct_decode_block(DctDecoder& decoder, bool chroma, std::int32_t& predictor, DctBlock& coefficients) {
  const DecoderTables& t = tables();
  return chroma ? decode_block(decoder, coefficients, t.chroma_dc, t.chroma_ac, t.chroma_ac_fast, predictor)
                : decode_block(decoder, coefficients, t.luma_dc, t.luma_ac, t.luma_ac_fast, predictor);
}

// All six blocks are decoded before any pixel is written, in the order Y0 to Y3, Cb, Cr. The four
// luminance blocks share predictor_y.
bool dct_decode_macroblock(DctDecoder& decoder, std::size_t row_pitch, std::uint8_t* output, const DctTable& luma,
                           const DctTable& chroma) {
  const DecoderTables& t = tables();
  const DctKernels kernels = dct_best_kernels();
  std::array<DctBlock, 6> coefficients;
  std::array<int, 6> has_ac{};
  for (std::size_t b = 0; b < 6; ++b) {
    const bool is_luma = b < 4;
    std::int32_t& predictor = is_luma ? decoder.predictor_y : (b == 4 ? decoder.predictor_cb : decoder.predictor_cr);
    has_ac[b] = decode_block(decoder, coefficients[b], is_luma ? t.luma_dc : t.chroma_dc,
                             is_luma ? t.luma_ac : t.chroma_ac, is_luma ? t.luma_ac_fast : t.chroma_ac_fast,
                             predictor);
    // Returns before writing any output. The bits and predictors taken by earlier blocks stay
    // moved.
    if (has_ac[b] < 0) return false;
  }
  std::array<DctBlock, 6> samples;
  for (std::size_t b = 0; b < 6; ++b) {
    const DctTable& quant = b < 4 ? luma : chroma;
    // A block with only its DC coefficient takes the one-column shortcut, which gives the same
    // samples.
    if (has_ac[b] != 0) {
      dct_idct_block(coefficients[b], quant, samples[b], kernels);
    } else {
      dct_idct_dc_only(coefficients[b][0], quant[0], samples[b]);
    }
  }
  // blocks[4] and blocks[5] carry the chroma samples for the whole 16 × 16 area.
  dct_ycbcr_to_rgba(samples, row_pitch, output, kernels);
  return true;
}

}  // namespace native
