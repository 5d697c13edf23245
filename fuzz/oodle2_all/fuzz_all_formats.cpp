// Every compressor of the decoder in one target. Byte 0 picks what the rest
// of the input is:
//   0: a whole stream; bytes 1-4 pick the raw length (1 to 600000);
//   1: a Leviathan quantum body; bytes 1-3 pick the raw length (1 to 300000)
//      and whether the first block starts a new window; the body is framed
//      as the quantum of every 256 KiB block, so mutations land in chunks;
//   2: a valid stream from the test encoders (LZB16, Kraken, Mermaid,
//      Selkie and Leviathan in several option sets, and streams mixing them
//      block by block) over
//      generated data, then mutated: byte 1
//      picks the encoder, byte 2 the data, byte 3 its size; every further
//      4 bytes are an edit (24-bit position, then a byte to XOR there, or 0
//      to cut the stream at that position). Without edits the decode must
//      give the data back exactly.
// Output is exact-size with a canary after it; the result must be 0 or the
// raw length. Each input is decoded twice over decoder memory of different
// contents, which must not change the result or the bytes
// (decode_over_two_fills).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/oodle2.h"
#include "testkit/oodle/decoder_memory.hpp"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/leviathan_writer.hpp"
#include "testkit/oodle/mermaid_writer.hpp"
#include "testkit/oodle/mixed_writer.hpp"
#include "testkit/oodle/stream_writer.hpp"

// The decoder's invariant checks are part of every fuzz build.
#if !defined(OODLE2_INVARIANT_CHECKS)
#error "fuzz builds check the decoder's invariants (KESTRUNE_FUZZING)"
#endif

