#pragma once
// A test encoder of Leviathan streams: greedy LZ parsing with seven recent
// offsets, every chunk type (sub, raw, lamsub, suband3, o1, subandf) with one
// or eight packet arrays, offsets in nibble or shift codes, raw or
// Huffman-coded arrays, stored chunks where coding does not pay, and the
// block/quantum framing around them.

#include <cstdint>
#include <span>
#include <vector>

#include "testkit/oodle/stream_writer.hpp"

namespace testkit::oodle {

enum class LeviathanType : int { Sub = 0, Raw = 1, LamSub = 2, SubAnd3 = 3, O1 = 4, SubAndF = 5 };

struct LeviathanOptions {
  LeviathanType type = LeviathanType::Raw;
  bool eight_packet_arrays = false;
  bool huffman_arrays = true;     // literal, packet and excess arrays Huffman-coded where that is smaller
  int offset_mode = 0;            // 0 nibble codes, 1 shift codes, 2..128 shift codes with a multiplier
  bool matches = true;            // false: literal-only chunks
  bool reset_every_block = true;  // false: later blocks match into earlier ones
  bool allow_stored = true;       // false: phase-coded chunks even where stored would be smaller
  int chain_depth = 16;
};

// One packet: a literal run, then a match of match_length (2 or more) at
// recent offset offset_index (0 to 6) or at a new distance (index 7).
struct LeviathanPacket {
  std::uint32_t literals;
  std::uint32_t match_length;
  int offset_index;
  std::uint32_t distance;
};

// Greedy parse of data[start, end) whose matches may reach back to window_start.
std::vector<LeviathanPacket> leviathan_parse(std::span<const std::uint8_t> data, std::size_t window_start,
                                             std::size_t start, std::size_t end, const LeviathanOptions& options);

// Compressed bytes of one chunk (3-byte chunk header included) covering
// data[start, end) from the given packets; nothing is checked, so tests can
// build chunks that must fail.
Bytes leviathan_chunk_from_packets(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                                   std::size_t end, const std::vector<LeviathanPacket>& packets,
                                   const LeviathanOptions& options);

// The streams of a phase-coded chunk before they are framed as arrays:
// the first 8 bytes (at the window start only), the offset codes and low
// bytes, the excess bytes, the literal arrays (by chunk type), the one or
// eight packet arrays and the bits behind the arrays.
struct LeviathanChunkArrays {
  Bytes first_bytes;
  Bytes offset_codes;
  Bytes low_bytes;
  Bytes excesses;
  std::vector<Bytes> literals;
  std::vector<Bytes> packets;
  Bytes bits;
};
LeviathanChunkArrays leviathan_chunk_arrays(std::span<const std::uint8_t> data, std::size_t window_start,
                                            std::size_t start, std::size_t end,
                                            const std::vector<LeviathanPacket>& packets,
                                            const LeviathanOptions& options);

// The body of a phase-coded chunk from its streams (eight packet arrays when
// `arrays` has eight; the options' array coding and offset mode), so tests
// can frame streams that do not fit together.
Bytes leviathan_body_from_arrays(const LeviathanChunkArrays& arrays, const LeviathanOptions& options);

// The body of a phase-coded chunk (after its 3-byte header).
Bytes leviathan_chunk_body(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                           std::size_t end, const std::vector<LeviathanPacket>& packets,
                           const LeviathanOptions& options);

// The quantum body (chunks of 128 KiB) of the block data[start, end).
Bytes leviathan_quantum(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                        std::size_t end, const LeviathanOptions& options);

// A whole stream: blocks of 256 KiB, one quantum each.
Bytes leviathan_stream(std::span<const std::uint8_t> data, const LeviathanOptions& options = {});

}  // namespace testkit::oodle
