// Decode speed of Kraken, Mermaid, Selkie and Leviathan against libdeflate
// (level 12, raw deflate without checksum, as our decoder runs without one)
// on four 8 MiB corpora built at run time from real files a Debian system
// with the project's dependencies has, in a fixed order:
//   text   mixed real text: prose (the licence texts and package copyright
//          files), source (C/C++ headers, the Python standard library) and
//          markup (HTML documentation, XML, man pages), up to 64 KiB of each
//          file, taken from the three kinds in turn; lines of 12 bytes or
//          more that an earlier file had are left out, so the corpus repeats
//          nothing across files that one archive entry would not hold;
//   elf    the shared libraries of the system library folder (the first
//          2 MiB of each, in name order);
//   photo  RGB pixels of the real pictures the packages install (the icon
//          themes' pictures, largest first, then the documentation's
//          images; each cropped to its visible part, over mid grey, rows met
//          in an earlier picture left out);
//   bc1    those pictures with their mip chains in BC1 blocks from a simple
//          bounding-box encoder.
// Each goal figure decodes, per corpus, two streams of the test encoders:
// their default parse (default options: each 256 KiB block on its own) and
// their strongest (lazy matching, deep hash chains, matches across
// blocks): Kraken with every array coding tried and the smallest kept, and
// per chunk the smallest offset mode and literal kind; Mermaid with Huffman
// literals and packets, plain or sub literals (the smaller); Leviathan with
// eight packet arrays and the literal kind that codes the first MiB
// smallest. libdeflate decodes its stream of the same corpus as often. The
// small_entry_<codec> figures time 64 entry-like 1100-byte streams (16
// pieces of each corpus, each its own stream, strongest parse) against
// libdeflate on the same pieces: the fixed cost of a stream.
// Each printed ratio is one run in this process: ours and
// the peer alternate round by round on one pinned processor, and the ratio
// is the peer's median time over ours; a figure over several streams also
// has that ratio per kind and per parse (the stream times of a round added
// up per kind). Selkie is measured against memcpy of
// the same output in cache: each 256 KiB block is its own stream, decoded
// and then copied (output buffer to a second buffer) right after a warming
// decode, so both stay in the cache.
//
// Every figure of the goal table is one FIGURE line (bench/common/
// figures.hpp) at the end; KINDS lines follow, one per figure over several
// streams, with its ratio per corpus kind and per parse; then SMALL lines,
// one per small_entry figure and corpus kind (both sides' time a call on
// that kind's 16 streams, and how many of our streams code their literals
// raw, with Huffman, tANS or RLE, or are stored); then MODE lines, one per
// coding mode, each with the modes its stream reaches, counted from the
// stream's own headers.
// KESTRUNE_BENCH_ROUNDS sets the timed rounds (default 7). With
// KESTRUNE_BENCH_WRITE_STREAMS set to a folder, the program only writes the
// goal figures' streams there, for bench-decode-files (bench/windows_parity).
#include <libdeflate.h>
#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench_main.hpp"
#include "figures.hpp"
#include "oodle2/oodle2.h"
#include "testkit/oodle/kraken_writer.hpp"
#include "testkit/oodle/leviathan_writer.hpp"
#include "testkit/oodle/mermaid_writer.hpp"
#include "testkit/oodle/stream_writer.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testkit::oodle::ArrayCoding;

constexpr std::size_t kFull = 8u << 20;
constexpr std::size_t kQuick = 64u << 10;

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "bench-decompress: %s\n", text.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------- corpora

std::vector<fs::path> files_under(const fs::path& root, const std::function<bool(const fs::path&)>& keep,
                                  bool recursive) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  auto visit = [&](const fs::directory_entry& e) {
    std::error_code e2;
    if (e.is_regular_file(e2) && !e.is_symlink(e2) && keep(e.path())) out.push_back(e.path());
  };
  if (recursive) {
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         it != end; it.increment(ec))
      visit(*it);
  } else {
    for (fs::directory_iterator it(root, ec), end; it != end; it.increment(ec)) visit(*it);
  }
  std::sort(out.begin(), out.end());
  return out;
}

Bytes read_file(const fs::path& path, std::size_t limit) {
  Bytes out;
  if (path.extension() == ".gz") {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    out.resize(limit);
    const int n = gzread(f, out.data(), unsigned(limit));
    gzclose(f);
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
  }
  std::ifstream f(path, std::ios::binary);
  out.resize(limit);
  f.read(reinterpret_cast<char*>(out.data()), std::streamsize(limit));
  out.resize(std::size_t(f.gcount()));
  return out;
}

bool has_extension(const fs::path& p, std::initializer_list<const char*> exts) {
  const std::string e = p.extension().string();
  return std::any_of(exts.begin(), exts.end(), [&](const char* x) { return e == x; });
}

// The text without the lines of 12 bytes or more that earlier files had
// (licence paragraphs quoted in copyright files, boilerplate headers), whose
// lines it then adds: an entry of an archive is coded on its own, so only
// repeats within one file are the decoder's to profit from.
Bytes unseen_lines(const Bytes& text, std::unordered_set<std::string>& seen) {
  Bytes out;
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    end = std::min(end + 1, text.size());
    std::string line(text.begin() + std::ptrdiff_t(at), text.begin() + std::ptrdiff_t(end));
    at = end;
    if (line.size() >= 12 && seen.count(line)) continue;
    out.insert(out.end(), line.begin(), line.end());
    lines.push_back(std::move(line));
  }
  for (std::string& line : lines)
    if (line.size() >= 12) seen.insert(std::move(line));
  return out;
}

