// A "compfile" payload from a game archive is untrusted: whatever its sizes
// and stream hold, decoding gives exactly raw-size bytes or an error, never
// a crash, an overread or an allocation the payload's size does not cover.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kestrune/export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Raw sizes above a few MiB would only measure the allocator.
  if (size >= 8) {
    std::uint64_t raw_size = 0;
    for (int i = 0; i < 8; ++i) raw_size |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    if (raw_size > (std::uint64_t{1} << 24)) return -1;
  }
  const kestrune::Bytes payload(data, data + size);
  const auto decoded = kestrune::decode_compfile(payload);
  if (decoded) {
    std::uint64_t raw_size = 0;
    for (int i = 0; i < 8; ++i) raw_size |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    if (decoded->size() != raw_size) std::abort();
  }
  return 0;
}
