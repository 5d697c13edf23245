// The classification of one container's entries, timed alone on the calling
// thread with the same calls in the Linux and the Windows build: the table
// of the game's first container (that bench-gameload writes) is read once,
// untimed, then its entries are classified as a load classifies them, in
// rounds, each on a fresh copy of the entries with the container's files
// open.
//
//   bench-classify FOLDER [ROUNDS]
//
// Prints "CLASSIFY <ns per entry> (median of ROUNDS rounds, default 7) |
// entries <n> | assets <n>" and exits with 1 (the cause on standard error)
// if the table cannot be read, a classification fails, or the rounds list
// different counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.hpp"
#include "kestrune/classify.hpp"
#include "kestrune/resources_container.hpp"
#include "platform/system.hpp"
#include "ravlin/utils/utf8.hpp"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& text) { parity::fail("bench-classify", text); }

}  // namespace

int main(int argc, char** argv) {
  platform::keep_freed_memory();
  if (argc < 2 || argc > 3) fail("usage: bench-classify FOLDER [ROUNDS]");
  const fs::path folder = argv[1];
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 7;
  std::string first;
  {
    std::ifstream list(folder / "game.txt");
    std::string count;
    if (!std::getline(list, count) || !std::getline(list, first)) fail("game.txt names no file");
  }
  const auto path = std::make_shared<const fs::path>(folder / ravlin::utils::path_from_utf8(first));
  auto table = kestrune::read_resources_container(path);
  if (!table) fail("cannot read the table of " + ravlin::utils::path_message_text(*path));
  const std::vector<kestrune::TypedEntry>& entries = table.value();

  std::vector<double> ns;
  std::size_t listed = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<kestrune::TypedEntry> copy = entries;
    kestrune::ContainerAssets out;
    out.assets.reserve(copy.size());
    const kestrune::ContainerFiles files(path);
    const auto start = std::chrono::steady_clock::now();
    {
      const kestrune::ContainerFilesScope scope(files);
      for (kestrune::TypedEntry& typed : copy) {
        if (!kestrune::classify_entry_from(kestrune::ContainerStyle::Resources, typed, 0, out)) {
          fail("an entry's classification failed");
        }
      }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    ns.push_back(std::chrono::duration<double, std::nano>(took).count() / static_cast<double>(entries.size()));
    if (round != 0 && out.assets.size() != listed) fail("the rounds listed different counts");
    listed = out.assets.size();
  }
  std::printf("CLASSIFY %.1f ns per entry | entries %zu | assets %zu\n", parity::median(ns), entries.size(), listed);
  return 0;
}
