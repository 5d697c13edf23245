// Test encoders of entropy arrays. They follow the array formats as the
// decoder reads them; round trips through the decoder check both sides.
#include "testkit/oodle/array_writer.hpp"

#include "bit_writers.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <queue>
#include <tuple>
#include <stdexcept>

namespace testkit::oodle {
namespace {

using detail::bit_length;
using detail::LsbWriter;
using detail::MsbWriter;

// Counts how often each byte value occurs; the counts are 64-bit, so no realistic input length can
// overflow them.
std::array<std::uint64_t, 256> histogram(std::span<const std::uint8_t> data) {
  std::array<std::uint64_t, 256> h{};
  for (std::uint8_t b : data) ++h[b];
  return h;
}

// F, the range values and the extra bits that name the used symbols (sorted).
struct SymbolRanges {
  // The small numbers written as unary codes: a gap exponent w (0 to 7) or a run exponent (0 to
  // 8), in the order they are built.
  std::vector<std::uint32_t> values;
  // Each pair is the low part left over after the exponent in `values`, together with its bit
  // count.
  std::vector<std::pair<std::uint32_t, int>> extra;
};

// Requires `symbols` to be ascending and not empty, since runs.front() is read. Consecutive
// symbols merge into runs. The gap before the first run is written, then each run's length and the
// gap after it. The last run's length is never written. Example: {3,4,5,10} gives the front gap 3
// (w 1, extra 0 in 2 bits), then run 3 (value 1, extra 1 in 1 bit), then gap 4 (w 1, extra 1 in 2
// bits).
std::optional<SymbolRanges> symbol_ranges(const std::vector<int>& symbols) {
  std::vector<std::pair<int, int>> runs;  // start, length
  for (int s : symbols) {
    if (!runs.empty() && runs.back().first + runs.back().second == s)
      ++runs.back().second;
    else
      runs.push_back({s, 1});
  }
  SymbolRanges r;
  auto gap = [&](int g) -> bool {  // 2^(w+1) - 1 + (w + 1 bits)
    // A gap g lies in 2^(w+1)-1 .. 2^(w+2)-2, so w runs 0 to 7 for gaps 1 to 510. Example: g=4
    // gives bit_length(5)-2 = 1, and the extra is 4-3 = 1 in 2 bits.
    const int w = bit_length(std::uint64_t(g) + 1) - 2;
    if (w < 0 || w > 7) return false;
    r.values.push_back(std::uint32_t(w));
    r.extra.push_back({std::uint32_t(g - ((1 << (w + 1)) - 1)), w + 1});
    return true;
  };
  // A front gap of 0 writes nothing, because symbol 0 starts the first run.
  if (runs.front().first > 0 && !gap(runs.front().first)) return std::nullopt;
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    const int len = runs[i].second;
    // rr is the exponent of len's top bit. Runs longer than 511 need rr 9 or more and make the
    // whole description fail.
    const int rr = bit_length(std::uint64_t(len)) - 1;
    if (rr > 8) return std::nullopt;
    // The pair's values come first, then its bits, run then gap.
    r.values.push_back(std::uint32_t(rr));
    r.extra.push_back({std::uint32_t(len - (1 << rr)), rr});
    if (!gap(runs[i + 1].first - runs[i].first - len)) return std::nullopt;
  }
  return r;
}

// Truncated binary over m = 2*min(n, 257-n) values. The first t = 2^b - m values take b-1 bits.
// The rest are written as f+t in b bits, split into b-1 bits and one low bit. Example: n=10 gives
// m=20, b=5, t=12. Then f=5 is written as 0101, and f=15 becomes 27, written as 1101 then 1.
void put_range_count(MsbWriter& w, int n, std::uint32_t f) {
  const std::uint32_t m = 2u * std::uint32_t(std::min(n, 257 - n));
  const int b = bit_length(m - 1);
  const std::uint32_t t = (1u << b) - m;
  if (f < t) {
    w.put(f, b - 1);
  } else {
    w.put((f + t) >> 1, b - 1);
    w.put((f + t) & 1, 1);
  }
}

// Zigzag mapping: 0, -1, 1, -2 and 2 become 0, 1, 2, 3 and 4.
std::uint32_t signed_to_unsigned(std::int64_t d) { return std::uint32_t(d >= 0 ? 2 * d : -2 * d - 1); }

}  // namespace

