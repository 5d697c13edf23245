#pragma once
// Writes seed inputs into the run's corpus folder (the first argument that
// is not an option), once: fuzz targets whose seeds the test kit makes at
// run time instead of keeping binary files in the repository.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_seeds {

inline void write_seeds(int argc, char** argv, const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& seeds) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.empty() || arg[0] == '-') continue;
    std::error_code error;
    if (!std::filesystem::is_directory(arg, error)) continue;
    for (const auto& [name, bytes] : seeds) {
      const std::filesystem::path path = std::filesystem::path(arg) / name;
      if (std::filesystem::exists(path, error)) continue;
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return;
  }
}

}  // namespace fuzz_seeds
