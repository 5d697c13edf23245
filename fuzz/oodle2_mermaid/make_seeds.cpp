// Writes seed quanta for the Mermaid fuzz target into the given folder.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fuzz_mermaid.h"
#include "testkit/oodle/mermaid_writer.hpp"

namespace tk = testkit::oodle;

// Returns 2 unless exactly one argument, the output folder, is given; writes one file per seed,
// named seed0.bin onward.
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  // A fixed seed makes every run write the same seed files.
  std::mt19937 rng(1);
  const char* const words[] = {"mesh ", "bone ", "wolf ", "index ", "\n", "texture "};
  struct Seed {
    int length_pick, position_pick;
    tk::MermaidOptions options;
  };
  tk::MermaidOptions sub_split;
  sub_split.sub_literals = true;
  sub_split.split_off16 = true;
  tk::MermaidOptions raw;
  raw.huffman_literals = false;
  // Each pick indexes kLengths and kPositions; e.g. {4, 1, sub_split} gives a 65537-byte quantum
  // after a 131072-byte window.
  const Seed seeds[] = {{1, 0, {}}, {4, 1, sub_split}, {6, 2, raw}, {3, 1, {}}, {0, 2, sub_split}};
  int index = 0;
  for (const Seed& s : seeds) {
    const std::size_t n = std::size_t(fuzz_mermaid::kLengths[s.length_pick]);
    const std::size_t pos = std::size_t(fuzz_mermaid::kPositions[s.position_pick]);
    // The window bytes match what the fuzz target writes before the quantum, so matches into it
    // decode the same there.
    tk::Bytes data(pos);
    for (std::size_t i = 0; i < pos; ++i) data[i] = fuzz_mermaid::window_byte(i);
    while (data.size() < pos + n) {
      const std::string w = words[rng() % 6];
      data.insert(data.end(), w.begin(), w.end());
      // Bits of the window repeated, for far matches.
      if (pos > 0 && rng() % 50 == 0) {
        const std::size_t from = rng() % (pos - 64);
        data.insert(data.end(), data.begin() + std::ptrdiff_t(from), data.begin() + std::ptrdiff_t(from + 40));
      }
    }
    // Words can overshoot pos + n; the excess is cut.
    data.resize(pos + n);
    tk::Bytes input = {std::uint8_t(s.length_pick), std::uint8_t(s.position_pick)};
    // One chunk per 0x20000 bytes of the quantum, each ending at or before pos + n.
    for (std::size_t c = pos; c < pos + n; c += 0x20000)
      tk::append(input, tk::mermaid_chunk(data, 0, c, std::min(pos + n, c + 0x20000), pos + n, s.options));
    std::ofstream(dir / ("seed" + std::to_string(index++) + ".bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  }
  return 0;
}
