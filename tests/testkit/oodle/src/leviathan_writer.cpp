// Test encoder of Leviathan streams (see leviathan_writer.hpp).
#include "testkit/oodle/leviathan_writer.hpp"

#include <algorithm>
#include <array>

#include "testkit/oodle/array_writer.hpp"
#include "testkit/oodle/kraken_writer.hpp"

#include "hash_chains.hpp"
#include "lazy_match.hpp"

namespace testkit::oodle {
namespace {

int literal_arrays(LeviathanType type) {
  // Literal array count per type; any type not listed takes 16.
  switch (type) {
    case LeviathanType::Sub:
    case LeviathanType::Raw: return 1;
    case LeviathanType::LamSub: return 2;
    case LeviathanType::SubAnd3: return 4;
    default: return 16;
  }
}

// An array in any header form, or (long_form) with a first byte below 0x80,
// as needed where a flag byte of 0x80 or more may stand instead.
Bytes array_bytes(std::span<const std::uint8_t> data, bool huffman, bool long_form) {
  // Huffman is tried only on 32 bytes or more, and kept only when its body plus 5 header bytes is
  // smaller than the input.
  if (huffman && data.size() >= 32) {
    const bool six = data.size() > 60000;
    const auto body = huff_body(data, huff_code_lengths(data), HuffDescription::Rice, six);
    if (body && body->size() + 5 < data.size()) {
      const int type = six ? 4 : 2;
      Bytes out;
      if (long_form) {
        // Long form: 5 big-endian bytes holding the type from bit 36, size - 1 in the next 18 bits
        // and the body size in the low 18. Types 2 and 4 make the first byte 0x20 or 0x40, below
        // 0x80.
        const std::uint64_t v = (std::uint64_t(type) << 36) | (std::uint64_t(data.size() - 1) << 18) | body->size();
        out = {std::uint8_t(v >> 32), std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
               std::uint8_t(v)};
      } else {
        out = compressed_array_header(type, body->size(), data.size());
      }
      append(out, *body);
      return out;
    }
  }
  if (!long_form) return raw_array(data);
  // The raw long form is the size in 3 big-endian bytes, followed by the bytes.
  Bytes out = {std::uint8_t(data.size() >> 16), std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
  append(out, data);
  return out;
}

// Identity multi-array of the given outputs.
Bytes multi_identity(const std::vector<Bytes>& outputs, bool huffman) {
  // 0x80 opens the identity multi-array, and each output follows in the short header form.
  Bytes out = {0x80};
  for (const Bytes& o : outputs) append(out, array_bytes(o, huffman, false));
  return out;
}

Bytes stored_chunk(std::span<const std::uint8_t> data, std::size_t start, std::size_t end) {
  // Stored form: 0x800000 with the length in the low bits as 3 big-endian bytes, then the bytes
  // unchanged.
  const std::uint32_t v = 0x800000u | std::uint32_t(end - start);
  Bytes out = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  append(out, data.subspan(start, end - start));
  return out;
}

}  // namespace

LeviathanChunkArrays leviathan_chunk_arrays(std::span<const std::uint8_t> data, std::size_t window_start,
                                            std::size_t start, std::size_t end,
                                            const std::vector<LeviathanPacket>& packets,
                                            const LeviathanOptions& options) {
  const LeviathanType type = options.type;
  const bool at_window = start == window_start;
  std::size_t p = start + (at_window ? 8 : 0);
  LeviathanChunkArrays arrays;
  std::vector<Bytes>& literals = arrays.literals;
  std::vector<Bytes>& packet_arrays = arrays.packets;
  // There is one literal array per stream of the type, and either 8 packet arrays or 1.
  literals.resize(std::size_t(literal_arrays(type)));
  packet_arrays.resize(options.eight_packet_arrays ? 8 : 1);
  std::vector<std::uint32_t> front, back, distances;
  // Seven recent distances start at 8. Slot 7 receives each new distance, so the same rotation
  // serves new and recent offsets.
  std::array<std::uint32_t, 8> recent = {8, 8, 8, 8, 8, 8, 8, 0};

  auto push_literals = [&](std::size_t count) {
    // The sub reference is the last distance as the run begins; it stays fixed for the whole run.
    const std::uint32_t last = recent[0];
    for (std::size_t i = 0; i < count; ++i, ++p) {
      const std::size_t pos = p - start;
      const auto sub = std::uint8_t(data[p] - data[p - last]);
      switch (type) {
        case LeviathanType::Raw: literals[0].push_back(data[p]); break;
        case LeviathanType::Sub: literals[0].push_back(sub); break;
        // LamSub sends each run's first literal to array 1 and the rest to array 0. SubAnd3 and
        // SubAndF pick by chunk position mod 4 or 16. O1 picks by the previous byte's high nibble
        // and keeps raw bytes.
        case LeviathanType::LamSub: literals[i == 0 ? 1 : 0].push_back(sub); break;
        case LeviathanType::SubAnd3: literals[pos & 3].push_back(sub); break;
        case LeviathanType::O1: literals[data[p - 1] >> 4].push_back(data[p]); break;
        case LeviathanType::SubAndF: literals[pos & 15].push_back(sub); break;
      }
    }
  };
  for (const LeviathanPacket& pk : packets) {
    // With eight packet arrays, the array is chosen by the packet's start position mod 8, taken
    // before its literals.
    Bytes& packet_array = packet_arrays[options.eight_packet_arrays ? (p - start) & 7 : 0];
    // Packet byte: bits 0-2 hold match length - 2, or 7 for an excess length; bits 3-4 hold the
    // literal count, where 3 means an excess value; bits 5-7 hold the offset index.
    std::uint32_t packet = std::min<std::uint32_t>(pk.literals, 3) << 3;
    if (pk.literals >= 3) front.push_back(pk.literals);
    push_literals(pk.literals);
    const int index = pk.offset_index;
    // The rotation below brings slot 7 to the front and moves slot 6's distance into slot 7, where
    // the next new distance overwrites it.
    if (index == 7) {
      recent[7] = pk.distance;
      distances.push_back(pk.distance);
    }
    const std::uint32_t d = recent[std::size_t(index)];
    for (int k = index; k > 0; --k) recent[std::size_t(k)] = recent[std::size_t(k - 1)];
    recent[0] = d;
    if (pk.match_length <= 8) {
      packet |= pk.match_length - 2;
    } else {
      packet |= 7;
      // Long matches go as match length - 6, so a 9-byte match gives 3, the smallest excess value.
      back.push_back(pk.match_length - 6);
    }
    packet |= std::uint32_t(index) << 5;
    packet_array.push_back(std::uint8_t(packet));
    p += pk.match_length;
  }
  if (p < end) push_literals(end - p);

  // Excess values: literal run lengths from the front, match lengths from
  // the back.
  std::vector<std::uint32_t> values = front;
  // Match lengths follow the literal counts in reverse, so the first match's length ends the list.
  values.insert(values.end(), back.rbegin(), back.rend());
  std::vector<std::uint32_t> excess_u32s;
  for (const std::uint32_t v : values) {
    // Values 3 to 257 take one byte of value - 3. Others take 255, and value - 258 goes to the bit
    // area.
    if (v - 3 < 255) {
      arrays.excesses.push_back(std::uint8_t(v - 3));
    } else {
      arrays.excesses.push_back(255);
      excess_u32s.push_back(v - 258);
    }
  }
  // Here excess values always travel interleaved with the distances, never in a separate stream.
  KrakenBitArea area = kraken_bit_area(distances, options.offset_mode, excess_u32s, false);
  if (at_window) arrays.first_bytes.assign(data.begin() + std::ptrdiff_t(start), data.begin() + std::ptrdiff_t(start + 8));
  arrays.offset_codes = std::move(area.offset_codes);
  arrays.low_bytes = std::move(area.low_bytes);
  arrays.bits = std::move(area.bits);
  return arrays;
}

Bytes leviathan_body_from_arrays(const LeviathanChunkArrays& arrays, const LeviathanOptions& options) {
  const bool huff = options.huffman_arrays;
  Bytes body = arrays.first_bytes;
  // Offset modes 1 and up add a flag byte of 0x7F + mode, which is 0x80 or more.
  if (options.offset_mode >= 1) body.push_back(std::uint8_t(0x7F + options.offset_mode));
  // In mode 0 the offset codes stand where the flag could be, so they take the long form, whose
  // first byte is below 0x80.
  append(body, array_bytes(arrays.offset_codes, false, options.offset_mode == 0));
  if (options.offset_mode >= 2) append(body, array_bytes(arrays.low_bytes, false, false));
  append(body, array_bytes(arrays.excesses, huff, false));
  if (arrays.literals.size() == 1)
    append(body, array_bytes(arrays.literals[0], huff, false));
  else
    append(body, multi_identity(arrays.literals, huff));
  // Eight packet arrays are marked by 0x83 before their multi-array; a single packet array takes
  // the long form in that place.
  if (arrays.packets.size() == 8) {
    body.push_back(0x83);
    append(body, multi_identity(arrays.packets, huff));
  } else {
    append(body, array_bytes(arrays.packets[0], huff, true));
  }
  append(body, arrays.bits);
  return body;
}

Bytes leviathan_chunk_body(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                           std::size_t end, const std::vector<LeviathanPacket>& packets,
                           const LeviathanOptions& options) {
  return leviathan_body_from_arrays(leviathan_chunk_arrays(data, window_start, start, end, packets, options), options);
}

Bytes leviathan_chunk_from_packets(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                                   std::size_t end, const std::vector<LeviathanPacket>& packets,
                                   const LeviathanOptions& options) {
  const std::size_t n = end - start;
  // Chunks under 128 bytes are always stored; larger ones are stored only when allowed and the
  // body is no smaller.
  if (n < 128) return stored_chunk(data, start, end);
  const Bytes body = leviathan_chunk_body(data, window_start, start, end, packets, options);
  if (options.allow_stored && body.size() >= n) return stored_chunk(data, start, end);
  // Header: 0x800000, the literal type from bit 19, and the body size.
  const std::uint32_t v = 0x800000u | (std::uint32_t(options.type) << 19) | std::uint32_t(body.size());
  Bytes out = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  append(out, body);
  return out;
}

std::vector<LeviathanPacket> leviathan_parse(std::span<const std::uint8_t> data, std::size_t window_start,
                                             std::size_t start, std::size_t end, const LeviathanOptions& options) {
  std::vector<LeviathanPacket> packets;
  // Without matches, or for chunks under 128 bytes, there are no packets and the whole chunk
  // becomes literals.
  if (!options.matches || end - start < 128) return packets;
  // History reaches back at most 0x40000 bytes and never before the window start.
  const std::size_t history = start - std::min<std::size_t>(start - window_start, 0x40000);
  HashChains chains(data, history, end);
  auto insert = [&](std::size_t q) { chains.insert(q); };
  const std::size_t parse_start = start + (start == window_start ? 8 : 0);
  for (std::size_t q = history; q < parse_start; ++q) insert(q);

  // Matches start at least 16 bytes before the chunk end; one longer than
  // 16 bytes ends at least 8 bytes before it.
  auto match_len = [&](std::size_t q, std::size_t d) {
    std::size_t len = 0;
    while (q + len < end && data[q + len] == data[q + len - d]) ++len;
    // Lengths over 16 are clipped to end 8 bytes before the chunk end, but never below 16.
    return len > 16 ? std::max<std::size_t>(16, std::min(len, end - 8 - q)) : len;
  };
  // Seven recent distances of 8 each, the same start as leviathan_chunk_arrays.
  std::array<std::uint32_t, 7> recent = {8, 8, 8, 8, 8, 8, 8};
  std::size_t p = parse_start, lit_start = p;
  struct Found {
    std::size_t len = 0, d = 0;
    int index = 7;
  };
  auto find = [&](std::size_t q) {
    Found f;
    for (int k = 0; k < 7; ++k) {
      const std::size_t d = recent[std::size_t(k)];
      // A recent distance that would reach before the window start is skipped.
      if (d > q - window_start) continue;
      const std::size_t len = match_len(q, d);
      if (len > f.len) f = {len, d, k};
    }
    chains.for_each_candidate(q, options.chain_depth, [&](std::size_t candidate) {
      const std::size_t d = q - candidate;
      if (d < 8) return;
      const std::size_t len = match_len(q, d);
      // A new distance must exceed the best recent-distance match by at least two bytes.
      if (len >= 4 && len > f.len + 1) f = {len, d, 7};
    });
    // Every match here needs 4 bytes, whether recent or new.
    if (f.len < 4) f.len = 0;
    return f;
  };
  while (p + 16 <= end) {
    Found best = find(p);
    if (best.len == 0) {
      insert(p++);
      continue;
    }
    if (p + 17 <= end) take_longer_match_one_later(p, best, insert, find);
    const std::size_t best_len = best.len, best_d = best.d;
    const int best_index = best.index;
    packets.push_back({std::uint32_t(p - lit_start), std::uint32_t(best_len), best_index, std::uint32_t(best_d)});
    // A new distance (index 7) shifts all seven and drops recent[6]; a recent index k moves to the
    // front.
    for (int k = std::min(best_index, 6); k > 0; --k) recent[std::size_t(k)] = recent[std::size_t(k - 1)];
    recent[0] = std::uint32_t(best_d);
    for (std::size_t i = 0; i < best_len; ++i) insert(p + i);
    p += best_len;
    lit_start = p;
  }
  return packets;
}

Bytes leviathan_quantum(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                        std::size_t end, const LeviathanOptions& options) {
  Bytes quantum;
  // Each chunk of up to kChunk bytes is parsed and coded on its own, with its history reaching
  // into earlier chunks of the window.
  for (std::size_t c = start; c < end; c += kChunk) {
    const std::size_t c_end = std::min(end, c + kChunk);
    append(quantum, leviathan_chunk_from_packets(data, window_start, c, c_end,
                                                 leviathan_parse(data, window_start, c, c_end, options), options));
  }
  return quantum;
}

Bytes leviathan_stream(std::span<const std::uint8_t> data, const LeviathanOptions& options) {
  return kraken_family_stream(data, DecodeType::Leviathan, options.reset_every_block,
                              [&](std::size_t window_start, std::size_t block, std::size_t block_end) {
                                return leviathan_quantum(data, window_start, block, block_end, options);
                              });
}

}  // namespace testkit::oodle
