// One Mermaid/Selkie quantum through newLZF_decode_quantum with an exact-size
// output (window before it, canary after it), exact-size compressed bytes and
// exactly the scratch one chunk needs. The quantum is decoded twice, over
// scratch filled with 0x00 and with 0xFF: the result and, after a success,
// the output must not change (the scratch of the program's decodings holds
// what an earlier decoding left).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_mermaid.h"
#include "oodle2/internal/oodlelzcompressors.h"
#include "oodle2/internal/quantum_decoders.h"
#include "oodle2/oodle2.h"

namespace {
void quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const bool once = (OodleCore_Plugins_SetDebugSink(&quiet), true);
  (void)once;
  const std::int64_t n = fuzz_mermaid::kLengths[data[0] % std::size(fuzz_mermaid::kLengths)];
  const std::int64_t pos = fuzz_mermaid::kPositions[data[1] % std::size(fuzz_mermaid::kPositions)];
  const std::vector<std::uint8_t> comp(data + 2, data + size);
  const std::size_t scratch_size = static_cast<std::size_t>(
      oodle2::newLZ_scratch_size(OodleLZ_Compressor_Mermaid, n < 131072 ? n : 131072));
  std::vector<std::uint8_t> outs[2];
  std::int64_t used[2];
  for (int run = 0; run < 2; ++run) {
    std::vector<std::uint8_t>& out = outs[run];
    out.assign(static_cast<std::size_t>(pos + n) + 1, 0);
    for (std::int64_t i = 0; i < pos; ++i) out[static_cast<std::size_t>(i)] = fuzz_mermaid::window_byte(static_cast<std::size_t>(i));
    out.back() = 0x5A;
    std::vector<std::uint8_t> scratch(scratch_size, run == 0 ? 0x00 : 0xFF);
    std::uint8_t* const q = out.data() + pos;
    used[run] = oodle2::newLZF_decode_quantum(q, q + n, comp.data(), static_cast<std::int64_t>(comp.size()),
                                              comp.data() + comp.size(), pos, scratch.data(),
                                              static_cast<std::int64_t>(scratch.size()), 3);
    if (used[run] < -1 || used[run] > static_cast<std::int64_t>(comp.size())) std::abort();
    if (out.back() != 0x5A) std::abort();
  }
  if (used[0] != used[1] || (used[0] >= 0 && outs[0] != outs[1])) std::abort();
  return 0;
}
