// The fast forms of the decoder (selected by the processor flags) against the
// portable forms on the same input: the same result, and on success the same
// bytes. Byte 0 picks what the rest of the input is:
//   0: a whole stream; bytes 1-3 pick the raw length (1 to 300000);
//   1: a valid stream from the test encoders (Kraken option sets covering
//      Huffman and tANS arrays, sub literals, offset modes and the excess
//      stream; Mermaid, Selkie and Leviathan sets covering their literal
//      kinds and packet layouts) over data full of short-distance repeats,
//      then mutated:
//      byte 1 picks the option set, byte 2 the data, byte 3 its size (300 to
//      300000 bytes; at most 70000 for the set that tries every coding); every
//      further 4 bytes are an edit (24-bit position, then a byte to XOR
//      there, or 0 to cut the stream at that position). Without edits both
//      forms must give the data back exactly.
// Each output is exact-size with a canary after it. The contents of an
// output after a failed decode are not compared: neither form promises any.
// The two forms also run over decoder memory of different contents (the
// portable one in the thread's kept memory filled with 0x00, the fast one
// in blocks of the allocate hook filled with 0xFF), so that a decoding that
// depends on what an earlier one left there is found too.
#include <algorithm>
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
#include "testkit/oodle/stream_writer.hpp"

// The decoder's invariant checks are part of every fuzz build.
#if !defined(OODLE2_INVARIANT_CHECKS)
#error "fuzz builds check the decoder's invariants (KESTRUNE_FUZZING)"
#endif

