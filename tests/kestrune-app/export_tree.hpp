#pragma once
// Two small games of every asset kind that the program exports (an
// index-style one and a resources-style one), and their export through the
// application's "Export All", with the settings of each variant: the same
// code the program runs when the button is pressed. The Linux and the
// Windows builds both export the games that the Linux build wrote, and the
// Windows test compares the two trees.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/utils/settings.hpp"

namespace kestrune::testing {

struct ExportGame {
  std::string name;                               // the game's folder below the games' root
  std::vector<std::filesystem::path> containers;  // below the game's folder: the files to load
};

struct ExportVariant {
  std::string name;  // the variant's folder below the game's export folder
  ravlin::utils::Settings settings;  // all but the output folder
};

// The games that write_export_games writes.
const std::vector<ExportGame>& export_games();

// The export settings tried, together covering every model, animation,
// image and sound file type, the materials' image folders and raw files.
const std::vector<ExportVariant>& export_variants();

// Writes every game of export_games() below `root`.
void write_export_games(const std::filesystem::path& root);

// Loads each game below `games` and exports all its rows with each variant
// into `out`/<game>/<variant>. None, or what went wrong.
std::optional<std::string> export_every_game(const std::filesystem::path& games, const std::filesystem::path& out);

// The regular files below `root`: relative UTF-8 paths with "/", sorted.
std::vector<std::string> files_below(const std::filesystem::path& root);

}  // namespace kestrune::testing
