// Test encoder of Kraken streams (see kraken_writer.hpp).
#include "testkit/oodle/kraken_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

#include "testkit/oodle/array_writer.hpp"

#include "bit_writers.hpp"
#include "hash_chains.hpp"
#include "lazy_match.hpp"

namespace testkit::oodle {
namespace {

using detail::bit_length;
using detail::MsbWriter;

// Forward bytes, then the backward stream's bytes from the end.
Bytes join(const MsbWriter& fwd, const MsbWriter& bwd) {
  // The forward writer's bytes go first unchanged; the backward writer's bytes follow in reverse,
  // so the first byte it wrote ends the result.
  Bytes out = fwd.out;
  out.insert(out.end(), bwd.out.rbegin(), bwd.out.rend());
  return out;
}

// z zeros, a one and z + extra further bits: the number value as 2z + 1 + extra bits.
void put_elias(MsbWriter& w, std::uint64_t value, int extra) {
  // The value has only z + 1 + extra significant bits, so the first z bits written are zeros and
  // the next is its top one: value 5 (binary 101) with extra 0 gives z = 2 and the five bits
  // 00101.
  const int z = bit_length(value) - 1 - extra;
  // A value with fewer than extra + 1 bits has no room for the leading one; with extra 6 that is
  // any value below 64.
  if (z < 0) throw std::invalid_argument("value too small for its code");
  w.put(value, 2 * z + 1 + extra);
}

void put_excess(MsbWriter& w, std::uint32_t value) {
  // Adding 64 gives every value at least 7 bits, so z is never negative. The bound keeps value +
  // 64 within 19 bits, so z is at most 12. Value 0 goes out as the seven bits 1000000.
  if (value > (1u << 19) - 65) throw std::invalid_argument("excess value too large");
  put_elias(w, std::uint64_t(value) + 64, 6);
}

// The smallest coding of a chunk array: from the options' list, else Huffman
// (three streams, or six above 60000 bytes) when `huffman` and tANS with
// `tans_arrays`. Every array of a chunk takes the long header form (first
// byte below 0x80): a byte that follows an optional flag byte of 0x80 or
// more must not look like one.
Bytes long_array(std::span<const std::uint8_t> data, const KrakenOptions& options, bool huffman) {
  // An explicit list of codings replaces the Huffman and tANS choice entirely.
  if (!options.array_codings.empty()) return smallest_array(data, options.array_codings, true);
  std::vector<ArrayCoding> codings;
  if (huffman) codings.push_back(data.size() > 60000 ? ArrayCoding::HuffSixStreams : ArrayCoding::HuffRice);
  if (options.tans_arrays) codings.push_back(ArrayCoding::Tans);
  return smallest_array(data, codings, true);
}

// Coded arrays by what they were coded from: which coding (a long_array with
// or without Huffman, or the options' list), then the bytes. The forms of a
// chunk tried for the smallest share most arrays (the packets in every form,
// the literals in every offset mode), and each is coded once.
using ArrayMemo = std::map<std::pair<int, Bytes>, Bytes>;

template <class Code>
Bytes memoized(ArrayMemo* memo, int coding, std::span<const std::uint8_t> data, Code&& code) {
  // Without a memo every call codes afresh; kraken_chunk_from_packets passes none.
  if (!memo) return code();
  // The key holds a full copy of the array, so equal bytes under another coding number stay
  // separate entries.
  auto key = std::make_pair(coding, Bytes(data.begin(), data.end()));
  auto it = memo->find(key);
  // code() runs only on a miss; the caller gets a copy of the stored entry.
  if (it == memo->end()) it = memo->emplace(std::move(key), code()).first;
  return it->second;
}

// The multiplier of shift codes with low bytes (2 to 32) that divides the
// most distances, weighted by the bits it saves.
int best_multiplier(const std::vector<KrakenPacket>& packets) {
  // Only a strictly larger gain replaces best, so ties keep the smaller multiplier. With no new
  // distances every gain is 0, and 2 is returned.
  int best = 2;
  double best_gain = -1;
  for (int k = 2; k <= 32; ++k) {
    double gain = 0;
    for (const KrakenPacket& p : packets)
      if (p.offset_index == 3 && p.distance % std::uint32_t(k) == 0) gain += std::log2(double(k));
    if (gain > best_gain) best = k, best_gain = gain;
  }
  return best;
}

}  // namespace

KrakenBitArea kraken_bit_area(const std::vector<std::uint32_t>& distances, int offset_mode,
                              const std::vector<std::uint32_t>& excess_values, bool excess_header) {
  KrakenBitArea area;
  MsbWriter fwd, bwd;
  // Without a separate excess stream, the backward stream opens with the excess count plus one.
  // With no excess values that is 1, the single bit 1.
  if (!excess_header) put_elias(bwd, excess_values.size() + 1, 0);
  for (std::size_t i = 0; i < distances.size(); ++i) {
    // Distances alternate between the streams: even indices go forward, odd ones backward.
    MsbWriter& w = (i & 1) ? bwd : fwd;
    const std::uint32_t d = distances[i];
    if (offset_mode == 0) {
      // Mode 0 example: d = 100 gives t = 348, q = 21 and n = 4. The code byte is 0x0C (low nibble
      // 12, with n - 4 = 0 above it), and the 4 bits 0101 are q without its leading one.
      const std::uint64_t t = std::uint64_t(d) + 248;
      const std::uint64_t q = t >> 4;
      const int n = bit_length(q) - 1;
      // Because d >= 8, q is at least 16, so n runs from 4 to 18 and these code bytes stay at or
      // below 0xEF; n <= 18 holds while d + 248 is below 2^23.
      if (d >= 8 && n <= 18) {
        area.offset_codes.push_back(std::uint8_t(((n - 4) << 4) | (t & 15)));
        w.put(q - (std::uint64_t{1} << n), n);
      } else {
        // Larger distances go as their excess over 8322816. That excess must be at least 65536, so
        // m is at least 16 and the code byte is 0xF0 or more.
        const std::uint64_t rest = std::uint64_t(d) - 8322816;
        const int m = bit_length(rest) - 1;
        if (d < 8322816 + 65536 || m > 29) throw std::invalid_argument("distance has no nibble code");
        area.offset_codes.push_back(std::uint8_t(0xE0 + m));
        w.put(rest - (std::uint64_t{1} << m), m);
      }
    } else {
      // Modes 1 and up divide d by k. Mode 1 keeps no remainder; a mode k of 2 or more sends d % k
      // as a low byte.
      const std::uint32_t k = std::uint32_t(std::max(offset_mode, 1));
      const std::uint64_t t = std::uint64_t(d / k) + 8;
      if (offset_mode >= 2) area.low_bytes.push_back(std::uint8_t(d % k));
      // t is at least 8, so n is never negative and t >> n falls in 8..15. The code byte packs n
      // with that value minus 8, and the n bits below go to the stream. Mode 4, d = 100: t = 33, n
      // = 2, code 16, bits 01, low byte 0.
      const int n = bit_length(t) - 4;
      area.offset_codes.push_back(std::uint8_t((n << 3) | ((t >> n) - 8)));
      w.put(t & ((std::uint64_t{1} << n) - 1), n);
    }
  }
  if (!excess_header) {
    // Excess values alternate between the same streams by their own index, after all the
    // distances.
    for (std::size_t j = 0; j < excess_values.size(); ++j) put_excess((j & 1) ? bwd : fwd, excess_values[j]);
  } else {
    // With the header option, excess values get a stream pair of their own, joined the same way
    // and placed after the bits.
    MsbWriter efwd, ebwd;
    for (std::size_t j = 0; j < excess_values.size(); ++j) put_excess((j & 1) ? ebwd : efwd, excess_values[j]);
    area.excess_stream = join(efwd, ebwd);
  }
  area.bits = join(fwd, bwd);
  return area;
}

namespace {

// A chunk from a parse; arrays coded before are taken from `memo` when given.
Bytes chunk_from_packets(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                         std::size_t end, const std::vector<KrakenPacket>& packets, const KrakenOptions& options,
                         ArrayMemo* memo) {
  const std::size_t n = end - start;
  auto stored = [&] {
    // Stored form: a 3-byte big-endian header of 0x800000 with n in the low bits, followed by the
    // n input bytes unchanged.
    const std::uint32_t v = 0x800000u | std::uint32_t(n);
    Bytes out = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    append(out, data.subspan(start, n));
    return out;
  };
  // Chunks below 128 bytes are never phase-decoded.
  if (n < 128) return stored();
  const bool at_window = start == window_start;
  // At the window start the first 8 bytes go raw into the body, and coding starts after them.
  std::size_t p = start + (at_window ? 8 : 0);
  Bytes literals, packet_bytes, excess_bytes;
  std::vector<std::uint32_t> distances, excess_values;
  // Recent distances start at 8 each, as in kraken_chunk's parse, so offset indices 0 to 2 resolve
  // the same way there.
  std::array<std::uint32_t, 3> recent = {8, 8, 8};
  // Sub literals store the difference from the byte at recent[0], which stays fixed through a run.
  auto push_literals = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++p)
      literals.push_back(options.sub_literals ? std::uint8_t(data[p] - data[p - recent[0]]) : data[p]);
  };
  auto push_length = [&](std::uint32_t value) {
    // Unsigned wrap sends values 3 to 257 to one byte of value - 3. Larger ones get byte 255, with
    // value - 258 as an excess value: 300 becomes 255 and 42.
    if (value - 3 < 255) {
      excess_bytes.push_back(std::uint8_t(value - 3));
    } else {
      excess_bytes.push_back(255);
      excess_values.push_back(value - 258);
    }
  };
  for (const KrakenPacket& pk : packets) {
    push_literals(pk.literals);
    // Packet byte: bits 0-1 hold the literal count, where 3 means the count follows as a length;
    // bits 2-5 hold match length - 2, or 15 when the length follows; bits 6-7 hold the offset
    // index.
    std::uint32_t o = pk.literals >= 3 ? 3 : pk.literals;
    if (pk.literals >= 3) push_length(pk.literals);
    // Index 3 pushes a new distance to the front and drops the oldest; indices 0 to 2 move that
    // recent distance to the front.
    if (pk.offset_index == 3) {
      recent = {pk.distance, recent[0], recent[1]};
      distances.push_back(pk.distance);
    } else {
      const std::uint32_t d = recent[std::size_t(pk.offset_index)];
      for (int k = pk.offset_index; k > 0; --k) recent[std::size_t(k)] = recent[std::size_t(k - 1)];
      recent[0] = d;
    }
    if (pk.match_length <= 16) {
      o |= (pk.match_length - 2) << 2;
    } else {
      o |= 15u << 2;
      // A long match goes as match length - 14, which push_length lowers by 3 more: a 17-byte
      // match gives excess byte 0.
      push_length(pk.match_length - 14);
    }
    o |= std::uint32_t(pk.offset_index) << 6;
    packet_bytes.push_back(std::uint8_t(o));
    p += pk.match_length;
  }
  // Bytes after the last match become one final literal run with no packet.
  push_literals(end - p);

