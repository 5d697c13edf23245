#pragma once
// A test encoder of Kraken streams: greedy LZ parsing with three recent
// offsets, chunks with raw or Huffman-coded literals (raw or sub), offsets in
// nibble or shift codes, lengths with or without an excess header, stored
// chunks where coding does not pay, and the block/quantum framing around
// them. Also the offset and excess bit area on its own.

#include <cstdint>
#include <span>
#include <vector>

#include "testkit/oodle/array_writer.hpp"
#include "testkit/oodle/stream_writer.hpp"

namespace testkit::oodle {

struct KrakenOptions {
  bool huffman_literals = true;
  bool huffman_packets = false;
  bool huffman_lengths = false;   // the excess-byte (length) array Huffman-coded where smaller
  bool tans_arrays = false;       // tANS tried too for the coded arrays; the smallest coding is kept
  bool sub_literals = false;
  int offset_mode = 0;            // 0 nibble codes, 1 shift codes, 2..128 shift codes with a multiplier
  bool excess_header = false;     // lengths' extra values in their own stream
  bool matches = true;            // false: literal-only chunks
  bool reset_every_block = true;  // false: later blocks match into earlier ones
  int chain_depth = 32;
  bool allow_stored = true;       // false: always a coded chunk (tests forcing packets)
  // When not empty: the codings tried for the literal, packet and length
  // arrays instead of the choice above (the smallest is kept).
  std::vector<ArrayCoding> array_codings;
  bool best_offset_mode = false;  // each chunk takes the smallest of modes 0, 1 and a multiplier
  bool best_literals = false;     // each chunk takes the smaller of sub and plain literals
};

// The offset and excess bit area of one chunk: offset codes, low bytes
// (modes 2 and above), the bit area and, with an excess header, the excess
// stream. Distances are positive (at least 1); values are the excess u32s
// (below 2^19 - 64: the longest code has 12 zeros).
struct KrakenBitArea {
  Bytes offset_codes;
  Bytes low_bytes;
  Bytes bits;
  Bytes excess_stream;
};
KrakenBitArea kraken_bit_area(const std::vector<std::uint32_t>& distances, int offset_mode,
                              const std::vector<std::uint32_t>& excess_values, bool excess_header);

// One packet of the parse: literal run, match length (2 or more), and either
// a recent-offset index (0 to 2) or a new distance (index 3).
struct KrakenPacket {
  std::uint32_t literals;
  std::uint32_t match_length;
  int offset_index;
  std::uint32_t distance;
};

// Compressed bytes of one chunk (3-byte chunk header included) covering
// data[start, end), whose window starts at window_start.
Bytes kraken_chunk(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start, std::size_t end,
                   const KrakenOptions& options);
// The same from a given parse (used by tests to force packets).
Bytes kraken_chunk_from_packets(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                                std::size_t end, const std::vector<KrakenPacket>& packets, const KrakenOptions& options);

// A whole stream: blocks of 256 KiB, one quantum each, chunks of 128 KiB.
Bytes kraken_stream(std::span<const std::uint8_t> data, const KrakenOptions& options = {});

}  // namespace testkit::oodle
