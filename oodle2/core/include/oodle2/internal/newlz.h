#pragma once
// Kraken chunks: the offset and excess streams shared with Leviathan, the
// chunk record that phase 1 fills and phase 2 (the parse loop) reads.

#include <cstddef>
#include <cstdint>

namespace oodle2 {

// One member of the Kraken family as the shared quantum framing sees it
// (newLZ_decode_chunks): the two phases of a compressed chunk and the scratch
// they take. Every chunk record starts with `chunk_ptr`, the chunk's first
// output byte, which the framing checks before phase 2.
struct newLZ_chunk_format {
  int compressor;                 // for newLZ_scratch_size
  std::int64_t record_size;       // bytes reserved for the record at the chunk's scratch start
  const char* scratch_too_small;  // logged when the scratch left is below the chunk's need
  // Phase 1 gets the chunk's own need of scratch even when both phases run in
  // one call (otherwise it then gets everything up to the scratch end).
  bool phase1_scratch_is_need;
  // Phase 1 on the scratch behind the record; on failure it leaves the record
  // as its format requires (the framing only returns -1). Returns 1 or -1.
  int (*phase1)(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end, std::uint8_t* chunk,
                std::int64_t chunk_len, std::int64_t chunk_pos, std::uint8_t* scratch, std::uint8_t* scratch_end,
                void* record);
  // Phase 2; `out_end` is the end of the quantum's output. Returns 1 or -1.
  int (*phase2)(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end, std::uint8_t* chunk,
                std::int64_t chunk_len, std::int64_t chunk_pos, std::uint8_t* out_end, const void* record);
};

// The quantum framing shared by Kraken, Mermaid/Selkie and Leviathan: cuts
// the quantum into chunks of at most 128 KiB and decodes each (stored, one
// entropy array, or two phases through `format`). With threadPhase 3 every
// chunk reuses the same scratch; with phase 1 or 2 alone each phase-decoded
// chunk takes the next region so its record survives until phase 2. Returns
// the compressed bytes used or -1.
std::int64_t newLZ_decode_chunks(const newLZ_chunk_format& format, std::uint8_t* out, std::uint8_t* outEnd,
                                 const std::uint8_t* comp, std::int64_t compLen, std::int64_t posFromWindowStart,
                                 std::uint8_t* scratch, std::int64_t scratchSize, std::int32_t threadPhase);

// Filled by phase 1 at the start of a chunk's scratch; read by phase 2.
struct newLZ_chunk_arrays {
  std::uint8_t* chunk_ptr;
  std::uint8_t* scratch_ptr;
  std::int32_t* offsets;
  std::int64_t offsets_count;
  std::uint32_t* excesses;
  std::int64_t excesses_count;
  const std::uint8_t* packets;
  std::int64_t packets_count;
  const std::uint8_t* literals;
  std::int64_t literals_count;
};
static_assert(sizeof(newLZ_chunk_arrays) == 80, "the Kraken chunk record is 80 bytes");
static_assert(offsetof(newLZ_chunk_arrays, chunk_ptr) == 0, "records start with chunk_ptr");

// Joins the offset codes and length bytes with the extra bits packed in
// [comp, comp_end): offsets out as negated distances, lengths as values.
// Returns 1 or -1.
int newLZ_get_offsets_excesses(const std::uint8_t* comp, const std::uint8_t* comp_end,
                               const std::uint8_t* offset_codes, const std::uint8_t* low_bytes,
                               std::int64_t offsets_count, std::int32_t offset_mode, const std::uint8_t* excess_bytes,
                               std::int64_t excesses_count, std::int32_t* offsets, std::uint32_t* lengths,
                               std::int64_t chunk_end_pos, bool excess_header, std::int64_t excess_stream_bytes);

int newLZ_decode_chunk_phase1(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                              std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                              std::uint8_t* scratch, std::uint8_t* scratch_end, newLZ_chunk_arrays* arrays);
int newLZ_decode_chunk_phase2(int chunk_type, std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                              const newLZ_chunk_arrays* arrays);

// The value phase 1 leaves in the slots after the offsets and after the
// lengths: the parse loop reads them, and it fails both as a new offset (a
// distance below 1) and as a length (longer than any chunk). The two slots
// are one when there are no lengths and the offsets end on a 16-byte
// boundary.
constexpr std::int32_t kNewLZGuardSlot = 0x7FFFFFFF;

// The parse loop: packets of literal runs and matches over the chunk. The
// slot after the last offset must hold kNewLZGuardSlot or a length (what
// phase 1 leaves there), the 16 after the last length kNewLZGuardSlot.
// newLZ_parse_loop runs the SSE4.1 form when CpuFeatureFlags has SSE4.1 and
// this build has it (x86-64), else the portable one; both give the same
// result and, on success, the same bytes.
bool newLZ_parse_loop(const newLZ_chunk_arrays* arrays, std::uint8_t* parse_start, std::uint8_t* chunk_start,
                      std::uint8_t* chunk_end, const std::uint8_t* window_start, bool sub_literals);
bool newLZ_parse_loop_portable(const newLZ_chunk_arrays* arrays, std::uint8_t* parse_start,
                               std::uint8_t* chunk_start, std::uint8_t* chunk_end, const std::uint8_t* window_start,
                               bool sub_literals);
// Whether the SSE4.1 form takes the match lengths by masks rather than a
// branch on the length code: in chunks of 10 bytes or more a packet (from
// the parse start; text and pictures), where long matches are common and
// their code unpredictable. In chunks of shorter packets (much of machine
// code) most matches are short, the branch on the code predicts well and
// the masks cost more than they save.
constexpr bool newLZ_masked_lengths(std::int64_t packets_count, std::int64_t parse_len) {
  return packets_count * 10 <= parse_len;
}
#if defined(OODLE2_HAVE_SSE41_FORMS)
bool newLZ_parse_loop_sse41(const newLZ_chunk_arrays* arrays, std::uint8_t* parse_start, std::uint8_t* chunk_start,
                            std::uint8_t* chunk_end, const std::uint8_t* window_start, bool sub_literals);
#endif

}  // namespace oodle2
