// Huffman arrays (types 2 and 4): code descriptions in three forms, the
// 11-bit decode table, and the three-stream sets. Also the Rice-coded value
// readers and the symbol-range reader that the tANS count reader shares.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "inline_helpers.h"
#include "oodle2/internal/bit_readers.h"
#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/internal/oodlemalloc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oodle2 {

namespace {

// The number of 1 bits of w. The build targets processors without the
// popcnt instruction, for which std::popcount is a library call; these few
// steps are not.
inline int ones(std::uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((w * 0x0101010101010101ull) >> 56);
}

}  // namespace

bool newLZ_rice_read_unary(std::uint32_t* values, int count, HeaderBits& bits) {
  const std::int64_t limit = bits.size * 8;
  int i = 0;
  while (i < count) {
    // Every value whose closing 1 lies in one loaded window, from that
    // window (the values are short: most windows hold many). The window's
    // bits past the input and below its 57 or more are zeros, so each 1
    // found is a bit of the input.
    std::uint64_t w;
    if (bits.window(&w) && w != 0) {
      const int m = ones(w);
      if (m <= count - i) {
        // All m values, walking the 1s from the lowest up: each value is
        // the distance to the 1 above it, less one (the top one's to the
        // window's top), and the lowest 1 is the last value. No step waits
        // on a count of zeros taken the step before.
        int low = std::countr_zero(w);
        bits.bitpos += 64 - low;
        std::uint32_t* v = values + i + m - 1;
        for (std::uint64_t rest = w & (w - 1); rest != 0; rest &= rest - 1) {
          const int up = std::countr_zero(rest);
          *v-- = static_cast<std::uint32_t>(up - low - 1);
          low = up;
        }
        *v = static_cast<std::uint32_t>(63 - low);
        i += m;
        continue;
      }
      int used = 0;
      while (i < count) {
        const int z = std::countl_zero(w);
        values[i++] = static_cast<std::uint32_t>(z);
        used += z + 1;
        w = (w << z) << 1;
      }
      bits.bitpos += used;
      break;
    }
    std::uint32_t zeros = 0;
    for (;;) {
      if (bits.bitpos >= limit) return false;
      if (bits.bit()) break;
      ++zeros;
    }
    values[i++] = zeros;
  }
  return true;
}

bool newLZ_rice_read_low_bits(std::uint32_t* values, int count, int k, HeaderBits& bits) {
  if (k == 0) return true;
  int i = 0;
  // As many k-bit fields as one loaded window holds (57 bits or more), then
  // the next window; near the input's end bit by bit.
  const int per_window = 56 / k;
  std::uint64_t w;
  while (i < count && bits.window(&w)) {
    const int m = std::min(per_window, count - i);
    for (int j = 0; j < m; ++j, w <<= k)
      values[i + j] = (values[i + j] << k) | static_cast<std::uint32_t>(w >> (64 - k));
    bits.bitpos += std::int64_t{m} * k;
    i += m;
  }
  for (; i < count; ++i) values[i] = (values[i] << k) | bits.bits(k);
  return bits.inside();
}

std::uint32_t newLZ_read_range_count(int n, HeaderBits& bits) {
  const std::uint32_t m = 2u * static_cast<std::uint32_t>(std::min(n, 257 - n));
  const int b = std::bit_width(m - 1);
  const std::uint32_t t = (1u << b) - m;
  const std::uint32_t v = bits.bits(b - 1);
  if (v < t) return v;
  return 2 * v + bits.bit() - t;
}

namespace {

// Writes the symbols first, first + 1 ... (count of them, first + count at
// most 256) eight at a time: each byte of a word is first plus its index,
// and no byte of the run carries into the next one. The first 16 bytes are
// written whatever the count (runs are mostly short: no branch on their
// length), so up to 15 bytes past the run are written too.
void put_run(std::uint8_t* to, std::int64_t first, std::int64_t count) {
  constexpr std::uint64_t kStep = 0x0808080808080808ull;
  std::uint64_t word = 0x0706050403020100ull + static_cast<std::uint64_t>(first) * 0x0101010101010101ull;
  std::memcpy(to, &word, 8);
  word += kStep;
  std::memcpy(to + 8, &word, 8);
  for (std::int64_t s = 16; s < count; s += 8) {
    word += kStep;
    std::memcpy(to + s, &word, 8);
  }
}

}  // namespace

