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
#include "newlz_parse_loop.h"
#include "oodle2/oodle2.h"

namespace oodle2 {
namespace {

// Each quantum is decoded in chunks of this many bytes (128 KB); only the last chunk of a quantum
// may be shorter.
constexpr std::int64_t kChunkLen = 0x20000;

}  // namespace

// Chooses the parse_loop instantiation from sub_literals once per chunk, so the flag is a template
// constant inside the loop rather than a test made per packet.
bool newLZ_parse_loop_portable(const newLZ_chunk_arrays* arrays, std::uint8_t* parse_start,
                               std::uint8_t* chunk_start, std::uint8_t* chunk_end, const std::uint8_t* window_start,
                               bool sub_literals) {
  return sub_literals ? parse_loop<true, false>(arrays, parse_start, chunk_start, chunk_end, window_start)
                      : parse_loop<false, false>(arrays, parse_start, chunk_start, chunk_end, window_start);
}

// Uses the SSE4.1 form only when it was built and the processor reports SSE4.1; both forms take
// the same arguments, so callers need not know which one ran.
bool newLZ_parse_loop(const newLZ_chunk_arrays* arrays, std::uint8_t* parse_start, std::uint8_t* chunk_start,
                      std::uint8_t* chunk_end, const std::uint8_t* window_start, bool sub_literals) {
#if defined(OODLE2_HAVE_SSE41_FORMS)
  if (cpu_feature_flags() & kCpuSse41)
    return newLZ_parse_loop_sse41(arrays, parse_start, chunk_start, chunk_end, window_start, sub_literals);
#endif
  return newLZ_parse_loop_portable(arrays, parse_start, chunk_start, chunk_end, window_start, sub_literals);
}

// Reads a chunk's streams in a fixed order: the first 8 raw bytes at window position 0, an
// optional excess header, literals, packets, an optional offset-mode byte, offset codes, low bytes
// (mode 2 and up) and excess bytes. It then expands offsets and excesses into aligned 32-bit
// arrays in scratch and fills `arrays` for phase 2. Returns 1, or -1 on any failure.
int newLZ_decode_chunk_phase1(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                              std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                              std::uint8_t* scratch, std::uint8_t* scratch_end, newLZ_chunk_arrays* arrays) {
  if (chunk_type > 1) return -1;
  // Arrays stored raw are copied out when the output may overwrite them.
  const bool overlap = comp <= chunk + chunk_len && chunk <= comp_end;
  arrays->chunk_ptr = chunk;
  arrays->scratch_ptr = scratch;
  if (comp_end - comp < 13) return -1;
  // At window position 0 the first 8 bytes are stored raw; phase 2 starts its parse after them.
  if (chunk_pos == 0) {
    std::memcpy(chunk, comp, 8);
    comp += 8;
  }
  bool excess_header = false;
  std::int64_t excess_stream_bytes = 0;
  // A first byte of 0x80..0xBF is the excess header. Example: 0xA5 gives 37, which is at least 32,
  // so a following byte of 3 adds 96, for 133.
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
    // newLZ_get_array may leave the array where it lies instead of writing it to the slot. Scratch
    // only advances when the slot was used, and capacity never exceeds the scratch that is left.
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
  // At least 3 bytes must remain here, before the optional offset-mode byte is read.
  if (comp_end - comp < 3) return -1;
  std::int32_t offset_mode = 0;
  // A byte of 0x80 or more sets the mode to the byte minus 127, so 0x80 gives 1 and 0x81 gives 2.
  // A smaller byte is not consumed, and the mode stays 0.
  if (*comp >= 0x80) offset_mode = static_cast<std::int32_t>(*comp++) - 127;
  const std::uint8_t* offset_codes = nullptr;
  const std::uint8_t* low_bytes = nullptr;
  std::int64_t offsets_count = 0;
  // A chunk holds at most one offset per packet, so packets_count caps the offset codes.
  if (!read_array(&offset_codes, &offsets_count, packets_count, false)) return -1;
  if (offset_mode >= 2) {
    std::int64_t low_count = 0;
    if (!read_array(&low_bytes, &low_count, offsets_count, false)) return -1;
    // Every offset code needs exactly one low byte.
    if (low_count != offsets_count) return report("OODLE ERROR : corruption : offsets_count == offsets_count_2\n");
  }
  const std::uint8_t* excess_bytes = nullptr;
  std::int64_t excesses_count = 0;
  // Excess bytes are capped at a quarter of the chunk length.
  if (!read_array(&excess_bytes, &excesses_count, chunk_len / 4, false)) return -1;

  // The offsets start at the next 16-byte boundary after the byte arrays. The division by 4 keeps
  // the size test free of overflow.
  auto* const offsets = reinterpret_cast<std::int32_t*>(align16(scratch));
  if (reinterpret_cast<std::uint8_t*>(offsets) > scratch_end ||
      (scratch_end - reinterpret_cast<std::uint8_t*>(offsets)) / 4 < offsets_count)
    return report("OODLE ERROR : newlz scratch overflow\n");
  // The excesses follow the offsets at the next 16-byte boundary. They need room for their count
  // plus 16 guard slots (64 bytes).
  auto* const excesses = reinterpret_cast<std::uint32_t*>(align16(reinterpret_cast<std::uint8_t*>(offsets + offsets_count)));
  const std::int64_t room = scratch_end - reinterpret_cast<std::uint8_t*>(excesses);
  if (room < 4 * excesses_count + 64) return report("OODLE ERROR : newlz scratch overflow\n");
  // The parse loop reads one slot ahead of each array; kNewLZGuardSlot
  // fails its range checks when it runs past the end. The offsets' slot is
  // the first length when the offsets end where the lengths start (a
  // length fails as a new offset too).
  std::fill_n(excesses + excesses_count, 16, static_cast<std::uint32_t>(kNewLZGuardSlot));
  // Written after the excess guards: when no alignment gap separates the arrays, this slot is the
  // first excess slot. Its value is overwritten later by the first length.
  offsets[offsets_count] = kNewLZGuardSlot;

  // The chunk end's distance from the window start (chunk_pos + chunk_len) is passed along with
  // the arrays.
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

// Runs the parse loop over the arrays phase 1 left in the record. Chunk type 0 selects the
// sub_literals form and type 1 the other one.
int newLZ_decode_chunk_phase2(int chunk_type, std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                              const newLZ_chunk_arrays* arrays) {
  if (chunk_type > 1) return -1;
  // Skips the 8 bytes phase 1 copied raw at window position 0.
  std::uint8_t* const parse_start = chunk_pos == 0 ? chunk + 8 : chunk;
  const bool ok = newLZ_parse_loop(arrays, parse_start, chunk, chunk + chunk_len, chunk - chunk_pos, chunk_type == 0);
  return ok ? 1 : -1;
}

// Each chunk starts with a 3-byte big-endian header. With bit 23 set, bits 19-22 give the type and
// the low 19 bits the compressed length c. Example: 0x80 0x12 0x34 is type 0 with c = 4660.
// Returns the compressed bytes consumed, or -1.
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
      // A compressed length below the raw length means an LZ chunk. One equal to the raw length,
      // with type 0, means stored bytes; anything else fails.
      if (c < n) {
        if (n < 128) return report("OODLE ERROR : corruption : chunk_len >= 128\n");
        // Both phases in one call reuse the scratch for every chunk; with the
        // phases in separate calls each chunk keeps its own part of it.
        const std::int64_t need = newLZ_scratch_size(format.compressor, n);
        if (scratchSize - scratch_used < need) return report(format.scratch_too_small);
        std::uint8_t* const cs = scratch + scratch_used;
        // In a single call, a format whose phase1_scratch_is_need is false lets phase 1 use all
        // remaining scratch. Otherwise it is limited to this chunk's need. The record sits at cs
        // and the chunk's scratch follows it.
        std::uint8_t* const cs_end = threadPhase == 3 && !format.phase1_scratch_is_need ? scratch_end : cs + need;
        if (threadPhase & 1) {
          if (format.phase1(type, chunk_comp, chunk_comp + c, op, n, pos, cs + format.record_size, cs_end, cs) < 0)
            return -1;
        }
        if (threadPhase & 2) {
          // The pointer at the record's start must equal this chunk's output, tying phase 2 to the
          // phase 1 that filled this slot.
          std::uint8_t* chunk_ptr;
          std::memcpy(&chunk_ptr, cs, sizeof chunk_ptr);
          if (chunk_ptr != op) return -1;
          if (format.phase2(type, chunk_comp, chunk_comp + c, op, n, pos, outEnd, cs) < 0) return -1;
        }
        // With split phases each chunk keeps its slot, rounded up to 16 bytes (need 0x1234 takes
        // 0x1240). A single call leaves scratch_used at 0.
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
        // The array is decoded straight into the output only when its compressed bytes start past
        // the chunk's output end, or the output starts past the compressed end. Otherwise it goes
        // through a temporary copy.
        const bool direct = cp >= op + n || op >= cend;
        // A temporary copy goes after the scratch that earlier chunks keep.
        std::uint8_t* const temp = scratch + scratch_used;
        std::uint8_t* slot = direct ? op : temp;
        used = newLZ_decode_array(cp[0] >> 4, &slot, cp, cend, &len, n, temp, scratch_end);
        if (used >= 0 && len == n && !direct) std::memcpy(op, temp, static_cast<std::size_t>(n));
      } else {
        // Phase 2 only rereads the header to learn how many compressed bytes to skip.
        used = newLZ_array_header_read(cp, cend, &len, n);
      }
      // The array must fill the chunk exactly, in fewer compressed bytes than raw ones.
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
  // The whole record is zeroed first, so phase 2 never sees fields left over from an earlier
  // chunk.
  std::memset(record, 0, sizeof *arrays);
  if (newLZ_decode_chunk_phase1(type, comp, comp_end, chunk, n, pos, scratch, scratch_end, arrays) < 0) {
    // phase1 stores chunk_ptr before it can fail; clearing it keeps a failed record from matching
    // the chunk in phase 2.
    arrays->chunk_ptr = nullptr;
    return -1;
  }
  return 1;
}

int kraken_phase2(int type, const std::uint8_t* /*comp*/, const std::uint8_t* /*comp_end*/, std::uint8_t* chunk,
                  std::int64_t n, std::int64_t pos, std::uint8_t* /*out_end*/, const void* record) {
  return newLZ_decode_chunk_phase2(type, chunk, n, pos, static_cast<const newLZ_chunk_arrays*>(record));
}

// Kraken's entry: the record is a newLZ_chunk_arrays, and phase 1 in a single call may use all of
// the scratch that is left.
constexpr newLZ_chunk_format kKrakenChunks{OodleLZ_Compressor_Kraken,
                                           sizeof(newLZ_chunk_arrays),
                                           "OODLE ERROR : decoder scratch too small\n",
                                           false,
                                           kraken_phase1,
                                           kraken_phase2};

}  // namespace

// compEnd is unused; compLen alone bounds the chunk framing.
std::int64_t newLZ_decode_quantum(std::uint8_t* out, std::uint8_t* outEnd, const std::uint8_t* comp,
                                  std::int64_t compLen, const std::uint8_t* /*compEnd*/, std::int64_t posFromWindowStart,
                                  std::uint8_t* scratch, std::int64_t scratchSize, std::int32_t threadPhase) {
  return newLZ_decode_chunks(kKrakenChunks, out, outEnd, comp, compLen, posFromWindowStart, scratch, scratchSize,
                             threadPhase);
}

}  // namespace oodle2
