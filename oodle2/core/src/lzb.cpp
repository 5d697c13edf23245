// LZB16: byte-aligned LZ with one token per literal run and match, 16-bit
// offsets, no entropy coding. A linear-buffer loop with a grouped fast part
// and an exact end part, and a loop for a circular window.
#include <algorithm>
#include <cstring>

#include "inline_helpers.h"
#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/internal/quantum_decoders.h"

namespace oodle2 {
namespace {

// Bytes the fast part may read ahead of a token start.
constexpr std::int64_t kCompSafe = 62;
// The end of the local copy as the loop sees it, and its true size.
constexpr std::int64_t kLocalEnd = 112;
constexpr std::int64_t kLocalSize = 128;

inline std::uint32_t read_le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }

// Extension value: one byte below 0xC0, else ((b - 0xC0) << 8) + next byte.
inline std::uint32_t read_ext(const std::uint8_t*& cp) {
  std::uint32_t b = *cp++;
  if (b >= 0xC0) b = ((b - 0xC0) << 8) | *cp++;
  return b;
}

void fail_text(const char* text) { OODLE_LOG_ERROR("%s", text); }

constexpr const char* kDecompPastEnd = "OODLE ERROR : LZ corruption : LZB decomp past end\n";
constexpr const char* kMatchPastEnd = "OODLE ERROR : LZ corruption : LZB match past end\n";
constexpr const char* kOffsetOutOfBounds = "OODLE ERROR : LZ corruption : LZB offset out of bounds\n";
constexpr const char* kCompOverRead = "OODLE ERROR : LZ corruption : LZB comp over-read\n";

// The compressed cursor of the main loop. Near the end of the caller's bytes
// the rest is moved into a zero-filled local buffer so that the fast part's
// reads ahead stay inside memory the loop owns.
struct CompCursor {
  const std::uint8_t* cp;
  const std::uint8_t* end;
  const std::uint8_t* base;  // where `consumed_before` was counted up to
  std::int64_t consumed_before;
  std::uint8_t local[kLocalSize];

  std::int64_t consumed() const { return consumed_before + (cp - base); }

  // At a token start or after a long literal run; false on an over-read.
  bool ensure_margin() {
    if (end - cp > kCompSafe) return true;
    if (cp >= end) {
      fail_text(kCompOverRead);
      return false;
    }
    const std::int64_t left = end - cp;
    consumed_before += cp - base;
    std::memmove(local, cp, static_cast<std::size_t>(left));
    std::memset(local + left, 0, static_cast<std::size_t>(kLocalSize - left));
    cp = base = local;
    end = local + kLocalEnd;
    return true;
  }
};

struct Match {
  std::int64_t offset;
  std::int64_t length;
  bool near;
};

// Reads the match part of a token with match code m; the caller guarantees
// the bytes (at most 5) are readable.
inline Match read_match(std::uint32_t m, const std::uint8_t*& cp) {
  if (m < 15) {
    const std::int64_t offset = read_le16(cp);
    cp += 2;
    return {offset, static_cast<std::int64_t>(m) + 4, false};
  }
  const std::uint32_t x = *cp++;
  if (x >= 0x80) {
    const std::uint32_t code = (x >> 3) & 15;
    const std::int64_t length = code == 15 ? 19 + static_cast<std::int64_t>(read_ext(cp)) : code + 4;
    return {static_cast<std::int64_t>(x & 7), length, true};
  }
  const std::int64_t offset = read_le16(cp);
  cp += 2;
  const std::int64_t length = x == 127 ? 146 + static_cast<std::int64_t>(read_ext(cp)) : 19 + x;
  return {offset, length, false};
}

// Exact match copy, byte-for-byte equal to out[i] = out[i - offset]. Offset 0
// copies a byte onto itself.
inline void copy_match_exact(std::uint8_t* op, std::int64_t offset, std::int64_t length) {
  if (offset == 0) return;
  if (offset >= length) {
    std::memcpy(op, op - offset, static_cast<std::size_t>(length));
  } else {
    copy_overlapping(op, offset, length);
  }
}

}  // namespace

