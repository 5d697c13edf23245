#pragma once
// The per-packet step of the Leviathan parse loops (module newlzhc): literal
// modes, the recent offsets, the window check and the match copy, for one
// literal mode and packet layout; newlzhc_decode_parse_outer.cpp runs it over
// a chunk.
#include <algorithm>
#include <bit>
#include <cstring>

#include "inline_helpers.h"
#include "oodle2/internal/newlzhc.h"
#include "oodle2/internal/oodlemalloc.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace oodle2::newlzhc_parse {

using Type = LeviathanChunkType;

inline bool fail(const char* text) {
  OODLE_LOG_ERROR("%s", text);
  return false;
}

inline std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store8(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

template <Type T>
constexpr int kLiteralArrays = T == Type::Sub || T == Type::Raw ? 1 : T == Type::LamSub ? 2 : T == Type::SubAnd3 ? 4 : 16;

// Literals added to the bytes `last_offset` back. Grouped: 8-byte units, up
// to 7 bytes written and read past the run; exact: nothing past it. A last
// offset under 8 bytes is done byte by byte (the units would read bytes the
// same unit writes).
template <bool Exact>
inline void sub_run(std::uint8_t* to, const std::uint8_t* lits, std::int64_t len, std::int64_t last_offset) {
  std::int64_t i = 0;
  if (last_offset <= -8) {
    if constexpr (Exact) {
      for (; i + 8 <= len; i += 8) store8(to + i, add_bytes(load8(lits + i), load8(to + i + last_offset)));
    } else {
      for (; i < len; i += 8) store8(to + i, add_bytes(load8(lits + i), load8(to + i + last_offset)));
    }
  }
  for (; i < len; ++i) to[i] = static_cast<std::uint8_t>(lits[i] + to[i + last_offset]);
}

template <Type T>
struct LiteralCursors {
  const std::uint8_t* p[kLiteralArrays<T>];
};

// A literal run of `len` bytes at `to`, `pos` bytes into the chunk.
template <Type T, bool Exact>
inline void put_literals(std::uint8_t* to, std::int64_t len, std::int64_t pos, LiteralCursors<T>& c,
                         std::int64_t last_offset) {
  if constexpr (T == Type::Raw) {
    if constexpr (Exact) {
      std::memcpy(to, c.p[0], static_cast<std::size_t>(len));
    } else {
      for (std::int64_t i = 0; i < len; i += 8) store8(to + i, load8(c.p[0] + i));
    }
    c.p[0] += len;
  } else if constexpr (T == Type::Sub) {
    sub_run<Exact>(to, c.p[0], len, last_offset);
    c.p[0] += len;
  } else if constexpr (T == Type::LamSub) {
    if (len == 0) return;
    to[0] = static_cast<std::uint8_t>(*c.p[1]++ + to[last_offset]);
    sub_run<Exact>(to + 1, c.p[0], len - 1, last_offset);
    c.p[0] += len - 1;
  } else if constexpr (T == Type::O1) {
    // The context byte stays in a register (not read back from the output).
    std::uint32_t prev = to[-1];
    for (std::int64_t i = 0; i < len; ++i) {
      prev = *c.p[prev >> 4]++;
      to[i] = static_cast<std::uint8_t>(prev);
    }
  } else {
    constexpr int kMask = T == Type::SubAnd3 ? 3 : 15;
    for (std::int64_t i = 0; i < len; ++i)
      to[i] = static_cast<std::uint8_t>(*c.p[(pos + i) & kMask]++ + to[i + last_offset]);
  }
}

// The recent offsets stay in fixed slots; `order` holds one slot number per
// byte, most recent first, and byte 7 names the slot of the next new offset.
// A use of recent offset `index` moves its byte to the front (the bytes 0
// to index turn by one byte under a mask of those bytes, the bytes above
// stay; no memory traffic) and returns its slot; index 7 takes the new
// offset, whose slot then holds the next one.
inline std::uint64_t move_to_front(std::uint64_t& order, unsigned index) {
  static constexpr std::uint64_t kUpTo[8] = {0xFF,         0xFFFF,         0xFFFFFF,         0xFFFFFFFF,
                                             0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF, ~std::uint64_t{0}};
  const std::uint64_t mask = kUpTo[index];
  const std::uint64_t low = order & mask;
  const std::uint64_t chosen = low >> (8 * index);
  order = (order ^ low) | ((low << 8) & mask) | chosen;
  return chosen;
}

template <Type T, bool Multi>
struct Parser {
  std::uint8_t* to;
  std::uint8_t* const chunk_start;
  std::uint8_t* const chunk_end;
  std::uint8_t* const match_zone_end;
  std::uint8_t* const match_end;
  const std::uint8_t* const window_base;
  LiteralCursors<T> lits;
  const std::uint8_t* packets;
  const std::uint8_t* packet_arrays[8];
  const std::int32_t* offsets;
  const std::uint32_t* excesses;      // front: literal run lengths
  const std::uint32_t* excesses_end;  // back: match lengths
  // The recent offsets (see move_to_front).
  std::int32_t slots[8] = {-8, -8, -8, -8, -8, -8, -8, 0};
  std::uint64_t order = 0x0706050403020100ull;
#if defined(OODLE2_INVARIANT_CHECKS)
  // The literal bytes put out so far (see check_cursors_count_use).
  std::int64_t literal_bytes = 0;
#endif

  // Counts a literal run of `n` bytes put out (checked builds).
  void count_literals([[maybe_unused]] std::int64_t n) {
#if defined(OODLE2_INVARIANT_CHECKS)
    literal_bytes += n;
#endif
  }

  std::int32_t last_offset() const { return slots[order & 7]; }

  Parser(const newLZHC_chunk_arrays* a, std::uint8_t* parse_start, std::uint8_t* start, std::uint8_t* end,
         const std::uint8_t* base)
      : to(parse_start),
        chunk_start(start),
        chunk_end(end),
        match_zone_end(end - 16),
        match_end(end - 8),
        window_base(base),
        packets(a->packets),
        offsets(a->offsets),
        excesses(a->excesses),
        excesses_end(a->excesses + a->excesses_count) {
    for (int i = 0; i < kLiteralArrays<T>; ++i) lits.p[i] = a->literals[i];
    for (int i = 0; i < 8; ++i) packet_arrays[i] = a->packets_arrays[i];
  }

  std::int64_t pos() const { return to - chunk_start; }

  // One packet of the checked mode (the unchecked packets are in
  // unchecked_packets below): every literal run is tested for room.
  bool checked_packet() {
    std::uint32_t packet;
    if constexpr (Multi)
      packet = *packet_arrays[pos() & 7]++;
    else
      packet = *packets++;
    slots[order >> 56] = *offsets;

    std::int64_t lrl = (packet >> 3) & 3;
    bool from_excess = false;
    if (lrl == 3) {
      lrl = *excesses++;
      from_excess = true;
      if (lrl == 0) {
        if constexpr (T == Type::O1) return fail("OODLE ERROR : corruption : lrl > 0\n");
      }
    }
    if (match_zone_end - to < lrl) {
      constexpr bool kZeroText = T == Type::LamSub || T == Type::O1 || T == Type::SubAndF;
      return fail(kZeroText && lrl == 0 && !from_excess
                      ? "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= 0\n"
                      : "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= lrl\n");
    }
    if constexpr (T == Type::LamSub) {
      if (lrl == 0 && from_excess) return fail("OODLE ERROR : corruption : lrl >= 0\n");
    }
    put_literals<T, false>(to, lrl, pos(), lits, last_offset());
    to += lrl;
    count_literals(lrl);

    const unsigned index = packet >> 5;
    const std::int32_t offset = slots[move_to_front(order, index)];
    offsets += index == 7;
    if (static_cast<std::uint64_t>(static_cast<std::int64_t>(offset)) <
        static_cast<std::uint64_t>(window_base - to)) {
      return fail("OODLE ERROR : corruption : (UINTa)neg_offset >= (UINTa) (window_base - to_ptr)\n");
    }

    std::uint64_t ml = (packet & 7) + 2;
    if ((packet & 7) == 7) {
      if (!(excesses_end > excesses)) {
        return fail("OODLE ERROR : corruption : excesses_end_ptr > excesses_ptr\n");
      }
      --excesses_end;
      ml = static_cast<std::uint32_t>(*excesses_end + 6u);
    }
    const std::uint8_t* src = to + offset;
    if (ml > 16) {
      if (static_cast<std::uint64_t>(match_end - to) < ml) {
        return fail("OODLE ERROR : corruption : (UINTa)(match_end - to_ptr) >= ml\n");
      }
    }
    if (offset <= -8) {
      store8(to, load8(src));
      for (std::uint64_t k = 8; k < ml; k += 8) store8(to + k, load8(src + k));
    } else {
      for (std::uint64_t k = 0; k < ml; ++k) to[k] = src[k];
    }
    to += ml;
    return true;
  }
};

// Literal bytes added to the bytes 16 or more back, 16 at a time.
inline void sub16(std::uint8_t* to, const std::uint8_t* lits, const std::uint8_t* ref) {
#if defined(__SSE2__)
  const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lits));
  const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_add_epi8(l, r));
