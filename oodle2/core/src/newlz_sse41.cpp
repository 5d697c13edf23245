// The Kraken parse loop built for SSE4.1 processors (this file alone is
// compiled with SSE4.1 enabled): 16-byte match copies that never read back
// a store still in flight. newLZ_parse_loop selects it when the processor
// has SSE4.1; it gives the same bytes and the same failures as the portable
// loop. Only the parse loop lives here, so no shared inline function is
// compiled for SSE4.1.
#include "newlz_parse_loop.h"

namespace oodle2 {

bool newLZ_parse_loop_sse41(const newLZ_chunk_arrays* arrays, std::uint8_t* parse_start, std::uint8_t* chunk_start,
                            std::uint8_t* chunk_end, const std::uint8_t* window_start, bool sub_literals) {
  return sub_literals ? parse_loop<true, true>(arrays, parse_start, chunk_start, chunk_end, window_start)
                      : parse_loop<false, true>(arrays, parse_start, chunk_start, chunk_end, window_start);
}

}  // namespace oodle2
