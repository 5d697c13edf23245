// Mermaid and Selkie quanta: the chunk format for the shared framing in newlz,
// phase 1 (the chunk's streams into scratch) and phase 2 (the parse loop over
// each 64 KiB half).
//
// Bounds without per-byte tests: the parse loop reads literals and 16-bit
// offsets in whole words and, near the end of either array, from a
// zero-padded local copy of its tail; far offsets are widened into scratch
// with 32 zero bytes behind them; every write stays before the end of the
// quantum's output. 16-bit offsets cannot reach before the window because
// every half except the first half of a chunk at the window start begins at
// least 65536 bytes after it; that first half checks every match source.
#include "oodle2/internal/newlzf.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "inline_helpers.h"
#include "oodle2/internal/newlz.h"
#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/internal/quantum_decoders.h"
#include "oodle2/oodle2.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oodle2 {
namespace {

constexpr std::int64_t kHalfLen = 0x10000;
constexpr std::int64_t kFarOffsetLong = 0xBFFFFF;

inline std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline std::uint32_t load_u16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
inline std::uint32_t load_u24(const std::uint8_t* p) { return load_u16(p) | (std::uint32_t{p[2]} << 16); }

// Rounds an address inside [base, end] up to a multiple of `align`; the
// result may lie past `end` (callers compare before using it).
inline std::int64_t align_up(std::uint8_t* p, std::uintptr_t align) {
  return static_cast<std::int64_t>((align - (reinterpret_cast<std::uintptr_t>(p) & (align - 1))) & (align - 1));
}

#if defined(__GNUC__)
#define NEWLZF_INLINE __attribute__((always_inline))
#else
#define NEWLZF_INLINE
#endif

// A read position in an array that may run up to `Ahead` bytes past where it
// was last checked. Once it comes within the array's last `Ahead` bytes it
// moves to the same place in a local copy of that tail (`buf`, 2 * Ahead
// bytes) followed by zero bytes, so that word reads never leave the array or
// the copy. The copy lives outside so that the positions stay in registers.
template <std::int64_t Ahead>
struct PaddedTail {
  const std::uint8_t* ptr;
  const std::uint8_t* end;
  const std::uint8_t* tail_start;
  std::uint8_t* buf;
  bool local = false;

  PaddedTail(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* local_buf) : ptr(p), end(e), buf(local_buf) {
    const std::int64_t copied = std::min<std::int64_t>(Ahead, std::max<std::int64_t>(e - p, 0));
    tail_start = e - copied;
    if (copied > 0) std::memcpy(buf, tail_start, static_cast<std::size_t>(copied));
    std::memset(buf + copied, 0, static_cast<std::size_t>(2 * Ahead - copied));
  }
  // False when the position already passed its end.
  NEWLZF_INLINE bool refresh() {
    if (ptr > end) return false;
    if (!local && ptr >= tail_start) {
      const std::int64_t at = ptr - tail_start;
      end = buf + (end - tail_start);
      ptr = buf + at;
      local = true;
    }
    return true;
  }
  const std::uint8_t* real() const { return local ? tail_start + (ptr - buf) : ptr; }
  // A read of `n` bytes at the position: inside the array, or inside the
  // copy once the position is there (the loops refresh often enough).
  NEWLZF_INLINE void check_read([[maybe_unused]] std::int64_t n) const {
    OODLE2_INVARIANT(n <= (local ? buf + 2 * Ahead : end) - ptr);
  }
};

// Bit i set when packet byte i of the next 16 is an escape (below 24).
inline std::uint32_t escape_mask16(const std::uint8_t* p) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i at_least_24 = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(24)), v);
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(at_least_24)) & 0xFFFFu;
#else
  std::uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) mask |= std::uint32_t{p[i] < 24} << i;
  return mask;
#endif
}

inline void prefetch(std::uintptr_t address) {
#if defined(__GNUC__)
  __builtin_prefetch(reinterpret_cast<const void*>(address));
#else
  (void)address;
#endif
}

// Copies `first` bytes and then more 8-byte words until at least `len` bytes
// are written, word by word from the start (each word read before written).
inline void copy_words(std::uint8_t* to, const std::uint8_t* from, std::int64_t len, std::int64_t first) {
  std::int64_t i = 0;
  for (; i < first; i += 8) copy8(to + i, from + i);
  for (; i < len; i += 8) copy8(to + i, from + i);
}

