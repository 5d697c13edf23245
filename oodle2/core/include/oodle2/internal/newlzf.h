#pragma once
// Mermaid and Selkie chunks (one stream format, decoder type 10): phase 1
// unpacks a chunk's streams into scratch and records them in
// newLZF_chunk_arrays; phase 2 runs the parse loop over the chunk's one or
// two halves of at most 64 KiB.

#include <cstddef>
#include <cstdint>

namespace oodle2 {

// Filled by phase 1 at the start of a chunk's scratch. The 16-bit offsets
// are little-endian u16 values; the far offsets are u32 values, each array
// followed by 32 zero bytes.
struct newLZF_chunk_arrays {
  std::uint8_t* chunk_ptr;
  const std::uint8_t* excesses_ptr;
  const std::uint8_t* excesses_end;
  const std::uint8_t* packets_ptr;
  std::int64_t num_packets;
  std::int64_t num_packets_first64k;
  const std::uint8_t* literals_ptr;
  const std::uint8_t* literals_end;
  const std::uint8_t* off16_ptr;
  const std::uint8_t* off16_end;
  const std::uint32_t* off24s_first;
  const std::uint32_t* off24s_second;
  std::int64_t num_off24s_first;
  std::int64_t num_off24s_second;
  const std::uint32_t* escape_offset_ptr;
  const std::uint32_t* escape_offset_end;
  const std::uint8_t* packets_end;
};

// Bytes the record takes at the start of a chunk's scratch.
constexpr std::int64_t kNewLZFChunkRecordSize = 144;
static_assert(sizeof(newLZF_chunk_arrays) <= kNewLZFChunkRecordSize, "the record must fit its scratch");
static_assert(offsetof(newLZF_chunk_arrays, chunk_ptr) == 0, "the quantum framing reads chunk_ptr first");

// Phase 1: `scratch` is the first byte behind the record. Returns 1 or -1.
int newLZF_decode_chunk_phase1(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                               std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                               std::uint8_t* scratch, std::uint8_t* scratch_end, newLZF_chunk_arrays* arrays);

// Phase 2: no write reaches `overrun_chunk_end` (the end of the quantum's
// output). Returns 1 or -1.
int newLZF_decode_chunk_phase2(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                               std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                               std::uint8_t* overrun_chunk_end, const newLZF_chunk_arrays* arrays);

// Reads `count` far offsets, each at most `max_offset`, into `to`. The two
// processor builds report some failures in different words; `sse41_texts`
// picks the texts of the SSE4.1 build. Returns the bytes used or -1.
std::int64_t newLZF_read_off24s(const std::uint8_t* comp, const std::uint8_t* comp_end, std::uint32_t* to,
                                std::int64_t count, std::int64_t max_offset, bool sse41_texts);

// to[i] = lo[i] + 256 * hi[i] as little-endian u16 values (2 * count bytes).
void newLZF_merge_off16s(std::uint8_t* to, std::int64_t count, const std::uint8_t* lo, const std::uint8_t* hi);

// The parse loop over one half [half_start, half_start + half_len).
// `window_start_half` selects the members for the first half of a chunk at
// the window start. Returns comp_end on success and null on failure.
const std::uint8_t* newLZF_parse_loop(bool sub_literals, bool window_start_half, std::uint8_t* half_start,
                                      std::int64_t half_len, std::uint8_t* overrun_chunk_end,
                                      const std::uint8_t* window_base, const std::uint8_t* comp_end,
                                      newLZF_chunk_arrays* arrays, std::int32_t* last_offset);

}  // namespace oodle2