Bytes text_corpus(std::size_t size) {
  const std::size_t kPiece = std::min<std::size_t>(64 << 10, size / 16);
  auto any = [](const fs::path&) { return true; };
  std::vector<fs::path> prose = files_under("/usr/share/common-licenses", any, false);
  {
    std::error_code ec;
    std::vector<fs::path> docs;
    for (fs::directory_iterator it("/usr/share/doc", ec), end; it != end; it.increment(ec)) {
      const fs::path c = it->path() / "copyright";
      if (fs::is_regular_file(c, ec) && !fs::is_symlink(it->path(), ec)) docs.push_back(c);
    }
    std::sort(docs.begin(), docs.end());
    prose.insert(prose.end(), docs.begin(), docs.end());
  }
  std::vector<fs::path> source = files_under(
      "/usr/include", [](const fs::path& p) { return has_extension(p, {".h", ".hpp"}); }, true);
  for (const char* py : {"/usr/lib/python3.11", "/usr/lib/python3"}) {
    auto more = files_under(py, [](const fs::path& p) { return has_extension(p, {".py"}); }, true);
    if (!more.empty()) {
      source.insert(source.end(), more.begin(), more.end());
      break;
    }
  }
  std::vector<fs::path> markup = files_under(
      "/usr/share/doc", [](const fs::path& p) { return has_extension(p, {".html", ".htm", ".xml"}); }, true);
  for (const fs::path& p : files_under("/usr/share/mime/packages", any, false)) markup.push_back(p);
  for (const fs::path& p : files_under("/usr/share/man/man3", [](const fs::path& q) { return has_extension(q, {".gz"}); },
                                       false))
    markup.push_back(p);
  const std::vector<fs::path>* kinds[] = {&prose, &source, &markup};
  std::size_t next[3] = {0, 0, 0};
  std::size_t taken[3] = {0, 0, 0};
  std::unordered_set<std::string> seen_lines;
  Bytes out;
  bool progress = true;
  while (out.size() < size && progress) {
    progress = false;
    for (int k = 0; k < 3 && out.size() < size; ++k) {
      // Skips tiny files (a piece should be a real text, not a fragment).
      while (next[k] < kinds[k]->size()) {
        const Bytes piece = unseen_lines(read_file((*kinds[k])[next[k]++], kPiece), seen_lines);
        if (piece.size() < std::min<std::size_t>(2048, kPiece)) continue;
        out.insert(out.end(), piece.begin(), piece.end());
        taken[k] += piece.size();
        progress = true;
        break;
      }
    }
  }
  if (out.size() < size || std::min({taken[0], taken[1], taken[2]}) < std::min<std::size_t>(size / 8, 1u << 20))
    fail("too little real text on this system for the 8 MiB text corpus (prose " + std::to_string(taken[0]) +
         ", source " + std::to_string(taken[1]) + ", markup " + std::to_string(taken[2]) +
         " bytes; need 8 MiB with at least 1 MiB of each): install the project's dependencies (scripts/setup-deps)");
  out.resize(size);
  return out;
}

Bytes elf_corpus(std::size_t size) {
  auto is_elf = [](const fs::path& p) {
    const std::string name = p.filename().string();
    if (name.find(".so") == std::string::npos) return false;
    const Bytes head = read_file(p, 4);
    return head.size() == 4 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  };
  Bytes out;
  for (const fs::path& p : files_under("/usr/lib/x86_64-linux-gnu", is_elf, false)) {
    const Bytes b = read_file(p, 2u << 20);
    out.insert(out.end(), b.begin(), b.end());
    if (out.size() >= size) break;
  }
  if (out.size() < size) fail("too few shared libraries in /usr/lib/x86_64-linux-gnu for the ELF corpus");
  out.resize(size);
  return out;
}

// One picture as RGBA rows.
struct Picture {
  int width = 0, height = 0;
  Bytes rgba;
};

Picture read_png(const fs::path& path) {
  Picture pic;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pic;
  image.format = PNG_FORMAT_RGBA;
  Bytes rgba(PNG_IMAGE_SIZE(image));
  if (image.width > 8192 || image.height > 8192 ||
      !png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return pic;
  }
  pic.width = int(image.width);
  pic.height = int(image.height);
  pic.rgba = std::move(rgba);
  return pic;
}

// The real pictures the project's packages install (the icon themes, then
// the images of the HTML documentation), largest first, each cropped to its
// visible part. A pixel row met in an earlier picture is dropped (the
// folder icons share most of their rows), so no picture repeats another.
const std::vector<Picture>& pictures() {
  static const std::vector<Picture> all = [] {
    auto png = [](const fs::path& p) { return has_extension(p, {".png"}); };
    // The icon themes' pictures first, then the documentation's (charts and
    // screenshots, mostly flat, only to fill what the icons leave).
    std::vector<Picture> out;
    for (const char* root : {"/usr/share/icons", "/usr/share/doc"}) {
      std::vector<Picture> group;
      for (const fs::path& path : files_under(root, png, true)) {
        Picture pic = read_png(path);
        if (pic.width >= 16 && pic.height >= 16) group.push_back(std::move(pic));
      }
      std::stable_sort(group.begin(), group.end(), [](const Picture& a, const Picture& b) {
        return std::size_t(a.width) * std::size_t(a.height) > std::size_t(b.width) * std::size_t(b.height);
      });
      for (Picture& pic : group) out.push_back(std::move(pic));
    }
    std::unordered_set<std::string> seen_rows;
    std::vector<Picture> kept;
    for (Picture& pic : out) {
      const std::size_t w = std::size_t(pic.width);
      int x0 = pic.width, x1 = -1, y0 = pic.height, y1 = -1;
      for (int y = 0; y < pic.height; ++y)
        for (int x = 0; x < pic.width; ++x)
          if (pic.rgba[(std::size_t(y) * w + std::size_t(x)) * 4 + 3] != 0)
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      if (x1 - x0 < 15 || y1 - y0 < 3) continue;
      Picture crop;
      crop.width = x1 - x0 + 1;
      for (int y = y0; y <= y1; ++y) {
        const auto row = pic.rgba.begin() + std::ptrdiff_t((std::size_t(y) * w + std::size_t(x0)) * 4);
        std::string key(row, row + std::ptrdiff_t(crop.width) * 4);
        if (!seen_rows.insert(std::move(key)).second) continue;
        crop.rgba.insert(crop.rgba.end(), row, row + std::ptrdiff_t(crop.width) * 4);
        ++crop.height;
      }
      if (crop.height >= 4) kept.push_back(std::move(crop));
    }
    return kept;
  }();
  return all;
}

// RGB over mid grey: the colour a transparent pixel shows in a preview.
std::array<std::uint8_t, 3> over_grey(const std::uint8_t* rgba) {
  std::array<std::uint8_t, 3> rgb;
  for (int c = 0; c < 3; ++c) rgb[std::size_t(c)] = std::uint8_t((rgba[c] * rgba[3] + 128 * (255 - rgba[3]) + 127) / 255);
  return rgb;
}

Bytes photo_corpus(std::size_t size) {
  Bytes out;
  for (const Picture& pic : pictures()) {
    for (std::size_t i = 0; i < pic.rgba.size() && out.size() < size; i += 4) {
      const auto rgb = over_grey(&pic.rgba[i]);
      out.insert(out.end(), rgb.begin(), rgb.end());
    }
    if (out.size() >= size) break;
  }
  if (out.size() < size)
    fail("too few real pictures on this system for the photo corpus (" + std::to_string(out.size()) +
         " bytes of pixels): install the project's dependencies (scripts/setup-deps)");
  out.resize(size);
  return out;
}

std::uint16_t rgb565(const int* c) {
  return std::uint16_t(((c[0] * 31 + 127) / 255) << 11 | ((c[1] * 63 + 127) / 255) << 5 | ((c[2] * 31 + 127) / 255));
}

void expand565(std::uint16_t v, int* c) {
  c[0] = ((v >> 11) & 31) * 255 / 31;
  c[1] = ((v >> 5) & 63) * 255 / 63;
  c[2] = (v & 31) * 255 / 31;
}