bool newLZ_read_symbol_ranges(std::uint8_t* symbols, int n, int range_count, const std::uint32_t* range_values,
                              HeaderBits& bits) {
  int next = 0;
  std::int64_t cur = 0;
  if (range_count & 1) {
    const std::uint32_t w = range_values[next++];
    if (w > 7) return false;
    cur = (std::int64_t{1} << (w + 1)) - 1 + bits.bits(static_cast<int>(w) + 1);
  }
  // The pairs' bits (17 at most each) from a window held here: `win` has
  // `left` bits still to use at its top, refilled from the reader's
  // position when a pair might need more.
  std::uint64_t win = 0;
  int left = 0;
  std::int64_t emitted = 0;
  for (int pair = 0; pair < range_count / 2; ++pair) {
    const std::uint32_t r = range_values[next++];
    const std::uint32_t w = range_values[next++];
    if (r > 8 || w > 7) return false;
    if (left < 17) {
      bits.bitpos -= left;
      if (!bits.window(&win)) return false;
      left = 57;
      bits.bitpos += left;
    }
    // The run's r bits, then the gap's w + 1 bits: each field with a 1
    // above it (2^r + bits; 2^(w + 1) + bits) from one shift.
    const int gap_bits = static_cast<int>(w) + 1;
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    const std::int64_t run = static_cast<std::int64_t>(((win >> 1) | kTop) >> (63 - r));
    win <<= r;
    const std::int64_t gap = static_cast<std::int64_t>(((win >> 1) | kTop) >> (63 - gap_bits)) - 1;
    win <<= gap_bits;
    left -= static_cast<int>(r) + gap_bits;
    if (emitted + run >= n || cur + run > 256) return false;
    put_run(symbols + emitted, cur, run);
    emitted += run;
    cur += run + gap;
  }
  bits.bitpos -= left;
  const std::int64_t rest = n - emitted;
  if (cur > 255 || cur + rest > 256) return false;
  put_run(symbols + emitted, cur, rest);
  return bits.inside();
}

namespace {

// The codes in the order the description lists them: each one's symbol and
// length (1 to 11). The lengths past the last code are zeros up to the
// next multiple of 16.
struct CodeList {
  std::uint8_t symbols[256 + 16];
  std::uint8_t lengths[256 + 16];
  int n = 0;

