// Streams of mixed formats (see mixed_writer.hpp).
#include "testkit/oodle/mixed_writer.hpp"

#include <algorithm>

#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/leviathan_writer.hpp"
#include "testkit/oodle/mermaid_writer.hpp"

namespace testkit::oodle {

// Gives each kBlockLen block the format formats[index % size], so formats must not be empty.
// Stored blocks are raw bytes under a Kraken stored header. Lzb16 blocks use small quanta without
// checksums. The other formats build one large quantum from 0x20000-byte chunks, and large_quantum
// stores it raw when it is not smaller.
Bytes mixed_stream(std::span<const std::uint8_t> data, const std::vector<BlockFormat>& formats,
                   bool reset_every_block) {
  Bytes out;
  std::size_t window_start = 0;
  std::size_t index = 0;
  for (std::size_t block = 0; block < data.size(); block += kBlockLen, ++index) {
    const BlockFormat format = formats[index % formats.size()];
    // Only the first block resets, unless reset_every_block is set, so later blocks may match into
    // earlier ones.
    const bool reset = block == 0 || reset_every_block;
    if (reset) window_start = block;
    const std::size_t end = std::min(data.size(), block + kBlockLen);
    const std::span<const std::uint8_t> raw = data.subspan(block, end - block);
    if (format == BlockFormat::Stored) {
      append(out, block_header(DecodeType::Kraken, true, reset));
      append(out, raw);
      continue;
    }
    if (format == BlockFormat::Lzb16) {
      append(out, block_header(DecodeType::Lzb16, false, reset));
      for (std::size_t q = block; q < end; q += kSmallQuantumLen) {
        const std::size_t q_end = std::min(end, q + kSmallQuantumLen);
        const Bytes tokens = lzb16_quantum_tokens(data, window_start, q, q_end);
        if (tokens.size() < q_end - q) {
          append(out, quantum_header(QuantumForm::Small, std::uint32_t(tokens.size())));
          append(out, tokens);
        } else {
          append(out, stored_quantum_header(QuantumForm::Small));
          append(out, data.subspan(q, q_end - q));
        }
      }
      continue;
    }
    Bytes quantum;
    if (format == BlockFormat::Kraken) {
      append(out, block_header(DecodeType::Kraken, false, reset));
      for (std::size_t c = block; c < end; c += 0x20000)
        append(quantum, kraken_chunk(data, window_start, c, std::min(end, c + 0x20000), {}));
    } else if (format == BlockFormat::Mermaid || format == BlockFormat::Selkie) {
      // Selkie blocks carry Mermaid's decoder type; their literals are raw.
      append(out, block_header(DecodeType::Mermaid, false, reset));
      // Only Mermaid Huffman-codes its literals.
      const MermaidOptions options{.huffman_literals = format == BlockFormat::Mermaid};
      for (std::size_t c = block; c < end; c += 0x20000)
        append(quantum, mermaid_chunk(data, window_start, c, std::min(end, c + 0x20000), end, options));
    } else {
      append(out, block_header(DecodeType::Leviathan, false, reset));
      // The Leviathan type follows the block index, cycling through six values.
      quantum = leviathan_quantum(data, window_start, block, end, {.type = LeviathanType(index % 6)});
    }
    append(out, large_quantum(quantum, raw));
  }
  return out;
}

}  // namespace testkit::oodle
