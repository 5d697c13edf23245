// Leviathan quanta (module newlzhc): the chunk format for the shared framing
// in newlz, phase 1 (every stream of a chunk into its scratch region) and
// phase 2 (the parse loop).
#include "oodle2/internal/newlzhc.h"

#include <algorithm>
#include <cstring>

#include "oodle2/internal/newlz.h"
#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/internal/quantum_decoders.h"
#include "oodle2/oodle2.h"

namespace oodle2 {
namespace {

// Literal arrays of the multi-array chunk types.
int literal_arrays(int chunk_type) { return chunk_type == 2 ? 2 : chunk_type == 3 ? 4 : 16; }

}  // namespace

// Decodes every stream of one chunk into the scratch region and fills the record `a` for phase 2.
// Offset and excess byte arrays stack down from scratch_end. The 32-bit offsets, excesses,
// literals and packets grow up from scratch_space. Success returns 1; a failure returns -1 or the
// result of report.
int newLZHC_decode_chunk_phase1(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                                std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                                std::uint8_t* scratch_space, std::uint8_t* scratch_end, newLZHC_chunk_arrays* a) {
  if (chunk_type < 0 || chunk_type > 5) return -1;
  a->chunk_ptr = chunk;
  a->scratch_end = scratch_end;
  // At least 13 bytes of compressed input must be present before any header is read.
  if (comp_end - comp < 13) return -1;
  // The first chunk of a window (chunk_pos 0) starts with 8 raw bytes copied straight to the
  // output, so phase 2 then parses from chunk + 8.
  if (chunk_pos == 0) {
    std::memcpy(chunk, comp, 8);
    comp += 8;
  }

  // Offset and excess byte arrays go to the top of the scratch, downwards;
  // raw ones stay in place in the input.
  std::int32_t offset_mode = 0;
  // A lead byte of 0x80 or more is consumed and picks the offset mode, e.g. 0x81 gives mode 2,
  // which needs a second array of low bytes. A lower byte is left in place and the mode stays 0.
  if (*comp >= 0x80) offset_mode = *comp++ - 0x7F;
  std::int64_t offsets_count = 0;
  // The offset count may not exceed chunk_len / 3.
  if (newLZ_array_header_read(comp, comp_end, &offsets_count, chunk_len / 3) < 0) return -1;
  std::uint8_t* top = scratch_end;
  // Reads an array that must decode to exactly `count` bytes, placed just below `top`. Only on
  // success does it lower `top` and advance comp, e.g. 100 offsets with top at scratch_end land at
  // scratch_end - 100.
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
  // The excess count may not exceed chunk_len / 5.
  if (newLZ_array_header_read(comp, comp_end, &excesses_count, chunk_len / 5) < 0) return -1;
  const std::uint8_t* excess_bytes = nullptr;
  if (!read_top_array(&excess_bytes, excesses_count)) return -1;

  // The 32-bit offsets and excess values at the bottom, then literals and
  // packets after them. The quantum's scratch need leaves room for all of
  // it below the top arrays.
  auto* const offsets = reinterpret_cast<std::int32_t*>(align16(scratch_space));
  // Excesses start on the next 16-byte boundary after the offsets.
  auto* const excesses =
      reinterpret_cast<std::uint32_t*>(align16(reinterpret_cast<std::uint8_t*>(offsets + offsets_count)));
  std::uint8_t* cursor = reinterpret_cast<std::uint8_t*>(excesses + excesses_count);
  // The bottom arrays must not reach the arrays already stacked down from the top.
  if (cursor > top) return -1;

  // Types 0 and 1 have a single literal array, read with at most min(chunk_len, room left) bytes.
  // When the call leaves slot null, the literals are taken to start at cursor.
  if (chunk_type <= 1) {
    std::uint8_t* slot = cursor;
    std::int64_t len = 0;
    const std::int64_t used =
        newLZ_get_array(&slot, comp, comp_end, &len, std::min(chunk_len, top - cursor), true, cursor, top);
    if (used < 0) return -1;
    comp += used;
    a->literals[0] = slot ? slot : cursor;
    a->literals_end[0] = a->literals[0] + len;
    cursor += len;
  } else {
    // Other types read 2, 4 or 16 literal arrays (literal_arrays: type 2, type 3, else). Together
    // they may not exceed chunk_len bytes.
    std::uint8_t* starts[16];
    std::int64_t lens[16];
    std::int64_t total = 0;
    const int n = literal_arrays(chunk_type);
    const std::int64_t used =
        newLZ_decode_multiarray(comp, comp_end, cursor, top, starts, lens, n, &total, true, cursor, top);
    if (used < 0 || total > chunk_len) return -1;
    comp += used;
    // The arrays are laid out one after another, cursor moving past each one's length.
    for (int i = 0; i < n; ++i) {
      a->literals[i] = starts[i] ? starts[i] : cursor;
      a->literals_end[i] = a->literals[i] + lens[i];
      cursor += lens[i];
    }
  }

  if (comp >= comp_end) return report("OODLE ERROR : corruption : comp_ptr < chunk_comp_end\n");
  // A packet lead byte of 0x80 or more selects eight packet arrays. Its low bits must be 3, that
  // is 1 << 3 arrays.
  if (*comp >= 0x80) {
    if ((*comp & 0x7F) != 3) return report("OODLE ERROR : corruption : num_packets_arrays == (1<<3)\n");
    ++comp;
    std::uint8_t* starts[8];
    std::int64_t lens[8];
    std::int64_t total = 0;
    const std::int64_t used =
        newLZ_decode_multiarray(comp, comp_end, cursor, top, starts, lens, 8, &total, true, cursor, top);
    // All packets together may not exceed chunk_len / 2 bytes.
    if (used < 0 || total > chunk_len / 2) return -1;
    comp += used;
    for (int i = 0; i < 8; ++i) {
      a->packets_arrays[i] = starts[i] ? starts[i] : cursor;
      a->packets_arrays_end[i] = a->packets_arrays[i] + lens[i];
      cursor += lens[i];
    }
    // A null packets pointer marks the eight-array layout; the parse loop picks its packet layout
    // by this.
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
  // Everything laid out from scratch_space up must fit in 2 * chunk_len bytes.
  if (cursor - scratch_space > 2 * chunk_len)
    return report("OODLE ERROR : corruption : rrPtrDiff( scratch_ptr - scratch_space ) <= 2*chunk_len\n");

  // Builds the 32-bit offsets and excess values into the bottom arrays from the codes, low bytes
  // and excess bytes read above, bounded by chunk_pos + chunk_len.
  if (newLZ_get_offsets_excesses(comp, comp_end, offset_codes, low_bytes, offsets_count, offset_mode, excess_bytes,
                                 excesses_count, offsets, excesses, chunk_pos + chunk_len, false, 0) < 0)
    return report("OODLE ERROR : newLZ_get_offsets_excesses failed\n");
  a->offsets = offsets;
  a->offsets_count = offsets_count;
  a->excesses = excesses;
  a->excesses_count = excesses_count;
  return 1;
}

// Rebuilds the chunk's bytes from a record filled by phase 1 for the same chunk; chunk - chunk_pos
// is the window base passed to the parse loop.
int newLZHC_decode_chunk_phase2(int chunk_type, std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                                const newLZHC_chunk_arrays* a) {
  if (chunk_type < 0 || chunk_type > 5) return -1;
  // Skips the 8 raw bytes that phase 1 already copied for a chunk at the window start.
  std::uint8_t* const parse_start = chunk_pos == 0 ? chunk + 8 : chunk;
  return newLZHC_parse_loop(chunk_type, a, parse_start, chunk, chunk + chunk_len, chunk - chunk_pos) ? 1 : -1;
}

namespace {

// Zeroes the whole record before decoding, so fields phase 1 does not set are null or 0.
int leviathan_phase1(int type, const std::uint8_t* comp, const std::uint8_t* comp_end, std::uint8_t* chunk,
                     std::int64_t n, std::int64_t pos, std::uint8_t* scratch, std::uint8_t* scratch_end,
                     void* record) {
  auto* const arrays = static_cast<newLZHC_chunk_arrays*>(record);
  std::memset(record, 0, kLeviathanRecordSize);
  if (newLZHC_decode_chunk_phase1(type, comp, comp_end, chunk, n, pos, scratch, scratch_end, arrays) < 0) {
    // A failed record keeps a null chunk_ptr.
    arrays->chunk_ptr = nullptr;
    return -1;
  }
  return 1;
}

// Adapts phase 2 to the shared chunk-format signature; the compressed range and output end are
// unused.
int leviathan_phase2(int type, const std::uint8_t* /*comp*/, const std::uint8_t* /*comp_end*/, std::uint8_t* chunk,
                     std::int64_t n, std::int64_t pos, std::uint8_t* /*out_end*/, const void* record) {
  return newLZHC_decode_chunk_phase2(type, chunk, n, pos, static_cast<const newLZHC_chunk_arrays*>(record));
}

// Phase 1 lays arrays down from the end of its region, so it always gets
// exactly the chunk's need.
constexpr newLZ_chunk_format kLeviathanChunks{OodleLZ_Compressor_Leviathan,
                                              kLeviathanRecordSize,
                                              "OODLE ERROR : Leviathan decoder scratch too small\n",
                                              true,
                                              leviathan_phase1,
                                              leviathan_phase2};

}  // namespace

std::int64_t newLZHC_decode_quantum(std::uint8_t* out, std::uint8_t* outEnd, const std::uint8_t* comp,
                                    std::int64_t compLen, const std::uint8_t* /*compEnd*/,
                                    std::int64_t posFromWindowStart, std::uint8_t* scratch, std::int64_t scratchSize,
                                    std::int32_t threadPhase) {
  // The shared framing in newLZ_decode_chunks runs both phases for each chunk through the
  // Leviathan format table above.
  return newLZ_decode_chunks(kLeviathanChunks, out, outEnd, comp, compLen, posFromWindowStart, scratch, scratchSize,
                             threadPhase);
}

}  // namespace oodle2