  // The readers count the codes in a local (a count here would be read
  // back after every byte stored, which may alias it) and set n at the end.
  void put(int i, int length, int symbol) {
    symbols[i] = static_cast<std::uint8_t>(symbol);
    lengths[i] = static_cast<std::uint8_t>(length);
  }
  void pad() { std::memset(lengths + n, 0, 16); }
};

// A gamma value: z zero bits (z at most 7), then a 1 and z + 1 bits.
bool read_gamma(HeaderBits& bits, std::uint32_t* value) {
  std::uint64_t w;
  if (bits.window(&w) && w != 0) {
    // All 2z + 2 bits from one window: the value is the 1 and the z + 1
    // bits after it.
    const int z = std::countl_zero(w);
    if (z > 7) return false;
    *value = static_cast<std::uint32_t>((w << z) >> (62 - z));
    bits.bitpos += 2 * z + 2;
    return true;
  }
  int z = 0;
  while (!bits.bit()) {
    if (++z > 7) return false;
  }
  *value = (1u << (z + 1)) | bits.bits(z + 1);
  return true;
}

int read_lengths_listed(HeaderBits& bits, CodeList& lists, int* single) {
  if (bits.bit() == 0) {
    const int n = static_cast<int>(bits.bits(8));
    if (n == 0) return -1;
    if (n == 1) {
      *single = static_cast<int>(bits.bits(8));
      return 1;
    }
    const int w = static_cast<int>(bits.bits(3));
    if (w > 4) return -1;
    for (int i = 0; i < n; ++i) {
      const int symbol = static_cast<int>(bits.bits(8));
      const int length = static_cast<int>(bits.bits(w)) + 1;
      if (length > 11) return -1;
      lists.put(i, length, symbol);
    }
    lists.n = n;
    return n;
  }
  const int k = static_cast<int>(bits.bits(2));
  const std::uint32_t s = bits.bit();
  std::int64_t cur = 0;
  std::uint32_t g;
  if (s == 0) {
    if (!read_gamma(bits, &g)) return -1;
    cur = g - 1;
    if (cur >= 256) return -1;
  }
  // The gammas and coded lengths from a window held here: `win` has `left`
  // bits still to use at its top (bits past the input are zeros, as bit()
  // reads them), refilled from the reader's position when the next value
  // might need more: a gamma takes 16 bits at most, a coded length 21.
  std::uint64_t win = 0;
  int left = 0;
  auto fill = [&](int need) {
    if (left >= need) return;
    bits.bitpos -= left;
    if (!bits.window(&win)) win = 0;  // past the input's end: zeros
    left = 57;
    bits.bitpos += left;
  };
  auto gamma = [&](std::uint32_t* value) {
    fill(16);
    const int z = std::countl_zero(win);
    if (z > 7) return false;
    *value = static_cast<std::uint32_t>((win << z) >> (62 - z));
    win <<= 2 * z + 2;
    left -= 2 * z + 2;
    return true;
  };
  const int max_zeros = 20 >> k;
  int coded = 0;
  std::int64_t avg = 32;
  while (cur < 256) {
    if (!gamma(&g)) return -1;
    if (cur + g - 1 > 256) return -1;
    for (std::uint32_t i = 0; i + 1 < g; ++i) {
      // z zero bits, a 1, then k low bits.
      fill(21);
      const int z = std::countl_zero(win);
      if (z > max_zeros) return -1;
      const std::uint64_t low = k > 0 ? (win << (z + 1)) >> (64 - k) : 0;
      win <<= z + 1 + k;
      left -= z + 1 + k;
      const std::int64_t u = (static_cast<std::int64_t>(z) << k) | static_cast<std::int64_t>(low);
      const std::int64_t d = (u & 1) ? -((u + 1) / 2) : u / 2;
      const std::int64_t length = d + ((avg + 2) >> 2);
      if (length < 1 || length > 11) return -1;
      avg = length + ((3 * avg + 2) >> 2);
      lists.put(coded, static_cast<int>(length), static_cast<int>(cur));
      ++cur;
      ++coded;
    }
    if (cur >= 256) break;
    if (!gamma(&g)) return -1;
    if (cur + g - 1 > 256) return -1;
    cur += g - 1;
  }
  bits.bitpos -= left;
  if (cur != 256 || coded < 2) return -1;
  lists.n = coded;
  return coded;
}

// The code lengths from the n unary values and their K low bits each (read
// here, as many per loaded window as it holds); false when a length falls
// outside 1 to 11 or the bits run past the input.
template <int K>
bool rice_lengths(const std::uint32_t* values, int n, HeaderBits& bits, std::uint8_t* lengths) {
  std::int64_t s = 30;
  for (int i = 0; i < n;) {
    std::uint64_t w = 0;
    int m = n - i;
    if constexpr (K > 0) {
      if (!bits.window(&w)) return false;
      m = std::min(m, 56 / K);
      bits.bitpos += std::int64_t{m} * K;
    }
    for (const int end = i + m; i < end; ++i) {
      std::int64_t v = values[i];
      if constexpr (K > 0) {
        v = (v << K) | static_cast<std::int64_t>(w >> (64 - K));
        w <<= K;
      }
      // Zigzag: 0, 1, 2, 3 ... stand for 0, -1, 1, -2 ...
      const std::int64_t d = (v >> 1) ^ -(v & 1);
      const std::int64_t length = d + (s >> 2) + 1;
      if (static_cast<std::uint64_t>(length - 1) > 10) return false;
      s += d;
      lengths[i] = static_cast<std::uint8_t>(length);
    }
  }
  return bits.inside();
}

int read_lengths_rice(HeaderBits& bits, CodeList& lists) {
  const int k = static_cast<int>(bits.bits(2));
  const int n = static_cast<int>(bits.bits(8)) + 1;
  if (n < 2) return -1;
  const int f = n < 256 ? static_cast<int>(newLZ_read_range_count(n, bits)) : 0;
  std::uint32_t values[256 + 512];
  if (!newLZ_rice_read_unary(values, n + f, bits)) return -1;
  std::uint8_t* const lengths = lists.lengths;
  bool ok;
  switch (k) {
    case 0:
      ok = rice_lengths<0>(values, n, bits, lengths);
      break;
    case 1:
      ok = rice_lengths<1>(values, n, bits, lengths);
      break;
    case 2:
      ok = rice_lengths<2>(values, n, bits, lengths);
      break;
    default:
      ok = rice_lengths<3>(values, n, bits, lengths);
      break;
  }
  if (!ok) return -1;
  if (!newLZ_read_symbol_ranges(lists.symbols, n, f, values + n, bits)) return -1;
  lists.n = n;
  return n;
}

// The 11-bit reversal of every index.
struct Reversed11 {
  std::uint16_t value[2048];
};

constexpr Reversed11 make_reversed11() {
  Reversed11 r{};
  for (std::uint32_t v = 0; v < 2048; ++v) {
    std::uint32_t x = 0;
    for (int i = 0; i < 11; ++i) x |= ((v >> i) & 1u) << (10 - i);
    r.value[v] = static_cast<std::uint16_t>(x);
  }
  return r;
}

constexpr Reversed11 kReversed11 = make_reversed11();

// Copies the table's first `half` entries (a power of two) up behind them.
inline void double_table(std::uint16_t* table, std::uint32_t half) {
  if (half < 8) {
    for (std::uint32_t i = 0; i < half; ++i) table[half + i] = table[i];
    return;
  }
  for (std::uint32_t i = 0; i < half; i += 8) std::memcpy(table + half + i, table + i, 16);
}

// For each code length 1 to 11, which codes (by their place in the list)
// have it: bit i % 64 of word i / 64. Each length's codes are then walked
// in list order from its bits, with no count per length that each code
// would add to after the code before.
struct LengthMasks {
  std::uint64_t bits[12][4];
};

void find_lengths(const CodeList& list, LengthMasks& masks, bool fast) {
  std::memset(masks.bits, 0, sizeof masks.bits);
  const int chunks = (list.n + 15) / 16;
#if defined(__SSE2__)
  if (fast) {
    for (int j = 0; j < chunks; ++j) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list.lengths + 16 * j));
      const int shift = 16 * (j & 3);
      for (int length = 1; length <= 11; ++length) {
        const auto m =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(length)))));
        masks.bits[length][j >> 2] |= std::uint64_t{m} << shift;
      }
    }
    return;
  }
