// The Kraken parse loop, shared by the portable build (newlz.cpp) and the
// SSE4.1 build (newlz_sse41.cpp). Everything here has internal linkage, so
// each file keeps its own copy compiled for its own instruction set.
// `Wide` (SSE4.1 files only, OODLE2_WIDE_COPIES) selects the 16-byte match
// copies, the vector additions of sub literals and the recent offsets in one
// vector register; the output is the same byte for byte.
#pragma once

#include <cstdint>
#include <cstring>

#include "inline_helpers.h"
#include "oodle2/internal/newlz.h"
#include "oodle2/internal/oodlemalloc.h"

#if defined(OODLE2_WIDE_COPIES)
#include <smmintrin.h>
#endif

namespace oodle2 {
namespace {

#if defined(OODLE2_WIDE_COPIES)
// Shuffle masks for distances below 16: `first` spreads the `d` bytes
// before a match over 16 bytes (i % d), `next` turns one 16-byte block of
// the repeating pattern into the following one (16 - d + i % d).
struct PatternMasks {
  alignas(16) std::uint8_t first[16][16];
  alignas(16) std::uint8_t next[16][16];
};

constexpr PatternMasks make_pattern_masks() {
  PatternMasks m{};
  // Row 0 of `first` keeps the 16 bytes as they are (distances of 16 or more).
  for (int i = 0; i < 16; ++i) m.first[0][i] = static_cast<std::uint8_t>(i);
  for (int d = 1; d < 16; ++d) {
    for (int i = 0; i < 16; ++i) {
      m.first[d][i] = static_cast<std::uint8_t>(i % d);
      m.next[d][i] = static_cast<std::uint8_t>(16 - d + i % d);
    }
  }
  return m;
}

inline constexpr PatternMasks kPatternMasks = make_pattern_masks();

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i mask16(const std::uint8_t (&m)[16]) { return _mm_load_si128(reinterpret_cast<const __m128i*>(m)); }

// A match of at most 16 bytes at distance `dist`: writes exactly 16 bytes at
// op (the caller keeps 16 bytes of room). Below 16 the repeating pattern is
// built in a register, so nothing is read back that was just stored; the
// 16 bytes read from op - dist are inside the chunk. Every distance takes
// the same shuffle (row 0 for 16 or more): no branch on the distance.
inline void wide_short_match(std::uint8_t* op, std::int64_t dist) {
  std::int64_t row = dist < 16 ? dist : 0;
  keep_in_register(row);
  store16(op, _mm_shuffle_epi8(load16(op - dist), mask16(kPatternMasks.first[row])));
}

// A match of `len` bytes at distance `dist`, writing at most 8 bytes past
// op + len. Each form avoids loads that straddle a store still in flight:
// below 16 the pattern stays in a register; from 16 to 31 each step copies
// one whole period with loads from exactly where the previous step stored;
// from 32 both halves of a 32-byte step are loaded before either is stored.
inline void wide_long_match(std::uint8_t* op, std::int64_t dist, std::int64_t len) {
  const std::uint8_t* const src = op - dist;
  std::int64_t i = 0;
  if (dist < 16) {
    __m128i v = _mm_shuffle_epi8(load16(src), mask16(kPatternMasks.first[dist]));
    const __m128i next = mask16(kPatternMasks.next[dist]);
    for (; len - i > 8; i += 16) {
      store16(op + i, v);
      v = _mm_shuffle_epi8(v, next);
    }
    if (i < len) _mm_storel_epi64(reinterpret_cast<__m128i*>(op + i), v);
    return;
  }
  if (dist < 32) {
    for (; i + dist <= len; i += dist) {
      const __m128i a = load16(op + i - dist);
      const __m128i b = load16(op + i - 16);
      store16(op + i, a);
      store16(op + i + dist - 16, b);
    }
  } else {
    for (; len - i > 24; i += 32) {
      const __m128i a = load16(src + i);
      const __m128i b = load16(src + i + 16);
      store16(op + i, a);
      store16(op + i + 16, b);
    }
  }
  for (; len - i > 8; i += 16) store16(op + i, load16(src + i));
  if (i < len) copy8(op + i, src + i);
}
// 32 bytes from src, 32 or more before op: both loads come before either
// store.
inline void wide_far32(std::uint8_t* op, const std::uint8_t* src) {
  const __m128i a = load16(src);
  const __m128i b = load16(src + 16);
  store16(op, a);
  store16(op + 16, b);
}
// 16 sub literals: the literal bytes plus the bytes at `back` (16 or more
// before op), in one bytewise addition.
inline void wide_sub16(std::uint8_t* op, const std::uint8_t* lits, const std::uint8_t* back) {
  store16(op, _mm_add_epi8(load16(lits), load16(back)));
}

// 8 sub literals: the literal bytes plus the bytes at `back` (8 or more
// before op), in one bytewise addition.
inline void wide_sub8(std::uint8_t* op, const std::uint8_t* lits, const std::uint8_t* back) {
  const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lits));
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(back));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(op), _mm_add_epi8(a, b));
}