// The 3-byte form sets the top bit and packs the type at bit 20, (raw - comp - 1) in 10 bits and
// comp_len in 10 bits. The 5-byte form packs the type at bit 36, raw_len-1 in 18 bits and comp_len
// in 18 bits. Example: type 2, comp 100 and raw 300 give 0xA31C64, written as A3 1C 64.
Bytes compressed_array_header(int type, std::size_t comp_len, std::size_t raw_len) {
  if (comp_len >= raw_len) throw std::invalid_argument("compressed array not smaller than its data");
  if (comp_len <= 0x3FF && raw_len - comp_len - 1 <= 0x3FF) {
    const std::uint32_t v = 0x800000u | (std::uint32_t(type) << 20) | (std::uint32_t(raw_len - comp_len - 1) << 10) |
                            std::uint32_t(comp_len);
    return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  }
  const std::uint64_t v = (std::uint64_t(type) << 36) | (std::uint64_t(raw_len - 1) << 18) | comp_len;
  return {std::uint8_t(v >> 32), std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

std::optional<Bytes> compressed_array(int type, const Bytes& body, std::size_t raw_len) {
  // raw_len-1 must fit the 18-bit field of the long form, so 0x40000 is the largest raw length. A
  // body that saves nothing is refused, and the caller keeps the raw array.
  if (body.size() >= raw_len || raw_len > 0x40000) return std::nullopt;
  Bytes out = compressed_array_header(type, body.size(), raw_len);
  append(out, body);
  return out;
}

Bytes raw_array(std::span<const std::uint8_t> data) {
  Bytes out;
  // Lengths up to 0xFFF use the 2-byte form: the 0x80 flag with the high 4 bits, then the low
  // byte. Example: 5 bytes give 80 05.
  if (data.size() <= 0xFFF) {
    out = {std::uint8_t(0x80 | (data.size() >> 8)), std::uint8_t(data.size())};
  } else {
    // Longer arrays take a 3-byte big-endian length with no flag bit set.
    out = {std::uint8_t(data.size() >> 16), std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
  }
  append(out, data);
  return out;
}

Bytes rle_body(std::span<const std::uint8_t> data) {
  // A single repeated value (or empty data, where the test holds vacuously) does not reach this
  // return only when empty. For non-empty data of one value, the body is just that byte.
  if (!data.empty() && std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; }))
    return {data[0]};
  // Literal bytes go forward after the leading 0x00. The two-byte commands are appended last in
  // reverse, so the first command built ends the body.
  Bytes literals;
  std::vector<Bytes> commands;  // each in buffer order
  // Command values fall in disjoint ranges. 0x200 to 0x8FF means 64*n literals, 0x900 to 0xFFF
  // means 128*n run bytes, and 0x1000 upward packs up to 127 run bytes (times 64) plus under 64
  // literals.
  auto two = [&](std::uint32_t v) { commands.push_back({std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)}); };
  auto emit = [&](std::span<const std::uint8_t> lits, std::size_t run) {
    literals.insert(literals.end(), lits.begin(), lits.end());
    std::size_t l = lits.size();
    // Example: 200 literals then a run of 300 give the commands 0x202 (192 literals), 0x2FC8 (127
    // run bytes and 8 literals), 0x900 (128 run bytes) and 0x1B40 (45 run bytes).
    while (l >= 64) {
      const std::size_t n = std::min<std::size_t>(l / 64, 0x700);
      two(std::uint32_t(0x1FF + n));
      l -= 64 * n;
    }
    const std::size_t first = std::min<std::size_t>(run, 127);
    // The combined command is skipped only when both parts are zero.
    if (l > 0 || first > 0) two(std::uint32_t(0x1000 + (first << 6) + l));
    run -= first;
    while (run >= 128) {
      const std::size_t n = std::min<std::size_t>(run / 128, 0x700);
      two(std::uint32_t(0x8FF + n));
      run -= 128 * n;
    }
    if (run > 0) two(std::uint32_t(0x1000 + (run << 6)));
  };
  // The run byte starts at 0, so a first run of zeros needs no 0x01 command.
  std::uint8_t run_byte = 0;
  std::size_t lit_start = 0, i = 0;
  while (i < data.size()) {
    std::size_t r = 1;
    while (i + r < data.size() && data[i + r] == data[i]) ++r;
    // Runs shorter than 6 stay in the pending literals.
    if (r < 6) {
      i += r;
      continue;
    }
    // A new run value first flushes the pending literals. The value is then placed in the literal
    // stream and command 0x01 is added. That literal is not counted as part of any literal run.
    if (data[i] != run_byte) {
      emit(data.subspan(lit_start, i - lit_start), 0);
      literals.push_back(data[i]);
      commands.push_back({0x01});
      run_byte = data[i];
      lit_start = i;
    }
    emit(data.subspan(lit_start, i - lit_start), r);
    i += r;
    lit_start = i;
  }
  // Trailing literals after the last run are flushed with no run.
  emit(data.subspan(lit_start, data.size() - lit_start), 0);
  Bytes body = {0x00};
  append(body, literals);
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) append(body, *it);
  return body;
}

std::optional<Bytes> rle_array(std::span<const std::uint8_t> data) { return compressed_array(3, rle_body(data), data.size()); }