// One BC1 block of 16 RGB texels: the bounding box corners as endpoints
// (four-colour form), each texel given its nearest palette colour.
std::array<std::uint8_t, 8> bc1_block(const int (&texel)[16][3]) {
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], texel[i][c]), hi[c] = std::max(hi[c], texel[i][c]);
  std::uint16_t c0 = rgb565(hi), c1 = rgb565(lo);
  if (c0 < c1) std::swap(c0, c1);
  int pal[4][3];
  expand565(c0, pal[0]);
  expand565(c1, pal[1]);
  for (int c = 0; c < 3; ++c) {
    pal[2][c] = (2 * pal[0][c] + pal[1][c]) / 3;
    pal[3][c] = (pal[0][c] + 2 * pal[1][c]) / 3;
  }
  std::uint32_t indices = 0;
  if (c0 != c1) {
    for (int i = 0; i < 16; ++i) {
      int best = 0, best_d = 1 << 30;
      for (int k = 0; k < 4; ++k) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += (texel[i][c] - pal[k][c]) * (texel[i][c] - pal[k][c]);
        if (d < best_d) best = k, best_d = d;
      }
      indices |= std::uint32_t(best) << (2 * i);
    }
  }
  return {std::uint8_t(c0),      std::uint8_t(c0 >> 8),      std::uint8_t(c1),
          std::uint8_t(c1 >> 8), std::uint8_t(indices),      std::uint8_t(indices >> 8),
          std::uint8_t(indices >> 16), std::uint8_t(indices >> 24)};
}

// Half the size, each pixel the mean of four (the next level of a mip chain).
Picture half(const Picture& pic) {
  Picture out;
  out.width = pic.width / 2;
  out.height = pic.height / 2;
  out.rgba.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
  const std::size_t w = std::size_t(pic.width);
  for (std::size_t y = 0; y < std::size_t(out.height); ++y)
    for (std::size_t x = 0; x < std::size_t(out.width); ++x)
      for (std::size_t c = 0; c < 4; ++c) {
        const std::size_t a = ((2 * y) * w + 2 * x) * 4 + c, b = a + w * 4;
        out.rgba[(y * std::size_t(out.width) + x) * 4 + c] =
            std::uint8_t((pic.rgba[a] + pic.rgba[a + 4] + pic.rgba[b] + pic.rgba[b + 4] + 2) / 4);
      }
  return out;
}

// BC1 textures of the real pictures, each with its mip chain down to 4x4
// texels as a game's texture has it; partial blocks at the edges repeat
// their last texel.
Bytes bc1_corpus(std::size_t size) {
  Bytes out;
  out.reserve(size);
  auto encode = [&](const Picture& pic) {
    const std::size_t w = std::size_t(pic.width);
    for (int by = 0; by < pic.height && out.size() < size; by += 4)
      for (int bx = 0; bx < pic.width && out.size() < size; bx += 4) {
        int texel[16][3];
        for (int i = 0; i < 16; ++i) {
          const int x = std::min(bx + i % 4, pic.width - 1), y = std::min(by + i / 4, pic.height - 1);
          const auto rgb = over_grey(&pic.rgba[(std::size_t(y) * w + std::size_t(x)) * 4]);
          for (int c = 0; c < 3; ++c) texel[i][c] = rgb[std::size_t(c)];
        }
        const auto block = bc1_block(texel);
        out.insert(out.end(), block.begin(), block.end());
      }
  };
  for (const Picture& pic : pictures()) {
    encode(pic);
    for (Picture mip = half(pic); mip.width >= 4 && mip.height >= 4 && out.size() < size; mip = half(mip)) encode(mip);
    if (out.size() >= size) break;
  }
  if (out.size() < size)
    fail("too few real pictures on this system for the BC1 corpus (" + std::to_string(out.size()) +
         " bytes of blocks): install the project's dependencies (scripts/setup-deps)");
  out.resize(size);
  return out;
}

enum Kind { kText, kElf, kPhoto, kBc1, kKinds };
constexpr const char* kKindNames[] = {"text", "elf", "photo", "bc1"};

const Bytes& corpus(int kind, std::size_t size) {
  static std::map<std::pair<int, std::size_t>, Bytes> cache;
  auto [it, fresh] = cache.try_emplace({kind, size});
  if (fresh) {
    switch (kind) {
      case kText: it->second = text_corpus(size); break;
      case kElf: it->second = elf_corpus(size); break;
      case kPhoto: it->second = photo_corpus(size); break;
      default: it->second = bc1_corpus(size); break;
    }
  }
  return it->second;
}

// ---------------------------------------------------------------- streams

const std::vector<ArrayCoding> kAllCodings = {ArrayCoding::HuffRice, ArrayCoding::HuffGamma,
                                              ArrayCoding::HuffSparse, ArrayCoding::HuffSixStreams,
                                              ArrayCoding::Tans,        ArrayCoding::Rle,
                                              ArrayCoding::MultiHalves};

testkit::oodle::KrakenOptions kraken_strongest() {
  testkit::oodle::KrakenOptions o;
  o.array_codings = kAllCodings;
  o.best_offset_mode = true;
  o.best_literals = true;
  o.excess_header = true;
  o.reset_every_block = false;
  o.chain_depth = 64;
  return o;
}

// The test encoders' default parse (their default options: every 256 KiB
// block on its own, Huffman-coded literals, one literal kind).
Bytes kraken_default(const Bytes& raw) { return testkit::oodle::kraken_stream(raw, {}); }
Bytes mermaid_default(const Bytes& raw) { return testkit::oodle::mermaid_stream(raw, {}); }
Bytes leviathan_default(const Bytes& raw) { return testkit::oodle::leviathan_stream(raw, {}); }

Bytes kraken_best(const Bytes& raw) { return testkit::oodle::kraken_stream(raw, kraken_strongest()); }

const Bytes& smaller(const Bytes& a, const Bytes& b) { return b.size() < a.size() ? b : a; }

Bytes mermaid_best(const Bytes& raw) {
  testkit::oodle::MermaidOptions o;
  o.huffman_packets = true;
  o.reset_every_block = false;
  o.chain_depth = 32;
  const Bytes plain = testkit::oodle::mermaid_stream(raw, o);
  o.sub_literals = true;
  return smaller(plain, testkit::oodle::mermaid_stream(raw, o));
}

testkit::oodle::MermaidOptions selkie_options() {
  testkit::oodle::MermaidOptions o;
  o.huffman_literals = false;
  o.chain_depth = 32;
  return o;
}

Bytes leviathan_with(const Bytes& raw, testkit::oodle::LeviathanType type, bool eight = true) {
  testkit::oodle::LeviathanOptions o;
  o.type = type;
  o.eight_packet_arrays = eight;
  o.reset_every_block = false;
  o.chain_depth = 32;
  return testkit::oodle::leviathan_stream(raw, o);
}

// The literal kind that codes the first MiB smallest, for the whole input.
Bytes leviathan_best(const Bytes& raw) {
  using T = testkit::oodle::LeviathanType;
  const Bytes sample(raw.begin(), raw.begin() + std::ptrdiff_t(std::min<std::size_t>(raw.size(), 1u << 20)));
  T best = T::O1;
  std::size_t best_size = leviathan_with(sample, best).size();
  for (T t : {T::Sub, T::Raw, T::LamSub, T::SubAnd3, T::SubAndF}) {
    const std::size_t n = leviathan_with(sample, t).size();
    if (n < best_size) best = t, best_size = n;
  }
  return leviathan_with(raw, best);
}

