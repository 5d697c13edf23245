// Test encoder of Mermaid/Selkie streams (see mermaid_writer.hpp).
#include "testkit/oodle/mermaid_writer.hpp"

#include <algorithm>
#include <stdexcept>

#include "testkit/oodle/array_writer.hpp"

#include "hash_chains.hpp"
#include "lazy_match.hpp"

namespace testkit::oodle {
namespace {

// Chunks are coded as two halves of this size. Each half has its own far-offset list, and the
// packet count of the first half is recorded.
constexpr std::size_t kHalf = 0x10000;

void put_u16(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}

// Low three bytes, little-endian.
void put_u24(Bytes& out, std::uint32_t v) {
  put_u16(out, v);
  out.push_back(std::uint8_t(v >> 16));
}

// Raw, or Huffman-coded when that is smaller.
Bytes entropy_array(std::span<const std::uint8_t> data, bool huffman) {
  Bytes raw = raw_array(data);
  // Huffman is tried only from 32 bytes up. The coded form is kept only when it exists and is
  // strictly smaller.
  if (huffman && data.size() >= 32) {
    const bool six = data.size() > 60000;
    if (auto coded = huff_array(data, HuffDescription::Rice, six); coded && coded->size() < raw.size()) return *coded;
  }
  return raw;
}

// Each offset is three little-endian bytes. When the window allows offsets of 0xC00000 and beyond,
// those get a fourth byte `high`. The low three bytes then stay in [0xC00000, 0x1000000):
// 0x1000000 is written as 0xC00000, then 1.
void put_far_offsets(Bytes& out, const std::vector<std::uint32_t>& offsets, std::size_t max_offset) {
  for (const std::uint32_t off : offsets) {
    if (off > max_offset) throw std::invalid_argument("far offset beyond the window");
    if (max_offset >= 0xBFFFFF && off >= 0xC00000) {
      const std::uint32_t high = (off - 0xC00000) >> 22;
      put_u24(out, off - (high << 22));
      out.push_back(std::uint8_t(high));
    } else {
      put_u24(out, off);
    }
  }
}

}  // namespace

// Up to 251 fits one byte. Otherwise the first byte, 252..255, carries (value - 252) & 3, and a
// u16 holds the rest divided by 4. For example, 300 gives 252, then 12 as a u16. The decoded value
// is c + 4u.
Bytes mermaid_excess(std::uint32_t value) {
  if (value <= 251) return {std::uint8_t(value)};
  const std::uint32_t c = 252 + ((value - 252) & 3);
  const std::uint32_t u = (value - c) / 4;
  if (u > 0xFFFF) throw std::invalid_argument("excess value too large");
  Bytes out = {std::uint8_t(c)};
  put_u16(out, u);
  return out;
}

// Replays both halves' op lists over the data and splits them into packet, literal, 16-bit offset,
// far-offset and excess streams. p is the output position and last the repeat offset, starting at
// 8. A chunk that opens its window skips its first eight bytes, which mermaid_chunk_body writes
// raw.
MermaidChunkStreams mermaid_streams(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                                    std::size_t end, const std::vector<MermaidOp>& first_half,
                                    const std::vector<MermaidOp>& second_half, bool sub_literals) {
  MermaidChunkStreams s;
  std::size_t p = start + (start == window_start ? 8 : 0);
  std::size_t last = 8;
  auto literals = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++p)
      s.literals.push_back(sub_literals ? std::uint8_t(data[p] - data[p - last]) : data[p]);
  };
  auto match = [&](std::size_t src, std::size_t length) {
    // Every byte is compared, so an op that does not match the data throws instead of producing a
    // wrong stream. The distance becomes the next repeat offset.
    if (src < window_start || p - src < 8) throw std::invalid_argument("match source outside the window or too near");
    for (std::size_t i = 0; i < length; ++i)
      if (data[p + i] != data[src + i]) throw std::invalid_argument("match does not repeat the data");
    last = p - src;
    p += length;
  };
  for (int h = 0; h < 2; ++h) {
    const std::size_t hs = start + std::size_t(h) * kHalf;
    if (hs >= end) break;
    const std::size_t he = std::min(end, hs + kHalf);
    for (const MermaidOp& op : h == 0 ? first_half : second_half) {
      switch (op.kind) {
        case MermaidOpKind::Normal: {
          // Layout: literals in bits 0..2, length in bits 3..6, and bit 7 set when the last offset
          // is reused. Two literals and a repeat match of 5 give 0xAA. A new offset needs length
          // at least 3.
          if (op.literals > 7 || op.length > 15 || (op.new_offset && op.length < 3))
            throw std::invalid_argument("normal packet out of range");
          s.packets.push_back(std::uint8_t(op.literals | (op.length << 3) | (op.new_offset ? 0 : 0x80)));
          literals(op.literals);
          if (op.new_offset) s.off16.push_back(std::uint16_t(op.offset));
          match(p - (op.new_offset ? op.offset : last), op.length);
          break;
        }
        case MermaidOpKind::LongLiterals:
          // Packet 0 is a long literal run, with count - 64 in the excess stream.
          s.packets.push_back(0);
          append(s.excesses, mermaid_excess(op.literals - 64));
          literals(op.literals);
          break;
        case MermaidOpKind::LongMatch:
          // Packet 1 is a long match, with length - 91 in the excess stream and its own 16-bit
          // offset.
          s.packets.push_back(1);
          append(s.excesses, mermaid_excess(op.length - 91));
          s.off16.push_back(std::uint16_t(op.offset));
          match(p - op.offset, op.length);
          break;
        case MermaidOpKind::FarMatch:
          // Far lengths up to 28 go straight into the packet as length - 5. Longer ones use packet
          // 2 with length - 29 as excess. Far offsets count back from the half start, not from p.
          if (op.length > 28) {
            s.packets.push_back(2);
            append(s.excesses, mermaid_excess(op.length - 29));
          } else {
            s.packets.push_back(std::uint8_t(op.length - 5));
          }
          (h == 0 ? s.far_first : s.far_second).push_back(op.offset);
          match(hs - op.offset, op.length);
          break;
      }
      // No op may run past its half. After the ops, the rest of the half is sent as literals with
      // no packet.
      if (p > he) throw std::invalid_argument("packet crosses the half end");
    }
    // This count tells the decoder where the second half's packets begin.
    if (h == 0) s.first_half_packets = s.packets.size();
    literals(he - p);
  }
  return s;
}

