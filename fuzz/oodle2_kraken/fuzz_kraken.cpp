// Kraken quanta: bytes 0-2 pick the raw length (1 to 300000) and whether the
// first block starts a new window; the rest is a quantum body (its chunks),
// framed here as the quantum of every 256 KiB block, so that mutations land
// inside chunks instead of in the framing.
// Output is exact-size with a canary after it; the result must be 0 or the
// raw length. Each input is decoded twice over decoder memory of different
// contents, which must not change the result or the bytes
// (decode_over_two_fills).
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
  const std::uint32_t pick = data[0] | (std::uint32_t{data[1]} << 8) | (static_cast<std::uint32_t>(data[2] & 0x7F) << 16);
  const bool reset = (data[2] & 0x80) == 0;
  const std::int64_t raw_len = 1 + static_cast<std::int64_t>(pick % 300000);
  const std::size_t body = size - 3;
  if (body == 0 || body > 0x3FFFF) return 0;
  std::vector<std::uint8_t> comp;
  for (std::int64_t block = 0; block < raw_len; block += 0x40000) {
    comp.push_back(static_cast<std::uint8_t>(reset || block > 0 ? 0x8C : 0x0C));
    comp.push_back(0x06);
    const std::uint32_t v = static_cast<std::uint32_t>(body - 1);
    comp.push_back(static_cast<std::uint8_t>(v >> 16));
    comp.push_back(static_cast<std::uint8_t>(v >> 8));
    comp.push_back(static_cast<std::uint8_t>(v));
    comp.insert(comp.end(), data + 3, data + size);
  }
  std::vector<std::uint8_t> out;
  testkit::oodle::decode_over_two_fills(comp, raw_len, out);
  return 0;
}
