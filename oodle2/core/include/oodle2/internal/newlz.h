#pragma once
// Kraken chunks: the offset and excess streams shared with Leviathan, the
// chunk record that phase 1 fills and phase 2 (the parse loop) reads.

#include <cstdint>

namespace oodle2 {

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

// The parse loop: packets of literal runs and matches over the chunk. The
// slot after the last offset must be readable (its value is not used).
bool newLZ_parse_loop(const newLZ_chunk_arrays* arrays, std::uint8_t* parse_start, std::uint8_t* chunk_start,
                      std::uint8_t* chunk_end, const std::uint8_t* window_start, bool sub_literals);

}  // namespace oodle2
