// Mutated real tiles through the tile decoders. Real lossless tiles of both
// sizes are made once by JxrEncApp; each input picks a tile and a variant and
// edits its layer (cuts, byte changes, insertions), so the decoder sees
// corrupt data deep in real codestreams rather than only broken headers.
// Every decode must end with a result; a failure must leave the output
// transparent black. The process must survive whatever jxrlib does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "native/jxr.hpp"
#include "testkit/jxr/jxr_tiles.hpp"

namespace {

std::vector<std::uint8_t> g_layers[2];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  native::set_jxr_helper_path(KESTRUNE_JXR_HELPER);
  // The helper that decodes each tile is built with the sanitizers too, and a
  // tile that crashes jxrlib there is an expected outcome (a failed decode).
  // Symbolizing that crash's report took seconds of each such input, which
  // would pass for a hang of the decoder: the helpers started from here
  // report without symbols. (This process read its options at start.)
  const char* options = std::getenv("ASAN_OPTIONS");
  const std::string helper_options = std::string(options ? options : "") + (options && *options ? ":" : "") + "symbolize=0";
  ::setenv("ASAN_OPTIONS", helper_options.c_str(), 1);
  g_layers[0] = testkit::encode_jxr_tile(128, testkit::jxr_test_pattern(128, 9)).layer;
  g_layers[1] = testkit::encode_jxr_tile(32, testkit::jxr_test_pattern(32, 9)).layer;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const bool small = (selector & 1) != 0;
  const auto variant = static_cast<native::JxrVariant>((selector >> 1) % 3);
  const std::uint32_t tile = small ? 32 : 128;

  std::vector<std::uint8_t> layer;
  if (selector & 0x80) {
    layer.assign(data + 1, data + size);  // the layer is the input itself
  } else {
    // Edits of 4 bytes each: offset (u16), operation, value.
    layer = g_layers[small ? 1 : 0];
    for (std::size_t i = 1; i + 4 <= size && !layer.empty(); i += 4) {
      const std::size_t at = (static_cast<std::size_t>(data[i]) | (data[i + 1] << 8)) % layer.size();
      switch (data[i + 2] % 4) {
        case 0: layer[at] ^= data[i + 3]; break;
        case 1: layer[at] = data[i + 3]; break;
        case 2: layer.resize(at); break;
        case 3: layer.insert(layer.begin() + static_cast<std::ptrdiff_t>(at), data[i + 3]); break;
      }
    }
  }
  const auto header = native::jxr_tile_header(tile);
  std::vector<std::uint8_t> input(header.size() + layer.size());
  std::memcpy(input.data(), header.data(), header.size());
  if (!layer.empty()) std::memcpy(input.data() + header.size(), layer.data(), layer.size());

  std::vector<std::uint8_t> output(static_cast<std::size_t>(tile) * tile * 4, 0xEE);
  const auto result = native::decode_jxr(variant, input, output);
  if (!result) {
    if (!std::all_of(output.begin(), output.end(), [](std::uint8_t b) { return b == 0; })) std::abort();
    if (describe(result.error()).empty()) std::abort();
  } else {
    for (std::size_t i = 3; i < output.size(); i += 4) {
      if (output[i] != 255) std::abort();
    }
  }
  return 0;
}
