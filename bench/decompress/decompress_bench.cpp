// Decode throughput of all five formats (LZB16, Kraken, Mermaid, Selkie,
// Leviathan) against zlib inflate and libdeflate on the same inputs: a
// deterministic corpus (text, binaries, vertex-like floats, texel-like
// blocks, noise) at 4 KiB, 64 KiB, 1 MiB and 8 MiB. Our streams come from the
// test encoders: Kraken, Mermaid and Leviathan with Huffman-coded arrays
// (Leviathan with raw literals, one packet array), Selkie with raw literals;
// the peers' streams from zlib and libdeflate at two levels each.
// Only the decode into a preallocated buffer of the exact size is timed.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.hpp"
#include "oodle2/oodle2.h"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/leviathan_writer.hpp"
#include "testkit/oodle/mermaid_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { Text, Binary, Floats, Texels, Noise };
constexpr Kind kKinds[] = {Kind::Text, Kind::Binary, Kind::Floats, Kind::Texels, Kind::Noise};
constexpr std::size_t kSizes[] = {4 << 10, 64 << 10, 1 << 20, 8 << 20};

Bytes corpus(Kind kind, std::size_t n) {
  std::mt19937 rng(std::uint32_t(n) ^ std::uint32_t(kind) * 7919u);
  Bytes out;
  out.reserve(n + 64);
  static const char* const words[] = {"model ", "texture ", "wolf ", "the ", "archive ", "entity ", "\n",
                                      "mesh ",  "{ ",       "} ",    "0.5 ", "decl ",    "material ", "\t"};
  while (out.size() < n) {
    switch (kind) {
      case Kind::Text:
        for (const char* w = words[rng() % 14]; *w; ++w) out.push_back(std::uint8_t(*w));
        break;
      case Kind::Binary: {  // records of small integers, ids and flags
        const std::uint32_t fields[4] = {std::uint32_t(out.size() / 16), std::uint32_t(rng() % 300), std::uint32_t(rng() % 4 == 0 ? rng() : 0u),
                                         0x3F800000u};
        for (std::uint32_t v : fields)
          for (int b = 0; b < 4; ++b) out.push_back(std::uint8_t(v >> (8 * b)));
        break;
      }
      case Kind::Floats: {  // positions, normals and UVs of a smooth surface
        const float t = float(out.size() / 32) * 0.01f;
        const float v[8] = {t, 2.0f * t + 1.0f, float(rng() % 16) * 0.125f, 0.0f, 1.0f, 0.0f, t * 0.5f, 0.25f};
        std::uint8_t raw[32];
        std::memcpy(raw, v, sizeof raw);
        out.insert(out.end(), raw, raw + 32);
        break;
      }
      case Kind::Texels: {  // 4x4 blocks: two endpoint colours and index bits
        const std::uint16_t c0 = std::uint16_t(0x8410 + rng() % 64), c1 = std::uint16_t(c0 - rng() % 32);
        const std::uint32_t idx = rng() % 3 == 0 ? rng() : 0x55555555u;
        const std::uint8_t block[8] = {std::uint8_t(c0), std::uint8_t(c0 >> 8), std::uint8_t(c1), std::uint8_t(c1 >> 8),
                                       std::uint8_t(idx), std::uint8_t(idx >> 8), std::uint8_t(idx >> 16),
                                       std::uint8_t(idx >> 24)};
        out.insert(out.end(), block, block + 8);
        break;
      }
      case Kind::Noise: out.push_back(std::uint8_t(rng())); break;
    }
  }
  out.resize(n);
  return out;
}

struct Input {
  Bytes raw, kraken, mermaid, selkie, zlib6, zlib9, deflate6, deflate12;
  Bytes leviathan, lzb16;
};

Bytes zlib_compress(const Bytes& raw, int level) {
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  compress2(out.data(), &size, raw.data(), uLong(raw.size()), level);
  out.resize(size);
  return out;
}

