// Decode throughput of all five formats (LZB16, Kraken, Mermaid, Selkie,
// Leviathan) against zlib inflate and libdeflate on the same inputs, per
// data kind and over all kinds: real source text (the first bytes of the
// Vulkan C++ headers that libvulkan-dev installs in /usr/include/vulkan),
// binaries, vertex-like floats, texel-like blocks and noise, at 4 KiB,
// 64 KiB, 1 MiB and 8 MiB. Both peers inflate raw deflate (no checksum),
// as our decoder runs without one. Our streams come from the test encoders
// with the costly coding modes: Kraken with Huffman or tANS literal, packet
// and length arrays and plain or sub literals, Mermaid with Huffman literals
// and packets, Leviathan with o1 or sub literals and eight packet arrays
// (whichever codes smaller), Selkie with raw literals. The compressed sizes
// are printed before the runs. Only the decode into a preallocated buffer of
// the exact size is timed; every output is checked outside the timing.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.hpp"
#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/oodle2.h"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/leviathan_writer.hpp"
#include "testkit/oodle/mermaid_writer.hpp"
#include "testkit/oodle/stream_writer.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Kind { Text, Binary, Floats, Texels, Noise };
constexpr Kind kKinds[] = {Kind::Text, Kind::Binary, Kind::Floats, Kind::Texels, Kind::Noise};
constexpr std::size_t kSizes[] = {4 << 10, 64 << 10, 1 << 20, 8 << 20};

constexpr const char* kKindNames[] = {"text", "binary", "floats", "texels", "noise"};

// Source text from the Vulkan headers of libvulkan-dev, about 8.9 MB.
constexpr const char* kTextFiles[] = {
    "/usr/include/vulkan/vulkan_structs.hpp", "/usr/include/vulkan/vulkan_funcs.hpp",
    "/usr/include/vulkan/vulkan_raii.hpp",    "/usr/include/vulkan/vulkan_core.h",
    "/usr/include/vulkan/vulkan_enums.hpp",   "/usr/include/vulkan/vulkan_to_string.hpp"};

const Bytes& source_text() {
  static const Bytes text = [] {
    Bytes all;
    for (const char* path : kTextFiles) {
      std::ifstream f(path, std::ios::binary);
      all.insert(all.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return all;
  }();
  return text;
}

Bytes corpus(Kind kind, std::size_t n) {
  std::mt19937 rng(std::uint32_t(n) ^ std::uint32_t(kind) * 7919u);
  Bytes out;
  out.reserve(n + 64);
  while (out.size() < n) {
    switch (kind) {
      case Kind::Text: {
        const Bytes& text = source_text();
        if (text.size() < n) return {};
        out.assign(text.begin(), text.begin() + std::ptrdiff_t(n));
        break;
      }
      case Kind::Binary: {  // records of small integers, ids and flags
        const std::uint32_t fields[4] = {std::uint32_t(out.size() / 16), std::uint32_t(rng() % 300),
                                         std::uint32_t(rng() % 4 == 0 ? rng() : 0u), 0x3F800000u};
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
        const std::uint8_t block[8] = {std::uint8_t(c0),        std::uint8_t(c0 >> 8),  std::uint8_t(c1),
                                       std::uint8_t(c1 >> 8),   std::uint8_t(idx),      std::uint8_t(idx >> 8),
                                       std::uint8_t(idx >> 16), std::uint8_t(idx >> 24)};
        out.insert(out.end(), block, block + 8);
        break;
      }
      case Kind::Noise:
        out.push_back(std::uint8_t(rng()));
        break;
    }
  }
  out.resize(n);
  return out;
}

struct Input {
  Kind kind;
  Bytes raw, kraken, mermaid, selkie, zlib6, zlib9, deflate6, deflate12;
  Bytes leviathan, lzb16;
};

// Raw deflate (no zlib header, no Adler-32), like libdeflate's.
Bytes zlib_compress(const Bytes& raw, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, uLong(raw.size())));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const Bytes& smaller(const Bytes& a, const Bytes& b) { return b.size() < a.size() ? b : a; }

Bytes kraken_full(const Bytes& raw) {
  testkit::oodle::KrakenOptions o;
  o.huffman_packets = o.huffman_lengths = o.tans_arrays = true;
  const Bytes plain = testkit::oodle::kraken_stream(raw, o);
  o.sub_literals = true;
  return smaller(plain, testkit::oodle::kraken_stream(raw, o));
}

Bytes mermaid_full(const Bytes& raw) {
  testkit::oodle::MermaidOptions o;
  o.huffman_packets = true;
  const Bytes plain = testkit::oodle::mermaid_stream(raw, o);
  o.sub_literals = true;
  return smaller(plain, testkit::oodle::mermaid_stream(raw, o));
}

Bytes leviathan_full(const Bytes& raw) {
  testkit::oodle::LeviathanOptions o;
  o.eight_packet_arrays = true;
  o.type = testkit::oodle::LeviathanType::O1;
  const Bytes o1 = testkit::oodle::leviathan_stream(raw, o);
  o.type = testkit::oodle::LeviathanType::Sub;
  return smaller(o1, testkit::oodle::leviathan_stream(raw, o));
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
      in.kind = kind;
      in.raw = corpus(kind, size);
      if (in.raw.size() != size) {
        std::fprintf(stderr, "text corpus missing: install libvulkan-dev (%s ...)\n", kTextFiles[0]);
        std::exit(1);
      }
      in.kraken = kraken_full(in.raw);
      in.leviathan = leviathan_full(in.raw);
      in.lzb16 = testkit::oodle::lzb16_stream(in.raw);
      in.mermaid = mermaid_full(in.raw);
      testkit::oodle::MermaidOptions selkie;
      selkie.huffman_literals = false;
      in.selkie = testkit::oodle::mermaid_stream(in.raw, selkie);
      in.zlib6 = zlib_compress(in.raw, 6);
      in.zlib9 = zlib_compress(in.raw, 9);
      in.deflate6 = libdeflate_compress(in.raw, 6);
      in.deflate12 = libdeflate_compress(in.raw, 12);
      std::printf(
          "sizes %-6s %8zu: kraken %zu, mermaid %zu, selkie %zu, leviathan %zu, lzb16 %zu; zlib6 %zu, zlib9 %zu, "
          "libdeflate6 %zu, libdeflate12 %zu\n",
          kKindNames[int(kind)], size, in.kraken.size(), in.mermaid.size(), in.selkie.size(), in.leviathan.size(),
          in.lzb16.size(), in.zlib6.size(), in.zlib9.size(), in.deflate6.size(), in.deflate12.size());
      all[i].push_back(std::move(in));
    }
    std::fflush(stdout);
  }
  return all[i];
}

