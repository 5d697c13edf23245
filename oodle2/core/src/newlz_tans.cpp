// tANS: the spread of symbol states into the decode table and the decoding of
// five interleaved states from a forward and a backward bit reader.
#include "oodle2/internal/newlz_tans.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "oodle2/internal/bit_readers.h"
#include "oodle2/internal/oodlemalloc.h"

namespace oodle2 {

// The spread steps an entry's base as the top 16 bits of its 64-bit word.
static_assert(offsetof(TansEntry, base) == 6 && std::endian::native == std::endian::little);

void newLZ_tans_spread(const TansCounts& counts, int l_bits, TansEntry* table) {
  const std::int64_t L = std::int64_t{1} << l_bits;
  const std::int64_t a = counts.num_singles;
  const std::int64_t quarter_d = (L - a) / 4;
  const std::int64_t quarter_e = (L - a) % 4;
  std::int64_t fill[4];
  std::int64_t start = 0;
  for (int q = 0; q < 4; ++q) {
    fill[q] = start;
    start += quarter_d + (q < quarter_e ? 1 : 0);
  }
  std::int64_t placed = 0;
  for (int i = 0; i < counts.num_counted; ++i) {
    const std::uint32_t symbol = counts.counted[i] >> 16;
    const std::int64_t c = counts.counted[i] & 0xFFFF;
    // States x run from c to 2c - 1: their bit length is that of c until x
    // reaches the next power of two.
    const int low_bits = l_bits - (std::bit_width(static_cast<std::uint64_t>(c)) - 1);
    const std::int64_t next_power = std::int64_t{1} << (l_bits - low_bits + 1);
    // The entry of state x, made once and then stepped: the next state of
    // the same bit count has a base 2^nbits higher.
    auto entry_of = [&](std::int64_t x) {
      const int nbits = low_bits - (x >= next_power ? 1 : 0);
      TansEntry e;
      e.mask = (1u << nbits) - 1;
      e.nbits = static_cast<std::uint8_t>(nbits);
      e.symbol = static_cast<std::uint8_t>(symbol);
      e.base = static_cast<std::uint16_t>((x << nbits) - L);
      return e;
    };
    std::int64_t x = c;
    TansEntry e = entry_of(x);
    // n entries of e from `to` on, the base stepping: done on the entry as
    // one 64-bit word whose top 16 bits are the base (the step wraps there
    // as the base does), so the loop is a store and an addition.
    auto run = [&](TansEntry* to, std::int64_t n) {
      std::uint64_t word;
      std::memcpy(&word, &e, 8);
      const std::uint64_t step = std::uint64_t{1} << (48 + e.nbits);
      for (std::int64_t k = 0; k < n; ++k, word += step) std::memcpy(to + k, &word, 8);
      std::memcpy(&e, &word, 8);
      x += n;
    };
    for (int q = 0; q < 4; ++q) {
      // Positions placed .. placed + c - 1 that equal q modulo 4.
      const std::int64_t share = (c + (((placed - q - 1) % 4) + 4) % 4) / 4;
      TansEntry* const to = table + fill[q];
      fill[q] += share;
      // The states below the next power of two, then (their entry made
      // anew when x reaches it) the rest.
      const std::int64_t below = std::min(share, next_power - x);
      std::int64_t k = 0;
      if (below > 0) {
        run(to, below);
        k = below;
      }
      if (k < share) {
        if (x == next_power) e = entry_of(x);
        run(to + k, share - k);
      }
    }
    placed += c;
  }
  for (int i = 0; i < counts.num_singles; ++i) {
    TansEntry e;
    e.mask = static_cast<std::uint32_t>(L - 1);
    e.nbits = static_cast<std::uint8_t>(l_bits);
    e.symbol = counts.singles[i];
    e.base = 0;
    table[L - a + i] = e;
  }
}

namespace {

// The region's bits from bit `bits` on as a 64-bit window, the next bit
// lowest: forward from the first byte, or backward from the last, each byte
// from bit 0 up. Bytes outside the region read as zero.
std::uint64_t forward_window(const std::uint8_t* region, std::int64_t len, std::int64_t bits) {
  const std::int64_t at = bits >> 3;
  std::uint64_t w;
  if (len - at >= 8) {
    w = load_le64(region + at);
  } else {
    w = 0;
    for (std::int64_t k = 0; k < 8 && at + k < len; ++k) w |= std::uint64_t{region[at + k]} << (8 * k);
  }
  return w >> (bits & 7);
}

std::uint64_t backward_window(const std::uint8_t* region, std::int64_t len, std::int64_t bits) {
  const std::int64_t at = len - (bits >> 3);  // the window's first byte is at - 1
  std::uint64_t w;
  if (at >= 8) {
    w = byteswap64(load_le64(region + at - 8));
  } else {
    w = 0;
    for (std::int64_t k = 0; k < 8 && at - 1 - k >= 0; ++k) w |= std::uint64_t{region[at - 1 - k]} << (8 * k);
  }
  return w >> (bits & 7);
}

}  // namespace

bool newLZ_tans_decode(const std::uint8_t* region, std::int64_t len, const TansEntry* table, int l_bits,
                       std::uint8_t* to, std::int64_t to_len) {
  // Each reader is only its bit position: every group of five symbols takes
  // its bits from one window loaded there (five reads of at most 11 bits fit
  // the 57 bits a window has at least), so no refill chain runs from one
  // group to the next. The readers alternate group by group, forward first.
  std::int64_t fwd_bits = 0, bwd_bits = 0;
  const std::uint32_t state_mask = (1u << l_bits) - 1;
  std::size_t s0, s1, s2, s3, s4;
  {
    const std::uint64_t f = forward_window(region, len, 0);
    const std::uint64_t b = backward_window(region, len, 0);
    s0 = static_cast<std::uint32_t>(f) & state_mask;
    s2 = static_cast<std::uint32_t>(f >> l_bits) & state_mask;
    s4 = static_cast<std::uint32_t>(f >> (2 * l_bits)) & state_mask;
    s1 = static_cast<std::uint32_t>(b) & state_mask;
    s3 = static_cast<std::uint32_t>(b >> l_bits) & state_mask;
    fwd_bits = 3 * l_bits;
    bwd_bits = 2 * l_bits;
  }
  const std::int64_t body = to_len - 5;
  std::int64_t i = 0;
  // Bits taken at a running offset into the window: the chain from one step
  // to the next is one addition. States are kept at pointer width so that
  // they index the table as they are; the entry's fields are read where
  // they are used, not copied out first (fewer registers live per step).
  auto step = [&](std::size_t& state, std::uint64_t w, unsigned& off, std::uint8_t* at) {
    const TansEntry* e = table + state;
    *at = e->symbol;
    const std::size_t bits = static_cast<std::uint32_t>(w >> off) & e->mask;
    off += e->nbits;
    state = std::size_t{e->base} + bits;
  };
  {
    // Pairs of groups while both readers' windows lie whole in the region:
    // a pair takes at most 55 bits from each, so the pairs that surely start
    // below that limit run without a test of the positions.
    const std::uint8_t* const fwd_at = region;
    const std::uint8_t* const bwd_at = region + len - 8;
    const std::int64_t limit = (len - 7) * 8;
    for (;;) {
      const std::int64_t room = limit - std::max(fwd_bits, bwd_bits);
      const std::int64_t pairs = room <= 0 ? 0 : std::min((room + 54) / 55, (body - i) / 10);
      if (pairs <= 0) break;
      std::uint8_t* out = to + i;
      std::uint8_t* const stop = out + 10 * pairs;
      for (; out != stop; out += 10) {
        {
          const std::uint64_t w = load_le64(fwd_at + (fwd_bits >> 3));
          unsigned off = static_cast<unsigned>(fwd_bits & 7);
          step(s0, w, off, out);
          step(s1, w, off, out + 1);
          step(s2, w, off, out + 2);
          step(s3, w, off, out + 3);
          step(s4, w, off, out + 4);
          fwd_bits = (fwd_bits & ~std::int64_t{7}) + off;
        }
        {
          const std::uint64_t w = byteswap64(load_le64(bwd_at - (bwd_bits >> 3)));
          unsigned off = static_cast<unsigned>(bwd_bits & 7);
          step(s0, w, off, out + 5);
          step(s1, w, off, out + 6);
          step(s2, w, off, out + 7);
          step(s3, w, off, out + 8);
          step(s4, w, off, out + 9);
          bwd_bits = (bwd_bits & ~std::int64_t{7}) + off;
        }
      }
      i += 10 * pairs;
    }
  }
  // The rest group by group (the last may be short), windows read with care.
  std::size_t s[5] = {s0, s1, s2, s3, s4};
  while (i < body) {
    const std::int64_t count = std::min<std::int64_t>(body - i, 5);
    const bool forward = ((i / 5) & 1) == 0;
    std::int64_t& bits = forward ? fwd_bits : bwd_bits;
    const std::uint64_t w = forward ? forward_window(region, len, bits) : backward_window(region, len, bits);
    unsigned off = 0;
    for (std::int64_t j = 0; j < count; ++j) step(s[j], w, off, to + i + j);
    bits += off;
    i += count;
  }
  if ((s[0] | s[1] | s[2] | s[3] | s[4]) > 255) {
    OODLE_LOG_ERROR("OODLE ERROR : corruption : tans_states_or <= 255\n");
    return false;
  }
  for (int k = 0; k < 5; ++k) to[body + k] = static_cast<std::uint8_t>(s[k]);
  if (((fwd_bits + 7) >> 3) + ((bwd_bits + 7) >> 3) != len) {
    OODLE_LOG_ERROR("OODLE ERROR : corruption : rrPtrDiff(in1 - in0) == (SINTa)final_nbytes\n");
    return false;
  }
  return true;
}

}  // namespace oodle2
