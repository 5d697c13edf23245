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

bool newLZ_tans_decode(const std::uint8_t* region, std::int64_t len, const TansEntry* table, int l_bits,
                       std::uint8_t* to, std::int64_t to_len) {
  ForwardBits fwd(region, 0, len);
  BackwardBits bwd(region, 0, len);
  fwd.refill();
  bwd.refill();
  std::uint32_t s[5];
  s[0] = fwd.read(l_bits);
  s[2] = fwd.read(l_bits);
  s[4] = fwd.read(l_bits);
  s[1] = bwd.read(l_bits);
  s[3] = bwd.read(l_bits);
  const std::int64_t body = to_len - 5;
  std::int64_t i = 0;
  {
    // Pairs of groups (forward, then backward) with the five states in
    // named locals, so that they stay in registers; a refill leaves at least
    // 56 bits, enough for five reads of at most 11 bits.
    // Within a group the bits are taken at a running offset into the
    // refilled buffer, which is shifted once at the group's end: the chain
    // from one step to the next is one addition, not a shift.
    std::uint32_t s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3], s4 = s[4];
    auto step = [&](std::uint32_t& state, std::uint64_t buf, int& off, std::uint8_t* at) {
      const TansEntry e = table[state];
      *at = e.symbol;
      state = e.base + (static_cast<std::uint32_t>(buf >> off) & e.mask);
      off += e.nbits;
    };
    auto five = [&](auto& reader, std::uint8_t* at) {
      reader.refill();
      const std::uint64_t buf = reader.buf;
      int off = 0;
      step(s0, buf, off, at);
      step(s1, buf, off, at + 1);
      step(s2, buf, off, at + 2);
      step(s3, buf, off, at + 3);
      step(s4, buf, off, at + 4);
      reader.consume(off);
    };
    for (; body - i >= 10; i += 10) {
      five(fwd, to + i);
      five(bwd, to + i + 5);
    }
    s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3, s[4] = s4;
  }
  // Each group of five symbols refreshes all five states from one reader;
  // the readers alternate group by group. A group reads at most 5 x 11 bits
  // (l_bits is 8 to 11), so the one refill before it is enough.
  auto group = [&](auto& reader, std::int64_t count) {
    reader.refill();
    for (std::int64_t j = 0; j < count; ++j) {
      const TansEntry e = table[s[j]];
      to[i + j] = e.symbol;
      s[j] = e.base + reader.read(e.nbits);
    }
    i += count;
  };
  while (i < body) {
    const std::int64_t count = body - i < 5 ? body - i : 5;
    if (((i / 5) & 1) == 0)
      group(fwd, count);
    else
      group(bwd, count);
  }
  if ((s[0] | s[1] | s[2] | s[3] | s[4]) > 255) {
    OODLE_LOG_ERROR("OODLE ERROR : corruption : tans_states_or <= 255\n");
    return false;
  }
  for (int k = 0; k < 5; ++k) to[body + k] = static_cast<std::uint8_t>(s[k]);
  if (fwd.bytes_used() + bwd.bytes_used() != len) {
    OODLE_LOG_ERROR("OODLE ERROR : corruption : rrPtrDiff(in1 - in0) == (SINTa)final_nbytes\n");
    return false;
  }
  return true;
}

}  // namespace oodle2
