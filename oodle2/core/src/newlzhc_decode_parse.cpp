// Leviathan parse loops (module newlzhc): one template over the six literal
// modes and the two packet layouts. Packets run first in an unchecked mode,
// whose budget of 64 output bytes per packet keeps every grouped write
// before the chunk end, then in a checked mode that tests each literal run.
#include <algorithm>
#include <cstring>

#include "oodle2/internal/newlzhc.h"
#include "oodle2/internal/oodlemalloc.h"

#if !defined(NDEBUG) || defined(KESTRUNE_FUZZING)
#define OODLE2_ASSERT_MAX_READS 1
#endif

namespace oodle2 {
namespace {

using Type = LeviathanChunkType;

bool fail(const char* text) {
  OODLE_LOG_ERROR("%s", text);
  return false;
}

inline std::uint64_t load8(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store8(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }

// Bytewise a + b (mod 256) on eight lanes.
inline std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
  return ((a & kLow) + (b & kLow)) ^ ((a ^ b) & ~kLow);
}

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

Step stop(const char* text) {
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

#if defined(OODLE2_ASSERT_MAX_READS)
  // The unchecked reads past the arrays stay inside the chunk's scratch
  // region by the capacity checks of phase 1; make sure of it.
  void assert_reads_inside(const newLZHC_chunk_arrays* a) const {
    if (!a->scratch_end) return;
    const std::uint8_t* top = reinterpret_cast<const std::uint8_t*>(offsets + 1);
    auto note = [&top](const std::uint8_t* p) {
      if (p > top) top = p;
    };
    note(reinterpret_cast<const std::uint8_t*>(excesses));
    for (const std::uint8_t* p : lits.p) note(p + 8);
    if constexpr (Multi) {
      for (const std::uint8_t* p : packet_arrays) note(p);
    } else {
      note(packets);
    }
    if (top > a->scratch_end)
      oodle_assert_failure(__FILE__, __LINE__, "newLZHC_parse_loop", "max read < chunk scratch end");
  }
#endif

  bool run(const newLZHC_chunk_arrays* a) {
    std::int64_t packets_left = a->packets_count;
    auto unchecked_budget = [&] { return std::min(packets_left, (match_zone_end - to) >> 6); };
    std::int64_t unchecked = unchecked_budget();
    while (unchecked > 0) {
      --unchecked;
      --packets_left;
      const Step s = packet<false>();
      if (s == Step::Fail) return false;
      if (s == Step::Recount) unchecked = unchecked_budget();
    }
    for (; packets_left > 0; --packets_left)
      if (packet<true>() == Step::Fail) return false;

    if (to < chunk_end) {
      put_literals<T, true>(to, chunk_end - to, pos(), lits, last_offset());
      to = chunk_end;
    } else if (to > chunk_end) {
      return fail("OODLE ERROR : corruption : to_ptr == chunk_end\n");
    }
    if (offsets != a->offsets + a->offsets_count) return fail("OODLE ERROR : corruption : offsets_ptr == offsets_end\n");
    if (excesses != excesses_end) return fail("OODLE ERROR : corruption : excesses_ptr == excesses_end_ptr\n");
    return true;
  }
};

template <Type T, bool Multi>
bool parse(const newLZHC_chunk_arrays* a, std::uint8_t* parse_start, std::uint8_t* chunk_start,
           std::uint8_t* chunk_end, const std::uint8_t* window_base) {
  Parser<T, Multi> parser(a, parse_start, chunk_start, chunk_end, window_base);
  const bool ok = parser.run(a);
#if defined(OODLE2_ASSERT_MAX_READS)
  parser.assert_reads_inside(a);
#endif
  return ok;
}

template <Type T>
bool parse_layout(const newLZHC_chunk_arrays* a, std::uint8_t* parse_start, std::uint8_t* chunk_start,
                  std::uint8_t* chunk_end, const std::uint8_t* window_base) {
  return a->packets ? parse<T, false>(a, parse_start, chunk_start, chunk_end, window_base)
                    : parse<T, true>(a, parse_start, chunk_start, chunk_end, window_base);
}

}  // namespace

bool newLZHC_parse_loop(int chunk_type, const newLZHC_chunk_arrays* a, std::uint8_t* parse_start,
                        std::uint8_t* chunk_start, std::uint8_t* chunk_end, const std::uint8_t* window_base) {
  // The recent offsets start 8 bytes back: the window always holds them
  // (a chunk at the window start parses from its ninth byte).
  if (parse_start - window_base < 8 || chunk_end - chunk_start < 16) return false;
  switch (static_cast<Type>(chunk_type)) {
    case Type::Sub: return parse_layout<Type::Sub>(a, parse_start, chunk_start, chunk_end, window_base);
    case Type::Raw: return parse_layout<Type::Raw>(a, parse_start, chunk_start, chunk_end, window_base);
    case Type::LamSub: return parse_layout<Type::LamSub>(a, parse_start, chunk_start, chunk_end, window_base);
    case Type::SubAnd3: return parse_layout<Type::SubAnd3>(a, parse_start, chunk_start, chunk_end, window_base);
    case Type::O1: return parse_layout<Type::O1>(a, parse_start, chunk_start, chunk_end, window_base);
    case Type::SubAndF: return parse_layout<Type::SubAndF>(a, parse_start, chunk_start, chunk_end, window_base);
  }
  return false;
}

}  // namespace oodle2