#else
  (void)fast;
#endif
  // Eight lengths a word: a byte equal to the length becomes 0x80, the rest
  // 0, and the eight top bits are gathered into one byte by a multiply.
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  for (int j = 0; j < 2 * chunks; ++j) {
    const std::uint64_t v = load_le64(list.lengths + 8 * j);
    const int shift = 8 * (j & 7);
    for (int length = 1; length <= 11; ++length) {
      const std::uint64_t x = v ^ (kOnes * static_cast<std::uint64_t>(length));
      const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x) & ~kLow7;
      const std::uint64_t m = ((zero >> 7) * 0x0102040810204080ull) >> 56;
      masks.bits[length][j >> 3] |= m << shift;
    }
  }
}

// Builds the LSB-first decode table (low byte length, high byte symbol) of
// 2^table_bits entries; false for an incomplete or over-full code. Length
// by length, the first 2^length entries hold every code up to that length:
// the table doubles (its first half copied up), then each code of the new
// length takes its one entry, the reversal of its left-aligned 11-bit
// position. With table_bits the longest code's length instead of 11, a
// code of few symbols or short codes fills a table of a few entries (the
// positions of codes no longer than that have their low 11 - table_bits
// bits clear, so their reversals stay below 2^table_bits); codes longer
// than table_bits are none, and the completeness check counts in 11-bit
// positions either way.
bool newLZ_huff_build_table(const CodeList& list, const LengthMasks& masks, std::uint16_t* table, int table_bits) {
  const int words = (list.n + 63) / 64;
  std::uint32_t pos = 0;
  table[0] = 0;
  for (int length = 1; length <= 11; ++length) {
    if (length > table_bits) {
      for (int w = 0; w < words; ++w)
        if (masks.bits[length][w] != 0) return false;
      continue;
    }
    double_table(table, 1u << (length - 1));
    const std::uint32_t span = 1u << (11 - length);
    for (int w = 0; w < words; ++w) {
      // pos is a multiple of span (the shorter codes' spans are multiples
      // of it): below 2048, the code fits.
      for (std::uint64_t m = masks.bits[length][w]; m != 0; m &= m - 1) {
        if (pos >= 2048) return false;
        const int i = 64 * w + std::countr_zero(m);
        table[kReversed11.value[pos]] = static_cast<std::uint16_t>((list.symbols[i] << 8) | length);
        pos += span;
      }
    }
  }
  return pos == 2048;
}

