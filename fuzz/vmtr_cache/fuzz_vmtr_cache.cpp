// Fuzzes the virtual-texture page files: the input is a rectangle, a layer
// choice and a page file, which is mounted and read. The tile decoders are
// stand-ins that fill the tile, so the run covers the page-tree walk, the
// tile headers, the layer and mask reads and the placement, not the codec.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kestrune/vmtr_cache.hpp"

namespace {

// The game folder of this process, removed when it ends.
struct GameFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("kestrune-fuzz-vmtr-" + std::to_string(::getpid()));
  GameFolder() { std::filesystem::create_directories(path / "virtualtextures"); }
  ~GameFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& game_folder() {
  static const GameFolder folder;
  return folder.path;
}

bool fill(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
  const std::uint8_t value = input.size() > 138 ? input[138] : 0;
  std::memset(output.data(), value, output.size());
  return (value & 1) != 0;
}

float take_float(const std::uint8_t* data) {
  float v;
  std::memcpy(&v, data, 4);
  return v;
}

// Extents stay small enough for the run's memory; positions are free.
float small_extent(float v) { return v >= -2.0f && v <= 2.0f ? v : 0.5f; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kParams = 18;
  if (size < kParams) return 0;
  const kestrune::VmtrRect rect{take_float(data), take_float(data + 4), small_extent(take_float(data + 8)),
                                small_extent(take_float(data + 12))};
  const std::uint8_t layer = data[16];
  const std::uint8_t side = data[17] % 17;  // at most 16 tiles across: images of a few MB

  std::string file(reinterpret_cast<const char*>(data + kParams), size - kParams);
  if (file.size() >= 8) {
    const char side_bytes[4] = {static_cast<char>(side), 0, 0, 0};
    std::memcpy(file.data() + 4, side_bytes, 4);
  }
  const bool vmtr = (layer & 0x80) == 0;
  const std::filesystem::path path = game_folder() / "virtualtextures" / (vmtr ? "f_vmtr.pages" : "f.pages");
  std::filesystem::remove(game_folder() / "virtualtextures" / (vmtr ? "f.pages" : "f_vmtr.pages"));
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(file.data(), static_cast<std::streamsize>(file.size()));

  const auto map = kestrune::make_shared_locked<kestrune::VmtrPageMap>();
  if (!kestrune::mount_vmtr_cache(game_folder(), map)) return 0;
  const kestrune::JxrTileDecoders decoders{fill, fill, fill};
  std::optional<kestrune::VmtrLayer> only;
  if ((layer & 0x40) != 0) only = static_cast<kestrune::VmtrLayer>(layer & 3);
  (void)kestrune::read_vmtr_rect(map, rect, vmtr ? "f_vmtr" : "f", only, decoders);
  return 0;
}