// A match of 16 bytes or more from `d` back, 8 <= d < 16: the output repeats
// with period d, so once its first 16 bytes are written (two words, the
// second reading what the first wrote) they are stored again every d bytes
// (every 16 for d = 8) without reading the output back, which would wait on
// the store just made at each step. The last word ends at the match's end
// (its source is already written), so nothing is written past it.
inline void copy_periodic(std::uint8_t* to, const std::uint8_t* from, std::int64_t len, std::int64_t d) {
  copy8(to, from);
  copy8(to + 8, from + 8);
  std::uint8_t pattern[16];
  std::memcpy(pattern, to, 16);
  const std::int64_t step = d == 8 ? 16 : d;
  std::int64_t i = step;
  for (; i + 16 <= len; i += step) std::memcpy(to + i, pattern, 16);
  if (i < len) {
    if (len - i > 8) std::memcpy(to + i, pattern, 8);
    copy8(to + len - 8, to + len - 8 - d);
  }
}

// A long match: from 16 bytes back or more, steps of two 16-byte moves
// (half the loop's turns of single moves) while whole steps fit the match,
// one more move if 16 bytes still fit, then one ending at its end (its
// source is already written; no length-dependent loop of words, whose count
// the branch predictor cannot know); from 8 to 15 back, copy_periodic;
// nearer, copy_words.
inline void copy_long(std::uint8_t* to, const std::uint8_t* from, std::int64_t len, std::int64_t first) {
  const std::int64_t d = to - from;
  if (d >= 16 && len >= 16) {
    std::int64_t i = 0;
    for (; i + 32 <= len; i += 32) {
      copy16(to + i, from + i);
      copy16(to + i + 16, from + i + 16);
    }
    if (i + 16 <= len) copy16(to + i, from + i);
    copy16(to + len - 16, from + len - 16);
    return;
  }
  if (d >= 8 && len >= 16) {
    copy_periodic(to, from, len, d);
    return;
  }
  copy_words(to, from, len, first);
}

// A long match from 32 bytes back or more with room for 32 bytes past its
// end: 32-byte steps (two 16-byte moves) up to its end, the last one running
// past it; what follows the match writes those bytes again. No tail step
// that depends on the length.
inline void copy_wide(std::uint8_t* to, const std::uint8_t* from, std::int64_t len) {
  for (std::int64_t i = 0; i < len; i += 32) {
    copy16(to + i, from + i);
    copy16(to + i + 16, from + i + 16);
  }
}

// cand[0] = last; cand[1 + j] = minus the u16 at off16 + 2 * j, j < 16
// (32 bytes read; the caller keeps them readable).
inline void fill_offsets(std::int32_t* cand, const std::uint8_t* off16, std::int64_t last) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(off16));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(off16 + 16));
  auto* out = reinterpret_cast<__m128i*>(cand + 1);
  _mm_storeu_si128(out + 0, _mm_sub_epi32(zero, _mm_unpacklo_epi16(a, zero)));
  _mm_storeu_si128(out + 1, _mm_sub_epi32(zero, _mm_unpackhi_epi16(a, zero)));
  _mm_storeu_si128(out + 2, _mm_sub_epi32(zero, _mm_unpacklo_epi16(b, zero)));
  _mm_storeu_si128(out + 3, _mm_sub_epi32(zero, _mm_unpackhi_epi16(b, zero)));
#else
  for (int j = 0; j < 16; ++j) cand[1 + j] = -static_cast<std::int32_t>(load_u16(off16 + 2 * j));
#endif
  cand[0] = static_cast<std::int32_t>(last);
}

// The match of a normal packet (at most 15 bytes) from `off` back, as two
// 8-byte words, each read before it is written. Without a branch on the
// distance: near matches (below 16 bytes) are common in some data and would
// make it unpredictable, and with 16 bytes or more the second word does not
// wait for the first.
OODLE2_FORCE_INLINE void copy_match16(std::uint8_t* to, std::int64_t off) {
  const std::uint8_t* mp = to + off;
  copy8(to, mp);
  copy8(to + 8, mp + 8);
}

// Eight literals added to the bytes at `ref` (read before any is written).
OODLE2_FORCE_INLINE void sub_literals8(std::uint8_t* to, const std::uint8_t* lits, const std::uint8_t* ref) {
#if defined(__SSE2__)
  const __m128i l = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lits));
  const __m128i r = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ref));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_add_epi8(l, r));
#else
  store64(to, add_bytes(load64(lits), load64(ref)));
#endif
}

// A run of `len` (16 or more) literals added to the bytes `last` back, in
// 16-byte blocks with the last one ending at the run's end. Only for a
// reference 16 or more bytes back, where every block reads bytes already
// final, so the result is that of the 8-byte words the format defines.
// False when it does not apply.
OODLE2_FORCE_INLINE bool sub_run16(std::uint8_t* to, const std::uint8_t* l, std::int64_t len, std::int64_t last) {
#if defined(__SSE2__)
  if (last > -16 || len < 16) return false;
  auto block = [&](std::int64_t i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i + last));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_add_epi8(a, r));
  };
  std::int64_t i = 0;
  for (; i + 16 <= len; i += 16) block(i);
  if (i < len) block(len - 16);
  return true;
