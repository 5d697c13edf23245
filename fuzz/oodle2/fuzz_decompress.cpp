// OodleLZ_Decompress over arbitrary bytes. The first 4 bytes choose the raw
// length (1 to 600000, so streams reach a third block); the rest is the
// stream. The output buffer has exactly the raw length and a canary after it:
// the result must be 0 or the raw length and the canary must survive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "oodle2/oodle2.h"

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
  std::vector<std::uint8_t> out(static_cast<std::size_t>(raw_len) + 1);
  out.back() = 0x5A;
  // The compressed bytes get their own exact-size copy so that any read past
  // them is caught.
  std::vector<std::uint8_t> comp(data + 4, data + size);
  const std::int64_t result = OodleLZ_Decompress(comp.data(), static_cast<std::int64_t>(comp.size()), out.data(),
                                                 raw_len, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
  if (result != 0 && result != raw_len) std::abort();
  if (out.back() != 0x5A) std::abort();
  return 0;
}