#else
  store8(to, add_bytes(load8(lits), load8(ref)));
  store8(to + 8, add_bytes(load8(lits + 8), load8(ref + 8)));
#endif
}

// A match whose offset d is 8 to 15 bytes repeats its first d bytes (the d
// bytes before it): 16 bytes of that pattern are built once in registers
// and stored every d bytes, so no load reads back bytes the match has just
// stored (such a load overlaps pending stores and waits for them to
// complete). Writes 16 bytes for a match of up to 16, else at most 7 past
// its end, as 8-byte steps would. The bytes at to are read (not used).
inline void repeat_period(std::uint8_t* to, const std::uint8_t* src, unsigned d, std::uint64_t ml) {
  static_assert(std::endian::native == std::endian::little);
  const std::uint64_t lo = load8(src);
  // Pattern bytes 8 to 15: src[8..d) then the pattern's start again.
  const unsigned shift = 8 * (d - 8);
  const std::uint64_t hi = (load8(src + 8) & ((std::uint64_t{1} << shift) - 1)) | (lo << shift);
#if defined(__SSE2__)
  const __m128i v = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  auto put16 = [v](std::uint8_t* p) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
#else
  auto put16 = [lo, hi](std::uint8_t* p) {
    store8(p, lo);
    store8(p + 8, hi);
  };
#endif
  put16(to);
  if (ml <= 16) return;
  std::uint64_t p = d;
  for (; p + 16 <= ml; p += d) put16(to + p);
  // p < ml < p + 16 here.
  if (ml - p > 8) {
    put16(to + p);
  } else {
    store8(to + p, lo);
  }
}