  bool excess_header = options.excess_header;
  KrakenBitArea area = kraken_bit_area(distances, options.offset_mode, excess_values, excess_header);
  // The length header holds at most 8223 bytes. At l = 8223 the low part is 63, and (8223 - 63) /
  // 32 = 255 fills the second byte. A longer stream makes the whole bit area be rebuilt in the
  // interleaved form.
  if (excess_header && area.excess_stream.size() > 8223) {
    excess_header = false;
    area = kraken_bit_area(distances, options.offset_mode, excess_values, false);
  }
  Bytes body;
  if (at_window) append(body, data.subspan(start, 8));
  if (excess_header) {
    const std::size_t l = area.excess_stream.size();
    // Lengths below 32 take one byte. Others split into a low part of 32 to 63 and a count of 32s,
    // so l = 100 gives the bytes 0xA4 and 2.
    if (l < 32) {
      body.push_back(std::uint8_t(0x80 | l));
    } else {
      const std::size_t low = 32 + l % 32;
      body.push_back(std::uint8_t(0x80 | low));
      body.push_back(std::uint8_t((l - low) / 32));
    }
  }
  auto long_coded = [&](const Bytes& array, bool huffman) {
    // Memo coding numbers are 0 and 1 for long_array without and with Huffman, and 2 for the
    // options' list.
    return memoized(memo, huffman ? 1 : 0, array, [&] { return long_array(array, options, huffman); });
  };
  auto listed_coded = [&](const Bytes& array) {
    return memoized(memo, 2, array, [&] { return smallest_array(array, options.array_codings, true); });
  };
  append(body, long_coded(literals, options.huffman_literals));
  append(body, long_coded(packet_bytes, options.huffman_packets));
  // This flag byte is 0x80 or more, and it may stand where an array would start.
  if (options.offset_mode >= 1) body.push_back(std::uint8_t(options.offset_mode + 127));
  // Offset codes and low bytes are coded only with an explicit list.
  append(body, listed_coded(area.offset_codes));
  if (options.offset_mode >= 2) append(body, listed_coded(area.low_bytes));
  append(body, long_coded(excess_bytes, options.huffman_lengths));
  append(body, area.bits);
  append(body, area.excess_stream);
  // When allowed, a body under 13 bytes or no smaller than the input is replaced by the stored
  // form.
  if (options.allow_stored && (n < 128 || body.size() < 13 || body.size() >= n)) return stored();
  // Header bit 19 is set for raw literals and clear for sub literals.
  const std::uint32_t v = 0x800000u | (std::uint32_t(options.sub_literals ? 0 : 1) << 19) | std::uint32_t(body.size());
  Bytes out = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  append(out, body);
  return out;
}

}  // namespace

