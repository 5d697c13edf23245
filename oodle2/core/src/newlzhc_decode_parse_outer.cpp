// Leviathan parse loops (module newlzhc): one template over the six literal
// modes and the two packet layouts. Packets run first in an unchecked mode,
// whose budget of 64 output bytes per packet keeps every grouped write
// before the chunk end, then in a checked mode that tests each literal run;
// the per-packet step is in newlzhc_decode_parse_inner.h.
#include <algorithm>

#include "newlzhc_decode_parse_inner.h"

namespace oodle2 {
namespace {

using namespace newlzhc_parse;

#if defined(OODLE2_INVARIANT_CHECKS)
// The unchecked reads past the arrays stay inside the chunk's scratch
// region by the capacity checks of phase 1; make sure of it.
template <Type T, bool Multi>
void check_reads_inside(const Parser<T, Multi>& p, const newLZHC_chunk_arrays* a) {
  if (!a->scratch_end) return;
  const std::uint8_t* top = reinterpret_cast<const std::uint8_t*>(p.offsets + kOffsetsAhead + 1);
  auto note = [&top](const std::uint8_t* q) {
    if (q > top) top = q;
  };
  note(reinterpret_cast<const std::uint8_t*>(p.excesses + 1));
  for (const std::uint8_t* q : p.lits.p) note(q + 32);
  if constexpr (Multi) {
    for (const std::uint8_t* q : p.packet_arrays) note(q + 1);
  } else {
    note(p.packets);
  }
  OODLE2_INVARIANT(top <= a->scratch_end);
}

// What used_within_arrays relies on, for a chunk that passed it: each
// cursor moved forward only, and every literal byte put out and every
// packet taken moved a cursor on by one (so the bytes used are exactly those
// before the cursors).
template <Type T, bool Multi>
void check_cursors_count_use(const Parser<T, Multi>& p, const newLZHC_chunk_arrays* a) {
  std::int64_t literals_taken = 0;
  for (int i = 0; i < kLiteralArrays<T>; ++i) {
    OODLE2_INVARIANT(p.lits.p[i] >= a->literals[i]);
    literals_taken += p.lits.p[i] - a->literals[i];
  }
  OODLE2_INVARIANT(literals_taken == p.literal_bytes);
  std::int64_t packets_taken = 0;
  if constexpr (Multi) {
    for (int i = 0; i < 8; ++i) {
      OODLE2_INVARIANT(p.packet_arrays[i] >= a->packets_arrays[i]);
      packets_taken += p.packet_arrays[i] - a->packets_arrays[i];
    }
  } else {
    packets_taken = p.packets - a->packets;
  }
  OODLE2_INVARIANT(packets_taken == a->packets_count);
}
#endif

template <Type T, bool Multi>
bool run(Parser<T, Multi>& p, const newLZHC_chunk_arrays* a) {
  std::int64_t packets_left = a->packets_count;
  if (!wide_packets<T, Multi, false>(p, packets_left)) return false;
  if (!wide_packets<T, Multi, true>(p, packets_left)) return false;
  for (; packets_left > 0; --packets_left)
    if (!p.checked_packet()) return false;

  if (p.to < p.chunk_end) {
    put_literals<T, true>(p.to, p.chunk_end - p.to, p.pos(), p.lits, p.last_offset());
    p.count_literals(p.chunk_end - p.to);
    p.to = p.chunk_end;
  } else if (p.to > p.chunk_end) {
    return fail("OODLE ERROR : corruption : to_ptr == chunk_end\n");
  }
  if (p.offsets != a->offsets + a->offsets_count) return fail("OODLE ERROR : corruption : offsets_ptr == offsets_end\n");
  if (p.excesses != p.excesses_end) return fail("OODLE ERROR : corruption : excesses_ptr == excesses_end_ptr\n");
  return true;
}

// The literals and packets a chunk used lie inside their arrays. Past an
// array's end lie the next array's bytes or scratch memory this chunk never
// wrote (what an earlier decoding left there), so a chunk that took any
// byte from there is refused. The cursors only move forward and the loops
// take nothing from the bytes they read ahead (grouped reads past a run,
// one byte of look-ahead per packet array) unless a cursor passes them, so
// testing the cursors where they stopped covers every read (debug and fuzz
// builds check this, in check_cursors_count_use).
template <Type T, bool Multi>
bool used_within_arrays(const Parser<T, Multi>& p, const newLZHC_chunk_arrays* a) {
  for (int i = 0; i < kLiteralArrays<T>; ++i) {
    if (p.lits.p[i] > a->literals_end[i]) return fail("OODLE ERROR : corruption : literals_ptr <= literals_end\n");
  }
  if constexpr (Multi) {
    for (int i = 0; i < 8; ++i) {
      if (p.packet_arrays[i] > a->packets_arrays_end[i])
        return fail("OODLE ERROR : corruption : packets_ptr <= packets_end\n");
    }
  }
  return true;
}

template <Type T, bool Multi>
bool parse(const newLZHC_chunk_arrays* a, std::uint8_t* parse_start, std::uint8_t* chunk_start,
           std::uint8_t* chunk_end, const std::uint8_t* window_base) {
  Parser<T, Multi> parser(a, parse_start, chunk_start, chunk_end, window_base);
  const bool ok = run(parser, a) && used_within_arrays(parser, a);
#if defined(OODLE2_INVARIANT_CHECKS)
  check_reads_inside(parser, a);
  if (ok) check_cursors_count_use(parser, a);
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