// Lays out the chunk body in this order: first8 (only for a window-opening chunk), literals,
// packets, and the first-half packet count when the chunk exceeds one half. Then come the 16-bit
// offsets, the far counts and offsets per half, and the excesses.
Bytes mermaid_chunk_body(const MermaidChunkStreams& s, std::span<const std::uint8_t> first8, std::size_t chunk_len,
                         std::size_t chunk_pos, const MermaidOptions& options) {
  Bytes out(first8.begin(), first8.end());
  append(out, entropy_array(s.literals, options.huffman_literals));
  append(out, entropy_array(s.packets, options.huffman_packets));
  if (chunk_len > kHalf) put_u16(out, std::uint32_t(s.first_half_packets));
  // The split form begins with the marker 0xFFFF. It is forced when the count would reach 0xFFFF
  // itself and collide with the marker.
  if (options.split_off16 || s.off16.size() >= 0xFFFF) {
    put_u16(out, 0xFFFF);
    Bytes hi, lo;
    for (const std::uint16_t v : s.off16) hi.push_back(std::uint8_t(v >> 8)), lo.push_back(std::uint8_t(v));
    append(out, entropy_array(hi, true));
    append(out, entropy_array(lo, true));
  } else {
    put_u16(out, std::uint32_t(s.off16.size()));
    for (const std::uint16_t v : s.off16) put_u16(out, v);
  }
  const std::size_t n1 = s.far_first.size(), n2 = s.far_second.size();
  // Two 12-bit counts share one 24-bit word, so n1 = 5 and n2 = 0 give 0x005000. A field of 0xFFF
  // means the real count follows as a u16.
  if (n1 == 0 && n2 == 0 && !options.wide_far_counts) {
    put_u24(out, 0);
  } else {
    const bool wide1 = options.wide_far_counts || n1 >= 0xFFF, wide2 = options.wide_far_counts || n2 >= 0xFFF;
    put_u24(out, (std::uint32_t(wide1 ? 0xFFF : n1) << 12) | std::uint32_t(wide2 ? 0xFFF : n2));
    if (wide1) put_u16(out, std::uint32_t(n1));
    if (wide2) put_u16(out, std::uint32_t(n2));
  }
  // These limits equal max_far in mermaid_parse: the window bytes before each half's start.
  put_far_offsets(out, s.far_first, chunk_pos);
  put_far_offsets(out, s.far_second, chunk_pos + kHalf);
  append(out, s.excesses);
  return out;
}