Bytes libdeflate_compress(const Bytes& raw, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  Bytes out(libdeflate_deflate_compress_bound(c, raw.size()));
  out.resize(libdeflate_deflate_compress(c, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

const std::vector<Input>& inputs_of_size(std::size_t size) {
  static std::vector<std::vector<Input>> all(std::size(kSizes));
  const std::size_t i = std::size_t(std::find(std::begin(kSizes), std::end(kSizes), size) - std::begin(kSizes));
  if (all[i].empty()) {
    for (Kind kind : kKinds) {
      Input in;
      in.raw = corpus(kind, size);
      in.kraken = testkit::oodle::kraken_stream(in.raw);
      in.leviathan = testkit::oodle::leviathan_stream(in.raw);
      in.lzb16 = testkit::oodle::lzb16_stream(in.raw);
      in.mermaid = testkit::oodle::mermaid_stream(in.raw);
      testkit::oodle::MermaidOptions selkie;
      selkie.huffman_literals = false;
      in.selkie = testkit::oodle::mermaid_stream(in.raw, selkie);
      in.zlib6 = zlib_compress(in.raw, 6);
      in.zlib9 = zlib_compress(in.raw, 9);
      in.deflate6 = libdeflate_compress(in.raw, 6);
      in.deflate12 = libdeflate_compress(in.raw, 12);
      all[i].push_back(std::move(in));
    }
  }
  return all[i];
}

std::int64_t total_raw(const std::vector<Input>& inputs) {
  std::int64_t n = 0;
  for (const Input& in : inputs) n += std::int64_t(in.raw.size());
  return n;
}

// Decodes the stream `Input::*stream` (one of our formats) of every input.
void decode_oodle(benchmark::State& state, std::size_t size, Bytes Input::*stream) {
  const auto& inputs = inputs_of_size(size);
  Bytes out(size);
  auto decode = [&](const Input& in) {
    const Bytes& comp = in.*stream;
    return OodleLZ_Decompress(comp.data(), std::int64_t(comp.size()), out.data(), std::int64_t(size), 0, 0, 0,
                              nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
  };
  // Checked once outside the timing, like the peers' results are trusted.
  for (const Input& in : inputs) {
    if (decode(in) != std::int64_t(size) || out != in.raw) {
      state.SkipWithError("oodle decode failed");
      return;
    }
  }
  for (auto _ : state) {
    for (const Input& in : inputs) {
      benchmark::DoNotOptimize(decode(in));
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_raw(inputs));
}

void decode_zlib(benchmark::State& state, std::size_t size, int level) {
  const auto& inputs = inputs_of_size(size);
  Bytes out(size);
  for (auto _ : state) {
    for (const Input& in : inputs) {
      const Bytes& comp = level == 6 ? in.zlib6 : in.zlib9;
      uLongf n = uLongf(size);
      if (uncompress(out.data(), &n, comp.data(), uLong(comp.size())) != Z_OK || n != size) {
        state.SkipWithError("inflate failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_raw(inputs));
}

void decode_libdeflate(benchmark::State& state, std::size_t size, int level) {
  const auto& inputs = inputs_of_size(size);
  Bytes out(size);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    for (const Input& in : inputs) {
      const Bytes& comp = level == 6 ? in.deflate6 : in.deflate12;
      if (libdeflate_deflate_decompress(d, comp.data(), comp.size(), out.data(), size, nullptr) != LIBDEFLATE_SUCCESS) {
        state.SkipWithError("libdeflate failed");
        return;
      }
      benchmark::DoNotOptimize(out.data());
    }
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(state.iterations() * total_raw(inputs));
}

std::string size_name(std::size_t size) {
  return size >= (1 << 20) ? std::to_string(size >> 20) + "MiB" : std::to_string(size >> 10) + "KiB";
}

// Every format and size, paired with zlib (levels 6 and 9) and libdeflate
// (6 and 12); the 8 MiB pairs at the higher levels give the headline
// "<format>_vs_zlib" and "<format>_vs_libdeflate" lines.
const bool registered = [] {
  struct Format {
    std::string name;
    Bytes Input::*stream;
  };
  const Format formats[] = {{"kraken", &Input::kraken},       {"mermaid", &Input::mermaid},
                            {"selkie", &Input::selkie},       {"leviathan", &Input::leviathan},
                            {"lzb16", &Input::lzb16}};
  for (const Format& f : formats) {
    for (std::size_t size : kSizes) {
      const std::string s = size_name(size);
      struct Peer {
        std::string name;
        int level;
        bool deflate;
      };
      for (const Peer& p : {Peer{"zlib6", 6, false}, Peer{"zlib9", 9, false}, Peer{"libdeflate6", 6, true},
                            Peer{"libdeflate12", 12, true}}) {
        const std::string base = size == (8u << 20) && p.level != 6
                                     ? f.name + "_vs_" + (p.deflate ? "libdeflate" : "zlib")
                                     : f.name + "_vs_" + p.name + "_" + s;
        benchmark::RegisterBenchmark((base + "/ours").c_str(),
                                     [size, stream = f.stream](benchmark::State& st) { decode_oodle(st, size, stream); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (p.deflate) {
          benchmark::RegisterBenchmark((base + "/peer=" + p.name).c_str(), [size, level = p.level](benchmark::State& st) {
            decode_libdeflate(st, size, level);
          })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
        } else {
          benchmark::RegisterBenchmark((base + "/peer=" + p.name).c_str(),
                                       [size, level = p.level](benchmark::State& st) { decode_zlib(st, size, level); })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
        }
      }
    }
  }
  return true;
}();

}  // namespace
