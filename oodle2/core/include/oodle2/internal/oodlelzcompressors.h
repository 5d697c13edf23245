#pragma once
// The decoding loop behind OodleLZ_Decompress: decoder state and memory,
// the compressor scan of a stream, DecodeSome and the quantum dispatch.

#include <cstdint>

#include "oodle2/internal/rrlzh_lzhlw_shared.h"

namespace oodle2 {

constexpr std::int32_t kLegacyCompressorMask = 0x4E7;
constexpr std::int32_t kTwoPhaseCompressorMask = 0x3B00;
constexpr std::int32_t kFuzzSafeCompressorMask = 0x3F18;
constexpr std::int64_t kLZDecoderFixedSize = 168;
constexpr std::int64_t kThreadPhasedBlockDecoderMemorySizeNeeded = 893175;

inline bool compressor_in(std::int32_t compressor, std::int32_t mask) {
  return compressor >= 0 && compressor < 31 && ((mask >> compressor) & 1) != 0;
}

// Name of a compressor number ("invalid" outside 0 to 13).
const char* compressor_name(std::int32_t compressor);

// The decoder state of one call; the scratch follows it in the same memory.
struct LZDecoder {
  std::int64_t rawPos;
  std::int64_t rawEnd;
  std::int64_t lastHeaderPos;
  std::int64_t windowStart;
  std::int32_t noProgress;
  std::int32_t owned;
  LZBlockHeader header;
  std::int32_t memorySize;
  std::uint8_t* scratch;
  std::int64_t scratchSize;
};
static_assert(sizeof(LZDecoder) <= kLZDecoderFixedSize, "decoder state must fit its fixed part");

struct DecodeSomeResult {
  std::int32_t rawProduced;
  std::int32_t compConsumed;
};

std::int32_t lz_decoder_memory_size(std::int32_t compressor, std::int64_t rawLen, std::int32_t* fixedSize);
std::int64_t newLZ_scratch_size(std::int32_t compressor, std::int64_t chunkLen);

std::int32_t OodleLZ_GetAllChunksCompressor(const void* comp, std::int64_t compLen, std::int64_t rawLen);

std::int64_t GetCompressedStepForRawStep(const std::uint8_t* comp, std::int64_t compLen, std::int64_t rawStart,
                                         std::int64_t rawStep, std::int64_t* rawCovered);

}  // namespace oodle2
