// A small greedy LZB16 encoder for round-trip tests. Every quantum ends with a
// literal run, and no match ends on the quantum's last byte, so the tokens
// decode the same in any part of the decoder's loops.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "testkit/oodle/stream_writer.hpp"

#include "hash_chains.hpp"

namespace testkit::oodle {
namespace {

// Far match offsets are written as two little-endian bytes, so this is also the farthest back the
// chains and the history reach.
constexpr std::size_t kMaxOffset = 65535;
constexpr std::size_t kMinMatch = 4;
// A near match code of 15 covers length 19, and put_ext adds at most 16383 more.
constexpr std::size_t kMaxNearLength = 19 + 16383;
// A far length byte of 127 means length 146, and put_ext adds at most 16383 more.
constexpr std::size_t kMaxFarLength = 146 + 16383;
constexpr int kHashBits = 15;
constexpr int kChainDepth = 16;

// Values below 0xC0 take one byte. Larger values take two: 0xC0 plus the high bits, then the low
// byte, so 300 becomes 0xC1 0x2C. The 16384 limit keeps the first byte at or below 0xFF, because
// 0xC0 + 63 = 0xFF.
void put_ext(Bytes& out, std::size_t value) {
  if (value >= 16384) throw std::invalid_argument("extension value too large");
  if (value < 0xC0) {
    out.push_back(std::uint8_t(value));
  } else {
    out.push_back(std::uint8_t(0xC0 + (value >> 8)));
    out.push_back(std::uint8_t(value & 0xFF));
  }
}

// Multiplicative hash of four bytes, read through memcpy in native byte order. Only the top
// kHashBits bits are kept, so the result always lies below 1 << kHashBits.
std::uint32_t hash4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - kHashBits);
}

}  // namespace

// Writes one token. The control byte holds the literal code in its low nibble and the match code
// in its high nibble. An optional literal extension and the literals follow, then the match bytes
// for its class: near (offset below 8), short far, or long far. A length of 0 writes a
// literals-only token.
void lzb16_token(Bytes& out, std::span<const std::uint8_t> literals, std::size_t offset, std::size_t length) {
  const std::size_t lits = literals.size();
  // A run that ends the quantum and is shorter than 9 uses literal code 9,
  // which both decoder loops cut at the raw end.
  const std::uint32_t l0 = (length == 0 && lits < 9) ? 9 : lits <= 14 ? std::uint32_t(lits) : 15;
  std::uint32_t m = 0;
  if (length > 0) {
    if (length < kMinMatch) throw std::invalid_argument("match shorter than 4");
    // Only a far match of length 4..18 fits the nibble, for example offset 100 and length 10 give
    // 6. Near matches always get 15 here and describe themselves in the next byte.
    m = (offset >= 8 && length <= 18) ? std::uint32_t(length - 4) : 15;
  }
  out.push_back(std::uint8_t(l0 | (m << 4)));
  // l0 is 15 only when lits is at least 15, so lits - 15 cannot wrap.
  if (l0 == 15) put_ext(out, lits - 15);
  append(out, literals);
  if (length == 0) return;
  if (offset < 8) {
    if (length > kMaxNearLength) throw std::invalid_argument("near match too long");
    // Lengths 4..18 give codes 0..14. Longer ones give 15 and an extension of length - 19. For
    // example, offset 3 and length 25 give 0x80 | 0x78 | 3 = 0xFB, then extension 6.
    const std::size_t code = std::min<std::size_t>(length - 4, 15);
    out.push_back(std::uint8_t(0x80 | (code << 3) | offset));
    if (code == 15) put_ext(out, length - 19);
  } else if (m < 15) {
    // A short far match: offset as two little-endian bytes, with the length already in the control
    // byte.
    out.push_back(std::uint8_t(offset));
    out.push_back(std::uint8_t(offset >> 8));
  } else {
    if (length > kMaxFarLength || offset > kMaxOffset) throw std::invalid_argument("far match out of range");
    // The length byte holds length - 19, capped at 127. At 127 the extension carries length - 146,
    // so length 200 gives 127, then 54.
    const std::size_t x = std::min<std::size_t>(length - 19, 127);
    out.push_back(std::uint8_t(x));
    out.push_back(std::uint8_t(offset));
    out.push_back(std::uint8_t(offset >> 8));
    if (x == 127) put_ext(out, length - 146);
  }
}

