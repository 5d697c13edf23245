// Leviathan quanta (module newlzhc): chunk framing, phase 1 (every stream of
// a chunk into its scratch region) and phase 2 (the parse loop).
#include "oodle2/internal/newlzhc.h"

#include <algorithm>
#include <cstring>

#include "oodle2/internal/newlz.h"
#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/internal/quantum_decoders.h"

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

// Literal arrays of the multi-array chunk types.
int literal_arrays(int chunk_type) { return chunk_type == 2 ? 2 : chunk_type == 3 ? 4 : 16; }

}  // namespace

int newLZHC_decode_chunk_phase1(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                                std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                                std::uint8_t* scratch_space, std::uint8_t* scratch_end, newLZHC_chunk_arrays* a) {
  if (chunk_type < 0 || chunk_type > 5) return -1;
  a->chunk_ptr = chunk;
  a->scratch_end = scratch_end;
  if (comp_end - comp < 13) return -1;
  if (chunk_pos == 0) {
    std::memcpy(chunk, comp, 8);
    comp += 8;
  }

  // Offset and excess byte arrays go to the top of the scratch, downwards;
  // raw ones stay in place in the input.
  std::int32_t offset_mode = 0;
  if (*comp >= 0x80) offset_mode = *comp++ - 0x7F;
  std::int64_t offsets_count = 0;
  if (newLZ_array_header_read(comp, comp_end, &offsets_count, chunk_len / 3) < 0) return -1;
  std::uint8_t* top = scratch_end;
  auto read_top_array = [&](const std::uint8_t** out, std::int64_t count) {
    std::uint8_t* slot = top - count;
    std::int64_t len = 0;
    const std::int64_t used = newLZ_get_array(&slot, comp, comp_end, &len, count, false, scratch_space, top - count);
    if (used < 0 || len != count) return false;
    top -= count;
    comp += used;
    *out = slot;
    return true;
  };
  const std::uint8_t* offset_codes = nullptr;
  const std::uint8_t* low_bytes = nullptr;
  if (!read_top_array(&offset_codes, offsets_count)) return -1;
  if (offset_mode > 1 && !read_top_array(&low_bytes, offsets_count)) return -1;
  std::int64_t excesses_count = 0;
  if (newLZ_array_header_read(comp, comp_end, &excesses_count, chunk_len / 5) < 0) return -1;
  const std::uint8_t* excess_bytes = nullptr;
  if (!read_top_array(&excess_bytes, excesses_count)) return -1;

  // The 32-bit offsets and excess values at the bottom, then literals and
  // packets after them. The quantum's scratch need leaves room for all of
  // it below the top arrays.
  auto* const offsets = reinterpret_cast<std::int32_t*>(align16(scratch_space));
  auto* const excesses =
      reinterpret_cast<std::uint32_t*>(align16(reinterpret_cast<std::uint8_t*>(offsets + offsets_count)));
  std::uint8_t* cursor = reinterpret_cast<std::uint8_t*>(excesses + excesses_count);
  if (cursor > top) return -1;

  if (chunk_type <= 1) {
    std::uint8_t* slot = cursor;
    std::int64_t len = 0;
    const std::int64_t used =
        newLZ_get_array(&slot, comp, comp_end, &len, std::min(chunk_len, top - cursor), true, cursor, top);
    if (used < 0) return -1;
    comp += used;
    a->literals[0] = slot ? slot : cursor;
    cursor += len;
  } else {
    std::uint8_t* starts[16];
    std::int64_t lens[16];
    std::int64_t total = 0;
    const int n = literal_arrays(chunk_type);
    const std::int64_t used =
        newLZ_decode_multiarray(comp, comp_end, cursor, top, starts, lens, n, &total, true, cursor, top);
    if (used < 0 || total > chunk_len) return -1;
    comp += used;
    for (int i = 0; i < n; ++i) {
      a->literals[i] = starts[i] ? starts[i] : cursor;
      cursor += lens[i];
    }
  }

  if (comp >= comp_end) return report("OODLE ERROR : corruption : comp_ptr < chunk_comp_end\n");
  if (*comp >= 0x80) {
    if ((*comp & 0x7F) != 3) return report("OODLE ERROR : corruption : num_packets_arrays == (1<<3)\n");
    ++comp;
    std::uint8_t* starts[8];
    std::int64_t lens[8];
    std::int64_t total = 0;
    const std::int64_t used =
        newLZ_decode_multiarray(comp, comp_end, cursor, top, starts, lens, 8, &total, true, cursor, top);
    if (used < 0 || total > chunk_len / 2) return -1;
    comp += used;
    for (int i = 0; i < 8; ++i) {
      a->packets_arrays[i] = starts[i] ? starts[i] : cursor;
      cursor += lens[i];
    }
    a->packets = nullptr;
    a->packets_count = total;
  } else {
    std::uint8_t* slot = cursor;
    std::int64_t len = 0;
    const std::int64_t used =
        newLZ_get_array(&slot, comp, comp_end, &len, std::min(chunk_len / 2, top - cursor), true, cursor, top);
    if (used < 0) return -1;
    comp += used;
    a->packets = slot ? slot : cursor;
    a->packets_count = len;
    cursor += len;
  }
  if (cursor - scratch_space > 2 * chunk_len)
    return report("OODLE ERROR : corruption : rrPtrDiff( scratch_ptr - scratch_space ) <= 2*chunk_len\n");

  if (newLZ_get_offsets_excesses(comp, comp_end, offset_codes, low_bytes, offsets_count, offset_mode, excess_bytes,
                                 excesses_count, offsets, excesses, chunk_pos + chunk_len, false, 0) < 0)
    return report("OODLE ERROR : newLZ_get_offsets_excesses failed\n");
  a->offsets = offsets;
  a->offsets_count = offsets_count;
  a->excesses = excesses;
  a->excesses_count = excesses_count;
  return 1;
}

