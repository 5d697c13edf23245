// Multi-arrays: several entropy arrays cut into intervals and laid end to end
// into one or more outputs (type 5 bodies and the general decoder).
#include <cstring>

#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/internal/oodlemalloc.h"

namespace oodle2 {
namespace {

// MSB-first bits of bytes taken from the last one backwards; zero bits
// before the first byte.
struct BackwardMsbBits {
  const std::uint8_t* start;
  std::int64_t size;
  std::int64_t bitpos;

  // Bit position 0 is the top bit of the last byte. With size 3, positions 0 to 7 walk start[2]
  // from bit 7 down to bit 0, and position 8 starts on start[1].
  std::uint32_t bits(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bitpos) {
      const std::int64_t byte = size - 1 - (bitpos >> 3);
      v = (v << 1) | (byte >= 0 ? (start[byte] >> (7 - (bitpos & 7))) & 1u : 0u);
    }
    return v;
  }
};

// Caps both the entropy array count and the output count, since starts and lens are fixed arrays
// of this size.
constexpr int kMaxEntropyArrays = 64;

}  // namespace

std::int64_t newLZ_decode_multiarray(const std::uint8_t* from, const std::uint8_t* from_end, std::uint8_t* to,
                                     std::uint8_t* to_end, std::uint8_t** out_starts, std::int64_t* out_lens,
                                     int num_outputs, std::int64_t* total_len, bool copy, std::uint8_t* scratch,
                                     std::uint8_t* scratch_end) {
  // The first byte must have its top bit set. Its low 6 bits give the entropy array count; 0 means
  // one array per output, decoded straight into the destination.
  if (from_end - from < 4 || from[0] < 0x80) return -1;
  const int k = from[0] & 0x3F;
  const bool identity = k == 0;
  const int count = identity ? num_outputs : k;
  if (count > kMaxEntropyArrays || num_outputs > kMaxEntropyArrays) return -1;
  if (to == scratch) {
    // The destination shares the scratch: it gets the first part, the
    // arrays and tables the rest (never less than nothing).
    std::int64_t split = (scratch_end - scratch - 0xC000) / 2;
    if (split < 0) split = 0;
    scratch += split;
    to_end = scratch;
  }
  const std::uint8_t* p = from + 1;
  std::uint8_t* starts[kMaxEntropyArrays];
  std::int64_t lens[kMaxEntropyArrays];
  std::int64_t total = 0;
  std::uint8_t* dst = to;
  for (int i = 0; i < count; ++i) {
    std::int64_t len = 0;
    std::int64_t used;
    if (identity) {
      std::uint8_t* slot = dst;
      used = newLZ_get_array(&slot, p, from_end, &len, to_end - dst, copy, scratch, scratch_end);
      if (used < 0) return -1;
      starts[i] = slot;
      // newLZ_get_array may point slot elsewhere, so dst advances only when the array sits at dst.
      if (slot == dst) dst += len;
    } else {
      std::uint8_t* slot = scratch;
      // With intervals, arrays are decoded into scratch, which is bumped past any array written
      // there so later tables follow it.
      used = newLZ_get_array(&slot, p, from_end, &len, scratch_end - scratch, false, scratch, scratch_end);
      if (used < 0) return -1;
      starts[i] = slot;
      if (slot == scratch) scratch += len;
    }
    p += used;
    lens[i] = len;
    total += len;
  }
  *total_len = total;
  // With identity mapping, count equals num_outputs, so each output is its array as decoded.
  if (identity) {
    for (int i = 0; i < num_outputs; ++i) {
      out_starts[i] = starts[i];
      out_lens[i] = lens[i];
    }
    return p - from;
  }

  if (from_end - p < 3) return report("OODLE ERROR : corruption : rrPtrDiff(comp_end - comp_ptr) >= 3\n");
  // Little-endian word: bit 15 selects packed index bytes, and the low 14 bits give the varbits
  // byte length.
  const std::uint32_t word = p[0] | (std::uint32_t{p[1]} << 8);
  p += 2;
  const bool packed = (word >> 15) != 0;
  const std::int64_t varbits_len = word & 0x3FFF;
  std::int64_t num_indices = 0;
  if (newLZ_array_header_read(p, from_end, &num_indices, total) < 0) return -1;
  // Unpacked, each output's closing 0 index has no length, so there are num_outputs fewer lengths
  // than indices; at least one is required.
  std::int64_t num_lens = num_indices - num_outputs;
  if (num_lens < 1) return -1;
  std::uint8_t* const d = scratch;
  if (scratch_end - d < 2 * num_indices) return -1;
  // Scratch layout: num_indices exponent bytes, then num_indices index bytes, then room for the
  // decoders' tables.
  std::uint8_t* const exps = d;
  std::uint8_t* const indices = d + num_indices;
  std::uint8_t* const tables_end = d + 2 * num_indices;
  if (!packed) {
    std::uint8_t* slot = indices;
    std::int64_t len = 0;
    std::int64_t used = newLZ_get_array(&slot, p, from_end, &len, num_indices, false, tables_end, scratch_end);
    if (used < 0 || len != num_indices) return -1;
    if (slot != indices) std::memmove(indices, slot, static_cast<std::size_t>(len));
    p += used;
    slot = exps;
    used = newLZ_get_array(&slot, p, from_end, &len, num_lens, false, tables_end, scratch_end);
    if (used < 0 || len != num_lens) return -1;
    // The decoder may leave its result elsewhere, so both arrays are moved into their places.
    if (slot != exps) std::memmove(exps, slot, static_cast<std::size_t>(len));
    p += used;
    for (std::int64_t i = 0; i < num_lens; ++i) {
      if (exps[i] > 16) return report("OODLE ERROR : corruption : interval_lenlog2 > 16\n");
    }
  } else {
    std::uint8_t* slot = indices;
    std::int64_t len = 0;
    const std::int64_t used = newLZ_get_array(&slot, p, from_end, &len, num_indices, false, tables_end, scratch_end);
    if (used < 0 || len != num_indices) return -1;
    p += used;
    for (std::int64_t i = 0; i < num_indices; ++i) {
      const std::uint8_t b = slot[i];
      // Packed: each byte holds an exponent in the high nibble and an index in the low one. Every
      // index, including each closing 0, then has its own length.
      exps[i] = b >> 4;
      indices[i] = b & 15;
    }
    num_lens = num_indices;
  }
  if (scratch_end - tables_end < 4) return -1;
  const auto lens_address = (reinterpret_cast<std::uintptr_t>(tables_end) + 3) & ~std::uintptr_t{3};
  auto* const interval_lens = reinterpret_cast<std::uint32_t*>(lens_address);
  if (scratch_end - reinterpret_cast<std::uint8_t*>(interval_lens) < 4 * num_lens) return -1;
  if (from_end - p < varbits_len)
    return report("OODLE ERROR : corruption : rrPtrDiff(comp_end - comp_ptr) >= varbits_complen\n");

  // Interval lengths: 2^n plus n bits, alternately from the forward and the
  // backward stream of the varbits bytes.
  HeaderBits forward{p, varbits_len, 0};
  BackwardMsbBits backward{p, varbits_len, 0};
  for (std::int64_t i = 0; i < num_lens; ++i) {
    const int n = exps[i];
    const std::uint32_t extra = (i & 1) ? backward.bits(n) : forward.bits(n);
    // For example, n = 3 with extra bits 101 gives 8 + 5 = 13.
    interval_lens[i] = (1u << n) + extra;
  }
  // The bytes used by the two streams may together exceed varbits_len by up to 16 before this is
  // refused.
  if (forward.bytes_used() + ((backward.bitpos + 7) >> 3) > varbits_len + 16)
    return report("OODLE ERROR : corruption : b >= f-16\n");
  p += varbits_len;
  if (indices[num_indices - 1] != 0)
    return report("OODLE ERROR : corruption : interval_indices[num_indices-1] == 0\n");

  std::uint8_t* pos = to;
  std::int64_t indi = 0, leni = 0;
  for (int o = 0; o < num_outputs; ++o) {
    out_starts[o] = pos;
    for (;;) {
      if (indi >= num_indices) return report("OODLE ERROR : corruption : indi < num_indices\n");
      // Index 0 ends the current output. Index s copies the next interval length of bytes from
      // entropy array s - 1, whose start and remaining length then advance.
      const int s = indices[indi++];
      if (s == 0) {
        if (packed) {
          if (leni >= num_lens) return report("OODLE ERROR : corruption : leni < num_lens\n");
          // A packed closing 0 still consumes its length slot.
          ++leni;
        }
        break;
      }
      if (s > count) return report("OODLE ERROR : corruption : interval source > num_entropy_arrays\n");
      if (leni >= num_lens) return report("OODLE ERROR : corruption : leni < num_lens\n");
      const std::int64_t len = interval_lens[leni++];
      // An interval may not exceed what is left of its array or of the destination.
      if (len > lens[s - 1] || len > to_end - pos)
        return report("OODLE ERROR : corruption : interval cur_len too large\n");
      std::memmove(pos, starts[s - 1], static_cast<std::size_t>(len));
      starts[s - 1] += len;
      lens[s - 1] -= len;
      pos += len;
    }
    out_lens[o] = pos - out_starts[o];
  }
  // Every index, every length and every byte of every entropy array must have been used exactly.
  if (indi != num_indices) return report("OODLE ERROR : corruption : indi == num_indices\n");
  if (leni != num_lens) return report("OODLE ERROR : corruption : leni == num_lens\n");
  for (int i = 0; i < count; ++i) {
    if (lens[i] != 0) return report("OODLE ERROR : corruption : entropy_array_lens[i] == 0\n");
  }
  return p - from;
}

