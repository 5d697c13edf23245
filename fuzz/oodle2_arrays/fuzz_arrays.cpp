// One entropy array (any type) read with newLZ_get_array. Byte 0 picks the
// capacity, the copy flag and whether the destination is the scratch start
// (the scratch-reservation path); the rest is the array. Destination,
// scratch and input are exact-size buffers, so any access outside them is
// caught; a success must report a length within the capacity. The array is
// read twice, with destination and scratch filled with 0x00 and with 0xFF:
// the result, the length and the array's bytes must not change (no byte of
// an array is left unwritten for its reader to find).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "oodle2/internal/newlz_arrays.h"
#include "oodle2/oodle2.h"

namespace {
void quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const bool once = (OodleCore_Plugins_SetDebugSink(&quiet), true);
  (void)once;
  const std::uint8_t mode = data[0];
  static const std::int64_t kCapacities[4] = {5, 300, 5000, 0x40000};
  const std::int64_t capacity = kCapacities[mode & 3];
  const bool copy = (mode & 4) != 0;
  const bool into_scratch = (mode & 8) != 0;
  const std::vector<std::uint8_t> input(data + 1, data + size);
  const std::size_t scratch_size = 0xD020 + 2 * static_cast<std::size_t>(capacity);
  std::int64_t used[2], length[2];
  std::vector<std::uint8_t> bytes[2];
  for (int run = 0; run < 2; ++run) {
    const std::uint8_t fill = run == 0 ? 0x00 : 0xFF;
    std::vector<std::uint8_t> scratch(scratch_size, fill);
    std::vector<std::uint8_t> dest(static_cast<std::size_t>(capacity), fill);
    std::uint8_t* slot = into_scratch ? scratch.data() : dest.data();
    length[run] = -1;
    used[run] = oodle2::newLZ_get_array(&slot, input.data(), input.data() + input.size(), &length[run], capacity,
                                        copy, scratch.data(), scratch.data() + scratch.size());
    if (used[run] < 0) continue;
    if (length[run] < 0 || length[run] > capacity || used[run] > static_cast<std::int64_t>(input.size())) std::abort();
    if (length[run] > 0) bytes[run].assign(slot, slot + length[run]);
  }
  if (used[0] != used[1] || (used[0] >= 0 && (length[0] != length[1] || bytes[0] != bytes[1]))) std::abort();
  return 0;
}