// Builds a Huffman tree by merging the two lightest nodes. Ties go to the lower id, because pairs
// compare by count and then id. Leaves are 0 to 255 and internal nodes 256 upward, so 512 parents
// suffice. Example: counts a=1, b=1, c=2 give lengths 2, 2 and 1. Empty data yields all zeros.
std::vector<int> huff_code_lengths(std::span<const std::uint8_t> data, int max_len) {
  auto freq = histogram(data);
  std::vector<int> lengths(256, 0);
  for (;;) {
    using Node = std::pair<std::uint64_t, int>;
    std::priority_queue<Node, std::vector<Node>, std::greater<>> heap;
    std::vector<int> parent(512, -1);
    int next = 256;
    for (int s = 0; s < 256; ++s)
      if (freq[std::size_t(s)]) heap.push({freq[std::size_t(s)], s});
    // A lone symbol still gets length 1, because it has no sibling to merge with.
    if (heap.size() == 1) {
      lengths[std::size_t(heap.top().second)] = 1;
      return lengths;
    }
    while (heap.size() > 1) {
      const Node a = heap.top();
      heap.pop();
      const Node b = heap.top();
      heap.pop();
      parent[std::size_t(a.second)] = parent[std::size_t(b.second)] = next;
      heap.push({a.first + b.first, next++});
    }
    int longest = 0;
    for (int s = 0; s < 256; ++s) {
      if (!freq[std::size_t(s)]) continue;
      int d = 0;
      // A symbol's code length is the number of parent links from its leaf to the root.
      for (int n = s; parent[std::size_t(n)] >= 0; n = parent[std::size_t(n)]) ++d;
      lengths[std::size_t(s)] = d;
      longest = std::max(longest, d);
    }
    if (longest <= max_len) return lengths;
    // When the tree is too deep, every nonzero count is halved, rounding up so it stays at least
    // 1, and the tree is rebuilt. Once all counts are 1, the tree for 256 symbols is at most 8
    // levels deep.
    for (auto& f : freq)
      if (f) f = (f + 1) / 2;
  }
}

