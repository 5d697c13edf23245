// kestrune-export-tree FOLDER: the Linux half of the export tree comparison.
// Writes the test games to FOLDER/games, exports them through the
// application's Export All to FOLDER/linux, and lists the files written,
// one relative UTF-8 path a line, in FOLDER/linux-files.txt. The Windows
// test starts it on the host, then exports the same games and compares.
#include <cstdio>
#include <fstream>

#include "export_tree.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrune-export-tree FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  kestrune::testing::write_export_games(folder / "games");
  if (const auto error = kestrune::testing::export_every_game(folder / "games", folder / "linux")) {
    std::fprintf(stderr, "kestrune-export-tree: %s\n", error->c_str());
    return 1;
  }
  std::ofstream list(folder / "linux-files.txt", std::ios::binary);
  for (const std::string& file : kestrune::testing::files_below(folder / "linux")) list << file << '\n';
  return list.good() ? 0 : 1;
}