#else
  (void)to, (void)l, (void)len, (void)last;
  return false;
#endif
}

#define NEWLZF_FAIL(text)         \
  do {                            \
    OODLE_LOG_ERROR("%s", text);  \
    return nullptr;               \
  } while (0)

template <bool Sub, bool WindowStart>
const std::uint8_t* parse_half(std::uint8_t* const half_start, std::int64_t half_len, std::uint8_t* const overrun_end,
                               const std::uint8_t* const window_base, const std::uint8_t* comp_end,
                               newLZF_chunk_arrays* arrays, std::int32_t* last_offset_io) {
  // The window-start members write at most 353 bytes per group (no far match).
  constexpr std::int64_t kFastRoom = WindowStart ? 360 : 362;
  std::uint8_t* to = half_start + (WindowStart ? 8 : 0);
  std::uint8_t* const parse_end = half_start + half_len;
  const std::uint8_t* pk = arrays->packets_ptr;
  const std::uint8_t* const pk_end = arrays->packets_end;
  const std::uint32_t* far = arrays->escape_offset_ptr;
  const std::uint32_t* const far_end = arrays->escape_offset_end;
  const std::uint8_t* exc = arrays->excesses_ptr;
  const std::uint8_t* const exc_end = arrays->excesses_end;
  std::int64_t last = *last_offset_io;
  std::uint8_t lit_buf[2 * 113];
  std::uint8_t off_buf[2 * 32];
  PaddedTail<113> lits(arrays->literals_ptr, arrays->literals_end, lit_buf);
  PaddedTail<32> offs(arrays->off16_ptr, arrays->off16_end, off_buf);

  auto refresh = [&]() NEWLZF_INLINE {
    if (!lits.refresh()) {
      OODLE_LOG_ERROR("OODLE ERROR : corruption : ( literals_ptr <= literals_end )\n");
      return false;
    }
    if (!offs.refresh()) {
      OODLE_LOG_ERROR("OODLE ERROR : corruption : ( off16_ptr <= off16_end )\n");
      return false;
    }
    return true;
  };
  // Before a match from `to + last`: in the window's first half the source
  // must not precede the window.
  auto source_ok = [&]() NEWLZF_INLINE {
    if constexpr (WindowStart) {
      if ((to - window_base) + last < 0) {
        OODLE_LOG_ERROR("OODLE ERROR : corruption : mp >= window_base\n");
        return false;
      }
    }
    return true;
  };
  auto excess = [&]() NEWLZF_INLINE -> std::int64_t {
    if (exc >= exc_end) return 0;
    std::int64_t c = *exc++;
    if (c >= 252) {
      if (exc_end - exc < 2) return 0;
      c += 4 * std::int64_t{load_u16(exc)};
      exc += 2;
    }
    return c;
  };
  // Literal run and offset of a normal packet; the match follows.
  auto packet_literals = [&](std::uint32_t b) NEWLZF_INLINE {
    lits.check_read(8);
    offs.check_read(2);
    if constexpr (Sub) {
      sub_literals8(to, lits.ptr, to + last);
    } else {
      store64(to, load64(lits.ptr));
    }
    to += b & 7;
    lits.ptr += b & 7;
    // Keep or take the next offset by masks: compilers turn the plain
    // choice into a branch, and this bit is as good as random.
    const std::int64_t fresh = -std::int64_t{load_u16(offs.ptr)};
    const std::int64_t keep = -static_cast<std::int64_t>((b >> 7) & 1);
    last = (last & keep) | (fresh & ~keep);
    offs.ptr += 2 + 2 * keep;
  };
  auto packet_match = [&](std::uint32_t b) NEWLZF_INLINE {
    const std::int64_t ml = (b >> 3) & 15;
    copy_match16(to, last);
    to += ml;
  };

  auto escape = [&](std::uint32_t b, bool careful) NEWLZF_INLINE -> bool {
    if (b == 0) {
      const std::int64_t lrl = 64 + excess();
      if (lrl > parse_end - to) {
        OODLE_LOG_ERROR("OODLE ERROR : corruption : (lrl <= rrPtrDiff(parse_chunk_end-to_ptr))\n");
        return false;
      }
      if (lrl > lits.end - lits.ptr) {
        OODLE_LOG_ERROR("OODLE ERROR : corruption : (lrl <= rrPtrDiff(literals_end-literals_ptr))\n");
        return false;
      }
      lits.check_read(lrl);
      const std::uint8_t* l = lits.ptr;
      if constexpr (Sub) {
        std::int64_t i = sub_run16(to, l, lrl, last) ? lrl : 0;
        for (; i + 8 <= lrl; i += 8) store64(to + i, add_bytes(load64(l + i), load64(to + i + last)));
        if (i < lrl) {
          i = lrl - 8;
          store64(to + i, add_bytes(load64(l + i), load64(to + i + last)));
        }
      } else {
        std::int64_t i = 0;
        for (; i + 16 <= lrl; i += 16) copy16(to + i, l + i);
        if (i < lrl) copy16(to + lrl - 16, l + lrl - 16);
      }
      to += lrl;
      lits.ptr += lrl;
      return true;
    }
    if (b == 1) {
      const std::int64_t ml = 91 + excess();
      // With room for 32 bytes past the match, copy_wide (from 32 bytes
      // back or more); the tests below then hold.
      if (ml + 32 <= parse_end - to) {
        offs.check_read(2);
        last = -std::int64_t{load_u16(offs.ptr)};
        offs.ptr += 2;
        if (!source_ok()) return false;
        if (last <= -32) {
          copy_wide(to, to + last, ml);
        } else {
          copy_long(to, to + last, ml, 64);
        }
        to += ml;
        return true;
      }
      if (ml + 8 > parse_end - to) {
        if (ml > parse_end - to) {
          OODLE_LOG_ERROR("OODLE ERROR : corruption : ( ml <= rrPtrDiff(parse_chunk_end-to_ptr) )\n");
          return false;
        }
        if (ml + 8 > overrun_end - to) {
          OODLE_LOG_ERROR("OODLE ERROR : corruption : ( ml+8 <= rrPtrDiff(overrun_chunk_end-to_ptr) )\n");
          return false;
        }
      }
      offs.check_read(2);
      last = -std::int64_t{load_u16(offs.ptr)};
      offs.ptr += 2;
      if (!source_ok()) return false;
      copy_long(to, to + last, ml, 64);
      to += ml;
      return true;
    }
    // No far match in the first 64 KiB of a window.
    if constexpr (WindowStart) {
      return false;
    } else {
      // The next far offset becomes the last offset; the first two lines
      // of the one three further on are fetched ahead.
      auto take_far = [&]() NEWLZF_INLINE {
        if (far >= far_end) {
          OODLE_LOG_ERROR("OODLE ERROR : corruption : (escape_offset_ptr < escape_offset_end)\n");
          return false;
        }
        // Phase 1 kept every far offset within the window.
        last = -static_cast<std::int64_t>(to - half_start) - *far++;
        prefetch(reinterpret_cast<std::uintptr_t>(half_start) - far[3]);
        prefetch(reinterpret_cast<std::uintptr_t>(half_start) - far[3] + 64);
        return true;
      };
      // One branch on the byte (testing it twice, around the excess and
      // around the copy, made two guesses of the same unpredictable bit).
      if (b == 2) {
        const std::int64_t ml = 29 + excess();
        if (!take_far()) return false;
        const std::uint8_t* const src = to + last;
        if (ml + 32 <= parse_end - to && last <= -32) {
          copy_wide(to, src, ml);
          to += ml;
          return true;
        }
        if (ml + 16 > parse_end - to) {
          if (ml > parse_end - to) {
            OODLE_LOG_ERROR("OODLE ERROR : corruption : ( ml <= rrPtrDiff(parse_chunk_end-to_ptr) )\n");
            return false;
          }
          if (ml + 16 > overrun_end - to) {
            OODLE_LOG_ERROR("OODLE ERROR : corruption : ( ml+16 <= rrPtrDiff(overrun_chunk_end-to_ptr) )\n");
            return false;
          }
        }
        copy_long(to, src, ml, 40);
        to += ml;
        return true;
      }
      const std::int64_t ml = b + 5;
      if (!take_far()) return false;
      const std::uint8_t* const src = to + last;
      if (careful && parse_end - to < 36) {
        if (ml > parse_end - to) {
          OODLE_LOG_ERROR("OODLE ERROR : corruption : ml <= rrPtrDiff(parse_chunk_end - to_ptr)\n");
          return false;
        }
        if (ml + 16 > overrun_end - to) {
          OODLE_LOG_ERROR("OODLE ERROR : corruption : ml+16 <= rrPtrDiff(overrun_chunk_end - to_ptr)\n");
          return false;
        }
      }
      // From 16 bytes back or more: two 16-byte moves, the second ending at
      // the match's end (at 16 for 8 to 15 bytes), whatever the length.
      if (to - src >= 16) {
        const std::int64_t end = std::max<std::int64_t>(ml, 16);
        copy16(to, src);
        copy16(to + end - 16, src + end - 16);
      } else {
        copy_long(to, src, ml, 24);
      }
      to += ml;
      return true;
    }
  };

  // Fast loop: groups of up to 16 packets with no per-packet bounds tests.
  // A group's offsets are known in advance: cand[0] is the last offset the
  // group starts with and cand[1 + j] minus the j-th next u16, so packet i
  // uses cand[k] with k the number of packets up to i that take a new
  // offset. No packet then waits on the offset choice of the one before.
  alignas(16) std::int32_t cand[20];
  while (pk_end - pk >= 16 && overrun_end - to >= kFastRoom) {
    if (!refresh()) return nullptr;
    const std::uint32_t escapes = escape_mask16(pk);
    const int normal = std::countr_zero(escapes | 0x10000u);
    offs.check_read(32);
    fill_offsets(cand, offs.ptr, last);
    std::int64_t k = 0;
    // One normal packet; false when its match source lies before the window.
    auto packet = [&](std::uint32_t b) NEWLZF_INLINE {
      lits.check_read(8);
      if constexpr (Sub) {
        sub_literals8(to, lits.ptr, to + cand[k]);
      } else {
        store64(to, load64(lits.ptr));
      }
      to += b & 7;
      lits.ptr += b & 7;
      k += b < 0x80;
      const std::int64_t off = cand[k];
      const std::int64_t ml = (b >> 3) & 15;
      if constexpr (WindowStart) {
        if ((to - window_base) + off < 0) return false;
      }
      copy_match16(to, off);
      to += ml;
      return true;
    };
#if defined(__GNUC__)
#pragma GCC unroll 16
#endif
    for (int i = 0; i < normal; ++i) {
      if (!packet(pk[i])) NEWLZF_FAIL("OODLE ERROR : corruption : mp >= window_base\n");
    }
    last = cand[k];
    offs.ptr += 2 * k;
    pk += normal;
    if (escapes && !escape(*pk++, false)) return nullptr;
  }
  if (to > parse_end) NEWLZF_FAIL("OODLE ERROR : corruption : (to_ptr <= parse_chunk_end)\n");
  if (!refresh()) return nullptr;

  // Careful loop: one packet at a time with exact room checks.
  int since_check = 0;
  while (pk < pk_end) {
    if (since_check == 16) {
      if (!refresh()) return nullptr;
      since_check = 0;
    }
    const std::uint32_t b = *pk++;
    if (b >= 24) {
      if (overrun_end - to < 8) NEWLZF_FAIL("OODLE ERROR : corruption : (to_ptr+8 <= overrun_chunk_end)\n");
      packet_literals(b);
      if (!source_ok()) return nullptr;
      if (overrun_end - to < 16) NEWLZF_FAIL("OODLE ERROR : corruption : (to_ptr+16 <= overrun_chunk_end)\n");
      packet_match(b);
      ++since_check;
    } else {
      if (!escape(b, true) || !refresh()) return nullptr;
      since_check = 0;
    }
  }

  // The rest of the half is one literal run.
  if (to > parse_end) return nullptr;
  if (to < parse_end) {
    const std::int64_t r = parse_end - to;
    if (r > lits.end - lits.ptr) NEWLZF_FAIL("OODLE ERROR : corruption : (literals_ptr+lrl <= literals_end)\n");
    lits.check_read(r);
    const std::uint8_t* l = lits.ptr;
    if constexpr (Sub) {
      std::int64_t i = sub_run16(to, l, r, last) ? r : 0;
      for (; i + 8 <= r; i += 8) store64(to + i, add_bytes(load64(l + i), load64(to + i + last)));
      for (; i < r; ++i) to[i] = static_cast<std::uint8_t>(l[i] + to[i + last]);
    } else {
      std::memmove(to, l, static_cast<std::size_t>(r));
    }
    to += r;
    lits.ptr += r;
  }
  if (offs.ptr > offs.end || lits.ptr > lits.end) return nullptr;
  *last_offset_io = static_cast<std::int32_t>(last);
  arrays->literals_ptr = lits.real();
  arrays->off16_ptr = offs.real();
  if (exc > exc_end) return nullptr;
  arrays->excesses_ptr = exc;
  return comp_end;
}

