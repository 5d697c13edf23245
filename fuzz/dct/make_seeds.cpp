// Writes seed DCT files for the DCT fuzz target into the given folder.
#include <filesystem>
#include <fstream>

#include "testkit/dct/dct_files.hpp"

namespace tk = testkit::dct;

int main(int argc, char** argv) {
  // Exactly one argument, the output folder, is required; any other count exits with status 2 and
  // writes nothing.
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  const struct {
    const char* name;
    tk::Picture picture;
    int quality;
  } seeds[] = {
      {"smooth_32x16.dct", tk::smooth_picture(32, 16), 90},
      {"detailed_20x18.dct", tk::detailed_picture(20, 18, 2), 75},
      {"detailed_16x16_q100.dct", tk::detailed_picture(16, 16, 3), 100},
  };
  // Each seed picture is encoded to JPEG at its quality and passed through jpeg_to_dct; the bytes
  // replace any file of that name in the folder.
  for (const auto& seed : seeds) {
    const auto file = tk::jpeg_to_dct(tk::encode_jpeg(seed.picture, seed.quality));
    std::ofstream(dir / seed.name, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                            static_cast<std::streamsize>(file.size()));
  }
  return 0;
}