int newLZHC_decode_chunk_phase2(int chunk_type, std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                                const newLZHC_chunk_arrays* a) {
  if (chunk_type < 0 || chunk_type > 5) return -1;
  std::uint8_t* const parse_start = chunk_pos == 0 ? chunk + 8 : chunk;
  return newLZHC_parse_loop(chunk_type, a, parse_start, chunk, chunk + chunk_len, chunk - chunk_pos) ? 1 : -1;
}

std::int64_t newLZHC_decode_quantum(std::uint8_t* out, std::uint8_t* outEnd, const std::uint8_t* comp,
                                    std::int64_t compLen, const std::uint8_t* /*compEnd*/,
                                    std::int64_t posFromWindowStart, std::uint8_t* scratch, std::int64_t scratchSize,
                                    std::int32_t threadPhase) {
  const std::uint8_t* cp = comp;
  const std::uint8_t* const cend = comp + compLen;
  std::uint8_t* op = out;
  std::uint8_t* chunk_scratch = scratch;
  std::uint8_t* const scratch_end = scratch + scratchSize;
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
        const std::int64_t need = newLZ_scratch_size(13, n);
        if (scratch_end - chunk_scratch < need) return report("OODLE ERROR : Leviathan decoder scratch too small\n");
        auto* const arrays = reinterpret_cast<newLZHC_chunk_arrays*>(chunk_scratch);
        if (threadPhase & 1) {
          std::memset(chunk_scratch, 0, kLeviathanRecordSize);
          if (newLZHC_decode_chunk_phase1(type, chunk_comp, chunk_comp + c, op, n, pos,
                                          chunk_scratch + kLeviathanRecordSize, chunk_scratch + need, arrays) < 0) {
            arrays->chunk_ptr = nullptr;
            return -1;
          }
        }
        if (threadPhase & 2) {
          if (arrays->chunk_ptr != op) return -1;
          if (newLZHC_decode_chunk_phase2(type, op, n, pos, arrays) < 0) return -1;
        }
        // Phases run in separate calls: each chunk keeps its own region.
        if ((threadPhase & 3) != 3) chunk_scratch += (need + 15) & ~std::int64_t{15};
      } else if (c == n && type == 0) {
        if (threadPhase & 1) std::memcpy(op, chunk_comp, static_cast<std::size_t>(n));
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
        std::uint8_t* slot = direct ? op : scratch;
        used = newLZ_decode_array(cp[0] >> 4, &slot, cp, cend, &len, n, scratch, scratch_end);
        if (used >= 0 && len == n && !direct) std::memcpy(op, scratch, static_cast<std::size_t>(n));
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

}  // namespace oodle2