// The three recent offsets in lanes 0-2 of one register. A packet's offset
// index picks its offset with one byte shuffle, which also moves the others
// back: lane 3 holds the new offset, taken by index 3.
struct RecentShuffles {
  alignas(16) std::uint8_t pattern[4][16];
};

constexpr RecentShuffles make_recent_shuffles() {
  constexpr int kLanes[4][4] = {{0, 1, 2, 3}, {1, 0, 2, 3}, {2, 0, 1, 3}, {3, 0, 1, 2}};
  RecentShuffles r{};
  for (int idx = 0; idx < 4; ++idx) {
    for (int lane = 0; lane < 4; ++lane) {
      for (int b = 0; b < 4; ++b) r.pattern[idx][4 * lane + b] = static_cast<std::uint8_t>(4 * kLanes[idx][lane] + b);
    }
  }
  return r;
}

inline constexpr RecentShuffles kRecentShuffles = make_recent_shuffles();

struct RecentOffsets {
  __m128i lanes = _mm_set1_epi32(-8);

  // The offset the index picks (the new offset `fresh` for index 3); the
  // picked one moves to the front.
  std::int64_t pick(std::uint32_t idx, std::int32_t fresh) {
    lanes = _mm_shuffle_epi8(_mm_insert_epi32(lanes, fresh, 3), mask16(kRecentShuffles.pattern[idx]));
    return _mm_cvtsi128_si32(lanes);
  }
};
#else
struct RecentOffsets {
  std::int64_t pick(std::uint32_t, std::int32_t) { return 0; }
};
inline void wide_short_match(std::uint8_t*, std::int64_t) {}
inline void wide_long_match(std::uint8_t*, std::int64_t, std::int64_t) {}
inline void wide_far32(std::uint8_t*, const std::uint8_t*) {}
inline void wide_sub16(std::uint8_t*, const std::uint8_t*, const std::uint8_t*) {}
inline void wide_sub8(std::uint8_t*, const std::uint8_t*, const std::uint8_t*) {}
#endif

// Literal run of `len` bytes at `op`; `sub` adds the byte `last_offset` back.
// The caller guarantees `len + 15` writable bytes at op and, for the grouped
// path, 16 readable literal bytes past the run.
template <bool Sub, bool Wide>
inline void copy_literals(std::uint8_t* op, const std::uint8_t* lits, std::int64_t len, std::int64_t last_offset,
                          bool grouped) {
  if (grouped && (!Sub || last_offset <= -16)) {
    // 16 bytes a step; with sub literals the bytes added back lie 16 or more
    // before, so a step never reads what it writes.
    for (std::int64_t i = 0; i < len; i += 16) {
      if constexpr (Sub && Wide) {
        wide_sub16(op + i, lits + i, op + i + last_offset);
      } else if constexpr (Sub) {
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, lits + i, 8);
        std::memcpy(&a1, lits + i + 8, 8);
        std::memcpy(&b0, op + i + last_offset, 8);
        std::memcpy(&b1, op + i + last_offset + 8, 8);
        a0 = add_bytes(a0, b0);
        a1 = add_bytes(a1, b1);
        std::memcpy(op + i, &a0, 8);
        std::memcpy(op + i + 8, &a1, 8);
      } else {
        copy16(op + i, lits + i);
      }
    }
    return;
  }
  if (Sub && grouped && last_offset <= -8) {
    for (std::int64_t i = 0; i < len; i += 8) {
      if constexpr (Wide) {
        wide_sub8(op + i, lits + i, op + i + last_offset);
      } else {
        std::uint64_t a, b;
        std::memcpy(&a, lits + i, 8);
        std::memcpy(&b, op + i + last_offset, 8);
        const std::uint64_t v = add_bytes(a, b);
        std::memcpy(op + i, &v, 8);
      }
    }
    return;
  }
  for (std::int64_t i = 0; i < len; ++i) {
    if constexpr (Sub)
      op[i] = static_cast<std::uint8_t>(lits[i] + op[i + last_offset]);
    else
      op[i] = lits[i];
  }
}

