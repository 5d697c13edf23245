// OodleLZ_Decompress over arbitrary bytes. The first 4 bytes choose the raw
// length (1 to 600000, so streams reach a third block); the rest is the
// stream. The output buffer has exactly the raw length and a canary after it:
// the result must be 0 or the raw length and the canary must survive. Each
// input is decoded twice over decoder memory of different contents, which
// must not change the result or the bytes (decode_over_two_fills).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "oodle2/oodle2.h"
#include "testkit/oodle/decoder_memory.hpp"

namespace {
void quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  static const bool once = (OodleCore_Plugins_SetDebugSink(&quiet), true);
  (void)once;
  std::uint32_t pick;
  std::memcpy(&pick, data, 4);
  const std::int64_t raw_len = 1 + static_cast<std::int64_t>(pick % 600000);
  std::vector<std::uint8_t> out;
  // The compressed bytes get their own exact-size copy so that any read past
  // them is caught.
  const std::vector<std::uint8_t> comp(data + 4, data + size);
  testkit::oodle::decode_over_two_fills(comp, raw_len, out);
  return 0;
}