Bytes deflate12(const Bytes& raw) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(12);
  Bytes out(libdeflate_deflate_compress_bound(c, raw.size()));
  out.resize(libdeflate_deflate_compress(c, raw.data(), raw.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

// ---------------------------------------------------------------- coverage

// Coding modes counted from a Kraken-family stream's headers: chunk kinds
// for every format, and for Kraken every array's coding, the offset mode
// and the excess header.
class Coverage {
 public:
  void add(const std::string& mode) { ++counts_[mode]; }
  std::string text() const {
    std::string s;
    for (const auto& [mode, n] : counts_) s += (s.empty() ? "" : ", ") + mode + " " + std::to_string(n);
    return s;
  }

 private:
  std::map<std::string, int> counts_;
};

std::uint32_t be24(const std::uint8_t* p) { return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]; }

// One entropy array at p (of a stream that decodes): counts its coding,
// returns its size.
std::size_t walk_array(const std::uint8_t* p, const std::uint8_t* end, Coverage& cov) {
  if (end - p < 4 && p[0] < 0x80) return 3;
  std::size_t header, comp;
  int type;
  if (p[0] >= 0x80) {
    type = (p[0] >> 4) & 7;
    if (type == 0) {
      cov.add("raw array");
      return 2 + (((std::size_t(p[0]) << 8) | p[1]) & 0xFFF);
    }
    header = 3, comp = be24(p) & 0x3FF;
  } else if (p[0] >= 0x10) {
    type = p[0] >> 4;
    header = 5, comp = ((std::uint64_t(p[2]) << 16) | (std::uint64_t(p[3]) << 8) | p[4]) & 0x3FFFF;
  } else {
    cov.add("raw array");
    return 3 + be24(p);
  }
  const std::uint8_t* body = p + header;
  switch (type) {
    case 1: cov.add("tANS"); break;
    case 2:
    case 4: {
      static const char* const kDesc[] = {"sparse", "gamma", "rice", "?"};
      cov.add(std::string(type == 2 ? "huff3-" : "huff6-") + kDesc[body[0] >> 6]);
      break;
    }
    case 3: cov.add(comp == 1 ? "RLE fill" : "RLE"); break;
    case 5:
      if (body[0] < 0x80) {
        cov.add("multi-array concat");
        const std::uint8_t* q = body + 1;
        for (int i = 0; i < (body[0] & 0x7F); ++i) q += walk_array(q, body + comp, cov);
      } else {
        cov.add("multi-array intervals");
      }
      break;
    default: cov.add("array type " + std::to_string(type)); break;
  }
  return header + comp;
}

void walk_kraken_chunk(const std::uint8_t* p, const std::uint8_t* end, int type, std::size_t pos, Coverage& cov) {
  cov.add(type == 0 ? "chunk sub literals" : "chunk plain literals");
  if (pos == 0) p += 8;
  if (*p >= 0x80) {
    cov.add("excess header");
    if ((*p++ & 0x3F) >= 32) ++p;
  }
  p += walk_array(p, end, cov);
  p += walk_array(p, end, cov);
  int mode = 0;
  if (*p >= 0x80) mode = *p++ - 127;
  cov.add(mode == 0 ? "offsets nibble" : mode == 1 ? "offsets shift" : "offsets x" + std::to_string(mode));
  p += walk_array(p, end, cov);
  if (mode >= 2) p += walk_array(p, end, cov);
  walk_array(p, end, cov);
}

Coverage walk_stream(const Bytes& s, std::size_t raw_len) {
  static const char* const kLev[] = {"sub", "raw", "lamsub", "suband3", "o1", "subandf"};
  Coverage cov;
  const std::uint8_t* p = s.data();
  const std::uint8_t* const end = s.data() + s.size();
  std::size_t raw = 0, window = 0;
  while (raw < raw_len && end - p >= 2) {
    const std::uint8_t b0 = p[0], decoder = p[1] & 0x7F;
    p += 2;
    if (b0 & 0x80) window = raw;
    const std::size_t n = std::min(raw_len - raw, testkit::oodle::kBlockLen);
    if (b0 & 0x40) {
      cov.add("stored block");
      p += n;
      raw += n;
      continue;
    }
    const std::uint32_t v = be24(p);
    p += 3;
    if ((v & 0x3FFFF) == 0x3FFFF) {
      cov.add("special quantum");
      if ((v >> 18) == 2) p += n;
      if ((v >> 18) == 1) p += 1;
      raw += n;
      continue;
    }
    for (std::size_t c = 0; c < n; c += 0x20000) {
      const std::size_t cn = std::min<std::size_t>(0x20000, n - c);
      const std::uint32_t w = be24(p);
      if (w & 0x800000) {
        const int type = int((w >> 19) & 15);
        const std::size_t cl = w & 0x7FFFF;
        if (cl >= cn) {
          cov.add("stored chunk");
        } else if (decoder == 6) {
          walk_kraken_chunk(p + 3, p + 3 + cl, type, raw + c - window, cov);
        } else if (decoder == 10) {
          cov.add(type == 0 ? "chunk sub literals" : "chunk plain literals");
        } else {
          cov.add(std::string("chunk ") + (type < 6 ? kLev[type] : "?"));
        }
        p += 3 + cl;
      } else {
        cov.add("entropy-only chunk");
        p += walk_array(p, end, cov);
      }
    }
    raw += n;
  }
  return cov;
}

// The coding of an array's bytes at p, by its header: "raw", "Huffman",
// "tANS", "RLE" or "multi" (a multi-array by the codings inside it).
std::string array_coding(const std::uint8_t* p, const std::uint8_t* end);

// The coding of a multi-array's arrays (`count` of them after its first
// byte): Huffman if any is, else tANS if any is, else the first's.
std::string multi_coding(const std::uint8_t* p, const std::uint8_t* end, int count) {
  std::string first, found;
  const std::uint8_t* q = p;
  for (int i = 0; i < count && q < end; ++i) {
    const std::string c = array_coding(q, end);
    if (first.empty()) first = c;
    if (c == "Huffman" || (c == "tANS" && found.empty())) found = c;
    Coverage ignored;
    q += walk_array(q, end, ignored);
  }
  return found.empty() ? first : found;
}

std::string array_coding(const std::uint8_t* p, const std::uint8_t* end) {
  if (end - p < 4 && p[0] < 0x80) return "raw";
  const int type = p[0] >= 0x80 ? (p[0] >> 4) & 7 : p[0] >> 4;
  switch (type) {
    case 0: return "raw";
    case 1: return "tANS";
    case 2:
    case 4: return "Huffman";
    case 3: return "RLE";
    case 5: {
      const std::uint8_t* body = p + (p[0] >= 0x80 ? 3 : 5);
      return body[0] < 0x80 ? multi_coding(body + 1, end, body[0] & 0x7F) : "multi";
    }
    default: return "other";
  }
}

// How a one-block, one-chunk stream (a small entry's) codes its literals:
// "stored" (the block or chunk kept raw), or the literal array's coding.
std::string literal_coding(const Bytes& s, std::size_t raw_len) {
  const std::uint8_t* p = s.data();
  const std::uint8_t* const end = p + s.size();
  if (s.size() < 8) return "other";
  const int decoder = p[1] & 0x7F;
  if (p[0] & 0x40) return "stored";
  p += 2;
  if ((be24(p) & 0x3FFFF) == 0x3FFFF) return "other";
  p += 3;
  const std::uint32_t w = be24(p);
  if (!(w & 0x800000)) return array_coding(p, end);  // the whole chunk is one array
  const int type = int((w >> 19) & 15);
  const std::uint8_t* const chunk_end = std::min(end, p + 3 + (w & 0x7FFFF));
  if ((w & 0x7FFFF) >= std::min<std::size_t>(raw_len, 0x20000)) return "stored";
  p += 3 + 8;  // the chunk's first eight bytes are raw
  Coverage ignored;
  if (decoder == 6 && *p >= 0x80 && (*p++ & 0x3F) >= 32) ++p;  // Kraken's excess header
  if (decoder == 12) {
    int mode = 0;
    if (*p >= 0x80) mode = *p++ - 127;
    p += walk_array(p, chunk_end, ignored);
    if (mode > 1) p += walk_array(p, chunk_end, ignored);
    p += walk_array(p, chunk_end, ignored);
    if (type > 1) return multi_coding(p + 1, chunk_end, (p[0] & 0x3F) ? (p[0] & 0x3F) : type == 2 ? 2 : type == 3 ? 4 : 16);
  }
  return array_coding(p, chunk_end);
}

// ---------------------------------------------------------------- timing

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Pins the process to the first processor it may use, once: ours and the
// peer then run on the same core.
int pinned_cpu() {
  static const int cpu = [] {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &set)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c, &one);
      return sched_setaffinity(0, sizeof one, &one) == 0 ? c : -1;
    }
    return -1;
  }();
  return cpu;
}