#undef NEWLZF_FAIL

}  // namespace

const std::uint8_t* newLZF_parse_loop(bool sub_literals, bool window_start_half, std::uint8_t* half_start,
                                      std::int64_t half_len, std::uint8_t* overrun_chunk_end,
                                      const std::uint8_t* window_base, const std::uint8_t* comp_end,
                                      newLZF_chunk_arrays* arrays, std::int32_t* last_offset) {
  if (sub_literals) {
    return window_start_half ? parse_half<true, true>(half_start, half_len, overrun_chunk_end, window_base, comp_end,
                                                      arrays, last_offset)
                             : parse_half<true, false>(half_start, half_len, overrun_chunk_end, window_base,
                                                       comp_end, arrays, last_offset);
  }
  return window_start_half ? parse_half<false, true>(half_start, half_len, overrun_chunk_end, window_base, comp_end,
                                                     arrays, last_offset)
                           : parse_half<false, false>(half_start, half_len, overrun_chunk_end, window_base, comp_end,
                                                      arrays, last_offset);
}

std::int64_t newLZF_read_off24s(const std::uint8_t* comp, const std::uint8_t* comp_end, std::uint32_t* to,
                                std::int64_t count, std::int64_t max_offset, bool sse41_texts) {
  const std::uint8_t* p = comp;
  // Four-byte offsets exist only where the window reaches that far; the
  // SSE4.1 build always reads the fourth byte of a large value.
  const bool long_form = max_offset >= kFarOffsetLong || sse41_texts;
  auto too_far = [&] {
    return report(sse41_texts ? "OODLE ERROR : corruption : ((SINTa)off24 <= max_offset)\n"
                              : "OODLE ERROR : corruption : (SINTa)off24 <= max_offset\n");
  };
  std::int64_t i = 0;
  // While four bytes remain, each value is one 32-bit read (its fourth
  // byte kept only for a four-byte value); the last few as bytes below.
  for (; i < count && comp_end - p >= 4; ++i) {
    const std::uint32_t v = load_u24(p) | (std::uint32_t{p[3]} << 24);
    std::int64_t off = v & 0xFFFFFF;
    p += 3;
    if (long_form && off > kFarOffsetLong) {
      off += std::int64_t{v >> 24} << 22;
      ++p;
    }
    if (off > max_offset) return too_far();
    to[i] = static_cast<std::uint32_t>(off);
  }
  for (; i < count; ++i) {
    if (comp_end - p < 3)
      return report(sse41_texts ? "OODLE ERROR : corruption : comp_ptr+3 <= comp_end\n"
                                : "OODLE ERROR : corruption : (comp_ptr+3 <= comp_end)\n");
    std::int64_t off = load_u24(p);
    p += 3;
    if (long_form && off > kFarOffsetLong) {
      if (p >= comp_end) return report("OODLE ERROR : corruption : comp_ptr < comp_end\n");
      off += std::int64_t{*p++} << 22;
    }
    if (off > max_offset) return too_far();
    to[i] = static_cast<std::uint32_t>(off);
  }
  return p - comp;
}