namespace {

// Canonical codes in code order: lengths 1 to 11, symbols ascending.
std::vector<std::uint32_t> canonical_codes(const std::vector<int>& lengths) {
  // Symbols whose length lies outside 1 to 11 keep code 0. Example: lengths a=1, b=2, c=2 give the
  // codes 0, 10 and 11.
  std::vector<std::uint32_t> codes(256, 0);
  std::uint32_t code = 0;
  for (int len = 1; len <= 11; ++len) {
    for (int s = 0; s < 256; ++s) {
      if (lengths[std::size_t(s)] == len) codes[std::size_t(s)] = code++;
    }
    code <<= 1;
  }
  return codes;
}

// Three description forms, each starting with a 2-bit tag. The sparse form is 00, the gamma form
// 01 and the Rice form 10. It returns nullopt when the lengths do not fit the chosen form.
std::optional<Bytes> huff_description(const std::vector<int>& lengths, HuffDescription description) {
  std::vector<int> used;
  for (int s = 0; s < 256; ++s)
    if (lengths[std::size_t(s)]) used.push_back(s);
  const int n = int(used.size());
  MsbWriter w;
  if (description == HuffDescription::Sparse) {
    // The sparse form stores the symbol count in 8 bits, so it holds at most 255 symbols. One
    // symbol is written as just its byte.
    if (n > 255) return std::nullopt;
    w.put(0, 2);
    w.put(std::uint32_t(n), 8);
    if (n == 1) {
      w.put(std::uint32_t(used[0]), 8);
      return w.out;
    }
    int longest = 0;
    for (int s : used) longest = std::max(longest, lengths[std::size_t(s)]);
    // Each length-1 takes `width` bits. With a longest length of 11, width is bit_length(10) = 4.
    const int width = bit_length(std::uint64_t(longest - 1));
    w.put(std::uint32_t(width), 3);
    for (int s : used) {
      w.put(std::uint32_t(s), 8);
      w.put(std::uint32_t(lengths[std::size_t(s)] - 1), width);
    }
    return w.out;
  }
  if (n < 2) return std::nullopt;
  if (description == HuffDescription::Gamma) {
    // Tries Rice parameters k from 0 to 3 and returns the first whose values all fit.
    for (int k = 0; k <= 3; ++k) {
      MsbWriter g;
      bool ok = true;
      auto gamma = [&](std::uint32_t v) {
        // The value is written with z leading zeros and then its own z+2 bits. So only values 2 to
        // 511 fit.
        const int z = bit_length(v) - 2;
        if (z < 0 || z > 7) ok = false;
        g.put(v, 2 * z + 2);
      };
      g.put(1, 2);  // listed form, gamma runs
      g.put(std::uint32_t(k), 2);
      // A 1 bit says the first used symbol is 0; otherwise the first symbol plus 1 follows in
      // gamma code.
      g.put(used[0] == 0 ? 1 : 0, 1);
      if (used[0] != 0) gamma(std::uint32_t(used[0] + 1));
      std::int64_t avg = 32;
      std::size_t i = 0;
      while (i < used.size() && ok) {
        std::size_t j = i;
        while (j + 1 < used.size() && used[j + 1] == used[j] + 1) ++j;
        // Each run of consecutive symbols is introduced by its length plus one.
        gamma(std::uint32_t(j - i + 2));
        for (std::size_t t = i; t <= j; ++t) {
          const int len = lengths[std::size_t(used[t])];
          // Each length is coded against a running average kept times four. The start value 32
          // predicts 8. Example: a first length of 9 gives u=2. The average then becomes 9 +
          // (98>>2) = 33.
          const std::uint32_t u = signed_to_unsigned(len - ((avg + 2) >> 2));
          // Quotients above 20>>k make this k fail.
          if ((u >> k) > std::uint32_t(20 >> k)) ok = false;
          g.zeros_then_one(u >> k);
          g.put(u & ((1u << k) - 1), k);
          avg = len + ((3 * avg + 2) >> 2);
        }
        const int next = j + 1 < used.size() ? used[j + 1] : 256;
        // The gap to the next run, or to 256 after the last run, is written unless the run ends at
        // symbol 255.
        if (used[j] + 1 < 256) gamma(std::uint32_t(next - used[j]));
        i = j + 1;
      }
      if (ok) return g.out;
    }
    return std::nullopt;
  }
  // Rice form.
  const int k = 1;
  const auto ranges = symbol_ranges(used);
  if (!ranges) return std::nullopt;
  w.put(2, 2);  // bits 1, 0
  w.put(std::uint32_t(k), 2);
  // The Rice form stores the count minus one in 8 bits. The range count is left out when all 256
  // symbols are used.
  w.put(std::uint32_t(n - 1), 8);
  if (n < 256) put_range_count(w, n, std::uint32_t(ranges->values.size()));
  std::vector<std::uint32_t> values;
  std::int64_t sum = 30;
  for (int s : used) {
    // Prediction (sum>>2)+1 starts at 8 because sum begins at 30. Adding d moves sum toward four
    // times the recent lengths.
    const std::int64_t d = lengths[std::size_t(s)] - ((sum >> 2) + 1);
    values.push_back(signed_to_unsigned(d));
    sum += d;
  }
  // All unary quotients come first, then the range values, then the low bits and range extras. So
  // the fields are grouped by kind, not by symbol.
  for (std::uint32_t v : values) w.zeros_then_one(v >> k);
  for (std::uint32_t v : ranges->values) w.zeros_then_one(v);
  for (std::uint32_t v : values) w.put(v & ((1u << k) - 1), k);
  for (const auto& [v, bits] : ranges->extra) w.put(v, bits);
  return w.out;
}

// One set: L1, stream 1, stream 3 forward, stream 2 from the end.
std::optional<Bytes> huff_set(std::span<const std::uint8_t> data, const std::vector<int>& lengths,
                              const std::vector<std::uint32_t>& codes) {
  // Symbol i goes to stream i%3, using the canonical code and length.
  LsbWriter s[3];
  for (std::size_t i = 0; i < data.size(); ++i)
    s[i % 3].put_code(codes[data[i]], lengths[data[i]]);
  // Stream 1's length must fit its 2-byte field. Streams 2 and 3 together must span at least 2
  // bytes, or no set is made.
  if (s[0].out.size() > 0xFFFF || s[1].out.size() + s[2].out.size() < 2) return std::nullopt;
  Bytes set = {std::uint8_t(s[0].out.size()), std::uint8_t(s[0].out.size() >> 8)};
  append(set, s[0].out);
  append(set, s[2].out);
  set.insert(set.end(), s[1].out.rbegin(), s[1].out.rend());
  return set;
}

}  // namespace

std::optional<Bytes> huff_body(std::span<const std::uint8_t> data, const std::vector<int>& lengths,
                               HuffDescription description, bool six_streams) {
  auto body = huff_description(lengths, description);
  if (!body) return std::nullopt;
  // With one used symbol, the description alone is the body; no code bits follow.
  if (std::count_if(lengths.begin(), lengths.end(), [](int l) { return l > 0; }) == 1) return body;
  const auto codes = canonical_codes(lengths);
  if (!six_streams) {
    auto set = huff_set(data, lengths, codes);
    if (!set) return std::nullopt;
    append(*body, *set);
    return body;
  }
  // Six streams split the data into two sets at ceil(n/2), so 7 bytes give halves of 4 and 3. The
  // first set's size goes before it as a 3-byte little-endian value.
  const std::size_t half = (data.size() + 1) / 2;
  auto first = huff_set(data.subspan(0, half), lengths, codes);
  auto second = huff_set(data.subspan(half), lengths, codes);
  if (!first || !second || first->size() > 0xFFFFFF) return std::nullopt;
  body->push_back(std::uint8_t(first->size()));
  body->push_back(std::uint8_t(first->size() >> 8));
  body->push_back(std::uint8_t(first->size() >> 16));
  append(*body, *first);
  append(*body, *second);
  return body;
}