struct Line {
  std::string name;
  double ours, peer;  // milliseconds
  std::string peer_name;
  double goal;
  std::string coverage;
  std::string kinds = "";  // the ratio per kind and parse, for figures over several streams
};

std::vector<Line>& goal_lines() {
  static std::vector<Line> lines;
  return lines;
}
std::vector<Line>& mode_lines() {
  static std::vector<Line> lines;
  return lines;
}
// SMALL lines: the small entries' figures per corpus kind.
std::vector<std::string>& small_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Prints the figures after the benchmark table (the lists outlive it).
struct Printer {
  Printer() {
    goal_lines();
    mode_lines();
    small_lines();
  }
  ~Printer() {
    if (goal_lines().empty() && mode_lines().empty()) return;
    std::printf("\ndecode figures (pinned to processor %d; medians of alternated rounds)\n", pinned_cpu());
    for (const Line& l : goal_lines())
      bench_figures::print(l.name, {l.ours / 1e3, l.peer / 1e3}, l.peer_name, l.goal,
                           l.goal > 0 ? ">= " + std::to_string(l.goal).substr(0, 4) : std::string("none"));
    for (const Line& l : goal_lines())
      if (!l.kinds.empty())
        std::printf("KINDS %s | ratio per kind (peer / ours), by parse in brackets (default / strongest) | %s\n",
                    l.name.c_str(), l.kinds.c_str());
    for (const std::string& l : small_lines()) std::printf("%s\n", l.c_str());
    for (const Line& l : mode_lines())
      std::printf("MODE %s | ours %.3f ms | peer %.3f ms (%s) | ratio %.3f | %s\n", l.name.c_str(), l.ours, l.peer,
                  l.peer_name.c_str(), l.peer / l.ours, l.coverage.c_str());
    std::fflush(stdout);
  }
} printer;

// Times `ours` and `peer` alternately (the order swapping every round) and
// returns both medians.
std::pair<double, double> alternate(int rounds, const std::function<double()>& ours,
                                    const std::function<double()>& peer) {
  pinned_cpu();
  ours(), peer();  // warm up
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(ours());
      b.push_back(peer());
    } else {
      b.push_back(peer());
      a.push_back(ours());
    }
  }
  return {bench_figures::median(a), bench_figures::median(b)};
}

bool decode_ok(const Bytes& comp, const Bytes& raw, Bytes& out) {
  out.assign(raw.size(), 0);
  return OodleLZ_Decompress(comp.data(), std::int64_t(comp.size()), out.data(), std::int64_t(raw.size()), 0, 0, 0,
                            nullptr, 0, nullptr, nullptr, nullptr, 0, 3) == std::int64_t(raw.size()) &&
         out == raw;
}

// Our streams of some corpora against libdeflate-12 on the same corpora.
struct Pair {
  const Bytes* raw;
  Bytes ours, peer;
  int kind = kText;
  std::size_t parse = 0;  // the encoder's place in its list (goals: 0 default, 1 strongest)
};

// Per kind the ratio of the peer's median time over ours (each side's
// per-stream times of a round added up per kind), then per parse:
// "text 0.81 (0.90 / 0.74), elf ...". The first sample of each stream is
// the warm-up call and left out.
std::string per_kind_ratios(const std::vector<Pair>& pairs, const std::vector<std::vector<double>>& ours,
                            const std::vector<std::vector<double>>& peer) {
  auto ratio = [&](auto keep) {
    std::vector<double> o, q;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (!keep(pairs[i])) continue;
      o.resize(std::max(o.size(), ours[i].size() - 1)), q.resize(std::max(q.size(), peer[i].size() - 1));
      for (std::size_t r = 1; r < ours[i].size(); ++r) o[r - 1] += ours[i][r];
      for (std::size_t r = 1; r < peer[i].size(); ++r) q[r - 1] += peer[i][r];
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", bench_figures::median(q) / bench_figures::median(o));
    return std::string(text);
  };
  std::string s;
  for (int k = 0; k < kKinds; ++k) {
    std::size_t parses = 0;
    for (const Pair& p : pairs)
      if (p.kind == k) parses = std::max(parses, p.parse + 1);
    if (parses == 0) continue;
    s += (s.empty() ? "" : ", ") + std::string(kKindNames[k]) + " " + ratio([k](const Pair& p) { return p.kind == k; });
    for (std::size_t e = 0; e < parses && parses > 1; ++e)
      s += (e == 0 ? " (" : " / ") + ratio([k, e](const Pair& p) { return p.kind == k && p.parse == e; }) +
           (e + 1 == parses ? ")" : "");
  }
  return s;
}

// Runs decode on every pair in turn, adds each one's milliseconds to its
// list in `each` and returns their sum.
template <class Decode>
double time_each(const std::vector<Pair>& pairs, std::vector<std::vector<double>>& each, Decode decode) {
  const double t0 = now_ms();
  double t = t0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    decode(pairs[i]);
    const double next = now_ms();
    each[i].push_back(next - t);
    t = next;
  }
  return t - t0;
}

