// Leviathan quanta. Not decoded yet: every quantum fails, and DecodeSome
// reports the failure.
#include "oodle2/internal/quantum_decoders.h"

namespace oodle2 {

std::int64_t newLZHC_decode_quantum(std::uint8_t* /*out*/, std::uint8_t* /*outEnd*/, const std::uint8_t* /*comp*/,
                                  std::int64_t /*compLen*/, const std::uint8_t* /*compEnd*/,
                                  std::int64_t /*posFromWindowStart*/, std::uint8_t* /*scratch*/,
                                  std::int64_t /*scratchSize*/, std::int32_t /*threadPhase*/) {
  return -1;
}

}  // namespace oodle2
