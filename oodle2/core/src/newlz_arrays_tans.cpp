// tANS arrays (type 1): the count description (coded or explicit counts),
// then the table spread and the decoding of the coded region.
#include <algorithm>
#include <cstring>

#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/internal/newlz_tans.h"
#include "oodle2/internal/oodlemalloc.h"

namespace oodle2 {
namespace {

// Logs the message and returns false.
bool fail(const char* text) {
  OODLE_LOG_ERROR("%s", text);
  return false;
}

// A count of 1 goes to singles as a bare symbol byte; any other count goes to counted as (symbol
// << 16) | count.
void add_count(TansCounts& counts, std::uint32_t symbol, std::uint32_t count) {
  if (count == 1)
    counts.singles[counts.num_singles++] = static_cast<std::uint8_t>(symbol);
  else
    counts.counted[counts.num_counted++] = (symbol << 16) | count;
}

bool read_coded_counts(HeaderBits& bits, int l_bits, TansCounts& counts) {
  // k is added to every unary length; n runs 1 to 256, and a lone symbol is refused.
  const int k = static_cast<int>(bits.bits(3));
  const int n = static_cast<int>(bits.bits(8)) + 1;
  if (n < 2) return false;
  // Symbol ranges are read only when not all 256 symbols appear; their f unary values follow the n
  // lengths in values.
  const int f = n < 256 ? static_cast<int>(newLZ_read_range_count(n, bits)) : 0;
  std::uint32_t values[256 + 512];
  if (!newLZ_rice_read_unary(values, n + f, bits)) return false;
  std::uint8_t symbols[256 + 16];
  if (!newLZ_read_symbol_ranges(symbols, n, f, values + n, bits)) return false;
  std::int64_t avg = 6;
  std::int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t nbits = values[i] + static_cast<std::uint32_t>(k);
    if (nbits > 15) return fail("OODLE ERROR : corruption : nextra <= 15\n");
    const std::int64_t n0 = (std::int64_t{1} << nbits) - (std::int64_t{1} << k) + bits.bits(static_cast<int>(nbits));
    std::int64_t m = 2 * (avg >> 2);
    std::int64_t count;
    if (n0 <= m) {
      // Zig-zag around avg/4: an even n0 adds n0/2, an odd one subtracts (n0+1)/2. Because m is
      // even, count never goes below 0. With avg 6, n0 of 0, 1 and 2 gives counts 1, 0 and 2.
      const std::int64_t d = (n0 & 1) ? -((n0 + 1) / 2) : n0 / 2;
      count = (avg >> 2) + d;
      m = std::min(m, count);
    } else {
      count = n0;
    }
    // avg moves by m - avg/4, with m capped at the decoded count; a count of 1 at avg 6 leaves avg
    // at 6.
    avg += m - (avg >> 2);
    // Each symbol gets count + 1 slots, and the slots must total exactly L = 2^l_bits.
    sum += count + 1;
    if (sum > (std::int64_t{1} << l_bits)) break;  // fails the sum test below
    add_count(counts, symbols[i], static_cast<std::uint32_t>(count + 1));
  }
  if (sum != (std::int64_t{1} << l_bits)) return fail("OODLE ERROR : corruption : count_sum == L\n");
  return true;
}

bool read_explicit_counts(HeaderBits& bits, int l_bits, TansCounts& counts) {
  const std::int64_t L = std::int64_t{1} << l_bits;
  // Up to 8 explicit symbols; their counts are running sums of deltas, so they never decrease. The
  // ninth slot of sym and cnt holds the remaining symbol.
  const int num = static_cast<int>(bits.bits(3)) + 1;
  const int delta_bits = static_cast<int>(bits.bits(4));
  if (delta_bits == 0) return fail("OODLE ERROR : max_delta_bits == 0\n");
  if (delta_bits > l_bits) return fail("OODLE ERROR : max_delta_bits > L_bits\n");
  bool seen[256] = {};
  std::uint32_t sym[9];
  std::int64_t cnt[9];
  std::int64_t cur = 0, sum = 0;
  for (int i = 0; i < num; ++i) {
    sym[i] = bits.bits(8);
    if (seen[sym[i]]) return fail("OODLE ERROR : corruption : ! seen[sym]\n");
    seen[sym[i]] = true;
    cur += bits.bits(delta_bits);
    if (cur <= 0) return fail("OODLE ERROR : corruption : cur > 0\n");
    cnt[i] = cur;
    sum += cur;
    if (sum >= L) return fail("OODLE ERROR : corruption : sum < L\n");
  }
  const std::uint32_t mps = bits.bits(8);
  if (seen[mps]) return fail("OODLE ERROR : corruption : ! seen[mps]\n");
  const std::int64_t rest = L - sum;
  // cur is the largest explicit count, so the remaining symbol must get at least that many slots,
  // and never just 1.
  if (rest < cur || rest == 1) return fail("OODLE ERROR : last too small\n");
  sym[num] = mps;
  cnt[num] = rest;
  // Both lists in increasing symbol order.
  int order[9];
  for (int i = 0; i <= num; ++i) order[i] = i;
  // Insertion sort of the at most 9 entries by symbol.
  for (int i = 1; i <= num; ++i) {
    for (int j = i; j > 0 && sym[order[j]] < sym[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
  }
  for (int i = 0; i <= num; ++i) add_count(counts, sym[order[i]], static_cast<std::uint32_t>(cnt[order[i]]));
  return true;
}

}  // namespace

std::int64_t newLZ_decode_tans_array(const std::uint8_t* body, std::int64_t comp_len, std::uint8_t* to,
                                     std::int64_t to_len, std::uint8_t* scratch, std::uint8_t* scratch_end) {
  if (comp_len < 8) return report("OODLE ERROR : corruption : comp_len >= 8\n");
  if (to_len < 5) return report("OODLE ERROR : corruption : to_len >= 5\n");
  HeaderBits bits{body, comp_len, 0};
  if (bits.bit() != 0) return report("OODLE ERROR : corruption : flag == 0\n");
  // A leading 0 bit comes first, then l_bits 8 to 11 (L from 256 to 2048), then one bit: 1 for
  // coded counts, 0 for explicit ones.
  const int l_bits = 8 + static_cast<int>(bits.bits(2));
  TansCounts counts;
  const bool ok = bits.bit() ? read_coded_counts(bits, l_bits, counts) : read_explicit_counts(bits, l_bits, counts);
  if (!ok) return -1;
  const std::int64_t header = bits.bytes_used();
  const std::int64_t region_len = comp_len - header;
  if (region_len <= 0) return report("OODLE ERROR : corruption : tans_compLen > 0\n");
  // The table: 8L + 16 bytes from the first 16-byte boundary of the scratch.
  if (scratch_end - scratch <= 15) return -1;
  const auto address = reinterpret_cast<std::uintptr_t>(scratch);
  // Rounds up to a 16-byte boundary; an address 5 bytes past one moves up 11 bytes.
  auto* table = reinterpret_cast<TansEntry*>((address + 15) & ~std::uintptr_t{15});
  // L 8-byte entries plus 16 bytes; at l_bits 11 that is 16400 bytes.
  const std::int64_t table_bytes = 8 * (std::int64_t{1} << l_bits) + 16;
  if (scratch_end - reinterpret_cast<std::uint8_t*>(table) < table_bytes) return -1;
  newLZ_tans_spread(counts, l_bits, table);
  if (!newLZ_tans_decode(body + header, region_len, table, l_bits, to, to_len)) return -1;
  return comp_len;
}

}  // namespace oodle2
