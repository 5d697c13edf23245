// Reads every bit of arbitrary input in both orders and checks the count:
// exactly 8 bits per byte, then the unexpected-end error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ravlin/utils/bit_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto order = (data[0] & 1) ? ravlin::utils::BitOrder::LsbFirst : ravlin::utils::BitOrder::MsbFirst;
  ravlin::utils::BitReader reader({data + 1, size - 1}, order);
  std::size_t bits = 0;
  while (reader.read_bit()) ++bits;
  if (bits != 8 * (size - 1)) std::abort();
  return 0;
}
