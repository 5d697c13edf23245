// Writes seed containers for the container fuzz target into the given folder.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"

namespace tk = testkit::catalog;

// Builds one ".resources" and one ".index" seed, each from a list of entry descriptions, and
// writes them into the folder given as the only argument.
int main(int argc, char** argv) {
  // Any other argument count returns 2 before anything is written.
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  tk::ResourcesContainer resources;
  // Entries are added in order, mixing plain and deflated descriptions over several type names.
  resources.entries.push_back(
      tk::ResourcesEntryDescription::plain("image", "a.tga", tk::resources_image_header(0x0D, 4, 4)));
  resources.entries.push_back(
      tk::ResourcesEntryDescription::deflated("anim", "b.md6anim", tk::resources_animation_header("s", "", 3, 30)));
  resources.entries.push_back(tk::ResourcesEntryDescription::plain("compfile", "maps/c.entities", tk::bytes_of("{}")));
  resources.write(dir / "seed.resources");

  tk::IndexContainer index;
  index.entries.push_back(tk::IndexEntryDescription::deflated("image", "i", tk::index_image_header(2, 2)));
  index.entries.push_back(tk::IndexEntryDescription::plain("skeleton", "s.md6skl", tk::index_skeleton(3)));
  index.entries.push_back(tk::IndexEntryDescription::plain("file", "d.dct", tk::dct_header(8, 8)));
  // Kept in a local first, so that its stream records can be set before push_back copies it into
  // the list.
  auto voice = tk::IndexEntryDescription::plain("sample", "v.wem", tk::sound_header(1, 4, 2, 48000));
  voice.stream_records = {tk::stream_record("english")};
  index.entries.push_back(voice);
  // Written only after all four entries are in place.
  index.write(dir / "seed.index");
  return 0;
}