std::int64_t LZB_decode_main_loop(const std::uint8_t* comp, const std::uint8_t* compEnd, std::uint8_t* raw,
                                  std::int64_t rawLen, const std::uint8_t* windowStart) {
  CompCursor c{comp, compEnd, comp, 0, {}};
  std::uint8_t* op = raw;
  std::uint8_t* const oend = raw + rawLen;
  std::uint8_t* const fast_end = oend - std::min<std::int64_t>(rawLen, 20);
  const bool guarded = raw - windowStart < 65536;
  // Near the window start every offset is tested against the bytes before it.
  auto offset_ok = [&](const Match& m) {
    if (!guarded || m.offset <= op - windowStart) return true;
    fail_text(kOffsetOutOfBounds);
    return false;
  };
  // An exact copy that must end before the raw end (or at it, when allowed).
  auto exact_match = [&](const Match& m, bool may_reach_end) {
    if (m.length > oend - op || (m.length == oend - op && !may_reach_end)) {
      fail_text(kMatchPastEnd);
      return false;
    }
    if (!offset_ok(m)) return false;
    copy_match_exact(op, m.offset, m.length);
    op += m.length;
    return true;
  };

  // Fast part: grouped copies while every store stays 20 bytes before the end.
  // The cursor lives in locals here: kept in the cursor, it would be read
  // back from memory after every output store (byte stores may alias it).
  const std::uint8_t* cp = c.cp;
  const std::uint8_t* cend = c.end;
  auto margin = [&] {
    if (cend - cp > kCompSafe) return true;
    c.cp = cp;
    if (!c.ensure_margin()) return false;
    cp = c.cp;
    cend = c.end;
    return true;
  };
  while (op < fast_end) {
    if (!margin()) return -1;
    const std::uint8_t* const token = cp;
    const std::uint32_t t = *cp++;
    const std::uint32_t l0 = t & 15;
    if (l0 <= 8) {
      copy8(op, cp);
      op += l0;
      cp += l0;
    } else if (l0 < 15) {
      if (fast_end - op <= l0) {
        cp = token;
        break;
      }
      copy16(op, cp);
      op += l0;
      cp += l0;
    } else {
      const std::int64_t lits = 15 + static_cast<std::int64_t>(read_ext(cp));
      if (fast_end - op <= lits || (cend - cp) - lits < kCompSafe) {
        cp = token;
        break;
      }
      for (std::int64_t i = 0; i < lits; i += 8) copy8(op + i, cp + i);
      op += lits;
      cp += lits;
      if (!margin()) return -1;
    }
    const Match m = read_match(t >> 4, cp);
    if (fast_end - op > m.length) {
      if (!offset_ok(m)) return -1;
      if (m.offset >= 16) {
        for (std::int64_t i = 0; i < m.length; i += 16) copy16(op + i, op + i - m.offset);
      } else if (m.offset >= 8) {
        for (std::int64_t i = 0; i < m.length; i += 8) copy8(op + i, op + i - m.offset);
      } else {
        copy_match_exact(op, m.offset, m.length);
      }
      op += m.length;
      continue;
    }
    // The last match of the fast part: exact, and only a near match may end
    // exactly at the raw end.
    if (!exact_match(m, m.near)) return -1;
    break;
  }
  c.cp = cp;

  // End part: every copy exact; the quantum ends after a literal run.
  for (;;) {
    if (op == oend) return c.consumed();
    if (!c.ensure_margin()) return -1;
    const std::uint32_t t = *c.cp++;
    const std::uint32_t l0 = t & 15;
    std::int64_t lits = l0 == 15 ? 15 + static_cast<std::int64_t>(read_ext(c.cp)) : l0;
    bool cut = false;
    if (l0 >= 9 && l0 <= 14 && lits >= oend - op) {
      lits = oend - op;
      cut = true;
    } else if (lits > oend - op) {
      fail_text(kDecompPastEnd);
      return -1;
    }
    if (lits > c.end - c.cp) {
      fail_text(kDecompPastEnd);
      return -1;
    }
    std::memcpy(op, c.cp, static_cast<std::size_t>(lits));
    op += lits;
    c.cp += lits;
    if (cut || op == oend) return c.consumed();
    if (l0 == 15 && !c.ensure_margin()) return -1;
    if (!exact_match(read_match(t >> 4, c.cp), false)) return -1;
  }
}