std::optional<Bytes> huff_array(std::span<const std::uint8_t> data, HuffDescription description, bool six_streams,
                                int max_len) {
  // Array type 4 marks the two-set form and type 2 the single set.
  const auto body = huff_body(data, huff_code_lengths(data, max_len), description, six_streams);
  if (!body) return std::nullopt;
  return compressed_array(six_streams ? 4 : 2, *body, data.size());
}

// Data must not be empty, since the scaling divides by its size. Each used symbol gets at least 1
// of L = 2^l_bits. Example: three equally common symbols at l_bits 11 get 682 each, summing to
// 2046.
std::vector<std::uint32_t> tans_normalized_counts(std::span<const std::uint8_t> data, int l_bits) {
  const auto h = histogram(data);
  const std::int64_t L = std::int64_t{1} << l_bits;
  std::vector<std::uint32_t> counts(256, 0);
  std::int64_t sum = 0;
  for (int s = 0; s < 256; ++s) {
    if (!h[std::size_t(s)]) continue;
    counts[std::size_t(s)] = std::uint32_t(std::max<std::int64_t>(1, std::int64_t(h[std::size_t(s)]) * L / std::int64_t(data.size())));
    sum += counts[std::size_t(s)];
  }
  std::vector<int> order(256);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return counts[std::size_t(a)] > counts[std::size_t(b)]; });
  // The sum is corrected one step at a time, walking from the largest count down. No count is
  // lowered below 1. In the example, the first two symbols rise to 683.
  while (sum != L) {
    for (int s : order) {
      if (sum == L) break;
      auto& c = counts[std::size_t(s)];
      if (c == 0) continue;
      if (sum < L) {
        ++c;
        ++sum;
      } else if (c > 1) {
        --c;
        --sum;
      }
    }
  }
  return counts;
}

// Builds the decode table: symbols with counts above 1 first, then one entry for each count-1
// symbol. Each entry's base and bit count cover a range of states.
std::vector<TansStateEntry> tans_spread(const std::vector<std::uint32_t>& counts, int l_bits) {
  const std::int64_t L = std::int64_t{1} << l_bits;
  std::vector<int> singles, counted;
  for (int s = 0; s < 256; ++s) {
    if (counts[std::size_t(s)] == 1) singles.push_back(s);
    if (counts[std::size_t(s)] > 1) counted.push_back(s);
  }
  // Positions 0 .. placed - 1 go to the quarters by their value modulo 4:
  // quarter q holds as many entries as positions below `placed` equal q
  // modulo 4, in order of position, and the quarters follow each other.
  auto below = [](std::int64_t n, int q) { return (n + 3 - q) / 4; };  // positions p < n with p % 4 == q
  // Example: placed_total = 6 puts positions 0 and 4, 1 and 5, 2, and 3 in quarters 0 to 3. So
  // next = {0, 2, 4, 5} and k = 6.
  std::int64_t placed_total = 0;
  for (int s : counted) placed_total += counts[std::size_t(s)];
  std::size_t next[4];
  std::size_t k = 0;
  for (int q = 0; q < 4; ++q) {
    next[q] = k;
    k += std::size_t(below(placed_total, q));
  }
  std::vector<TansStateEntry> table(static_cast<std::size_t>(L));
  std::int64_t placed = 0;
  for (int s : counted) {
    const std::int64_t c = counts[std::size_t(s)];
    // States c .. 2c - 1 go to the quarters in order: quarter q takes as many
    // as positions placed .. placed + c - 1 that equal q modulo 4.
    std::int64_t x = c;
    for (int q = 0; q < 4; ++q) {
      const std::int64_t share = below(placed + c, q) - below(placed, q);
      for (std::int64_t i = 0; i < share; ++i, ++x) {
        // State x reads l_bits minus its top-bit exponent. Example with L=16 and c=3: x=3 gives
        // base 8 and 3 bits, x=4 gives base 0 and 2 bits, and x=5 gives base 4 and 2 bits.
        // Together they cover 0 to 15 once.
        const int nbits = l_bits - (bit_length(std::uint64_t(x)) - 1);
        table[next[q]++] = {std::uint8_t(s), nbits, std::uint32_t((x << nbits) - L)};
      }
    }
    placed += c;
  }
  // Count-1 symbols fill the table from k = placed_total. Each one reads all l_bits bits from base
  // 0, which is state 1 under the same rule.
  for (int s : singles) table[k++] = {std::uint8_t(s), l_bits, 0};
  return table;
}