std::vector<std::vector<MermaidOp>> mermaid_parse(std::span<const std::uint8_t> data, std::size_t window_start,
                                                  std::size_t start, std::size_t end, std::size_t quantum_end,
                                                  const MermaidOptions& options) {
  std::vector<std::vector<MermaidOp>> halves(2);
  // Matches may reach up to 0x100000 bytes back, within the window.
  const std::size_t history = start - std::min<std::size_t>(start - window_start, 0x100000);
  HashChains chains(data, history, end);
  auto insert = [&](std::size_t q) { chains.insert(q); };
  for (std::size_t q = history; q < start; ++q) insert(q);
  std::size_t last = 8;
  std::size_t p = start;
  if (start == window_start) {
    // The first eight bytes of a window are sent raw, so they are only indexed.
    for (; p < start + 8; ++p) insert(p);
  }
  for (int h = 0; h < 2; ++h) {
    const std::size_t hs = start + std::size_t(h) * kHalf;
    if (hs >= end) break;
    const std::size_t he = std::min(end, hs + kHalf);
    // Every match ends in its half and leaves 16 bytes before the quantum end.
    const std::size_t limit = std::min(he, quantum_end >= 16 ? quantum_end - 16 : 0);
    // A window's first half has no bytes before its start, so far matches are off there.
    const bool far_ok = options.far_matches && !(h == 0 && start == window_start);
    const std::size_t max_far = (start - window_start) + std::size_t(h) * kHalf;
    auto& ops = halves[std::size_t(h)];
    std::size_t lit_start = p;
    auto match_len = [&](std::size_t q, std::size_t src) {
      std::size_t len = 0;
      while (q + len < limit && data[q + len] == data[src + len]) ++len;
      return len;
    };
    enum MatchKind { Rep, Near, Far };
    struct Found {
      std::size_t len = 0, src = 0;
      MatchKind kind = Rep;
    };
    auto find = [&](std::size_t q) {
      Found f;
      // The repeat offset is tried first, whenever its source stays inside the window.
      if (q - last >= window_start) f = {match_len(q, q - last), q - last, Rep};
      chains.for_each_candidate(q, options.chain_depth, [&](std::size_t src) {
        const std::size_t d = q - src;
        // mermaid_streams rejects sources closer than 8.
        if (d < 8) return;
        const bool near = d <= 0xFFFF;
        // Beyond 0xFFFF only a far match works. Its source must lie before the half start and
        // within max_far of it.
        if (!near && !(far_ok && src <= hs && hs - src <= max_far)) return;
        const std::size_t len = match_len(q, src);
        const std::size_t need = near ? 4 : 10;
        // A near candidate needs 4 bytes and must beat the current best by 2. A far candidate
        // needs 10 bytes and must beat it by 4. With a repeat match of 5, a near match of 6 is not
        // taken, but one of 7 is.
        if (len >= need && len > f.len + (near ? 1 : 3)) f = {len, src, near ? Near : Far};
      });
      const bool take = f.kind == Rep ? f.len >= 3 : f.len >= (f.kind == Near ? 4 : 10);
      if (!take) f.len = 0;
      return f;
    };
    while (p + 3 < limit) {
      Found found = find(p);
      if (found.len == 0) {
        insert(p++);
        continue;
      }
      if (p + 4 < limit) take_longer_match_one_later(p, found, insert, find);
      const std::size_t best_len = found.len, best_src = found.src;
      const MatchKind best_kind = found.kind;
      std::size_t run = p - lit_start;
      // For example, a run of 150 becomes LongLiterals 144 with 6 left over. A run of 20 becomes
      // two literal-only packets of 7, and the last 6 ride with the match.
      if (run >= 64) {
        ops.push_back({MermaidOpKind::LongLiterals, std::uint32_t(run - run % 8)});
        run %= 8;
      }
      while (run > 7) {
        ops.push_back({MermaidOpKind::Normal, 7, 0});
        run -= 7;
      }
      const std::size_t d = p - best_src;
      std::size_t rest = best_len;
      // Far matches and near matches of 91 or more get packets of their own, after any pending
      // literals. Other matches put up to 15 bytes in the literal packet, with a new offset only
      // for Near. The rest goes in 15-byte repeat packets: near 40 gives 15, 15 and 10.
      if (best_kind == Far || (best_kind == Near && best_len >= 91)) {
        if (run) ops.push_back({MermaidOpKind::Normal, std::uint32_t(run), 0});
        if (best_kind == Far)
          ops.push_back({MermaidOpKind::FarMatch, 0, std::uint32_t(best_len), false, std::uint32_t(hs - best_src)});
        else
          ops.push_back({MermaidOpKind::LongMatch, 0, std::uint32_t(best_len), false, std::uint32_t(d)});
        rest = 0;
      } else {
        const std::size_t first = std::min<std::size_t>(rest, 15);
        ops.push_back({MermaidOpKind::Normal, std::uint32_t(run), std::uint32_t(first), best_kind == Near, std::uint32_t(d)});
        rest -= first;
      }
      while (rest > 0) {
        const std::size_t step = std::min<std::size_t>(rest, 15);
        ops.push_back({MermaidOpKind::Normal, 0, std::uint32_t(step)});
        rest -= step;
      }
      for (std::size_t i = 0; i < best_len; ++i) insert(p + i);
      p += best_len;
      // This distance is what mermaid_streams also takes as the repeat offset, including after far
      // matches.
      last = d;
      lit_start = p;
    }
    // Bytes past the limit are only indexed. mermaid_streams sends them as trailing literals.
    for (; p < he; ++p) insert(p);
  }
  return halves;
}

