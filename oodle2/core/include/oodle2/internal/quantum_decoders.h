#pragma once
// The quantum decoders that DecodeSome dispatches to, one per decoder type.
// Each returns the compressed bytes it consumed, or a negative value.

#include <cstdint>

#include "oodle2/internal/rrlzh_lzhlw_shared.h"

namespace oodle2 {

// Decoder type 2 (LZB16), module lzb.
std::int64_t LZB_decode_quantum(std::uint8_t* rawStart, std::uint8_t* rawEnd, const std::uint8_t* comp,
                                const std::uint8_t* compEnd, const LZQuantumHeader* qh, std::uint8_t* dictBase,
                                std::int64_t dictSize, bool ring, const std::uint8_t* windowStart);
std::int64_t LZB_decode_main_loop(const std::uint8_t* comp, const std::uint8_t* compEnd, std::uint8_t* raw,
                                  std::int64_t rawLen, const std::uint8_t* windowStart);
std::int64_t LZB_decode_ring_loop(const std::uint8_t* comp, const std::uint8_t* compEnd, std::uint8_t* raw,
                                  std::int64_t rawLen, std::uint8_t* windowBase, std::int64_t windowSize);

// Decoder types 6 (Kraken, module newlz), 10 (Mermaid and Selkie, module
// newlzf) and 12 (Leviathan, module newlzhc). `posFromWindowStart` is the raw
// bytes available before the quantum for matches.
std::int64_t newLZ_decode_quantum(std::uint8_t* out, std::uint8_t* outEnd, const std::uint8_t* comp,
                                  std::int64_t compLen, const std::uint8_t* compEnd, std::int64_t posFromWindowStart,
                                  std::uint8_t* scratch, std::int64_t scratchSize, std::int32_t threadPhase);
std::int64_t newLZF_decode_quantum(std::uint8_t* out, std::uint8_t* outEnd, const std::uint8_t* comp,
                                   std::int64_t compLen, const std::uint8_t* compEnd, std::int64_t posFromWindowStart,
                                   std::uint8_t* scratch, std::int64_t scratchSize, std::int32_t threadPhase);
std::int64_t newLZHC_decode_quantum(std::uint8_t* out, std::uint8_t* outEnd, const std::uint8_t* comp,
                                    std::int64_t compLen, const std::uint8_t* compEnd, std::int64_t posFromWindowStart,
                                    std::uint8_t* scratch, std::int64_t scratchSize, std::int32_t threadPhase);

}  // namespace oodle2
