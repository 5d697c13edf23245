// Writes md6anim seeds for fuzz-md6anim: one per header layout, with
// constants, a chunk with masks past its frame count, and the rest-pose flag.
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/anim/anim_writer.hpp"

int main(int argc, char** argv) {
  // Without exactly one folder argument the program exits with 1.
  if (argc != 2) return 1;
  using namespace testkit::anim;
  int n = 0;
  // Three layouts times two count encodings give six seeds, named seed0 to seed5 in loop order.
  for (const AnimLayout layout : {AnimLayout::Resources, AnimLayout::IndexModern, AnimLayout::IndexOld}) {
    for (const bool variable : {false, true}) {
      AnimDescription desc;
      desc.layout = layout;
      desc.flags = 0x0901;
      desc.frame_count = 12;
      desc.variable_length_counts = variable;
      desc.runs = {{{{2, 0}}, {{1, 2}}, {{1, 3}}, {{2, 1}}, {{1, 4}}, {{1, 5}}}};
      desc.constant_rotations = {pack_rotation(0x4000, 0x4000, 0x4000, 0), pack_rotation(0x6000, 0x2000, 0x4000, 3)};
      desc.constant_scales = {{1, 2, 3}};
      desc.constant_translations = {{4, 5, 6}};
      AnimChunk chunk;
      chunk.first_frame = 2;
      // The chunk starts at frame 2 and spans 9 frames, so it ends at frame 10 of the 12.
      chunk.frame_count = 9;
      chunk.masks[0] = {{0x80, 0x80}, {0x01, 0x01}};
      chunk.masks[1] = {{0xC0, 0x00}};
      chunk.masks[2] = {{0x00, 0x80}};
      chunk.first_rotations = {pack_rotation(0x6000, 0x4000, 0x4000, 1), pack_rotation(0x4000, 0x4000, 0x4000, 2)};
      chunk.masked_rotations = {pack_rotation(1, 2, 3, 0), pack_rotation(4, 5, 6, 1), pack_rotation(7, 8, 9, 2),
                                pack_rotation(10, 11, 12, 3)};
      chunk.first_scales = {{1, 1, 1}};
      chunk.masked_scales = {{2, 2, 2}, {3, 3, 3}};
      chunk.first_translations = {{0, 0, 0}};
      chunk.masked_translations = {{1, 0, 0}};
      // The same chunk is stored twice.
      desc.chunks = {chunk, chunk};
      const ByteVec body = build_md6anim(desc);
      // The leading byte follows what fuzz_md6anim reads: bit 0 for the resources layout and bit 1
      // for variable-length counts. For example, IndexOld with variable counts writes 2.
      const char style = static_cast<char>((layout == AnimLayout::Resources ? 1 : 0) | (variable ? 2 : 0));
      std::ofstream out(std::filesystem::path(argv[1]) / ("seed" + std::to_string(n++)), std::ios::binary);
      out.put(style);
      out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
    }
  }
  return 0;
}