// The inputs of one kind, or of every kind (kAll).
constexpr int kAll = -1;
std::vector<const Input*> selected(std::size_t size, int kind) {
  std::vector<const Input*> out;
  for (const Input& in : inputs_of_size(size))
    if (kind == kAll || int(in.kind) == kind) out.push_back(&in);
  return out;
}

std::int64_t total_raw(const std::vector<const Input*>& inputs) {
  std::int64_t n = 0;
  for (const Input* in : inputs) n += std::int64_t(in->raw.size());
  return n;
}

// Runs the decoder's portable forms while it lives (the processor flags
// select the fast forms otherwise).
struct PortableForms {
  std::uint32_t saved;
  explicit PortableForms(bool on) {
    oodle2::detect_cpu_features();
    saved = oodle2::cpu_feature_flags();
    if (on) oodle2::CpuFeatureFlags.store(oodle2::kCpuDetected, std::memory_order_relaxed);
  }
  ~PortableForms() { oodle2::CpuFeatureFlags.store(saved, std::memory_order_relaxed); }
};

// Decodes the stream `Input::*stream` (one of our formats) of the inputs.
void decode_oodle(benchmark::State& state, std::size_t size, int kind, Bytes Input::*stream, bool portable = false) {
  const PortableForms forms(portable);
  const auto inputs = selected(size, kind);
  Bytes out(size);
  auto decode = [&](const Input& in) {
    const Bytes& comp = in.*stream;
    return OodleLZ_Decompress(comp.data(), std::int64_t(comp.size()), out.data(), std::int64_t(size), 0, 0, 0, nullptr,
                              0, nullptr, nullptr, nullptr, 0, 3);
  };
  for (auto _ : state) {
    for (const Input* in : inputs) {
      benchmark::DoNotOptimize(decode(*in));
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Checked outside the timing, like the peers' outputs.
  for (const Input* in : inputs) {
    if (decode(*in) != std::int64_t(size) || out != in->raw) state.SkipWithError("oodle decode failed");
  }
  state.SetBytesProcessed(state.iterations() * total_raw(inputs));
}

void decode_zlib(benchmark::State& state, std::size_t size, int kind, int level) {
  const auto inputs = selected(size, kind);
  Bytes out(size);
  z_stream z{};
  inflateInit2(&z, -15);
  auto inflate_one = [&](const Input& in) {
    const Bytes& comp = level == 6 ? in.zlib6 : in.zlib9;
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(comp.data());
    z.avail_in = uInt(comp.size());
    z.next_out = out.data();
    z.avail_out = uInt(size);
    return inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size;
  };
  for (auto _ : state) {
    for (const Input* in : inputs) {
      benchmark::DoNotOptimize(inflate_one(*in));
      benchmark::DoNotOptimize(out.data());
    }
  }
  for (const Input* in : inputs)
    if (!inflate_one(*in) || out != in->raw) state.SkipWithError("inflate failed");
  inflateEnd(&z);
  state.SetBytesProcessed(state.iterations() * total_raw(inputs));
}

void decode_libdeflate(benchmark::State& state, std::size_t size, int kind, int level) {
  const auto inputs = selected(size, kind);
  Bytes out(size);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  auto inflate_one = [&](const Input& in) {
    const Bytes& comp = level == 6 ? in.deflate6 : in.deflate12;
    return libdeflate_deflate_decompress(d, comp.data(), comp.size(), out.data(), size, nullptr) == LIBDEFLATE_SUCCESS;
  };
  for (auto _ : state) {
    for (const Input* in : inputs) {
      benchmark::DoNotOptimize(inflate_one(*in));
      benchmark::DoNotOptimize(out.data());
    }
  }
  for (const Input* in : inputs)
    if (!inflate_one(*in) || out != in->raw) state.SkipWithError("libdeflate failed");
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(state.iterations() * total_raw(inputs));
}

// The bandwidth floor: memcpy of the same bytes into the same buffer.
void copy_memcpy(benchmark::State& state, std::size_t size, int kind) {
  const auto inputs = selected(size, kind);
  Bytes out(size);
  for (auto _ : state) {
    for (const Input* in : inputs) {
      std::memcpy(out.data(), in->raw.data(), size);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * total_raw(inputs));
}

std::string size_name(std::size_t size) {
  return size >= (1 << 20) ? std::to_string(size >> 20) + "MiB" : std::to_string(size >> 10) + "KiB";
}

void add(const std::string& name, std::function<void(benchmark::State&)> run) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(run))->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Every format and size over all kinds, paired with zlib (levels 6 and 9)
// and libdeflate (6 and 12); the 8 MiB pairs at the higher levels give the
// headline "<format>_vs_zlib" and "<format>_vs_libdeflate" lines. Then each
// data kind at 8 MiB against both peers at their higher levels
// ("<format>_<kind>_vs_<peer>"), Kraken's fast forms against its portable
// ones, and Selkie against memcpy.
const bool registered = [] {
  struct Format {
    std::string name;
    Bytes Input::*stream;
  };
  const Format formats[] = {{"kraken", &Input::kraken},
                            {"mermaid", &Input::mermaid},
                            {"selkie", &Input::selkie},
                            {"leviathan", &Input::leviathan},
                            {"lzb16", &Input::lzb16}};
  struct Peer {
    std::string name;
    int level;
    bool deflate;
  };
  const Peer peers[] = {Peer{"zlib6", 6, false}, Peer{"zlib9", 9, false}, Peer{"libdeflate6", 6, true},
                        Peer{"libdeflate12", 12, true}};
  auto add_pair = [](const std::string& base, const Format& f, const Peer& p, std::size_t size, int kind) {
    add(base + "/ours",
        [size, kind, stream = f.stream](benchmark::State& st) { decode_oodle(st, size, kind, stream); });
    if (p.deflate)
      add(base + "/peer=" + p.name,
          [size, kind, level = p.level](benchmark::State& st) { decode_libdeflate(st, size, kind, level); });
    else
      add(base + "/peer=" + p.name,
          [size, kind, level = p.level](benchmark::State& st) { decode_zlib(st, size, kind, level); });
  };
  for (const Format& f : formats) {
    for (std::size_t size : kSizes) {
      const std::string s = size_name(size);
      for (const Peer& p : peers) {
        const std::string base = size == (8u << 20) && p.level != 6
                                     ? f.name + "_vs_" + (p.deflate ? "libdeflate" : "zlib")
                                     : f.name + "_vs_" + p.name + "_" + s;
        add_pair(base, f, p, size, kAll);
      }
    }
  }
  for (const Format& f : formats)
    for (int kind = 0; kind < int(std::size(kKinds)); ++kind)
      for (const Peer& p : {peers[1], peers[3]})
        add_pair(f.name + "_" + kKindNames[kind] + "_vs_" + (p.deflate ? "libdeflate" : "zlib"), f, p, 8u << 20, kind);
  // The fast forms against the portable ones (the gain of the fast paths).
  for (int kind : {kAll, int(Kind::Text)}) {
    const std::string base = kind == kAll ? "kraken_fast_vs_portable" : "kraken_text_fast_vs_portable";
    add(base + "/ours", [kind](benchmark::State& st) { decode_oodle(st, 8u << 20, kind, &Input::kraken); });
    add(base + "/peer=portable",
        [kind](benchmark::State& st) { decode_oodle(st, 8u << 20, kind, &Input::kraken, true); });
  }
  add("selkie_vs_memcpy/ours", [](benchmark::State& st) { decode_oodle(st, 8u << 20, kAll, &Input::selkie); });
  add("selkie_vs_memcpy/peer=memcpy", [](benchmark::State& st) { copy_memcpy(st, 8u << 20, kAll); });
  return true;
}();

}  // namespace