namespace {

using testkit::oodle::Bytes;

void quiet(const char*) {}

void check_decode(const Bytes& comp, std::int64_t raw_len, const Bytes* expected) {
  std::vector<std::uint8_t> out;
  const std::int64_t result = testkit::oodle::decode_over_two_fills(comp, raw_len, out);
  if (expected && (result != raw_len || std::memcmp(out.data(), expected->data(), expected->size()) != 0))
    std::abort();
}

// Text-like data with near and far repeats and some noise.
Bytes make_data(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  static const char* const words[] = {"model ", "texture ", "anim ", "sound ", "decl {", "} ", "0.25 ", "\n"};
  Bytes out;
  while (out.size() < n) {
    const auto r = rng() % 16;
    if (r < 9) {
      for (const char* w = words[rng() % 8]; *w; ++w) out.push_back(static_cast<std::uint8_t>(*w));
    } else if (r < 13 && out.size() > 64) {
      const std::size_t d = 1 + rng() % std::min<std::size_t>(out.size(), r == 12 ? 70000 : 300);
      for (std::size_t i = 0, len = 3 + rng() % 60; i < len; ++i) out.push_back(out[out.size() - d]);
    } else {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  out.resize(n);
  return out;
}

constexpr int kEncoders = 3 + 4 + 24 + 2 + 4;

Bytes encode(int encoder, const Bytes& data) {
  using namespace testkit::oodle;
  if (encoder < 3) return lzb16_stream(data, {.reset_every_block = encoder != 1, .checksums = encoder == 2});
  if (encoder < 7) {
    const int k = encoder - 3;
    return kraken_stream(data, {.huffman_literals = k != 1, .sub_literals = k >= 2, .offset_mode = k == 3 ? 5 : k,
                                .excess_header = k == 2, .reset_every_block = k != 3});
  }
  if (encoder >= 33) {
    const int k = encoder - 33;  // Mermaid and Selkie, each with and without far matches and sub literals
    return mermaid_stream(data, {.sub_literals = k == 1 || k == 3, .huffman_literals = k < 2,
                                 .huffman_packets = k == 0, .split_off16 = k == 2, .far_matches = k != 3,
                                 .reset_every_block = k != 2});
  }
  if (encoder >= 31) {
    using F = BlockFormat;
    return mixed_stream(data, {F::Leviathan, F::Lzb16, F::Mermaid, F::Kraken, F::Selkie, F::Stored}, encoder == 31);
  }
  const int k = encoder - 7;  // 6 chunk types x 2 packet layouts x 2 offset/array choices
  return leviathan_stream(data, {.type = static_cast<LeviathanType>(k % 6), .eight_packet_arrays = (k / 6) % 2 == 1,
                                 .huffman_arrays = k < 12, .offset_mode = k < 12 ? 0 : 3,
                                 .reset_every_block = k < 12});
}

// A stream of the test encoders and the length of the data it encodes.
struct Encoded {
  std::size_t size = 0;
  Bytes stream;
};

// Making a stream costs far more than decoding it, so each one is made once
// and kept: every stream of every encoder over every data and size is a few
// hundred MB together. The data itself is made again when it is compared.
const Encoded& encoded(int encoder, int data_seed, std::size_t size) {
  constexpr std::size_t kCacheBytes = std::size_t{1} << 30;  // a bound never expected to be reached
  static std::map<std::tuple<int, int, std::size_t>, Encoded> cache;
  static std::size_t cached_bytes = 0;
  const auto key = std::make_tuple(encoder, data_seed, size);
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (cached_bytes > kCacheBytes) {
      cache.clear();
      cached_bytes = 0;
    }
    Encoded e;
    e.size = size;
    e.stream = encode(encoder, make_data(static_cast<std::uint32_t>(data_seed), size));
    cached_bytes += e.stream.size();
    it = cache.emplace(key, std::move(e)).first;
  }
  return it->second;
}

void whole_stream(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  std::uint32_t pick;
  std::memcpy(&pick, data, 4);
  check_decode(Bytes(data + 4, data + size), 1 + static_cast<std::int64_t>(pick % 600000), nullptr);
}

void leviathan_quantum(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  const std::uint32_t pick = data[0] | (std::uint32_t{data[1]} << 8) | (static_cast<std::uint32_t>(data[2] & 0x7F) << 16);
  const bool reset = (data[2] & 0x80) == 0;
  const std::int64_t raw_len = 1 + static_cast<std::int64_t>(pick % 300000);
  const std::size_t body = size - 3;
  if (body > 0x3FFFF) return;
  Bytes comp;
  for (std::int64_t block = 0; block < raw_len; block += 0x40000) {
    comp.push_back(static_cast<std::uint8_t>(reset || block > 0 ? 0x8C : 0x0C));
    comp.push_back(0x0C);
    const auto v = static_cast<std::uint32_t>(body - 1);
    comp.insert(comp.end(), {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v)});
    comp.insert(comp.end(), data + 3, data + size);
  }
  check_decode(comp, raw_len, nullptr);
}

void mutated_stream(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  static const std::size_t kSizeClasses[] = {100, 700, 5000, 70000, 140000, 300000, 600000};
  const int encoder = data[0] % kEncoders;
  const int data_seed = data[1] % 16;
  const Encoded& e = encoded(encoder, data_seed, kSizeClasses[data[2] % 7]);
  Bytes stream = e.stream;
  const bool edited = size >= 7;
  for (std::size_t i = 3; i + 4 <= size && !stream.empty(); i += 4) {
    const std::size_t pos = (data[i] | (std::size_t{data[i + 1]} << 8) | (std::size_t{data[i + 2]} << 16)) %
                            stream.size();
    if (data[i + 3] == 0)
      stream.resize(pos);
    else
      stream[pos] ^= data[i + 3];
  }
  const std::int64_t raw_len = static_cast<std::int64_t>(e.size);
  if (edited) {
    check_decode(stream, raw_len, nullptr);
  } else {
    const Bytes expected = make_data(static_cast<std::uint32_t>(data_seed), e.size);
    check_decode(stream, raw_len, &expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const bool once = (OodleCore_Plugins_SetDebugSink(&quiet), true);
  (void)once;
  switch (data[0] % 3) {
    case 0: whole_stream(data + 1, size - 1); break;
    case 1: leviathan_quantum(data + 1, size - 1); break;
    default: mutated_stream(data + 1, size - 1); break;
  }
  return 0;
}