Line time_against_libdeflate(benchmark::State& state, const std::string& name, std::vector<Pair> pairs, int rounds) {
  Bytes out;
  Coverage cov;
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (Pair& p : pairs) {
    if (!decode_ok(p.ours, *p.raw, out)) state.SkipWithError("our decode failed");
    if (libdeflate_deflate_decompress(d, p.peer.data(), p.peer.size(), out.data(), out.size(), nullptr) !=
            LIBDEFLATE_SUCCESS ||
        out != *p.raw)
      state.SkipWithError("libdeflate decode failed");
  }
  std::size_t total_ours = 0, total_peer = 0;
  std::string coverage;
  for (const Pair& p : pairs) {
    total_ours += p.ours.size(), total_peer += p.peer.size();
    coverage += (coverage.empty() ? "" : " | ") + walk_stream(p.ours, p.raw->size()).text();
  }
  // Each stream's time is kept too, for the per-kind ratios.
  std::vector<std::vector<double>> ours_each(pairs.size()), peer_each(pairs.size());
  auto run_ours = [&] {
    return time_each(pairs, ours_each, [&](const Pair& p) {
      benchmark::DoNotOptimize(OodleLZ_Decompress(p.ours.data(), std::int64_t(p.ours.size()), out.data(),
                                                  std::int64_t(p.raw->size()), 0, 0, 0, nullptr, 0, nullptr, nullptr,
                                                  nullptr, 0, 3));
    });
  };
  auto run_peer = [&] {
    return time_each(pairs, peer_each, [&](const Pair& p) {
      benchmark::DoNotOptimize(
          libdeflate_deflate_decompress(d, p.peer.data(), p.peer.size(), out.data(), p.raw->size(), nullptr));
    });
  };
  Line line{name, 0, 0, "libdeflate-12", 0, ""};
  for (auto _ : state) std::tie(line.ours, line.peer) = alternate(rounds, run_ours, run_peer);
  libdeflate_free_decompressor(d);
  line.coverage = "ours " + std::to_string(total_ours) + " B, libdeflate " + std::to_string(total_peer) + " B; " +
                  coverage;
  state.counters["ours_ms"] = line.ours;
  state.counters["peer_ms"] = line.peer;
  state.counters["ratio"] = line.peer / line.ours;
  std::printf("%s: %s\n", name.c_str(), line.coverage.c_str());
  if (pairs.size() > 1) line.kinds = per_kind_ratios(pairs, ours_each, peer_each);
  return line;
}

using Encoder = std::function<Bytes(const Bytes&)>;

// Per corpus one stream of each encoder, each against its own libdeflate
// stream of the same bytes: both sides decode every corpus as often.
std::vector<Pair> pairs_of(std::size_t size, const std::vector<int>& kinds, const std::vector<Encoder>& encoders) {
  std::vector<Pair> pairs;
  for (int k : kinds) {
    const Bytes& raw = corpus(k, size);
    const Bytes peer = deflate12(raw);
    for (std::size_t e = 0; e < encoders.size(); ++e) pairs.push_back({&raw, encoders[e](raw), peer, k, e});
  }
  return pairs;
}

const std::vector<int> kAllKinds = {kText, kElf, kPhoto, kBc1};

void add(const std::string& name, std::function<void(benchmark::State&)> run) {
  benchmark::RegisterBenchmark(name.c_str(), std::move(run))->Unit(benchmark::kMillisecond)->Iterations(1);
}