// Each chunk begins with a 3-byte big-endian header with 0x800000 set. A chunk under 128 bytes, or
// one whose body is not smaller, is stored: the header holds n and the raw bytes follow.
Bytes mermaid_chunk(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start, std::size_t end,
                    std::size_t quantum_end, const MermaidOptions& options) {
  const std::size_t n = end - start;
  auto stored = [&] {
    const std::uint32_t v = 0x800000u | std::uint32_t(n);
    Bytes out = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    append(out, data.subspan(start, n));
    return out;
  };
  if (n < 128) return stored();
  const auto halves = mermaid_parse(data, window_start, start, end, quantum_end, options);
  const auto streams = mermaid_streams(data, window_start, start, end, halves[0], halves[1], options.sub_literals);
  const auto first8 = start == window_start ? data.subspan(start, 8) : std::span<const std::uint8_t>{};
  const Bytes body = mermaid_chunk_body(streams, first8, n, start - window_start, options);
  if (body.size() >= n) return stored();
  // The header carries the body size, plus bit 19 when literals are raw rather than subtracted.
  const std::uint32_t v = 0x800000u | (std::uint32_t(options.sub_literals ? 0 : 1) << 19) | std::uint32_t(body.size());
  Bytes out = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  append(out, body);
  return out;
}

Bytes mermaid_stream(std::span<const std::uint8_t> data, const MermaidOptions& options) {
  return kraken_family_stream(data, DecodeType::Mermaid, options.reset_every_block,
                              [&](std::size_t window_start, std::size_t block, std::size_t block_end) {
                                Bytes quantum;
                                // block_end is passed as quantum_end, so the 16-byte tail rule
                                // applies at the block's end.
                                for (std::size_t c = block; c < block_end; c += kChunk)
                                  append(quantum, mermaid_chunk(data, window_start, c, std::min(block_end, c + kChunk),
                                                                block_end, options));
                                return quantum;
                              });
}

}  // namespace testkit::oodle
