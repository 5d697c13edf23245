// Kraken quanta: chunk framing (shared by the Kraken family), phase 1 (the
// chunk's entropy arrays and offset/excess streams into scratch) and phase 2
// (the parse loop that rebuilds the bytes).
#include "oodle2/internal/newlz.h"

#include <algorithm>
#include <cstring>

#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/internal/quantum_decoders.h"
#include "oodle2/oodle2.h"

namespace oodle2 {
namespace {

constexpr std::int64_t kChunkLen = 0x20000;

int report(const char* text) {
  OODLE_LOG_ERROR("%s", text);
  return -1;
}

std::uint8_t* align16(std::uint8_t* p) {
  return reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + 15) & ~std::uintptr_t{15});
}

inline void copy8(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}

inline void copy16(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint64_t a, b;
  std::memcpy(&a, src, 8);
  std::memcpy(&b, src + 8, 8);
  std::memcpy(dst, &a, 8);
  std::memcpy(dst + 8, &b, 8);
}

// Bytewise a + b (mod 256) on eight lanes.
inline std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
  return ((a & kLow) + (b & kLow)) ^ ((a ^ b) & ~kLow);
}

// Literal run of `len` bytes at `op`; `sub` adds the byte `last_offset` back.
// The caller guarantees `len + 7` writable bytes at op and, for the grouped
// path, 8 readable literal bytes past the run.
template <bool Sub>
inline void copy_literals(std::uint8_t* op, const std::uint8_t* lits, std::int64_t len, std::int64_t last_offset,
                          bool grouped) {
  if (grouped && (!Sub || last_offset <= -8)) {
    for (std::int64_t i = 0; i < len; i += 8) {
      if constexpr (Sub) {
        std::uint64_t a, b;
        std::memcpy(&a, lits + i, 8);
        std::memcpy(&b, op + i + last_offset, 8);
        const std::uint64_t v = add_bytes(a, b);
        std::memcpy(op + i, &v, 8);
      } else {
        copy8(op + i, lits + i);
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

template <bool Sub>
bool parse_loop(const newLZ_chunk_arrays* arrays, std::uint8_t* op, std::uint8_t* chunk_start,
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
  std::uint8_t* const match_zone_end = chunk_end - 16;
  std::uint8_t* const match_end = chunk_end - 8;
  std::int64_t r0 = -8, r1 = -8, r2 = -8;

  while (pk < pk_end) {
    const std::uint32_t o = *pk++;
    std::int64_t lrl = o & 3;
    if (lrl == 3) {
      if (exc == exc_end) return false;
      lrl = *exc++;
    }
    if (lrl > match_zone_end - op || lrl > lit_end - lits) return false;
    if (lrl <= 16 && lit_end - lits >= 16 && (!Sub || r0 <= -16)) {
      // op + 16 stays within the chunk: the run ends 16 bytes before its end.
      if constexpr (Sub) {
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
      copy_literals<Sub>(op, lits, lrl, r0, lit_end - lits >= lrl + 8);
    }
    op += lrl;
    lits += lrl;

    // Offset index 0-2 picks a recent offset, 3 takes the next new one. The
    // next offsets slot is always readable (phase 1 leaves scratch after the
    // array), so the choice is made without branches; a new offset must lie
    // within the window: 1 <= distance <= bytes before the match.
    const std::uint32_t idx = o >> 6;
    const std::int64_t fresh = *offs;
    const bool take_new = idx == 3;
    const std::uint64_t distance_less_one = static_cast<std::uint64_t>(-fresh - 1);
    if (take_new && (offs == offs_end || distance_less_one >= static_cast<std::uint64_t>(op - window_start)))
      return false;
    offs += take_new;
    const std::int64_t candidates[4] = {r0, r1, r2, fresh};
    const std::int64_t offset = candidates[idx];
    r2 = idx >= 2 ? r1 : r2;
    r1 = idx >= 1 ? r0 : r1;
    r0 = offset;

    const std::uint32_t m = (o >> 2) & 15;
    const std::uint8_t* src = op + offset;
    if (m < 15) {
      const std::int64_t len = m + 2;
      if (offset <= -16) {
        copy16(op, src);
      } else if (offset <= -8) {
        copy8(op, src);
        copy8(op + 8, src + 8);
      } else {
        for (std::int64_t i = 0; i < len; ++i) op[i] = src[i];
      }
      op += len;
    } else {
      if (exc == exc_end) return false;
      const std::int64_t len = static_cast<std::int64_t>(*exc++) + 14;
      if (len > match_end - op) return false;
      if (offset <= -8) {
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
    copy_literals<Sub>(op, lits, rest, r0, false);
    op += rest;
  }
  return op == chunk_end;
}

}  // namespace

bool newLZ_parse_loop(const newLZ_chunk_arrays* arrays, std::uint8_t* parse_start, std::uint8_t* chunk_start,
                      std::uint8_t* chunk_end, const std::uint8_t* window_start, bool sub_literals) {
  return sub_literals ? parse_loop<true>(arrays, parse_start, chunk_start, chunk_end, window_start)
                      : parse_loop<false>(arrays, parse_start, chunk_start, chunk_end, window_start);
}

int newLZ_decode_chunk_phase1(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                              std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                              std::uint8_t* scratch, std::uint8_t* scratch_end, newLZ_chunk_arrays* arrays) {
  if (chunk_type > 1) return -1;
  // Arrays stored raw are copied out when the output may overwrite them.
  const bool overlap = comp <= chunk + chunk_len && chunk <= comp_end;
  arrays->chunk_ptr = chunk;
  arrays->scratch_ptr = scratch;
  if (comp_end - comp < 13) return -1;
  if (chunk_pos == 0) {
    std::memcpy(chunk, comp, 8);
    comp += 8;
  }
  bool excess_header = false;
  std::int64_t excess_stream_bytes = 0;
  if (*comp >= 0x80) {
    const std::uint32_t w = *comp++;
    if ((w & 0xC0) == 0xC0) return report("OODLE ERROR : corruption : excess reserved flag bit nonzero\n");
    excess_header = true;
    excess_stream_bytes = w & 0x3F;
    if (excess_stream_bytes >= 32) {
      if (comp >= comp_end) return report("OODLE ERROR : corruption : truncated excess byte count\n");
      excess_stream_bytes += 32 * std::int64_t{*comp++};
    }
  }
  // Reads one array into scratch (or in place), moving the scratch on.
  auto read_array = [&](const std::uint8_t** out, std::int64_t* count, std::int64_t capacity, bool copy) {
    std::uint8_t* slot = scratch;
    const std::int64_t used = newLZ_get_array(&slot, comp, comp_end, count,
                                              std::min(capacity, static_cast<std::int64_t>(scratch_end - scratch)),
                                              copy, scratch, scratch_end);
    if (used < 0) return false;
    if (slot == scratch) scratch += *count;
    *out = slot;
    comp += used;
    return true;
  };
  const std::uint8_t* literals = nullptr;
  const std::uint8_t* packets = nullptr;
  std::int64_t literals_count = 0, packets_count = 0;
  if (!read_array(&literals, &literals_count, chunk_len, overlap)) return -1;
  if (!read_array(&packets, &packets_count, chunk_len, overlap)) return -1;
  if (comp_end - comp < 3) return -1;
  std::int32_t offset_mode = 0;
  if (*comp >= 0x80) offset_mode = static_cast<std::int32_t>(*comp++) - 127;
  const std::uint8_t* offset_codes = nullptr;
  const std::uint8_t* low_bytes = nullptr;
  std::int64_t offsets_count = 0;
  if (!read_array(&offset_codes, &offsets_count, packets_count, false)) return -1;
  if (offset_mode >= 2) {
    std::int64_t low_count = 0;
    if (!read_array(&low_bytes, &low_count, offsets_count, false)) return -1;
    if (low_count != offsets_count) return report("OODLE ERROR : corruption : offsets_count == offsets_count_2\n");
  }
  const std::uint8_t* excess_bytes = nullptr;
  std::int64_t excesses_count = 0;
  if (!read_array(&excess_bytes, &excesses_count, chunk_len / 4, false)) return -1;

  auto* const offsets = reinterpret_cast<std::int32_t*>(align16(scratch));
  if (reinterpret_cast<std::uint8_t*>(offsets) > scratch_end ||
      (scratch_end - reinterpret_cast<std::uint8_t*>(offsets)) / 4 < offsets_count)
    return report("OODLE ERROR : newlz scratch overflow\n");
  auto* const excesses = reinterpret_cast<std::uint32_t*>(align16(reinterpret_cast<std::uint8_t*>(offsets + offsets_count)));
  const std::int64_t room = scratch_end - reinterpret_cast<std::uint8_t*>(excesses);
  if (room < 4 * excesses_count + 64) return report("OODLE ERROR : newlz scratch overflow\n");
  std::memset(excesses + excesses_count, 0, 64);
  offsets[offsets_count] = 0;  // the parse loop reads one slot ahead

  if (newLZ_get_offsets_excesses(comp, comp_end, offset_codes, low_bytes, offsets_count, offset_mode, excess_bytes,
                                 excesses_count, offsets, excesses, chunk_pos + chunk_len, excess_header,
                                 excess_stream_bytes) < 0)
    return -1;
  arrays->offsets = offsets;
  arrays->offsets_count = offsets_count;
  arrays->excesses = excesses;
  arrays->excesses_count = excesses_count;
  arrays->packets = packets;
  arrays->packets_count = packets_count;
  arrays->literals = literals;
  arrays->literals_count = literals_count;
  return 1;
}

int newLZ_decode_chunk_phase2(int chunk_type, std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                              const newLZ_chunk_arrays* arrays) {
  if (chunk_type > 1) return -1;
  std::uint8_t* const parse_start = chunk_pos == 0 ? chunk + 8 : chunk;
  const bool ok = newLZ_parse_loop(arrays, parse_start, chunk, chunk + chunk_len, chunk - chunk_pos, chunk_type == 0);
  return ok ? 1 : -1;
}

std::int64_t newLZ_decode_chunks(const newLZ_chunk_format& format, std::uint8_t* out, std::uint8_t* outEnd,
                                 const std::uint8_t* comp, std::int64_t compLen, std::int64_t posFromWindowStart,
                                 std::uint8_t* scratch, std::int64_t scratchSize, std::int32_t threadPhase) {
  const std::uint8_t* cp = comp;
  const std::uint8_t* const cend = comp + compLen;
  std::uint8_t* op = out;
  std::uint8_t* const scratch_end = scratch + scratchSize;
  std::int64_t scratch_used = 0;
  while (op < outEnd) {
    const std::int64_t n = std::min<std::int64_t>(outEnd - op, kChunkLen);
    const std::int64_t pos = posFromWindowStart + (op - out);
    if (cend - cp < 4) return -1;
    const std::uint32_t v = (std::uint32_t{cp[0]} << 16) | (std::uint32_t{cp[1]} << 8) | cp[2];
    if (v & 0x800000) {
      const int type = static_cast<int>((v >> 19) & 15);
      const std::int64_t c = v & 0x7FFFF;
      const std::uint8_t* const chunk_comp = cp + 3;
      if (c > cend - chunk_comp) return -1;
      if (c < n) {
        if (n < 128) return report("OODLE ERROR : corruption : chunk_len >= 128\n");
        // Both phases in one call reuse the scratch for every chunk; with the
        // phases in separate calls each chunk keeps its own part of it.
        const std::int64_t need = newLZ_scratch_size(format.compressor, n);
        if (scratchSize - scratch_used < need) return report(format.scratch_too_small);
        std::uint8_t* const cs = scratch + scratch_used;
        std::uint8_t* const cs_end = threadPhase == 3 && !format.phase1_scratch_is_need ? scratch_end : cs + need;
        if (threadPhase & 1) {
          if (format.phase1(type, chunk_comp, chunk_comp + c, op, n, pos, cs + format.record_size, cs_end, cs) < 0)
            return -1;
        }
        if (threadPhase & 2) {
          std::uint8_t* chunk_ptr;
          std::memcpy(&chunk_ptr, cs, sizeof chunk_ptr);
          if (chunk_ptr != op) return -1;
          if (format.phase2(type, chunk_comp, chunk_comp + c, op, n, pos, outEnd, cs) < 0) return -1;
        }
        if (threadPhase != 3) scratch_used += (need + 15) & ~std::int64_t{15};
      } else if (c == n && type == 0) {
        // In-place decoding may overlap the stored bytes with their output.
        if (threadPhase & 1) std::memmove(op, chunk_comp, static_cast<std::size_t>(n));
      } else {
        return -1;
      }
      cp = chunk_comp + c;
    } else {
      // The whole chunk is one entropy-coded array.
      if (cp[0] < 0x10) return -1;
      std::int64_t used;
      std::int64_t len = 0;
      if (threadPhase & 1) {
        const bool direct = cp >= op + n || op >= cend;
        // A temporary copy goes after the scratch that earlier chunks keep.
        std::uint8_t* const temp = scratch + scratch_used;
        std::uint8_t* slot = direct ? op : temp;
        used = newLZ_decode_array(cp[0] >> 4, &slot, cp, cend, &len, n, temp, scratch_end);
        if (used >= 0 && len == n && !direct) std::memcpy(op, temp, static_cast<std::size_t>(n));
      } else {
        used = newLZ_array_header_read(cp, cend, &len, n);
      }
      if (used < 0 || len != n || used >= n) return -1;
      cp += used;
    }
    op += n;
  }
  return cp - comp;
}

namespace {

int kraken_phase1(int type, const std::uint8_t* comp, const std::uint8_t* comp_end, std::uint8_t* chunk,
                  std::int64_t n, std::int64_t pos, std::uint8_t* scratch, std::uint8_t* scratch_end, void* record) {
  auto* const arrays = static_cast<newLZ_chunk_arrays*>(record);
  std::memset(record, 0, sizeof *arrays);
  if (newLZ_decode_chunk_phase1(type, comp, comp_end, chunk, n, pos, scratch, scratch_end, arrays) < 0) {
    arrays->chunk_ptr = nullptr;
    return -1;
  }
  return 1;
}

int kraken_phase2(int type, const std::uint8_t* /*comp*/, const std::uint8_t* /*comp_end*/, std::uint8_t* chunk,
                  std::int64_t n, std::int64_t pos, std::uint8_t* /*out_end*/, const void* record) {
  return newLZ_decode_chunk_phase2(type, chunk, n, pos, static_cast<const newLZ_chunk_arrays*>(record));
}

constexpr newLZ_chunk_format kKrakenChunks{OodleLZ_Compressor_Kraken,
                                           sizeof(newLZ_chunk_arrays),
                                           "OODLE ERROR : decoder scratch too small\n",
                                           false,
                                           kraken_phase1,
                                           kraken_phase2};

}  // namespace

std::int64_t newLZ_decode_quantum(std::uint8_t* out, std::uint8_t* outEnd, const std::uint8_t* comp,
                                  std::int64_t compLen, const std::uint8_t* /*compEnd*/, std::int64_t posFromWindowStart,
                                  std::uint8_t* scratch, std::int64_t scratchSize, std::int32_t threadPhase) {
  return newLZ_decode_chunks(kKrakenChunks, out, outEnd, comp, compLen, posFromWindowStart, scratch, scratchSize,
                             threadPhase);
}

}  // namespace oodle2