// The fast forms' bit buffers hold a stream's bits from bit 1 up (bit 0
// clear), so that the buffer under the table mask shifted up by one is the
// byte offset of the next symbol's entry: the look-up needs no scaled index,
// which takes a cycle more on the path from one symbol to the next (each
// stream's symbols wait on each other). A count of bits is kept in its low
// byte only: a symbol subtracts its whole entry, whose low byte is the
// length.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define OODLE2_HUFF_ASM 1
#endif
#else
#define OODLE2_HUFF_ASM 1
#endif
#endif

#if defined(OODLE2_HUFF_ASM)
// A symbol's index, then its entry (in ecx: the low byte shifts, the high
// byte is stored), the shift, the count and the store.
#define OODLE2_HUFF_INDEX "mov %[b], %[at]\n\tand %[mask], %[at]\n\t"
#define OODLE2_HUFF_DECODE \
  "movzwl (%[table],%[at],1), %[e]\n\tshr %%cl, %[b]\n\tsub %[e], %[c]\n\tmov %%ch, %c[k](%[o])"
#define OODLE2_HUFF_OUTPUTS [b] "+r"(b), [c] "+r"(c), [at] "=&r"(at), [e] "=&c"(e)
#define OODLE2_HUFF_INPUTS [mask] "r"(mask), [table] "r"(table), [o] "R"(o), [k] "n"(K)
#endif

// One symbol into o[K]. With kRefill, the bits `more` (a refill's load,
// shifted to the count) join the buffer after the symbol's index is taken
// and before the shift, so the refill is off the path from one symbol to
// the next. The compilers keep a copy of each entry for the shift, another
// for the symbol and spill the counts of three streams; the assembly form
// takes six instructions (seven with the refill). The form for other
// processors and for the address sanitizer, which cannot see into
// assembly, does the same.
template <int K, bool kRefill>
OODLE2_FORCE_INLINE void fast_symbol(const std::uint8_t* table, std::uint64_t mask, std::uint64_t more,
                                     std::uint64_t& b, std::uint32_t& c, std::uint8_t* o) {
#if defined(OODLE2_HUFF_ASM)
  std::uint64_t at;
  std::uint32_t e;
  // clang-format off
  if constexpr (kRefill) {
    __asm__(OODLE2_HUFF_INDEX "or %[more], %[b]\n\t" OODLE2_HUFF_DECODE
            : OODLE2_HUFF_OUTPUTS
            : OODLE2_HUFF_INPUTS, [more] "r"(more)
            : "memory");
  } else {
    (void)more;
    __asm__(OODLE2_HUFF_INDEX OODLE2_HUFF_DECODE
            : OODLE2_HUFF_OUTPUTS
            : OODLE2_HUFF_INPUTS
            : "memory");
  }
  // clang-format on
#else
  std::uint16_t e;
  std::memcpy(&e, table + (b & mask), 2);
  b = (b | more) >> (e & 63);
  c -= e;
  o[K] = static_cast<std::uint8_t>(e >> 8);
#endif
}

