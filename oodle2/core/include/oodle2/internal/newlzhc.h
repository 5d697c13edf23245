#pragma once
// Leviathan chunks (module newlzhc): the chunk record that phase 1 fills, the
// two phases, and the parse loops (six literal modes, one or eight packet
// arrays).

#include <cstddef>
#include <cstdint>

namespace oodle2 {

// Bytes reserved for the record at the start of a chunk's scratch region.
constexpr std::int64_t kLeviathanRecordSize = 464;

// Filled by phase 1 at the start of a chunk's scratch region; read by
// phase 2 and the parse loops.
struct newLZHC_chunk_arrays {
  std::uint8_t* chunk_ptr;
  std::int32_t* offsets;  // negated distances, 16-byte aligned
  std::int64_t offsets_count;
  std::uint32_t* excesses;  // 16-byte aligned
  std::int64_t excesses_count;
  const std::uint8_t* literals[16];
  const std::uint8_t* literals_end[16];  // the end of each literal array
  const std::uint8_t* packets_arrays[8];
  const std::uint8_t* packets_arrays_end[8];
  const std::uint8_t* packets;  // null when the chunk has eight packet arrays
  std::int64_t packets_count;
  // End of the chunk's scratch region: every read of the parse loop stays
  // below it (asserted in debug and fuzz builds).
  const std::uint8_t* scratch_end;
};
static_assert(sizeof(newLZHC_chunk_arrays) <= kLeviathanRecordSize, "the Leviathan record fits its reserved bytes");
static_assert(offsetof(newLZHC_chunk_arrays, chunk_ptr) == 0, "the quantum framing reads chunk_ptr first");

// Chunk types (literal modes).
enum class LeviathanChunkType : int { Sub = 0, Raw = 1, LamSub = 2, SubAnd3 = 3, O1 = 4, SubAndF = 5 };

int newLZHC_decode_chunk_phase1(int chunk_type, const std::uint8_t* comp, const std::uint8_t* comp_end,
                                std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                                std::uint8_t* scratch_space, std::uint8_t* scratch_end, newLZHC_chunk_arrays* arrays);
int newLZHC_decode_chunk_phase2(int chunk_type, std::uint8_t* chunk, std::int64_t chunk_len, std::int64_t chunk_pos,
                                const newLZHC_chunk_arrays* arrays);

// One chunk's parse: packets of literal runs and matches, then the trailing
// literals. Returns false (after reporting) when a check fails.
bool newLZHC_parse_loop(int chunk_type, const newLZHC_chunk_arrays* arrays, std::uint8_t* parse_start,
                        std::uint8_t* chunk_start, std::uint8_t* chunk_end, const std::uint8_t* window_base);

}  // namespace oodle2