namespace {

using testkit::oodle::ArrayCoding;
using testkit::oodle::Bytes;

void quiet(const char*) {}

std::int64_t decode(const Bytes& comp, std::vector<std::uint8_t>& out, std::int64_t raw_len) {
  out.assign(static_cast<std::size_t>(raw_len) + 1, 0x5A);
  out.back() = 0xA5;
  const std::int64_t result = OodleLZ_Decompress(comp.data(), static_cast<std::int64_t>(comp.size()), out.data(),
                                                 raw_len, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
  if (result != 0 && result != raw_len) std::abort();
  if (out.back() != 0xA5) std::abort();
  return result;
}

void check_both(const Bytes& comp, std::int64_t raw_len, const Bytes* expected) {
  static const std::uint32_t detected = [] {
    oodle2::detect_cpu_features();
    return oodle2::cpu_feature_flags();
  }();
  static std::vector<std::uint8_t> portable_out, fast_out;
  oodle2::CpuFeatureFlags.store(oodle2::kCpuDetected, std::memory_order_relaxed);
  testkit::oodle::fill_kept_decoder_memory(0x00);
  const std::int64_t portable = decode(comp, portable_out, raw_len);
  oodle2::CpuFeatureFlags.store(detected, std::memory_order_relaxed);
  std::int64_t fast;
  {
    const testkit::oodle::FilledDecoderAllocations filled(0xFF);
    fast = decode(comp, fast_out, raw_len);
  }
  if (portable != fast) std::abort();
  if (fast == raw_len && portable_out != fast_out) std::abort();
  if (expected && (fast != raw_len || std::memcmp(fast_out.data(), expected->data(), expected->size()) != 0))
    std::abort();
}

// Text-like words, runs at distances 1 to 40 of up to 300 bytes, far
// repeats and noise: every match-copy form gets its share.
Bytes make_data(std::uint32_t seed, std::size_t n) {
  std::mt19937 rng(seed);
  static const char* const words[] = {"vertex ", "texture ", "uint32_t ", "\n  ", "{ ", "} ", "0.25f, ", "//"};
  Bytes out;
  while (out.size() < n) {
    const auto r = rng() % 16;
    if (r < 6) {
      for (const char* w = words[rng() % 8]; *w; ++w) out.push_back(static_cast<std::uint8_t>(*w));
    } else if (r < 10 && out.size() > 64) {
      const std::size_t d = 1 + rng() % 40;
      for (std::size_t i = 0, len = 2 + rng() % 300; i < len; ++i) out.push_back(out[out.size() - d]);
    } else if (r < 14 && out.size() > 64) {
      const std::size_t d = 1 + rng() % std::min<std::size_t>(out.size(), r == 13 ? 70000 : 600);
      for (std::size_t i = 0, len = 3 + rng() % 80; i < len; ++i) out.push_back(out[out.size() - d]);
    } else {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
    }
  }
  out.resize(n);
  return out;
}

constexpr int kKrakenSets = 7;
constexpr int kOptionSets = kKrakenSets + 7;

// The set that tries every array coding on every array (some twenty codings
// with the halves of the multi-array) and every offset mode and literal kind
// on every chunk (six forms) costs the encoder many times what the others do
// per byte: its data is held to one chunk, so that no input spends long in
// the encoder (a slow harness would pass for a decoder's hang). The other
// sets cover streams of several chunks and blocks.
constexpr int kEverySet = 5;
constexpr std::size_t kEverySetMaxSize = 70000;

// The sets after Kraken's: Mermaid (sub literals, split offsets), Selkie,
// and Leviathan with each literal kind, eight or one packet arrays.
Bytes encode_other(int set, const Bytes& data) {
  using testkit::oodle::LeviathanType;
  set -= kKrakenSets;
  if (set <= 1) {
    testkit::oodle::MermaidOptions o;
    if (set == 0) {
      o.huffman_packets = o.sub_literals = o.split_off16 = true;
      o.reset_every_block = false;
    } else {
      o.huffman_literals = false;
    }
    return testkit::oodle::mermaid_stream(data, o);
  }
  static const LeviathanType kTypes[] = {LeviathanType::O1, LeviathanType::Sub, LeviathanType::LamSub,
                                         LeviathanType::SubAndF, LeviathanType::Raw};
  testkit::oodle::LeviathanOptions o;
  o.type = kTypes[set - 2];
  o.eight_packet_arrays = set != 6;
  o.reset_every_block = set % 2 == 0;
  return testkit::oodle::leviathan_stream(data, o);
}

Bytes encode(int set, const Bytes& data) {
  if (set >= kKrakenSets) return encode_other(set, data);
  testkit::oodle::KrakenOptions o;
  switch (set) {
    case 0:
      break;
    case 1:
      o.huffman_packets = o.huffman_lengths = o.tans_arrays = true;
      break;
    case 2:
      o.sub_literals = o.huffman_packets = o.tans_arrays = true;
      break;
    case 3:
      o.huffman_literals = false;
      o.offset_mode = 3;
      o.excess_header = true;
      break;
    case 4:
      o.sub_literals = true;
      o.reset_every_block = false;
      o.offset_mode = 1;
      break;
    case kEverySet:  // every array coding, the smallest kept, per-chunk offset mode and literal kind
      o.array_codings = {ArrayCoding::HuffRice, ArrayCoding::HuffGamma, ArrayCoding::HuffSparse,
                         ArrayCoding::HuffSixStreams, ArrayCoding::Tans, ArrayCoding::Rle,
                         ArrayCoding::MultiHalves};
      o.best_offset_mode = o.best_literals = true;
      o.reset_every_block = false;
      break;
    default:  // the codings the smallest rarely picks
      o.array_codings = {ArrayCoding::HuffSixStreams, ArrayCoding::HuffSparse, ArrayCoding::Rle,
                         ArrayCoding::MultiHalves};
      o.offset_mode = 8;
      break;
  }
  return testkit::oodle::kraken_stream(data, o);
}

struct Encoded {
  Bytes data, stream;
};

const Encoded& encoded(int set, int data_seed, std::size_t size) {
  static std::map<std::tuple<int, int, std::size_t>, Encoded> cache;
  const auto key = std::make_tuple(set, data_seed, size);
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (cache.size() > 128) cache.clear();
    Encoded e;
    e.data = make_data(static_cast<std::uint32_t>(data_seed), size);
    e.stream = encode(set, e.data);
    it = cache.emplace(key, std::move(e)).first;
  }
  return it->second;
}

void whole_stream(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const std::uint32_t pick = data[0] | (std::uint32_t{data[1]} << 8) | (std::uint32_t{data[2]} << 16);
  check_both(Bytes(data + 3, data + size), 1 + static_cast<std::int64_t>(pick % 300000), nullptr);
}

void mutated_stream(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  static const std::size_t kSizeClasses[] = {300, 5000, 70000, 140000, 300000};
  const int set = data[0] % kOptionSets;
  std::size_t data_size = kSizeClasses[data[2] % 5];
  if (set == kEverySet) data_size = std::min(data_size, kEverySetMaxSize);
  const Encoded& e = encoded(set, data[1] % 8, data_size);
  Bytes stream = e.stream;
  const bool edited = size >= 7;
  for (std::size_t i = 3; i + 4 <= size && !stream.empty(); i += 4) {
    const std::size_t pos =
        (data[i] | (std::size_t{data[i + 1]} << 8) | (std::size_t{data[i + 2]} << 16)) % stream.size();
    if (data[i + 3] == 0)
      stream.resize(pos);
    else
      stream[pos] ^= data[i + 3];
  }
  check_both(stream, static_cast<std::int64_t>(e.data.size()), edited ? nullptr : &e.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const bool once = (OodleCore_Plugins_SetDebugSink(&quiet), true);
  (void)once;
  if (data[0] % 2 == 0)
    whole_stream(data + 1, size - 1);
  else
    mutated_stream(data + 1, size - 1);
  return 0;
}