// Selkie against memcpy of the same output, in cache: every 256 KiB block
// is its own stream; per block a warming decode, then the timed decode and
// the timed copy of the decoded block into a second buffer.
Line selkie_vs_memcpy(benchmark::State& state, std::size_t size, int rounds) {
  struct Block {
    Bytes raw, comp;
  };
  std::vector<Block> blocks;
  for (int k : kAllKinds) {
    const Bytes& raw = corpus(k, size);
    for (std::size_t p = 0; p < raw.size(); p += testkit::oodle::kBlockLen) {
      Block b;
      b.raw.assign(raw.begin() + std::ptrdiff_t(p),
                   raw.begin() + std::ptrdiff_t(std::min(raw.size(), p + testkit::oodle::kBlockLen)));
      b.comp = testkit::oodle::mermaid_stream(b.raw, selkie_options());
      blocks.push_back(std::move(b));
    }
  }
  Bytes out(testkit::oodle::kBlockLen), copy(testkit::oodle::kBlockLen);
  std::size_t comp_total = 0;
  for (const Block& b : blocks) {
    Bytes check;
    if (!decode_ok(b.comp, b.raw, check)) state.SkipWithError("selkie decode failed");
    comp_total += b.comp.size();
  }
  auto decode = [&](const Block& b) {
    return OodleLZ_Decompress(b.comp.data(), std::int64_t(b.comp.size()), out.data(), std::int64_t(b.raw.size()), 0,
                              0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
  };
  Line line{"selkie_vs_memcpy_in_cache", 0, 0, "memcpy", 0.25, ""};
  pinned_cpu();
  for (auto _ : state) {
    std::vector<double> ours, peer;
    for (int r = 0; r < rounds; ++r) {
      double o = 0, m = 0;
      for (const Block& b : blocks) {
        benchmark::DoNotOptimize(decode(b));  // warms the stream and the output
        std::memcpy(copy.data(), out.data(), b.raw.size());
        auto time_decode = [&] {
          const double t0 = now_ms();
          benchmark::DoNotOptimize(decode(b));
          benchmark::ClobberMemory();
          o += now_ms() - t0;
        };
        auto time_copy = [&] {
          const double t0 = now_ms();
          std::memcpy(copy.data(), out.data(), b.raw.size());
          benchmark::ClobberMemory();
          m += now_ms() - t0;
        };
        if (r % 2) time_decode(), time_copy();
        else time_copy(), time_decode();
      }
      ours.push_back(o);
      peer.push_back(m);
    }
    line.ours = bench_figures::median(ours);
    line.peer = bench_figures::median(peer);
  }
  line.coverage = std::to_string(blocks.size()) + " blocks, " + std::to_string(comp_total) + " B";
  state.counters["ratio"] = line.peer / line.ours;
  return line;
}

// Small entries: 64 entry-like streams of 1100 bytes each (16 pieces of
// each corpus, spread over it), every one its own stream, decoded one after
// the other 20 times per round by ours and by libdeflate-12 on the same
// bytes. The fixed cost per stream (headers, table building, set-up)
// dominates here.
Line small_entries(benchmark::State& state, const std::string& name, const Encoder& encode, std::size_t size,
                   int rounds) {
  constexpr std::size_t kEntry = 1100, kPerKind = 16;
  constexpr int kRepeats = 20;
  struct Entry {
    Bytes raw, ours, peer;
  };
  std::vector<Entry> entries;
  for (int k : kAllKinds) {
    const Bytes& all = corpus(k, size);
    for (std::size_t i = 0; i < kPerKind; ++i) {
      const std::size_t at = std::min(i * (all.size() / kPerKind), all.size() - kEntry);
      Entry e;
      e.raw.assign(all.begin() + std::ptrdiff_t(at), all.begin() + std::ptrdiff_t(at + kEntry));
      e.ours = encode(e.raw);
      e.peer = deflate12(e.raw);
      entries.push_back(std::move(e));
    }
  }
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(kEntry);
  std::size_t total_ours = 0, total_peer = 0;
  for (const Entry& e : entries) {
    if (!decode_ok(e.ours, e.raw, out)) state.SkipWithError("our decode failed");
    if (libdeflate_deflate_decompress(d, e.peer.data(), e.peer.size(), out.data(), kEntry, nullptr) !=
            LIBDEFLATE_SUCCESS ||
        out != e.raw)
      state.SkipWithError("libdeflate decode failed");
    total_ours += e.ours.size(), total_peer += e.peer.size();
  }
  auto run_ours = [&] {
    const double t0 = now_ms();
    for (int r = 0; r < kRepeats; ++r)
      for (const Entry& e : entries)
        benchmark::DoNotOptimize(OodleLZ_Decompress(e.ours.data(), std::int64_t(e.ours.size()), out.data(),
                                                    std::int64_t(kEntry), 0, 0, 0, nullptr, 0, nullptr, nullptr,
                                                    nullptr, 0, 3));
    return now_ms() - t0;
  };
  auto run_peer = [&] {
    const double t0 = now_ms();
    for (int r = 0; r < kRepeats; ++r)
      for (const Entry& e : entries)
        benchmark::DoNotOptimize(
            libdeflate_deflate_decompress(d, e.peer.data(), e.peer.size(), out.data(), kEntry, nullptr));
    return now_ms() - t0;
  };
  Line line{name, 0, 0, "libdeflate-12", 0, ""};
  for (auto _ : state) std::tie(line.ours, line.peer) = alternate(rounds, run_ours, run_peer);
  // Per kind: both sides' time a call on that kind's entries alone, and how
  // our streams code their literals.
  for (std::size_t k = 0; k < kAllKinds.size(); ++k) {
    const std::size_t first = k * kPerKind;
    auto run_kind = [&](bool peer) {
      return [&, peer] {
        const double t0 = now_ms();
        for (int r = 0; r < kRepeats; ++r)
          for (std::size_t i = first; i < first + kPerKind; ++i) {
            const Entry& e = entries[i];
            if (peer)
              benchmark::DoNotOptimize(
                  libdeflate_deflate_decompress(d, e.peer.data(), e.peer.size(), out.data(), kEntry, nullptr));
            else
              benchmark::DoNotOptimize(OodleLZ_Decompress(e.ours.data(), std::int64_t(e.ours.size()), out.data(),
                                                          std::int64_t(kEntry), 0, 0, 0, nullptr, 0, nullptr,
                                                          nullptr, nullptr, 0, 3));
        }
        return now_ms() - t0;
      };
    };
    const auto [ours_ms, peer_ms] = alternate(rounds, run_kind(false), run_kind(true));
    std::map<std::string, int> codings;
    for (std::size_t i = first; i < first + kPerKind; ++i) ++codings[literal_coding(entries[i].ours, kEntry)];
    std::string counts;
    for (const auto& [coding, n] : codings) counts += (counts.empty() ? "" : ", ") + coding + " " + std::to_string(n);
    const double per = 1e3 / (double(kRepeats) * double(kPerKind));
    char kind_text[320];
    std::snprintf(kind_text, sizeof kind_text,
                  "SMALL %s %s | ours %.3f us | libdeflate %.3f us a call | ratio %.2f | literals of %zu streams: %s",
                  name.c_str(), kKindNames[kAllKinds[k]], ours_ms * per, peer_ms * per, peer_ms / ours_ms, kPerKind,
                  counts.c_str());
    small_lines().push_back(kind_text);
  }
  libdeflate_free_decompressor(d);
  const double calls = double(kRepeats) * double(entries.size());
  char text[160];
  std::snprintf(text, sizeof text, "%zu streams of %zu B: ours %zu B, %.3f us per call; libdeflate %zu B, %.3f us",
                entries.size(), kEntry, total_ours, line.ours * 1e3 / calls, total_peer, line.peer * 1e3 / calls);
  line.coverage = text;
  state.counters["ratio"] = line.peer / line.ours;
  std::printf("%s: %s\n", name.c_str(), text);
  return line;
}

struct ModeCase {
  std::string name;
  std::vector<int> kinds;
  Encoder encode;
};

// Chunks that do not code smaller stay stored (the encoder's forced coded
// chunks are for hand-made packets, and longer than a chunk may be).
testkit::oodle::KrakenOptions kraken_mode(std::vector<ArrayCoding> codings) {
  testkit::oodle::KrakenOptions o;
  o.array_codings = std::move(codings);
  o.reset_every_block = false;
  return o;
}

std::vector<ModeCase> mode_cases() {
  using testkit::oodle::kraken_stream;
  using T = testkit::oodle::LeviathanType;
  std::vector<ModeCase> cases;
  auto kraken = [](testkit::oodle::KrakenOptions o) {
    return [o](const Bytes& raw) { return kraken_stream(raw, o); };
  };
  cases.push_back({"kraken_huff3_rice", {kText}, kraken(kraken_mode({ArrayCoding::HuffRice}))});
  cases.push_back({"kraken_huff6_rice", {kText}, kraken(kraken_mode({ArrayCoding::HuffSixStreams}))});
  cases.push_back({"kraken_huff3_gamma", {kText}, kraken(kraken_mode({ArrayCoding::HuffGamma}))});
  cases.push_back({"kraken_huff3_sparse", {kText}, kraken(kraken_mode({ArrayCoding::HuffSparse}))});
  cases.push_back({"kraken_tans", {kText}, kraken(kraken_mode({ArrayCoding::Tans}))});
  {
    // Literal-only chunks keep the zero runs of the binaries in their literals.
    auto o = kraken_mode({ArrayCoding::Rle});
    o.matches = false;
    cases.push_back({"kraken_rle", {kElf}, kraken(o)});
  }
  cases.push_back(
      {"kraken_multi_array", {kText}, kraken(kraken_mode({ArrayCoding::HuffRice, ArrayCoding::MultiHalves}))});
  {
    auto o = kraken_mode({ArrayCoding::HuffRice});
    o.sub_literals = true;
    cases.push_back({"kraken_sub_literals", {kPhoto}, kraken(o)});
    o.sub_literals = false;
    o.offset_mode = 1;
    cases.push_back({"kraken_offsets_shift", {kElf}, kraken(o)});
    o.offset_mode = 8;
    cases.push_back({"kraken_offsets_x8", {kBc1}, kraken(o)});
    o.offset_mode = 0;
    o.excess_header = true;
    cases.push_back({"kraken_excess_header", {kElf}, kraken(o)});
  }
  auto mermaid = [](testkit::oodle::MermaidOptions o) {
    return [o](const Bytes& raw) { return testkit::oodle::mermaid_stream(raw, o); };
  };
  {
    testkit::oodle::MermaidOptions o;
    o.huffman_packets = true;
    cases.push_back({"mermaid_huff_literals_packets", {kText}, mermaid(o)});
    o.sub_literals = true;
    cases.push_back({"mermaid_sub_literals", {kPhoto}, mermaid(o)});
    o.sub_literals = false;
    o.split_off16 = true;
    cases.push_back({"mermaid_split_off16", {kElf}, mermaid(o)});
    cases.push_back({"selkie", {kText, kElf}, mermaid(selkie_options())});
  }
  for (auto [name, type] : {std::pair{"sub", T::Sub}, std::pair{"raw", T::Raw}, std::pair{"lamsub", T::LamSub},
                            std::pair{"suband3", T::SubAnd3}, std::pair{"o1", T::O1}, std::pair{"subandf", T::SubAndF}}) {
    const T t = type;
    cases.push_back({std::string("leviathan_") + name, {kText, kBc1},
                     [t](const Bytes& raw) { return leviathan_with(raw, t); }});
  }
  cases.push_back({"leviathan_o1_one_packet_array", {kText},
                   [](const Bytes& raw) { return leviathan_with(raw, T::O1, false); }});
  return cases;
}

void register_figures(const std::string& prefix, std::size_t size, int rounds) {
  struct Goal {
    std::string name;
    double goal;
    std::vector<int> kinds;
    std::vector<Encoder> encoders;  // the default parse and the strongest
  };
  // The quick check's lines say so in their names.
  const std::string tag = prefix.empty() ? "" : "quick_64KiB_";
  const Goal goals[] = {
      {"kraken_text", 1.5, {kText}, {kraken_default, kraken_best}},
      {"kraken_elf", 1.3, {kElf}, {kraken_default, kraken_best}},
      {"kraken_photo", 1.3, {kPhoto}, {kraken_default, kraken_best}},
      {"kraken_bc1", 1.3, {kBc1}, {kraken_default, kraken_best}},
      {"mermaid_all_kinds", 2.5, kAllKinds, {mermaid_default, mermaid_best}},
      {"leviathan_all_kinds", 1.0, kAllKinds, {leviathan_default, leviathan_best}},
  };
  for (const Goal& g : goals) {
    add(prefix + "goal/" + g.name, [g, tag, size, rounds](benchmark::State& st) {
      Line line = time_against_libdeflate(st, tag + g.name, pairs_of(size, g.kinds, g.encoders), rounds);
      line.goal = g.goal;
      goal_lines().push_back(line);
    });
    if (g.name == "kraken_bc1")
      add(prefix + "goal/selkie_vs_memcpy", [tag, size, rounds](benchmark::State& st) {
        goal_lines().push_back(selkie_vs_memcpy(st, size, rounds));
        goal_lines().back().name.insert(0, tag);
      });
  }
  struct Small {
    std::string codec;
    double goal;  // 0: for information
    Encoder encode;
  };
  const Small smalls[] = {
      {"kraken", 12.0, kraken_best},
      {"mermaid", 0, mermaid_best},
      {"selkie", 0, [](const Bytes& raw) { return testkit::oodle::mermaid_stream(raw, selkie_options()); }},
      {"leviathan", 3.5, leviathan_best},
  };
  for (const Small& m : smalls) {
    add(prefix + "goal/small_entry_" + m.codec, [m, tag, size, rounds](benchmark::State& st) {
      Line line = small_entries(st, tag + "small_entry_" + m.codec, m.encode, size, rounds);
      line.goal = m.goal;
      goal_lines().push_back(line);
    });
  }
  for (const ModeCase& m : mode_cases()) {
    add(prefix + "mode/" + m.name, [m, tag, size, rounds](benchmark::State& st) {
      mode_lines().push_back(time_against_libdeflate(st, tag + m.name, pairs_of(size, m.kinds, {m.encode}), rounds));
    });
  }
}

// The goal figures' streams of Kraken, Mermaid and Leviathan (each corpus
// in both parses) and the Selkie blocks, with the corpora, written to
// `folder` for bench-decode-files (bench/windows_parity), which times them
// in the Linux and the Windows build of the decoder alike. The folder is
// made beside and renamed into place when complete.
void write_streams(const fs::path& folder) {
  const fs::path part = fs::path(folder).concat(".part");
  std::error_code error;
  fs::remove_all(part, error);
  fs::create_directories(part);
  auto write = [&](const std::string& name, const Bytes& bytes) {
    std::ofstream out(part / name, std::ios::binary | std::ios::app);
    const auto at = static_cast<std::size_t>(out.tellp());
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) fail("cannot write " + (part / name).string());
    return at;
  };
  std::ofstream list(part / "streams.txt");
  auto line = [&](const std::string& codec, const Bytes& stream, const std::string& raw_file, std::size_t raw_at,
                  std::size_t raw_size) {
    const std::size_t at = write(codec + ".oodle", stream);
    list << codec << ' ' << codec << ".oodle " << at << ' ' << stream.size() << ' ' << raw_file << ' ' << raw_at
         << ' ' << raw_size << '\n';
  };
  const std::pair<const char*, std::vector<Encoder>> codecs[] = {
      {"kraken", {kraken_default, kraken_best}},
      {"mermaid", {mermaid_default, mermaid_best}},
      {"leviathan", {leviathan_default, leviathan_best}},
  };
  for (int k : kAllKinds) write(std::string("corpus_") + kKindNames[k] + ".raw", corpus(k, kFull));
  for (const auto& [codec, encoders] : codecs)
    for (int k : kAllKinds)
      for (const Encoder& encode : encoders)
        line(codec, encode(corpus(k, kFull)), std::string("corpus_") + kKindNames[k] + ".raw", 0, kFull);
  for (int k : kAllKinds) {
    const Bytes& raw = corpus(k, kFull);
    for (std::size_t p = 0; p < raw.size(); p += testkit::oodle::kBlockLen) {
      const std::size_t n = std::min(raw.size() - p, testkit::oodle::kBlockLen);
      const Bytes block(raw.begin() + std::ptrdiff_t(p), raw.begin() + std::ptrdiff_t(p + n));
      line("selkie", testkit::oodle::mermaid_stream(block, selkie_options()),
           std::string("corpus_") + kKindNames[k] + ".raw", p, n);
    }
  }
  if (!list.flush()) fail("cannot write " + (part / "streams.txt").string());
  list.close();
  fs::remove_all(folder, error);
  fs::rename(part, folder);
}

// The full figures at 8 MiB; the quick check (the ctest run) on the first
// 64 KiB of each corpus. With KESTRUNE_BENCH_WRITE_STREAMS set to a folder,
// the program only writes the streams there.
const bool registered = [] {
  if (const char* folder = std::getenv("KESTRUNE_BENCH_WRITE_STREAMS")) {
    add("write_streams", [dir = fs::path(folder)](benchmark::State& st) {
      for (auto _ : st) write_streams(dir);
    });
    return true;
  }
  register_figures("", kFull, bench_figures::rounds());
  register_figures("quick/", kQuick, 3);
  return true;
}();

}  // namespace