std::optional<Bytes> tans_body(std::span<const std::uint8_t> data, int l_bits, bool explicit_counts) {
  // At least five bytes are needed because the last five seed the states. A single symbol cannot
  // be tANS-coded here.
  if (data.size() < 5) return std::nullopt;
  const auto counts = tans_normalized_counts(data, l_bits);
  std::vector<int> used;
  for (int s = 0; s < 256; ++s)
    if (counts[std::size_t(s)]) used.push_back(s);
  if (used.size() < 2) return std::nullopt;

  MsbWriter w;
  w.put(0, 1);
  // l_bits is stored as l_bits-8 in 2 bits, so it must be 8 to 11.
  w.put(std::uint32_t(l_bits - 8), 2);
  if (explicit_counts) {
    // The explicit form lists at most nine symbols. The most common symbol is dropped and named
    // last, without its count. The others go in ascending count order, so the deltas are never
    // negative.
    if (used.size() > 9) return std::nullopt;
    std::vector<int> order = used;
    std::sort(order.begin(), order.end(), [&](int x, int y) { return counts[std::size_t(x)] < counts[std::size_t(y)]; });
    const int mps = order.back();
    order.pop_back();
    std::uint32_t max_delta = 0, prev = 0;
    for (int s : order) {
      max_delta = std::max(max_delta, counts[std::size_t(s)] - prev);
      prev = counts[std::size_t(s)];
    }
    const int delta_bits = std::max(1, bit_length(max_delta));
    if (delta_bits > l_bits) return std::nullopt;
    w.put(0, 1);
    // The number of listed symbols minus one takes 3 bits. So 2 to 9 used symbols map to 0 to 7.
    w.put(std::uint32_t(order.size() - 1), 3);
    w.put(std::uint32_t(delta_bits), 4);
    prev = 0;
    for (int s : order) {
      w.put(std::uint32_t(s), 8);
      w.put(counts[std::size_t(s)] - prev, delta_bits);
      prev = counts[std::size_t(s)];
    }
    w.put(std::uint32_t(mps), 8);
  } else {
    // Counts - 1 through the adaptive mapping, then as 2^nbits - 2^k + b.
    std::vector<std::uint32_t> n0s;
    std::int64_t avg = 6;
    for (int s : used) {
      const std::int64_t n = std::int64_t(counts[std::size_t(s)]) - 1;
      const std::int64_t a = avg >> 2;
      std::int64_t m = 2 * a;
      std::int64_t n0;
      // Counts near the running guess a = avg>>2 are zigzagged around it; larger counts pass
      // through unchanged. Example: avg 6 and count 3 give n0 = 2, and avg becomes 7. A count of
      // 100 gives n0 = 99, and avg still grows by a.
      if (n <= m) {
        n0 = n >= a ? 2 * (n - a) : 2 * (a - n) - 1;
        m = std::min(m, n);
      } else {
        n0 = n;
      }
      avg += m - a;
      n0s.push_back(std::uint32_t(n0));
    }
    const auto ranges = symbol_ranges(used);
    if (!ranges) return std::nullopt;
    const int k = 2;
    w.put(1, 1);
    w.put(std::uint32_t(k), 3);
    w.put(std::uint32_t(used.size() - 1), 8);
    if (used.size() < 256) put_range_count(w, int(used.size()), std::uint32_t(ranges->values.size()));
    std::vector<int> nbits;
    for (std::uint32_t n0 : n0s) {
      // nb is the top-bit exponent of n0+4. It is written in unary as nb-2, and later n0+4-2^nb
      // follows in nb bits. Example: n0=99 gives nb 6 and the value 39.
      const int nb = bit_length(std::uint64_t(n0) + (1u << k)) - 1;
      if (nb > 15) return std::nullopt;
      nbits.push_back(nb);
      w.zeros_then_one(std::uint32_t(nb - k));
    }
    for (std::uint32_t v : ranges->values) w.zeros_then_one(v);
    for (const auto& [v, bits] : ranges->extra) w.put(v, bits);
    for (std::size_t i = 0; i < n0s.size(); ++i)
      w.put(n0s[i] + (1u << k) - (1u << nbits[i]), nbits[i]);
  }

  // Encode backwards: the last five bytes are the final states.
  const auto table = tans_spread(counts, l_bits);
  // Each symbol's entries, by base: their ranges base .. base + 2^nbits - 1
  // cover the states 0 .. L - 1 once, so the entry that decodes to a state
  // is the last one whose base is not above it. (A table of every symbol
  // and state would be 256 * L entries, built again for every array.)
  std::vector<std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>> by_base;  // symbol, base, table index
  by_base.reserve(table.size());
  for (std::size_t t = 0; t < table.size(); ++t) by_base.emplace_back(table[t].symbol, table[t].base, std::uint32_t(t));
  std::sort(by_base.begin(), by_base.end());
  auto state_for = [&](std::uint8_t symbol, std::uint32_t state) -> std::int64_t {
    // The search finds the last entry of this symbol whose base is not above the state. It gives
    // -1 when that entry's range does not reach the state.
    auto it = std::upper_bound(by_base.begin(), by_base.end(), std::tuple{symbol, state, ~std::uint32_t{0}});
    if (it == by_base.begin() || std::get<0>(*--it) != symbol) return -1;
    const std::uint32_t base = std::get<1>(*it), t = std::get<2>(*it);
    return state - base < (1u << table[t].nbits) ? std::int64_t(t) : -1;
  };
  const std::size_t body_len = data.size() - 5;
  std::uint32_t state[5];
  // The five interleaved states start at the last five bytes; symbol i uses state i%5.
  for (int j = 0; j < 5; ++j) state[j] = data[body_len + std::size_t(j)];
  // The bits each symbol emits, as value << 4 | count: counts are at most
  // l_bits (11), so two bytes hold both.
  std::vector<std::uint16_t> emitted(body_len);
  for (std::size_t i = body_len; i-- > 0;) {
    const int j = int(i % 5);
    const std::int64_t t = state_for(data[i], state[j]);
    if (t < 0) return std::nullopt;
    const auto& e = table[std::size_t(t)];
    emitted[i] = std::uint16_t(((state[j] - e.base) << 4) | std::uint32_t(e.nbits));
    // The table index of the matched entry becomes the state for the previous symbol.
    state[j] = std::uint32_t(t);
  }
  LsbWriter fwd, bwd;
  // The final states of the walk are written first, states 0, 2 and 4 forward and 1 and 3
  // backward. After them come the bits of each group of five symbols, alternating between the two
  // writers.
  fwd.put(state[0], l_bits);
  fwd.put(state[2], l_bits);
  fwd.put(state[4], l_bits);
  bwd.put(state[1], l_bits);
  bwd.put(state[3], l_bits);
  for (std::size_t i = 0; i < body_len; ++i) (((i / 5) & 1) ? bwd : fwd).put(emitted[i] >> 4, emitted[i] & 15);
  Bytes body = w.out;
  append(body, fwd.out);
  body.insert(body.end(), bwd.out.rbegin(), bwd.out.rend());
  // Bodies shorter than 8 bytes are refused.
  if (body.size() < 8) return std::nullopt;
  return body;
}

