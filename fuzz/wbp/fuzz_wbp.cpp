// WBP payloads through decode_wbp. Half of the inputs are payloads as they
// come; the other half build a well-formed chunk (rectangle, ranges and
// storage from the first bytes, band data from the rest) and then damage
// it, so that the wavelet levels run on real chunk layouts. A decoded plane
// must have exactly width x height x channels bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kestrune/wbp.hpp"
#include "oodle2/oodle2.h"
#include "testkit/wbp/wbp_writer.hpp"

namespace {
void quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Damaged chunks make the decompressor log every failure; keep the run's
  // output readable.
  OodleCore_Plugins_SetDebugSink(&quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  const std::uint32_t width = 1 + data[1] % 48;
  const std::uint32_t height = 1 + data[2] % 48;
  const std::uint32_t format = 23 + data[3] % 3;
  std::vector<std::uint8_t> payload;
  if ((data[0] & 1) == 0) {
    payload.assign(data + 8, data + size);
  } else {
    using namespace testkit::wbp;
    const std::uint8_t* rest = data + 8;
    const std::size_t rest_size = size - 8;
    Chunk chunk;
    chunk.x = static_cast<std::uint16_t>(data[4] % 16);
    chunk.y = static_cast<std::uint16_t>(data[5] % 16);
    chunk.w = static_cast<std::uint16_t>(4 * (data[6] % 10));
    chunk.h = static_cast<std::uint16_t>(4 * (data[7] % 10));
    chunk.coarse_ranges = {data[4], data[5], data[6]};
    chunk.fine_ranges = {data[7], data[1], data[2]};
    std::size_t next = 0;
    auto byte = [&](int, int, std::uint32_t, std::uint32_t) {
      return rest_size == 0 ? std::uint8_t{127} : rest[next++ % rest_size];
    };
    for (int ch = 0; ch < (format == 24 ? 1 : 2); ++ch) chunk.channels.push_back(make_bands(chunk.w, chunk.h, byte));
    chunk.storage = static_cast<Storage>(data[0] >> 1 & 1 ? (data[0] >> 2) % 3 : 0);
    payload = chunk_bytes(chunk);
    // Damage: data[0] >> 4 picks a byte of the payload to change, 0 none.
    if ((data[0] >> 4) != 0 && !payload.empty()) payload[(data[0] >> 4) * 7 % payload.size()] ^= data[3];
  }
  auto plane = kestrune::decode_wbp(payload, width, height, format);
  if (plane && plane->size() != static_cast<std::size_t>(width) * height * (format == 24 ? 1 : 2)) std::abort();
  return 0;
}