void newLZF_merge_off16s(std::uint8_t* to, std::int64_t count, const std::uint8_t* lo, const std::uint8_t* hi) {
  for (std::int64_t i = 0; i < count; ++i) {
    to[2 * i] = lo[i];
    to[2 * i + 1] = hi[i];
  }
}

int newLZF_decode_chunk_phase1(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                               std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                               std::uint8_t* scratch, std::uint8_t* scratch_end, newLZF_chunk_arrays* arrays) {
  if (chunk_type > 1) return -1;
  // 16-bit offsets are only safe when every half but the window's first
  // starts 64 KiB or more into the window.
  if (chunk_pos > 0 && chunk_pos < kHalfLen) return -1;
  const bool in_place = comp <= chunk + chunk_len && chunk <= comp_end;
  if (comp_end - comp < 10) return report("OODLE ERROR : corruption : 10 <= rrPtrDiff(comp_end - comp_ptr)\n");
  if (chunk_pos == 0) {
    std::memmove(chunk, comp, 8);
    comp += 8;
  }
  std::uint8_t* sp = scratch;
  // One entropy array into scratch (raw arrays may stay in the input); it
  // takes its full length of scratch either way.
  auto read_array = [&](const std::uint8_t** out, std::int64_t* count, std::int64_t capacity, bool copy) {
    std::uint8_t* slot = sp;
    const std::int64_t used = newLZ_get_array(&slot, comp, comp_end, count, std::min<std::int64_t>(capacity, scratch_end - sp),
                                              copy, sp, scratch_end);
    if (used < 0) return false;
    *out = slot ? slot : sp;
    comp += used;
    sp += *count;
    return true;
  };

  const std::uint8_t* literals;
  const std::uint8_t* packets;
  std::int64_t num_literals = 0, num_packets = 0;
  if (!read_array(&literals, &num_literals, chunk_len, in_place)) return -1;
  if (!read_array(&packets, &num_packets, chunk_len, in_place)) return -1;

  std::int64_t first64k = num_packets;
  if (chunk_len > kHalfLen) {
    if (comp_end - comp < 2) return report("OODLE ERROR : corruption : comp_ptr+2 <= comp_end\n");
    first64k = load_u16(comp);
    comp += 2;
    if (first64k > num_packets) return -1;
  }

  if (comp_end - comp < 2) return report("OODLE ERROR : corruption : 2 <= rrPtrDiff(comp_end - comp_ptr)\n");
  const std::uint32_t off16_count = load_u16(comp);
  comp += 2;
  const std::uint8_t* off16;
  std::int64_t num_off16;
  if (off16_count == 0xFFFF) {
    const std::uint8_t* hi;
    const std::uint8_t* lo;
    std::int64_t hi_count = 0, lo_count = 0;
    if (!read_array(&hi, &hi_count, chunk_len / 2, false)) return -1;
    if (!read_array(&lo, &lo_count, chunk_len / 2, false)) return -1;
    if (hi_count != lo_count) return report("OODLE ERROR : corruption : off16s_hi_count == off16s_lo_count\n");
    // sp is already past the low bytes' share of scratch.
    const std::int64_t pad = align_up(sp, 2);
    if (pad + 2 * lo_count > scratch_end - sp)
      return report(
          "OODLE ERROR : corruption : 2*(SINTa)num_off16s <= rrPtrDiff( scratch_end - scratch_ptr )\n");
    std::uint8_t* merged = sp + pad;
    newLZF_merge_off16s(merged, lo_count, lo, hi);
    off16 = merged;
    num_off16 = lo_count;
    sp = merged + 2 * lo_count;
  } else {
    num_off16 = off16_count;
    if (2 * num_off16 > comp_end - comp)
      return report("OODLE ERROR : corruption : 2*(SINTa)num_off16s <= rrPtrDiff( comp_end - comp_ptr )\n");
    if (in_place) {
      if (2 * num_off16 > scratch_end - sp) return -1;
      std::memcpy(sp, comp, static_cast<std::size_t>(2 * num_off16));
      off16 = sp;
      sp += 2 * num_off16;
    } else {
      off16 = comp;
    }
    comp += 2 * num_off16;
  }

  if (comp_end - comp < 3) return report("OODLE ERROR : corruption : 3 <= rrPtrDiff( comp_end - comp_ptr )\n");
  const std::uint32_t far_counts = load_u24(comp);
  comp += 3;
  std::int64_t num_first = far_counts >> 12, num_second = far_counts & 0xFFF;
  for (std::int64_t* count : {&num_first, &num_second}) {
    if (*count != 0xFFF) continue;
    if (comp_end - comp < 2) return report("OODLE ERROR : corruption : 2 <= rrPtrDiff( comp_end - comp_ptr )\n");
    *count = load_u16(comp);
    comp += 2;
  }
  const std::int64_t pad = align_up(sp, 4);
  const std::int64_t needed = far_counts == 0 ? 32 : 4 * (num_first + num_second + 16);
  if (pad + needed > scratch_end - sp)
    return report("OODLE ERROR : corruption : scratch_bytes_needed <= rrPtrDiff( scratch_end - scratch_ptr )\n");
  auto* const far_first = reinterpret_cast<std::uint32_t*>(sp + pad);
  std::uint32_t* far_second = far_first;
  if (far_counts == 0) {
    std::memset(far_first, 0, 32);
    sp = reinterpret_cast<std::uint8_t*>(far_first) + 32;
  } else {
    far_second = far_first + num_first + 8;
    std::memset(far_first + num_first, 0, 32);
    std::memset(far_second + num_second, 0, 32);
    const bool sse41 = (cpu_feature_flags() & kCpuSse41) != 0;
    std::int64_t used = newLZF_read_off24s(comp, comp_end, far_first, num_first, chunk_pos, sse41);
    if (used < 0) return -1;
    comp += used;
    used = newLZF_read_off24s(comp, comp_end, far_second, num_second, chunk_pos + kHalfLen, sse41);
    if (used < 0) return -1;
    comp += used;
    sp = reinterpret_cast<std::uint8_t*>(far_second + num_second + 8);
  }

  const std::uint8_t* excesses = comp;
  const std::int64_t num_excesses = comp_end - comp;
  if (in_place) {
    if (num_excesses > scratch_end - sp) return -1;
    std::memcpy(sp, comp, static_cast<std::size_t>(num_excesses));
    excesses = sp;
  }

  arrays->chunk_ptr = chunk;
  arrays->excesses_ptr = excesses;
  arrays->excesses_end = excesses + num_excesses;
  arrays->packets_ptr = packets;
  arrays->num_packets = num_packets;
  arrays->num_packets_first64k = first64k;
  arrays->packets_end = packets + num_packets;
  arrays->literals_ptr = literals;
  arrays->literals_end = literals + num_literals;
  arrays->off16_ptr = off16;
  arrays->off16_end = off16 + 2 * num_off16;
  arrays->off24s_first = far_first;
  arrays->off24s_second = far_second;
  arrays->num_off24s_first = num_first;
  arrays->num_off24s_second = num_second;
  return 1;
}