// A refill's load, shifted to the count (one more for the buffer's clear
// bit 0), and the stream's move on: at least 8 bytes lie at p (before p
// backward, `end` and `low` the stream's limits). The count's low byte is at
// most 60 here (a symbol takes a bit at least), so the loaded bits stay
// inside the word.
OODLE2_FORCE_INLINE std::uint64_t fast_load_forward(std::uint32_t& c, const std::uint8_t*& p,
                                                     const std::uint8_t* end) {
  OODLE2_INVARIANT((c & 0xFF) <= 60);
  OODLE2_INVARIANT(end - p >= 8);
  const std::uint64_t more = load_le64(p) << ((c + 1) & 63);
  p += (~c & 63) >> 3;
  c |= 56;
  return more;
}
OODLE2_FORCE_INLINE std::uint64_t fast_load_backward(std::uint32_t& c, const std::uint8_t*& p,
                                                      const std::uint8_t* low) {
  OODLE2_INVARIANT((c & 0xFF) <= 60);
  OODLE2_INVARIANT(p - low >= 8);
  const std::uint64_t more = byteswap64(load_le64(p - 8)) << ((c + 1) & 63);
  p -= (~c & 63) >> 3;
  c |= 56;
  return more;
}

// One set: a 16-bit count L1, stream 1 (L1 bytes), then streams 3 (forward)
// and 2 (backward) sharing the rest. `set` holds at least L1 + 4 bytes.
// One three-stream set: the first stream forward from byte 2, the second
// backward from the set's end, the third forward after the first; symbols
// go round the three streams.
class SetDecoder {
 public:
  SetDecoder(const std::uint8_t* set, std::int64_t set_len, std::uint8_t* out, std::int64_t n,
             const std::uint16_t* table, int table_bits)
      : l1_(set[0] | (std::int64_t{set[1]} << 8)),
        set_len_(set_len),
        s1_(set, 2, 2 + l1_),
        s3_(set, 2 + l1_, set_len),
        s2_(set, 2 + l1_, set_len),
        out_(out),
        n_(n),
        table_(table),
        mask_((std::uint64_t{1} << table_bits) - 1) {}

  // Fifteen symbols per refill while at least fifteen remain.
  OODLE2_FORCE_INLINE bool has_round() const { return n_ - i_ >= 15; }
  OODLE2_FORCE_INLINE void round() {
    s1_.refill();
    s2_.refill();
    s3_.refill();
    for (int k = 0; k < 5; ++k) {
      out_[i_] = decode(s1_);
      out_[i_ + 1] = decode(s2_);
      out_[i_ + 2] = decode(s3_);
      i_ += 3;
    }
  }
  // The rest, then whether every stream ended exactly at its bytes' end.
  OODLE2_FORCE_INLINE bool finish() {
    while (has_round()) round();
    while (i_ < n_) {
      s1_.refill();
      s2_.refill();
      s3_.refill();
      out_[i_++] = decode(s1_);
      if (i_ < n_) out_[i_++] = decode(s2_);
      if (i_ < n_) out_[i_++] = decode(s3_);
    }
    return s1_.bytes_used() == l1_ && s2_.bytes_used() + s3_.bytes_used() == set_len_ - 2 - l1_;
  }

