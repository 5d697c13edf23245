// Decodes the streams that bench-decompress writes (KESTRUNE_BENCH_WRITE_STREAMS)
// and times them per codec: the program that scripts/bench builds for Linux
// and for Windows alike and runs in turn on the same processor, so that the
// two builds of the decoder do the same work on the same bytes.
//
//   bench-decode-files FOLDER [ROUNDS]
//
// FOLDER/streams.txt lists one stream a line:
//   <codec> <stream file> <offset> <length> <raw file> <offset> <length>
// (files relative to FOLDER). Every file is read whole and every output
// buffer is allocated and written before anything is timed. Per codec, in
// the list's order: the first decode of its streams in this process (the
// decoder's first memory included), then ROUNDS warm passes (default 7);
// every output is compared with its raw bytes after the first pass and after
// the last, outside the timing. Prints one line per codec:
//   DECODE <codec> | streams <n> | bytes <raw bytes> | first <ms> | warm <median ms> | min <ms>
// and exits with 1 (the cause on standard error) if a file cannot be read or
// a stream does not decode to its raw bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "oodle2/oodle2.h"
#include "ravlin/utils/utf8.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const std::string& text) { parity::fail("bench-decode-files", text); }

std::string shown(const fs::path& path) { return ravlin::utils::path_message_text(path); }

const Bytes& file_bytes(const fs::path& path) {
  static std::map<fs::path, Bytes> files;
  auto [it, fresh] = files.try_emplace(path);
  if (fresh) {
    std::ifstream in(path, std::ios::binary);
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (!in || error) fail("cannot read " + shown(path));
    it->second.resize(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(it->second.data()), static_cast<std::streamsize>(size)))
      fail("cannot read " + shown(path));
  }
  return it->second;
}

// A piece of a file: [offset, offset + length).
const std::uint8_t* piece(const fs::path& path, std::uint64_t offset, std::uint64_t length) {
  const Bytes& bytes = file_bytes(path);
  if (offset > bytes.size() || bytes.size() - offset < length) fail(shown(path) + " is shorter than streams.txt says");
  return bytes.data() + offset;
}

struct Stream {
  const std::uint8_t* comp;
  std::int64_t comp_size;
  const std::uint8_t* raw;
  std::int64_t raw_size;
  Bytes out;
};

struct Codec {
  std::string name;
  std::vector<Stream> streams;
  std::uint64_t raw_bytes = 0;
};

std::vector<Codec> read_list(const fs::path& folder) {
  std::ifstream list(folder / "streams.txt");
  if (!list) fail("cannot read " + shown(folder / "streams.txt"));
  std::vector<Codec> codecs;
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string codec, comp_file, raw_file;
    std::uint64_t comp_at = 0, comp_size = 0, raw_at = 0, raw_size = 0;
    if (!(fields >> codec >> comp_file >> comp_at >> comp_size >> raw_file >> raw_at >> raw_size))
      fail("a line of streams.txt is not <codec> <file> <offset> <length> <raw file> <offset> <length>: " + line);
    if (codecs.empty() || codecs.back().name != codec) codecs.push_back({codec, {}, 0});
    Stream s{piece(folder / ravlin::utils::path_from_utf8(comp_file), comp_at, comp_size),
             static_cast<std::int64_t>(comp_size),
             piece(folder / ravlin::utils::path_from_utf8(raw_file), raw_at, raw_size),
             static_cast<std::int64_t>(raw_size),
             {}};
    // Written once, so that no timed decode meets a fresh page.
    s.out.assign(static_cast<std::size_t>(raw_size), 0xA5);
    codecs.back().streams.push_back(std::move(s));
    codecs.back().raw_bytes += raw_size;
  }
  if (codecs.empty()) fail("streams.txt lists no stream");
  return codecs;
}

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One pass over the codec's streams; the milliseconds it took.
double decode_all(Codec& codec) {
  const double start = now_ms();
  for (Stream& s : codec.streams) {
    const std::int64_t got = OodleLZ_Decompress(s.comp, s.comp_size, s.out.data(), s.raw_size, 0, 0, 0, nullptr, 0,
                                                nullptr, nullptr, nullptr, 0, 3);
    if (got != s.raw_size) fail(codec.name + ": a stream did not decode");
  }
  return now_ms() - start;
}

void check(const Codec& codec) {
  for (const Stream& s : codec.streams) {
    if (std::memcmp(s.out.data(), s.raw, s.out.size()) != 0)
      fail(codec.name + ": a stream decoded to other bytes than its raw file's");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) fail("usage: bench-decode-files FOLDER [ROUNDS]");
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 7;
  std::vector<Codec> codecs = read_list(argv[1]);
  for (Codec& codec : codecs) {
    const double first = decode_all(codec);
    check(codec);
    for (Stream& s : codec.streams) std::fill(s.out.begin(), s.out.end(), std::uint8_t{0xA5});
    std::vector<double> warm;
    for (int r = 0; r < rounds; ++r) warm.push_back(decode_all(codec));
    check(codec);
    std::printf("DECODE %s | streams %zu | bytes %llu | first %.3f ms | warm %.3f ms | min %.3f ms\n",
                codec.name.c_str(), codec.streams.size(), static_cast<unsigned long long>(codec.raw_bytes), first,
                parity::median(warm), *std::min_element(warm.begin(), warm.end()));
    std::fflush(stdout);
  }
  return 0;
}