int newLZF_decode_chunk_phase2(int chunk_type, const std::uint8_t* /*comp*/, const std::uint8_t* comp_end,
                               std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                               std::uint8_t* overrun_chunk_end, const newLZF_chunk_arrays* arrays) {
  newLZF_chunk_arrays a = *arrays;
  std::int32_t last_offset = -8;
  const bool sub = chunk_type != 1;
  const std::uint8_t* const window_base = chunk - chunk_pos;

  a.escape_offset_ptr = a.off24s_first;
  a.escape_offset_end = a.off24s_first + a.num_off24s_first;
  a.packets_end = a.packets_ptr + a.num_packets_first64k;
  if (!newLZF_parse_loop(sub, chunk_pos == 0, chunk, std::min(chunk_len, kHalfLen), overrun_chunk_end, window_base,
                         comp_end, &a, &last_offset))
    return -1;
  if (chunk_len > kHalfLen) {
    a.escape_offset_ptr = a.off24s_second;
    a.escape_offset_end = a.off24s_second + a.num_off24s_second;
    a.packets_ptr += a.num_packets_first64k;
    a.packets_end = a.packets_ptr + (a.num_packets - a.num_packets_first64k);
    if (!newLZF_parse_loop(sub, false, chunk + kHalfLen, chunk_len - kHalfLen, overrun_chunk_end, window_base,
                           comp_end, &a, &last_offset))
      return -1;
  }
  if (a.off16_ptr != a.off16_end)
    return report("OODLE ERROR : corruption : arrays->off16_ptr == arrays->off16_end\n");
  if (a.literals_ptr != a.literals_end)
    return report("OODLE ERROR : corruption : arrays->literals_ptr == arrays->literals_end\n");
  if (a.excesses_ptr != a.excesses_end)
    return report("OODLE ERROR : corruption : arrays->excesses_ptr == arrays->excesses_end\n");
  return 1;
}