// The strongest parses reach megabytes back, where a match's source is often
// not in the cache: the source of the new offset kOffsetsAhead ahead is
// fetched now, from the current position (where that match will be is not
// known yet; two lines cover the bytes the packets in between produce on
// average). The offset is read whether there is one or not: like the
// packet's own offset read it stays inside the chunk's scratch region (the
// offsets are at its bottom, far below its end). The address is computed as
// an integer, and a prefetch never faults.
constexpr int kOffsetsAhead = 4;
inline void prefetch_ahead(const std::uint8_t* to, std::int32_t offset) {
#if defined(__GNUC__)
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(to) + static_cast<std::uintptr_t>(std::intptr_t{offset});
  __builtin_prefetch(reinterpret_cast<const void*>(at));
  __builtin_prefetch(reinterpret_cast<const void*>(at + 64));
#else
  (void)to;
  (void)offset;
#endif
}

// Matches of this many bytes or more whose source ends before them are
// copied as one block (move_block).
constexpr std::uint64_t kBlockMoveMatch = 64;

// Packets with the parser's state in locals and wide moves. Unchecked: the
// packets of the unchecked mode (see run in newlzhc_decode_parse_outer.cpp);
// each writes at most 56 bytes past its start (up to 33 literal bytes for a
// run of up to 24; a match 16 bytes past its own start, or 32 for one at 32
// bytes or more back with 32 bytes left before match_end), so the budget of
// 64 output bytes per packet, counted again after every packet, keeps every
// write before match_zone_end. Longer literal runs and matches are checked.
// Checked: the
// packets of the checked mode, with its tests and texts, while 64 bytes or
// more remain before match_zone_end (so the same wide moves fit); the last
// ones go through checked_packet. Literals are read up to 32 bytes past the
// ones used, o1 arrays one byte past their cursors (the step past a short
// run), and the eight packet arrays one byte past each cursor (one byte of
// look-ahead per array, so that the next byte of an array is known before
// the position that selects it); all of that stays inside the chunk's
// scratch region.
template <Type T, bool Multi, bool Checked>
bool wide_packets(Parser<T, Multi>& P, std::int64_t& packets_left) {
  std::uint8_t* to = P.to;
  std::uint8_t* const chunk_start = P.chunk_start;
  std::uint8_t* const match_zone_end = P.match_zone_end;
  std::uint8_t* const match_end = P.match_end;
  const std::uint8_t* const window_base = P.window_base;
  const std::int32_t* offsets = P.offsets;
  const std::uint32_t* excesses = P.excesses;
  const std::uint32_t* excesses_end = P.excesses_end;
  std::uint64_t order = P.order;
  std::int32_t slots[8];
  std::memcpy(slots, P.slots, sizeof slots);
  // Cursors of the one- and two-array modes stay in registers; the others
  // live in memory (indexed by position or context).
  constexpr bool kFewArrays = T == Type::Sub || T == Type::Raw || T == Type::LamSub;
  const std::uint8_t* lit0 = P.lits.p[0];
  const std::uint8_t* lit1 = kLiteralArrays<T> > 1 ? P.lits.p[1] : nullptr;
  const std::uint8_t* cur[16] = {};
  if constexpr (!kFewArrays) {
    for (int i = 0; i < kLiteralArrays<T>; ++i) cur[i] = P.lits.p[i];
  }
  // o1: a cursor per context (the arrays above), the context of a run's
  // first literal from the byte the match before it ended with, read from
  // the match's source (not from the bytes just stored). Each literal is
  // two loads from its context (cursor, byte), whose cursor store is ready
  // as soon as its load, so a context used twice in a row waits for no
  // stored byte.
  std::uint32_t tail = 0;
  if constexpr (T == Type::O1) tail = to[-1];
  const std::uint8_t* pk = P.packets;
  // The eight packet arrays by the low three bits of the output address
  // (lane), not of the position in the chunk: the lane of the next packet is
  // then to & 7, with no subtraction on the way from to to the packet.
  // Each lane keeps its next packet byte apart from the others, so that a
  // packet waits only for the load of its own lane's byte (not for the
  // look-ahead loads of the lanes before it).
  const std::uint8_t* pcur[8] = {};
  std::uint8_t look[8] = {};
  const unsigned lane0 = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(chunk_start) & 7);
  if constexpr (Multi) {
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned lane = (lane0 + i) & 7;
      pcur[lane] = P.packet_arrays[i];
      look[lane] = *pcur[lane];
    }
  }
  // The unchecked packets end where `left` comes down to `stop`: left less
  // the budget, min(left, (match_zone_end - to) >> 6), counted after every
  // packet (so they run while 64 bytes or more remain before
  // match_zone_end).
  std::int64_t left = packets_left;
  auto stop_after_budget = [&] { return left - std::min(left, (match_zone_end - to) >> 6); };
  std::int64_t stop = Checked ? 0 : stop_after_budget();
  bool ok = true;

  while (Checked ? left > 0 && match_zone_end - to >= 64 : left > stop) {
    --left;
    std::uint32_t packet;
    if constexpr (Multi) {
      const std::uintptr_t lane = reinterpret_cast<std::uintptr_t>(to) & 7;
      packet = look[lane];
      const std::uint8_t* const q = pcur[lane] + 1;
      pcur[lane] = q;
      look[lane] = *q;
    } else {
      packet = *pk++;
    }
    slots[order >> 56] = *offsets;
    prefetch_ahead(to, offsets[kOffsetsAhead]);

    // Selects instead of branches: which fields escape to an excess value
    // is as good as random. The excess values are read whether used or not
    // (inside the scratch region; the back one may be the record's last
    // bytes when none is left, and is then not used).
    const std::int64_t lrl_field = (packet >> 3) & 3;
    const bool lrl_escape = lrl_field == 3;
    const std::int64_t lrl_excess = *excesses;
    std::int64_t lrl_select = lrl_escape ? lrl_excess : lrl_field;
    keep_in_register(lrl_select);
    const std::int64_t lrl = lrl_select;
    excesses += lrl_escape;
    if constexpr (Checked) {
      // The tests and texts of checked_packet.
      if constexpr (T == Type::O1) {
        if (lrl_escape && lrl == 0) {
          ok = fail("OODLE ERROR : corruption : lrl > 0\n");
          break;
        }
      }
      if (match_zone_end - to < lrl) {
        constexpr bool kZeroText = T == Type::LamSub || T == Type::O1 || T == Type::SubAndF;
        ok = fail(kZeroText && lrl == 0 && !lrl_escape ? "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= 0\n"
                                                       : "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= lrl\n");
        break;
      }
      if constexpr (T == Type::LamSub) {
        if (lrl_escape && lrl == 0) {
          ok = fail("OODLE ERROR : corruption : lrl >= 0\n");
          break;
        }
      }
    } else if (lrl_escape) {
      if constexpr (T == Type::O1 || T == Type::LamSub) {
        if (lrl == 0) {
          ok = fail(T == Type::O1 ? "OODLE ERROR : corruption : lrl > 0\n" : "OODLE ERROR : corruption : lrl >= 0\n");
          break;
        }
      }
    }
    if (!Checked && lrl > 24) {
      if (match_zone_end - to < lrl) {
        ok = fail("OODLE ERROR : corruption : (match_zone_end - to_ptr) >= (lrl)\n");
        break;
      }
    }
    const std::int64_t last = slots[order & 7];
    if constexpr (T == Type::Raw) {
      copy16(to, lit0);
      if (lrl > 16) {
        for (std::int64_t i = 16; i < lrl; i += 16) copy16(to + i, lit0 + i);
      }
      lit0 += lrl;
    } else if constexpr (T == Type::Sub || T == Type::LamSub) {
      std::uint8_t* t = to;
      std::int64_t n = lrl;
      if constexpr (T == Type::LamSub) {
        // The lam literal is written for an empty run too (the match then
        // overwrites it); only the cursors depend on the length.
        const std::int64_t lam = n > 0;
        t[0] = static_cast<std::uint8_t>(*lit1 + t[last]);
        lit1 += lam;
        t += lam;
        n -= lam;
      }
      if (last <= -16) {
        // Runs of up to 32 without a branch on the length.
        sub16(t, lit0, t + last);
        sub16(t + 16, lit0 + 16, t + 16 + last);
        for (std::int64_t i = 32; i < n; i += 16) sub16(t + i, lit0 + i, t + i + last);
      } else {
        sub_run<false>(t, lit0, n, last);
      }
      lit0 += n;
    } else if constexpr (T == Type::O1) {
      // The first step runs for an empty run too (it then writes a byte the
      // match overwrites and leaves its cursor), so that only runs of two
      // or more branch.
      std::uint32_t c = tail >> 4;
      {
        const std::uint8_t* const q = cur[c];
        const std::uint32_t b = *q;
        to[0] = static_cast<std::uint8_t>(b);
        cur[c] = q + (lrl != 0);
        c = b >> 4;
      }
      if (lrl >= 2) {
        for (std::int64_t i = 1; i < lrl; ++i) {
          const std::uint8_t* const q = cur[c];
          const std::uint32_t b = *q;
          to[i] = static_cast<std::uint8_t>(b);
          cur[c] = q + 1;
          c = b >> 4;
        }
      }
    } else {
      constexpr int kMask = T == Type::SubAnd3 ? 3 : 15;
      const std::int64_t pos = to - chunk_start;
      for (std::int64_t i = 0; i < lrl; ++i)
        to[i] = static_cast<std::uint8_t>(*cur[(pos + i) & kMask]++ + to[i + last]);
    }
    to += lrl;
    P.count_literals(lrl);

    const unsigned index = packet >> 5;
    const std::int64_t offset = slots[move_to_front(order, index)];
    offsets += index == 7;
    if (static_cast<std::uint64_t>(offset) < static_cast<std::uint64_t>(window_base - to)) {
      ok = fail("OODLE ERROR : corruption : (UINTa)neg_offset >= (UINTa) (window_base - to_ptr)\n");
      break;
    }

    const std::uint32_t ml_code = packet & 7;
    const bool ml_escape = ml_code == 7;
    if (ml_escape & !(excesses_end > excesses)) {
      ok = fail("OODLE ERROR : corruption : excesses_end_ptr > excesses_ptr\n");
      break;
    }
    const std::uint64_t ml_excess = static_cast<std::uint32_t>(excesses_end[-1] + 6u);
    std::uint64_t ml = ml_escape ? ml_excess : std::uint64_t{ml_code + 2};
    keep_in_register(ml);
    excesses_end -= ml_escape;
    // A match at 32 bytes or more back with 32 bytes left before match_end
    // copies 32 bytes whatever its length (a source that far back holds no
    // byte the copy writes), so that only the longer ones branch (matches
    // of 17 to 32 bytes are common, and a branch on them as good as
    // random); other matches copy 16 bytes.
    const bool two = (offset <= -32) & (match_end - to >= 32);
    std::uint64_t short_max = two ? 32 : 16;
    keep_in_register(short_max);
    if (ml > short_max) {
      if (static_cast<std::uint64_t>(match_end - to) < ml) {
        ok = fail("OODLE ERROR : corruption : (UINTa)(match_end - to_ptr) >= ml\n");
        break;
      }
    }
    const std::uint8_t* const src = to + offset;
    if (offset <= -16) {
      copy16(to, src);
      // The second 16 bytes, or the first ones again.
      const std::uint64_t second = short_max - 16;
      copy16(to + second, src + second);
      if (ml > short_max) {
        // The rest ends at the match's end (no write past it: a checked
        // match may end at match_end). A long match whose source ends before
        // it starts is one block move (wider moves than these steps, and no
        // loop whose exit is a guess); others take 16-byte steps, the last
        // one ending at the match's end.
        std::uint64_t k = short_max;
        if (ml >= kBlockMoveMatch && static_cast<std::uint64_t>(-offset) >= ml) {
          move_block(to + k, src + k, ml - k);
        } else {
          for (; k + 16 <= ml; k += 16) copy16(to + k, src + k);
          if (k < ml) copy16(to + ml - 16, src + ml - 16);
        }
      }
    } else if (offset <= -8) {
      repeat_period(to, src, static_cast<unsigned>(-offset), ml);
    } else {
      for (std::uint64_t k = 0; k < ml; ++k) to[k] = src[k];
    }
    if constexpr (T == Type::O1) tail = src[ml - 1];
    to += ml;
    if constexpr (!Checked) stop = stop_after_budget();
  }

  P.to = to;
  P.offsets = offsets;
  P.excesses = excesses;
  P.excesses_end = excesses_end;
  P.order = order;
  std::memcpy(P.slots, slots, sizeof slots);
  if constexpr (kFewArrays) {
    P.lits.p[0] = lit0;
    if constexpr (kLiteralArrays<T> > 1) P.lits.p[1] = lit1;
  } else {
    for (int i = 0; i < kLiteralArrays<T>; ++i) P.lits.p[i] = cur[i];
  }
  if constexpr (Multi) {
    for (unsigned i = 0; i < 8; ++i) P.packet_arrays[i] = pcur[(lane0 + i) & 7];
  } else {
    P.packets = pk;
  }
  packets_left = left;
  return ok;
}

}  // namespace oodle2::newlzhc_parse
