#pragma once
// tANS decode tables and the five-state decoder of tANS arrays.

#include <cstdint>

namespace oodle2 {

// Symbol counts of one array: singles (count 1) and counted symbols (symbol
// in bits 16-23, count in bits 0-15), both in increasing symbol order.
struct TansCounts {
  int num_singles = 0;
  int num_counted = 0;
  std::uint8_t singles[256];
  std::uint32_t counted[256];
};

struct TansEntry {
  std::uint32_t mask;
  std::uint8_t nbits;
  std::uint8_t symbol;
  std::uint16_t base;
};
static_assert(sizeof(TansEntry) == 8, "tANS entries are 8 bytes");

// Fills the L = 2^l_bits entries of `table` from the counts (which add up to L).
void newLZ_tans_spread(const TansCounts& counts, int l_bits, TansEntry* table);

// Decodes `to_len` (at least 5) bytes from the region [region, region + len)
// with the table; reports and fails (false) when the states or the readers'
// meeting are wrong.
bool newLZ_tans_decode(const std::uint8_t* region, std::int64_t len, const TansEntry* table, int l_bits,
                       std::uint8_t* to, std::int64_t to_len);

}  // namespace oodle2
