// Offset and excess streams: the extra bits behind a chunk's last entropy
// array, read from both ends of the bit area, turned into 32-bit negated
// offsets and 32-bit match lengths.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "inline_helpers.h"
#include "oodle2/internal/bit_readers.h"
#include "oodle2/internal/newlz.h"
#include "oodle2/internal/oodlemalloc.h"

namespace oodle2 {
namespace {

constexpr int kMaxExcessU32 = 512;

// MSB-first bits over [low, high) of `base`: forward from `low` up, or
// backward from `high - 1` down, each byte from its top bit. Bytes outside
// the range read as zero; the bytes used decide whether streams overlap.
template <bool Backward>
struct MsbBits {
  const std::uint8_t* base;
  std::int64_t low, high, pos;
  std::uint64_t buf = 0;  // valid bits at the top
  int count = 0;

  MsbBits(const std::uint8_t* b, std::int64_t lo, std::int64_t hi)
      : base(b), low(lo), high(hi), pos(Backward ? hi : lo) {}

  // Leaves 56 to 63 bits; a full buffer takes no bytes (no branch on that).
  OODLE2_FORCE_INLINE void refill() {
    if (!Backward && high - pos >= 8) {
      buf |= byteswap64(load_le64(base + pos)) >> count;
      const int advance = (63 - count) >> 3;
      pos += advance;
      count += advance * 8;
    } else if (Backward && pos - low >= 8) {
      buf |= load_le64(base + pos - 8) >> count;
      const int advance = (63 - count) >> 3;
      pos -= advance;
      count += advance * 8;
    } else {
      while (count <= 56) {
        std::uint64_t b = 0;
        if (!Backward) {
          if (pos < high) b = base[pos];
          ++pos;
        } else {
          if (pos > low) b = base[pos - 1];
          --pos;
        }
        buf |= b << (56 - count);
        count += 8;
      }
    }
  }
  // Zero bits before the next 1 (at most 57 meaningful after a refill).
  int leading_zeros() const { return std::countl_zero(buf); }
  // n from 0 to 63, without a branch on n == 0.
  std::uint64_t read(int n) {
    const std::uint64_t v = (buf >> (63 - n)) >> 1;
    buf <<= n;
    count -= n;
    return v;
  }
  std::int64_t bits_used() const { return (Backward ? high - pos : pos - low) * 8 - count; }
  // Puts the reader `bits` bits into its range (at most its end).
  void seek(std::int64_t bits) {
    pos = Backward ? high - (bits >> 3) : low + (bits >> 3);
    buf = 0;
    count = 0;
    refill();
    read(static_cast<int>(bits & 7));
  }
  std::int64_t bytes_used() const { return (bits_used() + 7) >> 3; }
};

using ForwardMsb = MsbBits<false>;
using BackwardMsb = MsbBits<true>;

bool overlap(const ForwardMsb& a, const BackwardMsb& b, std::int64_t size) { return a.bytes_used() + b.bytes_used() > size; }

// Both streams as bit positions, read in groups that take at most a given
// number of bits from each: a group loads one 64-bit window per stream at
// its position (the next bit on top, at least 57 bits). The groups that
// surely start with 8 whole bytes left in both streams need no test of the
// positions; `finish` puts the readers where the groups left them.
struct WindowPair {
  const std::uint8_t* fwd_at;
  const std::uint8_t* bwd_end;
  std::int64_t fwd_limit, bwd_limit, fwd_bits, bwd_bits;

  WindowPair(const ForwardMsb& f, const BackwardMsb& b)
      : fwd_at(f.base + f.low),
        bwd_end(b.base + b.high),
        fwd_limit((f.high - f.low - 7) * 8),
        bwd_limit((b.high - b.low - 7) * 8),
        fwd_bits(f.bits_used()),
        bwd_bits(b.bits_used()) {}

