#pragma once
// A test encoder of Mermaid/Selkie streams: greedy parsing per 64 KiB half
// with the last offset, 16-bit offsets and far offsets; raw or sub literals;
// raw or Huffman-coded literal and packet arrays; plain or split 16-bit
// offsets; stored chunks where coding does not pay. It keeps the format's
// rules: no packet crosses a half boundary, the last 16 bytes of a quantum
// hold only literals, the first half of a chunk at the window start has no
// far match, and far offsets (from the half start) stay within the window.

#include <cstdint>
#include <span>
#include <vector>

#include "testkit/oodle/stream_writer.hpp"

namespace testkit::oodle {

struct MermaidOptions {
  bool sub_literals = false;
  bool huffman_literals = true;
  bool huffman_packets = false;
  bool split_off16 = false;       // 16-bit offsets as a high-byte and a low-byte array
  bool far_matches = true;
  bool wide_far_counts = false;   // far-offset counts always as 0xFFF and a u16
  bool reset_every_block = true;  // false: later blocks match into earlier ones
  int chain_depth = 16;
};

// One packet of a half's parse.
enum class MermaidOpKind { Normal, LongLiterals, LongMatch, FarMatch };
struct MermaidOp {
  MermaidOpKind kind;
  std::uint32_t literals = 0;  // Normal: 0 to 7; LongLiterals: 64 or more
  std::uint32_t length = 0;    // Normal: 0 to 15 (3 or more with a new offset); LongMatch: 91 or more; FarMatch: 8 or more
  bool new_offset = false;     // Normal: take `offset` as the new distance
  std::uint32_t offset = 0;    // Normal / LongMatch: distance (8 to 65535); FarMatch: distance back from the half start
};

// The streams of one chunk before they are coded.
struct MermaidChunkStreams {
  Bytes literals;
  Bytes packets;
  std::size_t first_half_packets = 0;
  std::vector<std::uint16_t> off16;
  std::vector<std::uint32_t> far_first, far_second;
  Bytes excesses;
};

// The streams of chunk data[start, end) (window starting at window_start)
// from the parse of each half; each half ends with the literals its packets
// leave. Throws when a match does not repeat the data.
MermaidChunkStreams mermaid_streams(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                                    std::size_t end, const std::vector<MermaidOp>& first_half,
                                    const std::vector<MermaidOp>& second_half, bool sub_literals);

// The excess-stream bytes of one value.
Bytes mermaid_excess(std::uint32_t value);

// The body of a compressed chunk (after its 3-byte header). `first8` holds
// the chunk's first 8 bytes when it starts at the window start, else empty;
// `chunk_pos` decides the far-offset forms.
Bytes mermaid_chunk_body(const MermaidChunkStreams& streams, std::span<const std::uint8_t> first8,
                         std::size_t chunk_len, std::size_t chunk_pos, const MermaidOptions& options);

// The greedy parse of one chunk, one list of packets per half. `quantum_end`
// bounds the packets near the end of the quantum.
std::vector<std::vector<MermaidOp>> mermaid_parse(std::span<const std::uint8_t> data, std::size_t window_start,
                                                  std::size_t start, std::size_t end, std::size_t quantum_end,
                                                  const MermaidOptions& options);

// A whole chunk with its 3-byte header (stored when coding does not pay).
Bytes mermaid_chunk(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start, std::size_t end,
                    std::size_t quantum_end, const MermaidOptions& options);

// A whole stream: blocks of 256 KiB, one quantum each, chunks of 128 KiB.
Bytes mermaid_stream(std::span<const std::uint8_t> data, const MermaidOptions& options = {});

}  // namespace testkit::oodle