  // The fast forms' passes, while at least 12 symbols remain and every
  // stream has 8 bytes to load: each takes four symbols from each stream,
  // the last of them with an unchecked refill (the buffers hold 45 bits or
  // more after it, 56 or more before its symbol). finish() does the rest.
  void fast_rounds() {
    const std::uint8_t* const table = reinterpret_cast<const std::uint8_t*>(table_);
    const std::uint64_t mask = mask_ << 1;
    std::uint64_t b1 = s1_.buf << 1, b2 = s2_.buf << 1, b3 = s3_.buf << 1;
    std::uint32_t c1 = static_cast<std::uint32_t>(s1_.count), c2 = static_cast<std::uint32_t>(s2_.count),
                  c3 = static_cast<std::uint32_t>(s3_.count);
    const std::uint8_t* p1 = s1_.base + s1_.pos;
    const std::uint8_t* p2 = s2_.base + s2_.pos;
    const std::uint8_t* p3 = s3_.base + s3_.pos;
    const std::uint8_t* const end1 = s1_.base + s1_.end;
    const std::uint8_t* const low2 = s2_.base + s2_.low;
    const std::uint8_t* const end3 = s3_.base + s3_.end;
    std::uint8_t* o = out_ + i_;
    bool primed = false;
    for (;;) {
      // A refill moves a stream at most 7 bytes on; before the first pass
      // the streams take one of their own.
      const std::int64_t loads = std::min({(end1 - p1 - 1) / 7, (p2 - low2 - 1) / 7, (end3 - p3 - 1) / 7});
      std::int64_t rounds = std::min(loads - (primed ? 0 : 1), (n_ - (o - out_)) / 12);
      if (rounds <= 0) break;
      if (!primed) {
        b1 |= fast_load_forward(c1, p1, end1);
        b2 |= fast_load_backward(c2, p2, low2);
        b3 |= fast_load_forward(c3, p3, end3);
        primed = true;
      }
      do {
        fast_symbol<0, false>(table, mask, 0, b1, c1, o);
        fast_symbol<1, false>(table, mask, 0, b2, c2, o);
        fast_symbol<2, false>(table, mask, 0, b3, c3, o);
        fast_symbol<3, false>(table, mask, 0, b1, c1, o);
        fast_symbol<4, false>(table, mask, 0, b2, c2, o);
        fast_symbol<5, false>(table, mask, 0, b3, c3, o);
        fast_symbol<6, false>(table, mask, 0, b1, c1, o);
        fast_symbol<7, false>(table, mask, 0, b2, c2, o);
        fast_symbol<8, false>(table, mask, 0, b3, c3, o);
        fast_symbol<9, true>(table, mask, fast_load_forward(c1, p1, end1), b1, c1, o);
        fast_symbol<10, true>(table, mask, fast_load_backward(c2, p2, low2), b2, c2, o);
        fast_symbol<11, true>(table, mask, fast_load_forward(c3, p3, end3), b3, c3, o);
        o += 12;
      } while (--rounds);
    }
    s1_.buf = b1 >> 1, s2_.buf = b2 >> 1, s3_.buf = b3 >> 1;
    s1_.count = static_cast<int>(c1 & 0xFF), s2_.count = static_cast<int>(c2 & 0xFF),
    s3_.count = static_cast<int>(c3 & 0xFF);
    s1_.pos = p1 - s1_.base, s2_.pos = p2 - s2_.base, s3_.pos = p3 - s3_.base;
    i_ = o - out_;
  }

 private:
  template <class Bits>
  OODLE2_FORCE_INLINE std::uint8_t decode(Bits& s) {
    const std::uint16_t e = table_[s.buf & mask_];
    s.consume(e & 0xFF);
    return static_cast<std::uint8_t>(e >> 8);
  }

  std::int64_t l1_, set_len_;
  ForwardBits s1_, s3_;
  BackwardBits s2_;
  std::uint8_t* out_;
  std::int64_t n_, i_ = 0;
  const std::uint16_t* table_;
  std::uint64_t mask_;
};

// Sets of fewer symbols skip the fast passes: their set-up (a call, the
// pass counts, the streams' state handed back) costs more than the few
// passes gain (arrays of under 100 symbols decoded 6 to 16 % slower).
constexpr std::int64_t kFastPassesMin = 128;

