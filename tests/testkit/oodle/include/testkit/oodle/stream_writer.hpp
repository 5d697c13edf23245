#pragma once
// Writers of the Oodle stream framing for tests and fixtures: block headers,
// quantum headers of both forms, whole-match numbers, stored streams.
//
// Fixtures for other components: stored_stream(bytes) is a valid stream that
// OodleLZ_Decompress turns back into `bytes` (any length above 0).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace testkit::oodle {

using Bytes = std::vector<std::uint8_t>;

// Decoder types of the block header.
enum class DecodeType : std::uint8_t { Lzb16 = 2, Kraken = 6, Mermaid = 10, Leviathan = 12 };

// Raw bytes per block, per chunk of the Kraken, Mermaid and Leviathan
// quanta, and per small quantum.
inline constexpr std::size_t kBlockLen = 0x40000;
inline constexpr std::size_t kChunk = 0x20000;
inline constexpr std::size_t kSmallQuantumLen = 0x4000;

// Two-byte block header of the current form.
Bytes block_header(DecodeType type, bool stored, bool reset, bool checksums = false);

// Quantum header forms: Large is the 3-byte form (Kraken family), Small the
// 2-byte form (LZB16). A checksum value is written only when given (blocks
// with the checksum flag).
enum class QuantumForm { Large, Small };
Bytes quantum_header(QuantumForm form, std::uint32_t comp_len, std::optional<std::uint32_t> checksum = {});
Bytes stored_quantum_header(QuantumForm form, std::optional<std::uint32_t> checksum = {});
Bytes fill_quantum_header(QuantumForm form, std::uint8_t fill);
Bytes whole_match_quantum_header(QuantumForm form, std::uint64_t offset);

// The variable-length number of whole-match headers (widths 15 and 7).
Bytes be_varint(std::uint64_t value);

// A stream of stored blocks (header CC 06: stored, reset) holding `raw`.
Bytes stored_stream(std::span<const std::uint8_t> raw);

// Appends `tail` to `out`.
void append(Bytes& out, std::span<const std::uint8_t> tail);

struct Lzb16Options {
  bool first_block_reset = true;   // without it, a power-of-two length decodes in a ring window
  bool reset_every_block = true;   // else later blocks may match into earlier ones
  bool checksums = false;          // 3 checksum bytes per normal and stored quantum
};

// An LZB16 stream of `raw`: greedy matching within 64 KB, 16 KB quanta,
// stored quanta where the tokens would not be smaller.
Bytes lzb16_stream(std::span<const std::uint8_t> raw, const Lzb16Options& options = {});

// The tokens of one quantum raw[start, end) whose matches may reach back to
// window_start.
Bytes lzb16_quantum_tokens(std::span<const std::uint8_t> raw, std::size_t window_start, std::size_t start,
                           std::size_t end);

// Token writer for hand-built quanta: a literal run followed by a match
// (offset 1 to 7 is written in the near form). Without a match the token ends
// the quantum; its run must reach exactly the quantum's end.
void lzb16_token(Bytes& out, std::span<const std::uint8_t> literals, std::size_t match_offset = 0,
                 std::size_t match_length = 0);

// A Kraken-family quantum: its 3-byte header and body, or a stored quantum
// of `raw` when the body is not smaller (or too long for the header).
Bytes large_quantum(const Bytes& body, std::span<const std::uint8_t> raw);

// Builds the body of the quantum covering [start, end) of the data, with the
// window starting at `window_start`.
using QuantumBuilder = std::function<Bytes(std::size_t window_start, std::size_t start, std::size_t end)>;

// A Kraken-family stream of `data`: one block header and one quantum (stored
// when its body is not smaller) per kBlockLen bytes. The window resets at the
// first block, and at every block when `reset_every_block` is set.
Bytes kraken_family_stream(std::span<const std::uint8_t> data, DecodeType type, bool reset_every_block,
                           const QuantumBuilder& quantum);

}  // namespace testkit::oodle