namespace {

int mermaid_phase1(int type, const std::uint8_t* comp, const std::uint8_t* comp_end, std::uint8_t* chunk,
                   std::int64_t n, std::int64_t pos, std::uint8_t* scratch, std::uint8_t* scratch_end, void* record) {
  // The record is not cleared first; a failed phase 1 leaves it all zero.
  auto* const arrays = static_cast<newLZF_chunk_arrays*>(record);
  if (newLZF_decode_chunk_phase1(type, comp, comp_end, chunk, n, pos, scratch, scratch_end, arrays) < 0) {
    std::memset(record, 0, sizeof *arrays);
    return -1;
  }
  return 1;
}

int mermaid_phase2(int type, const std::uint8_t* comp, const std::uint8_t* comp_end, std::uint8_t* chunk,
                   std::int64_t n, std::int64_t pos, std::uint8_t* out_end, const void* record) {
  return newLZF_decode_chunk_phase2(type, comp, comp_end, chunk, n, pos, out_end,
                                    static_cast<const newLZF_chunk_arrays*>(record));
}

constexpr newLZ_chunk_format kMermaidChunks{OodleLZ_Compressor_Mermaid,
                                            kNewLZFChunkRecordSize,
                                            "OODLE ERROR : decoder scratch too small\n",
                                            false,
                                            mermaid_phase1,
                                            mermaid_phase2};

}  // namespace

std::int64_t newLZF_decode_quantum(std::uint8_t* out, std::uint8_t* outEnd, const std::uint8_t* comp,
                                   std::int64_t compLen, const std::uint8_t* /*compEnd*/,
                                   std::int64_t posFromWindowStart, std::uint8_t* scratch, std::int64_t scratchSize,
                                   std::int32_t threadPhase) {
  return newLZ_decode_chunks(kMermaidChunks, out, outEnd, comp, compLen, posFromWindowStart, scratch, scratchSize,
                             threadPhase);
}

}  // namespace oodle2