Bytes kraken_chunk_from_packets(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start,
                                std::size_t end, const std::vector<KrakenPacket>& packets,
                                const KrakenOptions& options) {
  return chunk_from_packets(data, window_start, start, end, packets, options, nullptr);
}

Bytes kraken_chunk(std::span<const std::uint8_t> data, std::size_t window_start, std::size_t start, std::size_t end,
                   const KrakenOptions& options) {
  std::vector<KrakenPacket> packets;
  // At the window start the first 8 bytes are sent raw, so the parse skips them.
  const std::size_t parse_start = start + (start == window_start ? 8 : 0);
  if (options.matches && end - start >= 128) {
    // History reaches back at most 0x40000 bytes and never before the window start. Those
    // positions enter the chains first, so matches can reach into them.
    const std::size_t history = start - std::min<std::size_t>(start - window_start, 0x40000);
    HashChains chains(data, history, end);
    auto insert = [&](std::size_t q) { chains.insert(q); };
    for (std::size_t q = history; q < parse_start; ++q) insert(q);
    std::array<std::uint32_t, 3> recent = {8, 8, 8};
    std::size_t p = parse_start, lit_start = p;
    auto match_len = [&](std::size_t q, std::size_t d) {
      std::size_t len = 0;
      const std::size_t limit = end - q;
      while (len < limit && data[q + len] == data[q + len - d]) ++len;
      // Long matches end 8 bytes before the chunk end; short ones may reach it.
      if (len > 16) len = std::max<std::size_t>(16, std::min(len, end - 8 - q));
      return len;
    };
    struct Found {
      std::size_t len = 0, d = 0;
      int index = 3;
    };
    auto find = [&](std::size_t q) {
      Found f;
      for (int k = 0; k < 3; ++k) {
        const std::size_t d = recent[std::size_t(k)];
        // A recent distance that would reach before the window start is skipped.
        if (d > q - window_start) continue;
        const std::size_t len = match_len(q, d);
        if (len > f.len) f = {len, d, k};
      }
      chains.for_each_candidate(q, options.chain_depth, [&](std::size_t candidate) {
        const std::size_t d = q - candidate;
        // Distances below 8 are never taken as new distances.
        if (d < 8) return;
        const std::size_t len = match_len(q, d);
        // A new distance must beat the best recent-distance match by at least two bytes.
        if (len >= 4 && len > f.len + 1) f = {len, d, 3};
      });
      // Recent-distance matches need 2 bytes and new distances 4; a shorter best counts as no
      // match.
      if (f.index < 3 ? f.len < 2 : f.len < 4) f.len = 0;
      return f;
    };
    // Matches start only where at least 16 bytes remain; the rest become the final literal run.
    while (p + 16 <= end) {
      Found best = find(p);
      if (best.len == 0) {
        insert(p);
        ++p;
        continue;
      }
      // The lazy step looks one byte ahead only when that position still leaves 16 bytes.
      if (p + 17 <= end) take_longer_match_one_later(p, best, insert, find);
      const std::size_t best_len = best.len, best_d = best.d;
      const int best_index = best.index;
      packets.push_back({std::uint32_t(p - lit_start), std::uint32_t(best_len), best_index, std::uint32_t(best_d)});
      if (best_index == 3) {
        recent = {std::uint32_t(best_d), recent[0], recent[1]};
      } else {
        for (int k = best_index; k > 0; --k) recent[std::size_t(k)] = recent[std::size_t(k - 1)];
        recent[0] = std::uint32_t(best_d);
      }
      // Every matched position enters the chains; insert skips p, which the lazy step may have
      // entered already.
      for (std::size_t i = 0; i < best_len; ++i) insert(p + i);
      p += best_len;
      lit_start = p;
    }
  }
  if (!options.best_offset_mode && !options.best_literals)
    return kraken_chunk_from_packets(data, window_start, start, end, packets, options);
  std::vector<int> modes = {options.offset_mode};
  // The forms tried are offset modes 0, 1 and the best multiplier, crossed with raw and sub
  // literals when asked; the smallest chunk wins, and ties keep the first tried.
  if (options.best_offset_mode) modes = {0, 1, best_multiplier(packets)};
  std::vector<bool> subs = {options.sub_literals};
  if (options.best_literals) subs = {false, true};
  // The forms differ only in offset mode and literal kind, which change no
  // array's coding: an array shared by two forms is coded once.
  ArrayMemo memo;
  Bytes best;
  for (int mode : modes) {
    for (bool sub : subs) {
      KrakenOptions o = options;
      o.offset_mode = mode;
      o.sub_literals = sub;
      Bytes chunk = chunk_from_packets(data, window_start, start, end, packets, o, &memo);
      if (best.empty() || chunk.size() < best.size()) best = std::move(chunk);
    }
  }
  return best;
}

Bytes kraken_stream(std::span<const std::uint8_t> data, const KrakenOptions& options) {
  return kraken_family_stream(data, DecodeType::Kraken, options.reset_every_block,
                              [&](std::size_t window_start, std::size_t block, std::size_t block_end) {
                                Bytes quantum;
                                // Each block is cut into chunks of kChunk bytes, with the last one
                                // shorter, and their codings are joined into the quantum.
                                for (std::size_t c = block; c < block_end; c += kChunk)
                                  append(quantum,
                                         kraken_chunk(data, window_start, c, std::min(block_end, c + kChunk), options));
                                return quantum;
                              });
}

}  // namespace testkit::oodle