std::optional<Bytes> tans_array(std::span<const std::uint8_t> data, int l_bits, bool explicit_counts) {
  const auto body = tans_body(data, l_bits, explicit_counts);
  if (!body) return std::nullopt;
  return compressed_array(1, *body, data.size());
}

Bytes multi_concat_body(const std::vector<Bytes>& arrays) {
  // One count byte and then each array as it is; the count byte allows at most 255 arrays.
  Bytes body = {std::uint8_t(arrays.size())};
  for (const Bytes& a : arrays) append(body, a);
  return body;
}

// Each interval length must be at least 1, because its exponent is its top bit. Its remainder
// below the power of two goes to the forward or backward bit writer by interval parity. Example:
// lengths {5, 8} give exponents 2 and 3, remainder 1 in 2 bits forward and 0 in 3 bits backward.
Bytes multi_interval_body(std::span<const std::uint8_t> data, const std::vector<std::size_t>& interval_lengths,
                          bool packed) {
  // Intervals alternate between entropy arrays 1 and 2.
  Bytes sources[2];
  Bytes indices, exponents;
  MsbWriter fwd, bwd;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < interval_lengths.size(); ++i) {
    const std::size_t len = interval_lengths[i];
    sources[i & 1].insert(sources[i & 1].end(), data.begin() + std::ptrdiff_t(pos),
                          data.begin() + std::ptrdiff_t(pos + len));
    pos += len;
    const int n = bit_length(len) - 1;
    indices.push_back(std::uint8_t(1 + (i & 1)));
    exponents.push_back(std::uint8_t(n));
  }
  if (pos != data.size()) throw std::invalid_argument("intervals must cover the data");
  // Index 0 ends the interval list. In the packed form, a zero exponent keeps both lists equally
  // long and writes no bits.
  indices.push_back(0);
  if (packed) exponents.push_back(0);
  for (std::size_t i = 0; i < exponents.size(); ++i) {
    const std::size_t len = i < interval_lengths.size() ? interval_lengths[i] : 1;
    ((i & 1) ? bwd : fwd).put(len - (std::size_t{1} << exponents[i]), exponents[i]);
  }
  Bytes varbits = fwd.out;
  varbits.insert(varbits.end(), bwd.out.rbegin(), bwd.out.rend());
  Bytes body = {0x82};
  append(body, raw_array(sources[0]));
  append(body, raw_array(sources[1]));
  // The varbits length and the packed flag share one little-endian 16-bit word.
  const std::uint32_t word = std::uint32_t(varbits.size()) | (packed ? 0x8000u : 0u);
  body.push_back(std::uint8_t(word));
  body.push_back(std::uint8_t(word >> 8));
  if (packed) {
    Bytes both;
    // The packed form stores the exponent in the high nibble and the index in the low nibble, so
    // exponents must stay below 16.
    for (std::size_t i = 0; i < indices.size(); ++i) both.push_back(std::uint8_t((exponents[i] << 4) | indices[i]));
    append(body, raw_array(both));
  } else {
    append(body, raw_array(indices));
    append(body, raw_array(exponents));
  }
  append(body, varbits);
  return body;
}

