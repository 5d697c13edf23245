/*
 * Builds the framing shared by the writers: 2-byte block headers, then compressed, stored, fill or
 * whole-match quantum headers, and a big-endian varint. A quantum header is a 3-byte or 2-byte
 * word. An all-ones length field marks a special quantum, with its kind in the bits above.
 * kraken_family_stream calls a builder once per block with the current window start. large_quantum
 * then keeps the result or falls back to the raw bytes.
 */
#include "testkit/oodle/stream_writer.hpp"

#include <algorithm>
#include <stdexcept>

namespace testkit::oodle {

void append(Bytes& out, std::span<const std::uint8_t> tail) { out.insert(out.end(), tail.begin(), tail.end()); }

Bytes block_header(DecodeType type, bool stored, bool reset, bool checksums) {
  // The first byte always has 0x0C set, plus 0x40 for stored and 0x80 for reset. The second byte
  // is the type, with 0x80 when checksums follow.
  const auto b0 = static_cast<std::uint8_t>(0x0C | (stored ? 0x40 : 0) | (reset ? 0x80 : 0));
  const auto b1 = static_cast<std::uint8_t>(static_cast<std::uint8_t>(type) | (checksums ? 0x80 : 0));
  return {b0, b1};
}

namespace {

// The header word of the given width (3 or 2 bytes), big-endian.
Bytes header_word(QuantumForm form, std::uint32_t value) {
  if (form == QuantumForm::Large) return {std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
  return {std::uint8_t(value >> 8), std::uint8_t(value)};
}

int length_bits(QuantumForm form) { return form == QuantumForm::Large ? 18 : 14; }

Bytes special(QuantumForm form, std::uint32_t kind) {
  const int bits = length_bits(form);
  // A small stored header is (2 << 14) | 0x3FFF, written 0xBF 0xFF.
  return header_word(form, (kind << bits) | ((1u << bits) - 1));
}

void append_checksum(Bytes& out, std::optional<std::uint32_t> checksum) {
  if (!checksum) return;
  // Only the low 24 bits, big-endian.
  out.push_back(std::uint8_t(*checksum >> 16));
  out.push_back(std::uint8_t(*checksum >> 8));
  out.push_back(std::uint8_t(*checksum));
}

}  // namespace

Bytes quantum_header(QuantumForm form, std::uint32_t comp_len, std::optional<std::uint32_t> checksum) {
  const std::uint32_t limit = (1u << length_bits(form)) - 1;
  if (comp_len < 1 || comp_len > limit) throw std::invalid_argument("quantum length out of range");
  // Lengths are written minus one, so the largest allowed value never fills the length field with
  // ones. That keeps compressed headers apart from special ones.
  Bytes out = header_word(form, comp_len - 1);
  append_checksum(out, checksum);
  return out;
}

Bytes stored_quantum_header(QuantumForm form, std::optional<std::uint32_t> checksum) {
  Bytes out = special(form, 2);
  append_checksum(out, checksum);
  return out;
}

Bytes fill_quantum_header(QuantumForm form, std::uint8_t fill) {
  Bytes out = special(form, 1);
  out.push_back(fill);
  return out;
}

Bytes whole_match_quantum_header(QuantumForm form, std::uint64_t offset) {
  if (offset < 2) throw std::invalid_argument("whole-match offset below 2");
  Bytes out = special(form, 0);
  // The offset is written minus one.
  append(out, be_varint(offset - 1));
  return out;
}

Bytes be_varint(std::uint64_t value) {
  // Values below 0x8000 take two bytes with the top bit set, so 5 becomes 0x80 0x05. Larger values
  // start with two bytes whose top bit is clear, so 0x8000 becomes 0x00 0x00 0x80.
  if (value < 0x8000) return {std::uint8_t((value + 0x8000) >> 8), std::uint8_t(value + 0x8000)};
  // value = (sum << 15) + w + 0x8000 with w below 0x8000.
  const std::uint64_t rest = value - 0x8000;
  const std::uint64_t w = rest & 0x7FFF;
  std::uint64_t sum = rest >> 15;
  Bytes out = {std::uint8_t(w >> 8), std::uint8_t(w)};
  // Each byte below 0x80 adds (b + 0x80) at its shift; the last adds (b - 0x80).
  while (sum >= 0x80) {
    out.push_back(std::uint8_t(sum & 0x7F));
    sum = (sum >> 7) - 1;
  }
  out.push_back(std::uint8_t(sum + 0x80));
  return out;
}

Bytes stored_stream(std::span<const std::uint8_t> raw) {
  Bytes out;
  // Reserves two header bytes per block, plus one spare block.
  out.reserve(raw.size() + 2 * (raw.size() / kBlockLen + 1));
  for (std::size_t pos = 0; pos < raw.size(); pos += kBlockLen) {
    append(out, block_header(DecodeType::Kraken, true, true));
    append(out, raw.subspan(pos, std::min(kBlockLen, raw.size() - pos)));
  }
  return out;
}

Bytes large_quantum(const Bytes& body, std::span<const std::uint8_t> raw) {
  Bytes out;
  // The body must be strictly smaller and fit the 18-bit length. Otherwise the raw bytes go under
  // a stored header.
  if (body.size() < raw.size() && body.size() <= 0x3FFFF) {
    out = quantum_header(QuantumForm::Large, std::uint32_t(body.size()));
    append(out, body);
  } else {
    out = stored_quantum_header(QuantumForm::Large);
    append(out, raw);
  }
  return out;
}

Bytes kraken_family_stream(std::span<const std::uint8_t> data, DecodeType type, bool reset_every_block,
                           const QuantumBuilder& quantum) {
  Bytes out;
  std::size_t window_start = 0;
  for (std::size_t block = 0; block < data.size(); block += kBlockLen) {
    // Only the first block resets, unless reset_every_block is set. The builder gets the window
    // start, so matches may reach into earlier blocks.
    const bool reset = block == 0 || reset_every_block;
    if (reset) window_start = block;
    append(out, block_header(type, false, reset));
    const std::size_t block_end = std::min(data.size(), block + kBlockLen);
    append(out, large_quantum(quantum(window_start, block, block_end), data.subspan(block, block_end - block)));
  }
  return out;
}

}  // namespace testkit::oodle