std::int64_t LZB_decode_ring_loop(const std::uint8_t* comp, const std::uint8_t* compEnd, std::uint8_t* raw,
                                  std::int64_t rawLen, std::uint8_t* windowBase, std::int64_t windowSize) {
  const std::uint8_t* cp = comp;
  std::uint8_t* op = raw;
  std::uint8_t* const oend = raw + rawLen;
  // Every read is tested against the compressed end: bytes past it are never used.
  auto have = [&](std::int64_t n) {
    if (compEnd - cp >= n) return true;
    fail_text(kCompOverRead);
    return false;
  };
  auto ext = [&](std::uint32_t& value) {
    if (!have(1)) return false;
    value = *cp++;
    if (value >= 0xC0) {
      if (!have(1)) return false;
      value = ((value - 0xC0) << 8) | *cp++;
    }
    return true;
  };
  for (;;) {
    if (!have(1)) return -1;
    const std::uint32_t t = *cp++;
    const std::uint32_t l0 = t & 15;
    const std::uint32_t mcode = t >> 4;
    std::int64_t lits = l0;
    if (l0 == 15) {
      std::uint32_t e;
      if (!ext(e)) return -1;
      lits = 15 + static_cast<std::int64_t>(e);
    }
    const char* const combined_text = (l0 < 8 && mcode < 8) ? kDecompPastEnd : kMatchPastEnd;
    bool ends = false;
    if (l0 <= 8) {
      if (lits > oend - op) {
        fail_text(combined_text);
        return -1;
      }
    } else if (l0 <= 14) {
      if (lits >= oend - op) {
        lits = oend - op;
        ends = true;
      }
    } else if (lits >= oend - op) {
      if (lits > oend - op) {
        fail_text(kDecompPastEnd);
        return -1;
      }
      ends = true;
    }
    if (!have(lits)) return -1;
    std::memcpy(op, cp, static_cast<std::size_t>(lits));
    op += lits;
    cp += lits;
    if (ends) return cp - comp;

    Match m;
    if (mcode < 15) {
      if (!have(2)) return -1;
      m = {static_cast<std::int64_t>(read_le16(cp)), static_cast<std::int64_t>(mcode) + 4, false};
      cp += 2;
    } else {
      if (!have(1)) return -1;
      const std::uint32_t x = *cp++;
      if (x >= 0x80) {
        const std::uint32_t code = (x >> 3) & 15;
        std::uint32_t e = 0;
        if (code == 15 && !ext(e)) return -1;
        m = {static_cast<std::int64_t>(x & 7), code == 15 ? 19 + static_cast<std::int64_t>(e) : code + 4, true};
      } else {
        if (!have(2)) return -1;
        const std::int64_t offset = read_le16(cp);
        cp += 2;
        std::uint32_t e = 0;
        if (x == 127 && !ext(e)) return -1;
        m = {offset, x == 127 ? 146 + static_cast<std::int64_t>(e) : 19 + static_cast<std::int64_t>(x), false};
      }
    }
    if (m.length > oend - op) {
      fail_text(l0 <= 8 ? combined_text : kMatchPastEnd);
      return -1;
    }
    std::int64_t src = (op - windowBase) - m.offset;
    if (src >= 0) {
      copy_match_exact(op, m.offset, m.length);
    } else {
      // The source lies before the window base: it continues at the window's
      // end and steps back to the base when it reaches the last byte.
      src += windowSize;
      if (src < 0) {
        fail_text(kOffsetOutOfBounds);
        return -1;
      }
      for (std::int64_t i = 0; i < m.length; ++i) {
        op[i] = windowBase[src];
        if (++src == windowSize) src = 0;
      }
    }
    op += m.length;
  }
}

std::int64_t LZB_decode_quantum(std::uint8_t* rawStart, std::uint8_t* rawEnd, const std::uint8_t* comp,
                                const std::uint8_t* compEnd, const LZQuantumHeader* /*qh*/, std::uint8_t* dictBase,
                                std::int64_t dictSize, bool ring, const std::uint8_t* windowStart) {
  if (ring) return LZB_decode_ring_loop(comp, compEnd, rawStart, rawEnd - rawStart, dictBase, dictSize);
  return LZB_decode_main_loop(comp, compEnd, rawStart, rawEnd - rawStart, windowStart);
}

}  // namespace oodle2