namespace {

Bytes long_raw_header_array(std::span<const std::uint8_t> data) {
  // Always the 3-byte length, even where the 2-byte form would fit.
  Bytes out = {std::uint8_t(data.size() >> 16), std::uint8_t(data.size() >> 8), std::uint8_t(data.size())};
  append(out, data);
  return out;
}

std::optional<Bytes> coded_array(int type, const std::optional<Bytes>& body, std::size_t raw_len, bool long_header) {
  if (!body || body->size() >= raw_len || raw_len > 0x40000) return std::nullopt;
  // With long_header set, the 5-byte header is used even where the 3-byte form would fit.
  if (!long_header) return compressed_array(type, *body, raw_len);
  const std::uint64_t v = (std::uint64_t(type) << 36) | (std::uint64_t(raw_len - 1) << 18) | body->size();
  Bytes out = {std::uint8_t(v >> 32), std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8),
               std::uint8_t(v)};
  append(out, *body);
  return out;
}

std::optional<Bytes> coded_with(std::span<const std::uint8_t> data, ArrayCoding coding,
                                std::span<const ArrayCoding> codings, bool long_header) {
  switch (coding) {
    case ArrayCoding::HuffRice:
    case ArrayCoding::HuffGamma:
    case ArrayCoding::HuffSparse:
    case ArrayCoding::HuffSixStreams: {
      const bool six = coding == ArrayCoding::HuffSixStreams;
      const HuffDescription d = coding == ArrayCoding::HuffGamma    ? HuffDescription::Gamma
                                : coding == ArrayCoding::HuffSparse ? HuffDescription::Sparse
                                                                    : HuffDescription::Rice;
      // The Huffman codings use huff_code_lengths with its default max_len. Six streams select
      // type 4 and the others type 2.
      return coded_array(six ? 4 : 2, huff_body(data, huff_code_lengths(data), d, six), data.size(), long_header);
    }
    case ArrayCoding::Tans:
      // tANS here always uses l_bits 11 with the adaptive count list.
      return coded_array(1, tans_body(data, 11, false), data.size(), long_header);
    case ArrayCoding::Rle:
      return coded_array(3, rle_body(data), data.size(), long_header);
    case ArrayCoding::MultiHalves: {
      std::vector<ArrayCoding> inner;
      // The halves are coded with every coding except MultiHalves, so the nesting stops at one
      // level. The inner arrays always use short headers.
      for (ArrayCoding c : codings)
        if (c != ArrayCoding::MultiHalves) inner.push_back(c);
      const std::size_t half = data.size() / 2;
      const Bytes body = multi_concat_body(
          {smallest_array(data.first(half), inner, false), smallest_array(data.subspan(half), inner, false)});
      // A combined body under 6 bytes is refused. Example: 100 bytes split into two arrays of 50.
      return coded_array(5, body.size() >= 6 ? std::optional<Bytes>(body) : std::nullopt, data.size(), long_header);
    }
  }
  return std::nullopt;
}

}  // namespace

Bytes smallest_array(std::span<const std::uint8_t> data, std::span<const ArrayCoding> codings, bool long_header) {
  // The raw array is the baseline to beat; with no codings given, it is the result.
  Bytes best = long_header ? long_raw_header_array(data) : raw_array(data);
  // Data under 32 bytes is never coded.
  if (data.size() < 32) return best;
  for (ArrayCoding c : codings) {
    auto coded = coded_with(data, c, codings, long_header);
    // Only a strictly smaller result replaces the current best, so on ties the raw array or an
    // earlier coding wins.
    if (coded && coded->size() < best.size()) best = std::move(*coded);
  }
  return best;
}

}  // namespace testkit::oodle