// `Masked` (wide form only): a match's length taken by masks, without a
// branch on its code.
template <bool Sub, bool Wide, bool Masked>
bool parse_loop_body(const newLZ_chunk_arrays* arrays, std::uint8_t* op, std::uint8_t* chunk_start,
                     std::uint8_t* chunk_end, const std::uint8_t* window_start) {
  if (chunk_end - chunk_start < 16) return false;
  // The recent offsets start at -8: the first parse position must have 8
  // bytes of window before it.
  if (op - window_start < 8) return false;
  const std::uint8_t* pk = arrays->packets;
  const std::uint8_t* const pk_end = pk + arrays->packets_count;
  const std::uint8_t* lits = arrays->literals;
  const std::uint8_t* const lit_end = lits + arrays->literals_count;
  const std::int32_t* offs = arrays->offsets;
  const std::int32_t* const offs_end = offs + arrays->offsets_count;
  const std::uint32_t* exc = arrays->excesses;
  const std::uint32_t* const exc_end = exc + arrays->excesses_count;
  // The guard slots after the arrays (see newLZ_parse_loop in newlz.h).
  OODLE2_INVARIANT(*offs_end >= 0);
  OODLE2_INVARIANT(*exc_end == static_cast<std::uint32_t>(kNewLZGuardSlot));
  std::uint8_t* const match_zone_end = chunk_end - 16;
  std::uint8_t* const match_end = chunk_end - 8;
  // Limits of the common case (0 when the arrays or the chunk are too short
  // for it): 16 literal bytes left, and a run of up to 16 ending in the
  // match zone.
  const std::uintptr_t lit_fast_end =
      arrays->literals_count >= 16 ? reinterpret_cast<std::uintptr_t>(lit_end) - 16 : 0;
  const std::uintptr_t op_room32 = chunk_end - chunk_start >= 32 ? reinterpret_cast<std::uintptr_t>(chunk_end) - 32 : 0;
  const std::uintptr_t op_fast_end =
      chunk_end - chunk_start >= 32 ? reinterpret_cast<std::uintptr_t>(match_zone_end) - 16 : 0;
  std::int64_t r0 = -8, r1 = -8, r2 = -8;
  RecentOffsets recent;

  while (pk < pk_end) {
    const std::uint32_t o = *pk++;
    // A run code of 3 takes the next length value; picked by a select (a
    // conditional move), as the code is unpredictable. The slots after the
    // lengths are readable and hold kNewLZGuardSlot (phase 1 fills them), so
    // the value is read whatever the code, and a length taken from past the
    // end is out of range: both length checks fail it, so `exc` never passes
    // the first of those slots.
    const std::int64_t lrl_code = o & 3;
    const std::int64_t lrl_step = (lrl_code + 1) >> 2;  // 1 for code 3
    const std::int64_t next_length = *exc;
    const std::int64_t lrl = lrl_step ? next_length : lrl_code;
    exc += lrl_step;
    // The common case, a run of at most 16 with 16 literal bytes left and
    // 16 bytes of room past the match zone, needs neither length check:
    // three tests against fixed limits instead of two subtractions and
    // four tests.
    const bool roomy = static_cast<std::uint64_t>(lrl) <= 16 && reinterpret_cast<std::uintptr_t>(lits) <= lit_fast_end &&
                       reinterpret_cast<std::uintptr_t>(op) <= op_fast_end;
    if (!roomy && (lrl > match_zone_end - op || lrl > lit_end - lits)) return false;
    OODLE2_INVARIANT(exc <= exc_end);
    if (roomy && (!Sub || r0 <= -16)) {
      // op + 16 stays within the chunk: the run ends 16 bytes before its end.
      if constexpr (Sub && Wide) {
        wide_sub16(op, lits, op + r0);
      } else if constexpr (Sub) {
        std::uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, lits, 8);
        std::memcpy(&a1, lits + 8, 8);
        std::memcpy(&b0, op + r0, 8);
        std::memcpy(&b1, op + r0 + 8, 8);
        a0 = add_bytes(a0, b0);
        a1 = add_bytes(a1, b1);
        std::memcpy(op, &a0, 8);
        std::memcpy(op + 8, &a1, 8);
      } else {
        copy16(op, lits);
      }
    } else {
      copy_literals<Sub, Wide>(op, lits, lrl, r0, lit_end - lits >= lrl + 16);
    }
    op += lrl;
    lits += lrl;

    // Offset index 0-2 picks a recent offset, 3 takes the next new one. The
    // next offsets slot is always readable and the one after the last offset
    // holds kNewLZGuardSlot or a length (phase 1 sets it), so the choice is
    // made without branches; a new offset must lie within the window:
    // 1 <= distance <= bytes before the match. A distance below 1 fails that
    // test, so `offs` never passes the end.
    const std::uint32_t idx = o >> 6;
    const std::int64_t fresh = *offs;
    const std::int64_t take_new = (std::int64_t{idx} + 1) >> 2;  // 1 for index 3
    const std::uint64_t distance_less_one = static_cast<std::uint64_t>(-fresh - 1);
    // One test (bitwise, so no branch on the unpredictable index).
    if (take_new & (distance_less_one >= static_cast<std::uint64_t>(op - window_start))) return false;
    offs += take_new;
    OODLE2_INVARIANT(offs <= offs_end);
    std::int64_t offset;
    if constexpr (Wide) {
      offset = recent.pick(idx, static_cast<std::int32_t>(fresh));
    } else {
      // Picked and shifted by masks: compilers turn the choices into branches
      // or a round trip through the stack, both slow on this unpredictable
      // index.
      const auto mask = [](bool b) { return -static_cast<std::int64_t>(b); };
      offset = (r0 & mask(idx == 0)) | (r1 & mask(idx == 1)) | (r2 & mask(idx == 2)) | (fresh & mask(take_new));
      const std::int64_t shift1 = mask(idx >= 1), shift2 = mask(idx >= 2);
      r2 = (r1 & shift2) | (r2 & ~shift2);
      r1 = (r0 & shift1) | (r1 & ~shift1);
    }
    r0 = offset;

    const std::uint32_t m = (o >> 2) & 15;
    const std::uint8_t* src = op + offset;
    if constexpr (Wide && Masked) {
      // Short (code below 15) and long matches share one path: the length
      // (m + 2, or the next length value + 14), its limit and the step of
      // `exc` follow from the code by masks, not a branch, as the code is
      // unpredictable (the next length slot is always readable, see above).
      // The code's test is hidden from the compiler, which would otherwise
      // split the path by it again. A short match passes the limit test
      // whatever it is: the literal run ended in the match zone.
      std::int64_t is_long = (m + 1) >> 4;  // 1 for code 15
      keep_in_register(is_long);
      const std::int64_t short_len = std::int64_t{m} + 2;
      const std::int64_t long_len = static_cast<std::int64_t>(*exc) + 14;
      const std::int64_t len = short_len + ((long_len - short_len) & -is_long);
      exc += is_long;
      if (len > (chunk_end - op) - 8 * is_long) return false;
      OODLE2_INVARIANT(exc <= exc_end);
      if (offset <= -32 && reinterpret_cast<std::uintptr_t>(op) <= op_room32) {
        // Most matches are far and at most 32 long: their first 32 bytes in
        // one step, with no test of the length.
        wide_far32(op, src);
        if (len > 32) {
          if (len <= chunk_end - 32 - op) {
            // 32-byte steps while they stay 32 bytes before the chunk's end
            // (each step reads only bytes written before it).
            for (std::int64_t i = 32; i < len; i += 32) wide_far32(op + i, src + i);
          } else {
            wide_long_match(op + 32, -offset, len - 32);
          }
        }
      } else if (is_long) {
        wide_long_match(op, -offset, len);
      } else {
        wide_short_match(op, -offset);
      }
      op += len;
    } else if (m < 15) {
      const std::int64_t len = m + 2;
      if constexpr (Wide) {
        wide_short_match(op, -offset);
      } else if (offset <= -16) {
        copy16(op, src);
      } else if (offset <= -8) {
        copy8(op, src);
        copy8(op + 8, src + 8);
      } else {
        for (std::int64_t i = 0; i < len; ++i) op[i] = src[i];
      }
      op += len;
    } else {
      const std::int64_t len = static_cast<std::int64_t>(*exc++) + 14;
      if (len > match_end - op) return false;
      OODLE2_INVARIANT(exc <= exc_end);
      if constexpr (Wide) {
        if (offset <= -32 && reinterpret_cast<std::uintptr_t>(op) <= op_room32) {
          // Most long matches are far and at most 32 long: their first 32
          // bytes in one step, without a test of the length.
          wide_far32(op, src);
          if (len > 32) wide_long_match(op + 32, -offset, len - 32);
        } else {
          wide_long_match(op, -offset, len);
        }
      } else if (offset <= -8) {
        for (std::int64_t i = 0; i < len; i += 8) copy8(op + i, src + i);
      } else {
        for (std::int64_t i = 0; i < len; ++i) op[i] = src[i];
      }
      op += len;
    }
  }
  if (offs != offs_end || exc != exc_end) return false;
  if (op < chunk_end) {
    const std::int64_t rest = chunk_end - op;
    if (lit_end - lits != rest) return false;
    copy_literals<Sub, Wide>(op, lits, rest, r0, false);
    op += rest;
  }
  return op == chunk_end;
}

// The wide form masks the match length where newLZ_masked_lengths says so
// (see newlz.h).
template <bool Sub, bool Wide>
bool parse_loop(const newLZ_chunk_arrays* arrays, std::uint8_t* op, std::uint8_t* chunk_start, std::uint8_t* chunk_end,
                const std::uint8_t* window_start) {
  if constexpr (Wide) {
    if (newLZ_masked_lengths(arrays->packets_count, chunk_end - op))
      return parse_loop_body<Sub, Wide, true>(arrays, op, chunk_start, chunk_end, window_start);
  }
  return parse_loop_body<Sub, Wide, false>(arrays, op, chunk_start, chunk_end, window_start);
}

}  // namespace
}  // namespace oodle2