bool decode_set(const std::uint8_t* set, std::int64_t set_len, std::uint8_t* out, std::int64_t n,
                const std::uint16_t* table, int table_bits, bool fast) {
  SetDecoder d(set, set_len, out, n, table, table_bits);
  if (fast && n >= kFastPassesMin) d.fast_rounds();
  return d.finish();
}

// Two sets at once: six streams in flight, so the table lookups of one
// stream overlap those of the other five.
bool decode_two_sets(const std::uint8_t* first, std::int64_t first_len, std::uint8_t* out1, std::int64_t n1,
                     const std::uint8_t* second, std::int64_t second_len, std::uint8_t* out2, std::int64_t n2,
                     const std::uint16_t* table, int table_bits, bool fast) {
  SetDecoder a(first, first_len, out1, n1, table, table_bits);
  SetDecoder b(second, second_len, out2, n2, table, table_bits);
  if (fast && n1 >= kFastPassesMin) a.fast_rounds();
  if (fast && n2 >= kFastPassesMin) b.fast_rounds();
  while (a.has_round() && b.has_round()) {
    a.round();
    b.round();
  }
  const bool a_ok = a.finish();
  return b.finish() && a_ok;
}

}  // namespace

std::int64_t newLZ_decode_huff_array(const std::uint8_t* body, std::int64_t comp_len, std::uint8_t* to,
                                     std::int64_t to_len, bool six_streams) {
  HeaderBits bits{body, comp_len, 0};
  CodeList lists;
  int single = -1;
  int count;
  if (bits.bit() == 0) {
    count = read_lengths_listed(bits, lists, &single);
  } else {
    if (bits.bit() != 0) return -1;
    count = read_lengths_rice(bits, lists);
  }
  if (count < 1) return -1;
  const std::int64_t header = bits.bytes_used();
  if (count == 1) {
    std::memset(to, single, static_cast<std::size_t>(to_len));
    return header;
  }
  // The portable form keeps the full 11-bit table; the fast forms size it
  // to the longest code (the differential fuzz target compares the two).
  lists.pad();
  const bool fast = (cpu_feature_flags() & kCpuSse2) != 0;
  LengthMasks masks;
  find_lengths(lists, masks, fast);
  int table_bits = 11;
  if (fast) {
    auto any = [&](int length) {
      const std::uint64_t* m = masks.bits[length];
      return (m[0] | m[1] | m[2] | m[3]) != 0;
    };
    while (table_bits > 1 && !any(table_bits)) --table_bits;
  }
  std::uint16_t table[2048];
  if (!newLZ_huff_build_table(lists, masks, table, table_bits)) return -1;
  const std::uint8_t* p = body + header;
  const std::int64_t rest = comp_len - header;
  auto l1_of = [](const std::uint8_t* s) { return s[0] | (std::int64_t{s[1]} << 8); };
  if (!six_streams) {
    if (rest < 3) return -1;
    if (rest - 2 < l1_of(p) + 2) {
      OODLE_LOG_ERROR("OODLE ERROR : corruption : (comp_end-comp_start) >= comp_len1 + 2\n");
      return -1;
    }
    return decode_set(p, rest, to, to_len, table, table_bits, fast) ? comp_len : -1;
  }
  if (rest < 6) return -1;
  const std::int64_t first_len = p[0] | (std::int64_t{p[1]} << 8) | (std::int64_t{p[2]} << 16);
  if (first_len > rest - 3) return -1;
  const std::uint8_t* first = p + 3;
  const std::uint8_t* second = first + first_len;
  const std::int64_t second_len = rest - 3 - first_len;
  if (first_len < 2 || first_len - 2 < l1_of(first) + 2) return -1;
  if (second_len < 3 || second_len - 2 < l1_of(second) + 2) return -1;
  const std::int64_t half = (to_len + 1) / 2;
  const bool ok = decode_two_sets(first, first_len, to, half, second, second_len, to + half, to_len - half, table,
                                  table_bits, fast);
  return ok ? comp_len : -1;
}

}  // namespace oodle2