std::int64_t newLZ_decode_multiarray_body(const std::uint8_t* body, std::int64_t comp_len, std::uint8_t* to,
                                          std::int64_t to_len, std::uint8_t* scratch, std::uint8_t* scratch_end) {
  if (comp_len < 6) return -1;
  const std::uint8_t b = body[0];
  // The low 7 bits of the first byte must be at least 2.
  if ((b & 0x7F) < 2) return -1;
  // Top bit clear: the low 7 bits count the arrays decoded back to back into to, and together they
  // must fill to_len exactly.
  if (b < 0x80) {
    const std::uint8_t* p = body + 1;
    const std::uint8_t* const end = body + comp_len;
    std::uint8_t* dst = to;
    for (int i = 0; i < (b & 0x7F); ++i) {
      std::uint8_t* slot = dst;
      std::int64_t len = 0;
      const std::int64_t used = newLZ_get_array(&slot, p, end, &len, to + to_len - dst, true, scratch, scratch_end);
      if (used < 0) return -1;
      p += used;
      dst += len;
    }
    if (dst != to + to_len) return -1;
    return p - body;
  }
  // Top bit set: the general decoder runs with one output, whose length must equal to_len.
  std::uint8_t* start = nullptr;
  std::int64_t len = 0, total = 0;
  const std::int64_t used =
      newLZ_decode_multiarray(body, body + comp_len, to, to + to_len, &start, &len, 1, &total, true, scratch, scratch_end);
  if (used < 0 || len != to_len) return -1;
  return used;
}

}  // namespace oodle2