// Greedily tokenizes raw[start, end) and returns the token bytes only, without a header. Matches
// may reach back to window_start, but no further than kMaxOffset.
Bytes lzb16_quantum_tokens(std::span<const std::uint8_t> raw, std::size_t window_start, std::size_t start,
                           std::size_t end) {
  Bytes out;
  // Only positions from the history on enter the chains: `prev` starts
  // there, not at the window's start.
  const std::size_t history = start - std::min(start - window_start, kMaxOffset);
  // Chain slots are indexed by p - history. The walk below treats a negative link as the end of a
  // chain.
  HeldMatchTables tables(std::size_t{1} << kHashBits, end - history);
  std::vector<std::int64_t>& head = tables.head();
  std::vector<std::int64_t>& prev = tables.prev();
  auto insert = [&](std::size_t p) {
    // Positions with fewer than four bytes left cannot be hashed, so they never enter a chain.
    if (p + 4 > raw.size()) return;
    const std::uint32_t h = hash4(&raw[p]);
    prev[p - history] = head[h];
    head[h] = std::int64_t(p);
  };
  // Seeds the chains with earlier quanta, so that matches can cross quantum boundaries.
  for (std::size_t p = history; p < start; ++p) insert(p);

  std::size_t lit_start = start;
  std::size_t pos = start;
  // A match must end at least one byte before the quantum's end.
  while (end - pos > kMinMatch) {
    // With the loop condition this is at least 4, and it stops every match one byte short of end.
    const std::size_t max_len = std::min(end - 1 - pos, kMaxNearLength);
    std::size_t best_len = 0, best_off = 0;
    // Near offsets first: runs and short periods.
    for (std::size_t off = 1; off < 8 && off <= pos - window_start; ++off) {
      std::size_t len = 0;
      while (len < max_len && raw[pos + len] == raw[pos + len - off]) ++len;
      if (len > best_len) best_len = len, best_off = off;
    }
    if (pos + 4 <= raw.size()) {
      std::int64_t cand = head[hash4(&raw[pos])];
      // Candidates come newest first, at most kChainDepth of them. The walk stops at the first one
      // beyond kMaxOffset, since older ones are farther away. Offsets below 8 are skipped because
      // the near loop already tried them. Only a strictly longer match replaces the best, so ties
      // keep the earlier find.
      for (int depth = 0; cand >= 0 && depth < kChainDepth; ++depth, cand = prev[std::size_t(cand) - history]) {
        const std::size_t off = pos - std::size_t(cand);
        if (off > kMaxOffset) break;
        if (off < 8) continue;
        std::size_t len = 0;
        while (len < max_len && raw[pos + len] == raw[std::size_t(cand) + len]) ++len;
        if (len > best_len) best_len = len, best_off = off;
      }
    }
    if (best_len >= kMinMatch && best_off >= 8) best_len = std::min(best_len, kMaxFarLength);
    if (best_len < kMinMatch) {
      // No usable match here, so the byte stays in the pending literal run.
      insert(pos);
      ++pos;
      continue;
    }
    lzb16_token(out, raw.subspan(lit_start, pos - lit_start), best_off, best_len);
    // Every matched position enters the chains, so later matches can start inside this one.
    for (std::size_t i = 0; i < best_len; ++i) insert(pos + i);
    pos += best_len;
    lit_start = pos;
  }
  // The closing token takes whatever literals remain, possibly none. This gives every quantum its
  // final literal run.
  lzb16_token(out, raw.subspan(lit_start, end - lit_start));
  return out;
}

// Cuts raw into kBlockLen blocks and kSmallQuantumLen quanta. Each quantum gets its tokens, or is
// stored raw when the tokens are not smaller. Unless a block resets, window_start keeps its
// earlier value, so matches may reach into previous blocks.
Bytes lzb16_stream(std::span<const std::uint8_t> raw, const Lzb16Options& options) {
  Bytes out;
  std::size_t window_start = 0;
  for (std::size_t block = 0; block < raw.size(); block += kBlockLen) {
    const bool reset = block == 0 ? options.first_block_reset : options.reset_every_block;
    if (reset) window_start = block;
    append(out, block_header(DecodeType::Lzb16, false, reset, options.checksums));
    const std::size_t block_end = std::min(raw.size(), block + kBlockLen);
    const std::optional<std::uint32_t> checksum =
        options.checksums ? std::optional<std::uint32_t>(0xABCDEF) : std::nullopt;
    for (std::size_t q = block; q < block_end; q += kSmallQuantumLen) {
      const std::size_t q_end = std::min(block_end, q + kSmallQuantumLen);
      const Bytes tokens = lzb16_quantum_tokens(raw, window_start, q, q_end);
      // Tokens are never empty, since the closing token always writes a control byte, so
      // quantum_header's lower bound holds.
      if (tokens.size() < q_end - q) {
        append(out, quantum_header(QuantumForm::Small, std::uint32_t(tokens.size()), checksum));
        append(out, tokens);
      } else {
        append(out, stored_quantum_header(QuantumForm::Small, checksum));
        append(out, raw.subspan(q, q_end - q));
      }
    }
  }
  return out;
}

}  // namespace testkit::oodle