  // At most `most` groups of up to `group_bits` bits per stream.
  std::int64_t safe_groups(std::int64_t group_bits, std::int64_t most) const {
    const std::int64_t room = std::min(fwd_limit - fwd_bits, bwd_limit - bwd_bits);
    return room <= 0 ? 0 : std::min((room + group_bits - 1) / group_bits, most);
  }
  std::uint64_t fwd_window() const { return byteswap64(load_le64(fwd_at + (fwd_bits >> 3))) << (fwd_bits & 7); }
  std::uint64_t bwd_window() const { return load_le64(bwd_end - (8 + (bwd_bits >> 3))) << (bwd_bits & 7); }
  void finish(ForwardMsb& f, BackwardMsb& b) const {
    f.seek(fwd_bits);
    b.seek(bwd_bits);
  }
};

// Distance of one offset code (0 for an invalid code).
template <typename Bits>
OODLE2_FORCE_INLINE std::int64_t offset_distance(std::uint32_t code, int mode, Bits& s) {
  s.refill();
  if (mode == 0) {
    if (code < 0xF0) {
      const int n = static_cast<int>(code >> 4) + 4;
      return 16 * ((std::int64_t{1} << n) + static_cast<std::int64_t>(s.read(n))) + (code & 15) - 248;
    }
    if (code > 0xFD) return 0;
    const int n = static_cast<int>(code) - 0xE0;
    const std::int64_t d = 8322816 + (std::int64_t{1} << n) + static_cast<std::int64_t>(s.read(n));
    return d >= (std::int64_t{1} << 30) ? 0 : d;
  }
  if (code > 0xD7) return 0;
  const int n = static_cast<int>(code >> 3);
  // Shift codes yield d >= 0; return d + 1 so that 0 stays "invalid".
  return ((std::int64_t{8} + (code & 7)) << n) + static_cast<std::int64_t>(s.read(n)) - 8 + 1;
}

// Per offset code: a base, the mask of its extra bits and their count (in
// the same object, so one register addresses both).
struct ShiftCodeTables {
  struct Code {
    std::uint32_t base;
    std::uint32_t mask;
  };
  std::array<Code, 256> codes;
  std::array<std::uint8_t, 256> bits;
};

// Nibble codes below 0xF0: n = high nibble + 4 bits v, the negated offset
// 248 - low nibble - 16 x 2^n - 16 x v (the base here, modulo 2^32).
constexpr ShiftCodeTables kNibble = [] {
  ShiftCodeTables t{};
  for (std::uint32_t code = 0; code < 0xF0; ++code) {
    const std::uint32_t n = (code >> 4) + 4;
    t.codes[code] = {248 - (code & 15) - (16u << n), (1u << n) - 1};
    t.bits[code] = static_cast<std::uint8_t>(n);
  }
  return t;
}();

// Nibble codes: two offsets per step, one from each stream, while both
// codes are below 0xF0; anything else goes through offset_distance.
bool newLZ_decode_offsets_mode0(const std::uint8_t* codes, std::int64_t count, std::int32_t* offsets,
                                ForwardMsb& fwd_state, BackwardMsb& bwd_state) {
  // Local copies: the stores to `offsets` cannot then alias the readers.
  ForwardMsb fwd = fwd_state;
  BackwardMsb bwd = bwd_state;
  struct WriteBack {
    ForwardMsb& f;
    BackwardMsb& b;
    ForwardMsb& lf;
    BackwardMsb& lb;
    ~WriteBack() {
      f = lf;
      b = lb;
    }
  } write_back{fwd_state, bwd_state, fwd, bwd};
  std::int64_t i = 0;
  // Four at a time while the codes are below 0xF0 (at most 18 bits each):
  // a code's bits are the low n of its window rotated by n.
  if (count >= 4) {
    WindowPair wp(fwd, bwd);
    auto take = [](std::uint64_t& w, std::uint32_t code) {
      w = std::rotl(w, kNibble.bits[code]);
      const std::uint32_t v = static_cast<std::uint32_t>(w) & kNibble.codes[code].mask;
      w ^= v;
      // 16 x (2^n + bits) + low nibble - 248, as a negated offset.
      return static_cast<std::int32_t>(kNibble.codes[code].base - 16 * v);
    };
    bool big = false;
    while (!big) {
      const std::int64_t groups = wp.safe_groups(36, (count - i) / 4);
      if (groups == 0) break;
      const std::int64_t stop = i + 4 * groups;
      for (; i < stop; i += 4) {
        // A code of 0xF0 or more has the high nibble 15: with the four high
        // nibbles each stepped by one, such a nibble alone carries out of
        // its byte (into bit 8, 16, 24 or 32). An OR of the codes would
        // also catch pairs such as 0x80 and 0x70.
        std::uint32_t four;
        std::memcpy(&four, codes + i, 4);
        if (((std::uint64_t{four & 0xF0F0F0F0u} + 0x10101010u) & 0x101010100u) != 0) {
          big = true;
          break;
        }
        const std::uint32_t c0 = codes[i], c1 = codes[i + 1], c2 = codes[i + 2], c3 = codes[i + 3];
        std::uint64_t f = wp.fwd_window();
        offsets[i] = take(f, c0);
        offsets[i + 2] = take(f, c2);
        wp.fwd_bits += (c0 >> 4) + (c2 >> 4) + 8;
        std::uint64_t b = wp.bwd_window();
        offsets[i + 1] = take(b, c1);
        offsets[i + 3] = take(b, c3);
        wp.bwd_bits += (c1 >> 4) + (c3 >> 4) + 8;
      }
    }
    wp.finish(fwd, bwd);
  }
  // The rest (and everything from a code of 0xF0 or more on) in pairs.
  for (; i + 1 < count; i += 2) {
    const std::uint32_t v0 = codes[i], v1 = codes[i + 1];
    if ((v0 | v1) >= 0xF0) {
      const std::int64_t d0 = offset_distance(v0, 0, fwd);
      const std::int64_t d1 = offset_distance(v1, 0, bwd);
      if (d0 == 0 || d1 == 0) return false;
      offsets[i] = static_cast<std::int32_t>(-d0);
      offsets[i + 1] = static_cast<std::int32_t>(-d1);
      continue;
    }
    fwd.refill();
    bwd.refill();
    const int n0 = static_cast<int>(v0 >> 4) + 4, n1 = static_cast<int>(v1 >> 4) + 4;
    const std::int64_t d0 = 16 * ((std::int64_t{1} << n0) + static_cast<std::int64_t>(fwd.read(n0))) + (v0 & 15) - 248;
    const std::int64_t d1 = 16 * ((std::int64_t{1} << n1) + static_cast<std::int64_t>(bwd.read(n1))) + (v1 & 15) - 248;
    offsets[i] = static_cast<std::int32_t>(-d0);
    offsets[i + 1] = static_cast<std::int32_t>(-d1);
  }
  if (i < count) {
    const std::int64_t d = offset_distance(codes[i], 0, fwd);
    if (d == 0) return false;
    offsets[i] = static_cast<std::int32_t>(-d);
  }
  return true;
}

// Shift codes (modes 1 to 128): d = ((8 + low 3 bits) << n) + n bits - 8,
// then d x mode + low byte for modes 2 and above, in 64 bits, below 2^31.
// Codes above 0xD7 fail.
//
// Per code: (8 + low 3 bits) << n, less 8, and the mask of its n bits; n
// in a table of its own (in the same object, so one register addresses
// both). A code above 0xD7 reads no bits and gets 2^31, which fails the
// range test of the values.
constexpr ShiftCodeTables kShift = [] {
  ShiftCodeTables t{};
  for (std::uint32_t code = 0; code < 256; ++code) {
    const std::uint32_t n = code >> 3;
    t.codes[code] = code > 0xD7 ? ShiftCodeTables::Code{1u << 31, 0}
                                : ShiftCodeTables::Code{((8 + (code & 7)) << n) - 8, (1u << n) - 1};
    t.bits[code] = code > 0xD7 ? 0 : static_cast<std::uint8_t>(n);
  }
  return t;
}();

template <bool Multiplied>
bool decode_offsets_shift(const std::uint8_t* __restrict codes, const std::uint8_t* __restrict low_bytes,
                          std::int64_t count, std::int32_t mode, std::int32_t* __restrict offsets,
                          ForwardMsb& fwd_state, BackwardMsb& bwd_state) {
  // Local copies: the stores to `offsets` cannot then alias the readers.
  ForwardMsb fwd = fwd_state;
  BackwardMsb bwd = bwd_state;
  // A value of 2^31 or more fails. Scaled, each value (never negative) is
  // ORed into `bad` and tested once at the end; unscaled, such a value comes
  // only from a code above 0xD7, so the codes are looked at once, before.
  std::uint64_t bad = 0;
  if constexpr (!Multiplied) {
    std::uint8_t top = 0;
    for (std::int64_t k = 0; k < count; ++k) top = std::max(top, codes[k]);
    if (top > 0xD7) return false;
  }
  auto put = [&](std::int64_t i, std::uint32_t d) {
    const std::uint64_t scaled = Multiplied ? std::uint64_t{d} * static_cast<std::uint64_t>(mode) + low_bytes[i] : d;
    offsets[i] = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(scaled));
    if constexpr (Multiplied) bad |= scaled;
  };
  std::int64_t i = 0;
  // Four offsets at a time (at most 26 bits each): a code's bits are the
  // low n of its window rotated by n, taken out of it, the rest the window
  // for the next code.
  if (count >= 4) {
    WindowPair wp(fwd, bwd);
    auto take = [](std::uint64_t& w, std::uint32_t n, std::uint32_t code) {
      w = std::rotl(w, static_cast<int>(n));
      const std::uint32_t v = static_cast<std::uint32_t>(w) & kShift.codes[code].mask;
      w ^= v;
      return kShift.codes[code].base + v;
    };
    for (;;) {
      const std::int64_t groups = wp.safe_groups(52, (count - i) / 4);
      if (groups == 0) break;
      const std::int64_t stop = i + 4 * groups;
      for (; i < stop; i += 4) {
        std::uint64_t f = wp.fwd_window();
        const std::uint32_t n0 = kShift.bits[codes[i]], n2 = kShift.bits[codes[i + 2]];
        put(i, take(f, n0, codes[i]));
        put(i + 2, take(f, n2, codes[i + 2]));
        wp.fwd_bits += n0 + n2;
        std::uint64_t b = wp.bwd_window();
        const std::uint32_t n1 = kShift.bits[codes[i + 1]], n3 = kShift.bits[codes[i + 3]];
        put(i + 1, take(b, n1, codes[i + 1]));
        put(i + 3, take(b, n3, codes[i + 3]));
        wp.bwd_bits += n1 + n3;
      }
    }
    wp.finish(fwd, bwd);
  }
  for (; i < count; ++i) {
    const std::uint32_t code = codes[i];
    const int n = kShift.bits[code];
    std::uint64_t v;
    if (i & 1) {
      bwd.refill();
      v = bwd.read(n);
    } else {
      fwd.refill();
      v = fwd.read(n);
    }
    put(i, kShift.codes[code].base + static_cast<std::uint32_t>(v));
  }
  fwd_state = fwd;
  bwd_state = bwd;
  return (bad >> 31) == 0;
}

bool newLZ_decode_offsets_mode1(const std::uint8_t* codes, const std::uint8_t* low_bytes, std::int64_t count,
                                std::int32_t mode, std::int32_t* offsets, ForwardMsb& fwd, BackwardMsb& bwd) {
  return mode == 1 ? decode_offsets_shift<false>(codes, low_bytes, count, mode, offsets, fwd, bwd)
                   : decode_offsets_shift<true>(codes, low_bytes, count, mode, offsets, fwd, bwd);
}

// One excess value: z zeros (z <= 12), a one, z + 6 bits; value - 64.
// Returns -1 for more than 12 zeros.
template <typename Bits>
std::int64_t excess_value(Bits& s) {
  s.refill();
  const int z = s.leading_zeros();
  if (z > 12) return -1;
  return static_cast<std::int64_t>(s.read(2 * z + 7)) - 64;
}

// Reads one excess value from `s` unless that makes the streams overlap
// (then `s` is left as it was and the reading ends). -1: broken code.
template <typename Bits>
int excess_step(Bits& s, const ForwardMsb& fwd, const BackwardMsb& bwd, std::int64_t size, std::uint32_t* value) {
  const Bits saved = s;
  s.refill();
  if (s.leading_zeros() > 12) {
    // 13 more bits: the end when that overlaps, else a broken code.
    s.read(13);
    const bool ends = overlap(fwd, bwd, size);
    s = saved;
    return ends ? 0 : -1;
  }
  const std::int64_t v = excess_value(s);
  if (overlap(fwd, bwd, size)) {
    s = saved;
    return 0;
  }
  *value = static_cast<std::uint32_t>(v);
  return 1;
}

// Reads excess values alternately (forward first) until a value would make
// the streams overlap. Returns the number read or -1.
int newLZ_decode_excess_u32s(ForwardMsb& fwd, BackwardMsb& bwd, std::int64_t size, std::uint32_t* values,
                             std::int64_t expected) {
  if (overlap(fwd, bwd, size)) {
    OODLE_LOG_ERROR("OODLE ERROR : corruption : vb1_init <= vb2_init\n");
    return -1;
  }
  int count = 0;
  for (int i = 0;; ++i) {
    std::uint32_t v = 0;
    const int step = (i & 1) ? excess_step(bwd, fwd, bwd, size, &v) : excess_step(fwd, fwd, bwd, size, &v);
    if (step < 0) return -1;
    if (step == 0) break;
    if (count >= kMaxExcessU32) return -1;
    values[count++] = v;
  }
  if (expected >= 0 && count != expected) return -1;
  return count;
}

}  // namespace

