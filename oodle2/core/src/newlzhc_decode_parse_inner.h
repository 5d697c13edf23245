#pragma once
// The per-packet step of the Leviathan parse loops (module newlzhc): literal
// modes, the recent offsets, the window check and the match copy, for one
// literal mode and packet layout; newlzhc_decode_parse_outer.cpp runs it over
// a chunk.
#include <cstring>

#include "inline_helpers.h"
#include "oodle2/internal/newlzhc.h"
#include "oodle2/internal/oodlemalloc.h"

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
    for (std::int64_t i = 0; i < len; ++i) to[i] = *c.p[to[i - 1] >> 4]++;
  } else {
    constexpr int kMask = T == Type::SubAnd3 ? 3 : 15;
    for (std::int64_t i = 0; i < len; ++i)
      to[i] = static_cast<std::uint8_t>(*c.p[(pos + i) & kMask]++ + to[i + last_offset]);
  }
}

enum class Step { Fail, Ok, Recount };

inline Step stop(const char* text) {
  fail(text);
  return Step::Fail;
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
  // The recent offsets stay in fixed slots; `order` holds one slot number
  // per byte, most recent first, and byte 7 names the slot of the next new
  // offset. A use moves one byte to the front of `order` (shifts and masks,
  // no memory traffic).
  std::int32_t slots[8] = {-8, -8, -8, -8, -8, -8, -8, 0};
  std::uint64_t order = 0x0706050403020100ull;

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

  template <bool Checked>
  Step packet() {
    std::uint32_t packet;
    if constexpr (Multi)
      packet = *packet_arrays[pos() & 7]++;
    else
      packet = *packets++;
    slots[order >> 56] = *offsets;
    Step step = Step::Ok;

    std::int64_t lrl = (packet >> 3) & 3;
    bool from_excess = false;
    if (lrl == 3) {
      lrl = *excesses++;
      from_excess = true;
      if (lrl == 0) {
        if constexpr (T == Type::O1) return stop("OODLE ERROR : corruption : lrl > 0\n");
        if constexpr (T == Type::LamSub && !Checked)
          return stop("OODLE ERROR : corruption : lrl >= 0\n");
      }
    }
    if constexpr (Checked) {
      if (match_zone_end - to < lrl) {
        constexpr bool kZeroText = T == Type::LamSub || T == Type::O1 || T == Type::SubAndF;
        return stop(kZeroText && lrl == 0 && !from_excess
                        ? "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= 0\n"
                        : "OODLE ERROR : corruption : (match_zone_end - to_ptr) >= lrl\n");
      }
      if constexpr (T == Type::LamSub) {
        if (lrl == 0 && from_excess) return stop("OODLE ERROR : corruption : lrl >= 0\n");
      }
    } else if (lrl > 24) {
      if (match_zone_end - to < lrl) {
        return stop("OODLE ERROR : corruption : (match_zone_end - to_ptr) >= (lrl)\n");
      }
      step = Step::Recount;
    }
    put_literals<T, false>(to, lrl, pos(), lits, last_offset());
    to += lrl;

    // Move the chosen offset to the front; index 7 takes the next new offset.
    const unsigned index = packet >> 5;
    const unsigned shift = 8 * index;
    const std::uint64_t chosen = (order >> shift) & 0xFF;
    const std::uint64_t below = order & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t above = index == 7 ? 0 : order & (~std::uint64_t{0} << (shift + 8));
    order = above | (below << 8) | chosen;
    const std::int32_t offset = slots[chosen];
    offsets += index == 7;
    if (static_cast<std::uint64_t>(static_cast<std::int64_t>(offset)) <
        static_cast<std::uint64_t>(window_base - to)) {
      return stop("OODLE ERROR : corruption : (UINTa)neg_offset >= (UINTa) (window_base - to_ptr)\n");
    }

    std::uint64_t ml = (packet & 7) + 2;
    if ((packet & 7) == 7) {
      if (!(excesses_end > excesses)) {
        return stop("OODLE ERROR : corruption : excesses_end_ptr > excesses_ptr\n");
      }
      --excesses_end;
      ml = static_cast<std::uint32_t>(*excesses_end + 6u);
    }
    const std::uint8_t* src = to + offset;
    if (ml > 16) {
      if (static_cast<std::uint64_t>(match_end - to) < ml) {
        return stop("OODLE ERROR : corruption : (UINTa)(match_end - to_ptr) >= ml\n");
      }
      step = Step::Recount;
    }
    if (offset <= -8) {
      store8(to, load8(src));
      for (std::uint64_t k = 8; k < ml; k += 8) store8(to + k, load8(src + k));
    } else {
      for (std::uint64_t k = 0; k < ml; ++k) to[k] = src[k];
    }
    to += ml;
    return step;
  }
};

}  // namespace oodle2::newlzhc_parse
