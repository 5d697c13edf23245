// Fuzzes the container readers: the input is written as a ".resources" and
// as an ".index" container (with itself as the sibling data file), both are
// read, and every entry is classified with the real probes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kestrune/classify.hpp"
#include "kestrune/index_container.hpp"
#include "kestrune/resources_container.hpp"

namespace {

// This process's scratch folder, removed when it ends.
struct Scratch {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestrune-fuzz-containers-" + std::to_string(::getpid()));
  Scratch() { std::filesystem::create_directories(dir); }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void write(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void classify_all(kestrune::ContainerStyle style, std::vector<kestrune::TypedEntry> entries, std::uint32_t settings) {
  kestrune::ContainerAssets out;
  for (auto& typed : entries) {
    if (!kestrune::classify_entry(style, std::move(typed), settings, out)) return;
  }
  (void)std::move(out).finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  const std::uint32_t settings = size > 0 ? (data[0] & 0x60) : 0;
  const auto resources = std::make_shared<const std::filesystem::path>(scratch.dir / "pack.resources");
  const auto index = std::make_shared<const std::filesystem::path>(scratch.dir / "chunk0.index");
  write(*resources, data, size);
  write(*index, data, size);
  if (auto entries = kestrune::read_resources_container(resources)) {
    classify_all(kestrune::ContainerStyle::Resources, std::move(*entries), settings);
  }
  // chunk0.index reads its data from chunk0.resources: the same bytes.
  write(scratch.dir / "chunk0.resources", data, size);
  if (auto entries = kestrune::read_index_container(index)) {
    classify_all(kestrune::ContainerStyle::Index, std::move(*entries), settings);
  }
  return 0;
}