int newLZ_get_offsets_excesses(const std::uint8_t* comp, const std::uint8_t* comp_end,
                               const std::uint8_t* offset_codes, const std::uint8_t* low_bytes,
                               std::int64_t offsets_count, std::int32_t offset_mode, const std::uint8_t* excess_bytes,
                               std::int64_t excesses_count, std::int32_t* offsets, std::uint32_t* lengths,
                               std::int64_t /*chunk_end_pos*/, bool excess_header, std::int64_t excess_stream_bytes) {
  const std::int64_t region = comp_end - comp;
  if (region <= 0 && !excess_header) return -1;
  if (excess_stream_bytes > region) {
    OODLE_LOG_ERROR("OODLE ERROR : corruption : excess_stream_bytes > comp_bytes\n");
    return -1;
  }
  const std::int64_t area = region - excess_stream_bytes;
  ForwardMsb fwd(comp, 0, area);
  BackwardMsb bwd(comp, 0, area);

  std::int64_t excess_u32_count = 0;
  if (!excess_header) {
    bwd.refill();
    const int z = bwd.leading_zeros();
    if (z > 18) return -1;
    excess_u32_count = static_cast<std::int64_t>(bwd.read(2 * z + 1)) - 1;
  }

  // Even offsets from the forward stream, odd ones from the backward stream.
  if (offset_mode == 0) {
    if (!newLZ_decode_offsets_mode0(offset_codes, offsets_count, offsets, fwd, bwd)) return -1;
  } else if (!newLZ_decode_offsets_mode1(offset_codes, low_bytes, offsets_count, offset_mode, offsets, fwd, bwd)) {
    return -1;
  }
  if (offsets_count > 0 && overlap(fwd, bwd, area)) return -1;

  std::uint32_t values[kMaxExcessU32];
  int num_values = 0;
  if (excess_header) {
    if (fwd.bytes_used() + bwd.bytes_used() != area) return report("OODLE ERROR : corruption : ptr_delta == 0\n");
    if (excess_stream_bytes > 0) {
      ForwardMsb efwd(comp, area, region);
      BackwardMsb ebwd(comp, area, region);
      num_values = newLZ_decode_excess_u32s(efwd, ebwd, excess_stream_bytes, values, -1);
      if (num_values < 0) return report("OODLE ERROR : corruption : invalid excess stream\n");
    }
  } else if (excess_u32_count > 0) {
    num_values = newLZ_decode_excess_u32s(fwd, bwd, area, values, excess_u32_count);
    if (num_values < 0) return report("OODLE ERROR : corruption : invalid excess stream\n");
  } else if (fwd.bytes_used() + bwd.bytes_used() != area) {
    return report("OODLE ERROR : corruption : ptr_delta == 0\n");
  }
  if (num_values > excesses_count)
    return report("OODLE ERROR : corruption : excess_u32_count > excesses_count\n");

  // Every byte gives its length + 3; with excess values, each 255 instead
  // takes the next value + 258 (found by memchr: they are rare).
  for (std::int64_t i = 0; i < excesses_count; ++i) lengths[i] = excess_bytes[i] + 3u;
  if (num_values == 0) return 1;
  int next = 0;
  const std::uint8_t* at = excess_bytes;
  const std::uint8_t* const end = excess_bytes + excesses_count;
  while (at < end) {
    const auto* const hit = static_cast<const std::uint8_t*>(std::memchr(at, 255, static_cast<std::size_t>(end - at)));
    if (hit == nullptr) break;
    if (next >= num_values)
      return report("OODLE ERROR : corruption : excesses_u32_ptr < excesses_u32_end\n");
    lengths[hit - excess_bytes] = 258 + values[next++];
    at = hit + 1;
  }
  if (next != num_values) return report("OODLE ERROR : corruption : excesses_u32_ptr == excesses_u32_end\n");
  return 1;
}

}  // namespace oodle2
