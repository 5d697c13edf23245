// OodleLZ_Decompress: argument checks, decoder memory, the compressor scan of
// a stream, and the DecodeSome loop over blocks and quanta.
#include "oodle2/internal/oodlelzcompressors.h"

#include <algorithm>
#include <cstring>

#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/internal/quantum_decoders.h"
#include "oodle2/oodle2.h"

namespace oodle2 {
namespace {

// Indexed by compressor id, 0 to 13; compressor_name checks the range before indexing, so only ids
// inside it reach this table.
constexpr const char* kCompressorNames[14] = {"LZH",   "LZHLW",  "LZNIB",   "None",    "LZB16",
                                              "LZBLW", "LZA",    "LZNA",    "Kraken",  "Mermaid",
                                              "BitKnit", "Selkie", "Hydra", "Leviathan"};

// Only the low 32 bits are tested: x & (x - 1) clears the lowest set bit, so a zero result means
// at most one bit was set. For 65536, 0x10000 & 0xFFFF = 0 and it passes; for 0x18000, 0x18000 &
// 0x17FFF = 0x10000 and it fails. A low word of zero also passes.
bool is_pow2_low32(std::int64_t value) {
  const auto low = static_cast<std::uint32_t>(value);
  return (low & (low - 1u)) == 0;
}

// Only logs; the caller returns failure itself. A leading zero byte gets its own message, then a
// readable block header with version below 4, and anything else gets the legacy-compressor
// message.
void report_undecodable_stream(const std::uint8_t* comp, std::int64_t compLen) {
  if (compLen >= 1 && comp[0] == 0) {
    OODLE_LOG_ERROR("OODLE ERROR : OodleLZ_Decompress: first byte is zero; this is likely not valid compressed data!\n");
    return;
  }
  LZBlockHeader header;
  if (compLen >= 2 && lz_block_header_read(&header, comp) != nullptr && header.version < 4) {
    OODLE_LOG_ERROR(
        "OODLE ERROR : OodleLZ_Decompress: data is either corrupted, not a valid Oodle stream, or was compressed "
        "with an unsupported legacy compressor!\n");
    return;
  }
  OODLE_LOG_ERROR("OODLE ERROR : OodleLZ_Decompress: asked to decode legacy compressor; not supported!\n");
}

// Reads the block header at the start of a stream for the compressor scan.
std::int32_t scan_block_compressor(const std::uint8_t* comp, std::int64_t compLen) {
  LZBlockHeader header;
  if (compLen >= 2) {
    if (lz_block_header_read(&header, comp) != nullptr) {
      const std::int32_t compressor = compressor_of_decode_type(header.decodeType);
      // A header whose decode type maps to no compressor falls through to the generic log below,
      // as does input shorter than 2 bytes; the caller sees -1 in every such case.
      if (compressor >= 0) return compressor;
    } else {
      OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : invalid header..\n");
    }
  }
  OODLE_LOG_ERROR("OODLE ERROR : Invalid chunk compressor in OodleLZ_GetAllChunksCompressor\n");
  return -1;
}

// Places the decoder at a 16-byte-aligned address, either inside caller memory or in a fresh
// aligned allocation. The fixed head comes first and the scratch follows it, with scratchSize =
// memorySize - fixedSize. owned is 1 only for the allocation made here, which is what lets
// OodleLZ_Decompress free just that case.
LZDecoder* lz_decoder_create(std::int64_t rawEnd, void* memory, std::int64_t memorySize, std::int32_t needed,
                             std::int32_t fixedSize) {
  detect_cpu_features();
  LZDecoder* dec;
  std::int32_t owned = 0;
  if (memory != nullptr) {
    // Rounding the address up can skip as many as 15 bytes (0x1003 becomes 0x1010), so 16 are
    // taken off before comparing with needed.
    memorySize -= 16;
    if (memorySize < needed) return nullptr;
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    dec = reinterpret_cast<LZDecoder*>((address + 15) & ~std::uintptr_t{15});
  } else {
    dec = static_cast<LZDecoder*>(oodle_malloc_aligned(needed, 16));
    if (dec == nullptr) Oodle_Core_Malloc_Failed(needed);
    memorySize = needed;
    owned = 1;
  }
  // Only the fixed head is zeroed; the scratch keeps whatever bytes the memory already held.
  std::memset(static_cast<void*>(dec), 0, static_cast<std::size_t>(fixedSize));
  dec->rawPos = 0;
  dec->rawEnd = rawEnd;
  // Starting at -1 makes the rawPos != lastHeaderPos test fire for the block at raw position 0.
  dec->lastHeaderPos = -1;
  dec->windowStart = 0;
  dec->noProgress = 0;
  dec->owned = owned;
  // The field is 32-bit, so larger sizes are clamped to INT32_MAX, and scratchSize is derived from
  // the clamped value.
  dec->memorySize = static_cast<std::int32_t>(std::min<std::int64_t>(memorySize, INT32_MAX));
  dec->scratch = reinterpret_cast<std::uint8_t*>(dec) + fixedSize;
  dec->scratchSize = dec->memorySize - fixedSize;
  return dec;
}

// Produces at most one quantum. Returns 1 when the call went well (possibly
// producing nothing because the compressed data ended) and 0 on failure.
int DecodeSome(LZDecoder* dec, DecodeSomeResult* result, std::uint8_t* base, std::int64_t rawPos,
               std::int64_t dictSize, std::int64_t dictBytesFromPos, const std::uint8_t* comp,
               std::int64_t compAvail, std::int32_t fuzzSafe, std::int32_t checkCRC, std::int32_t verbosity,
               std::int32_t threadPhase) {
  *result = DecodeSomeResult{0, 0};
  // Counts calls since the last output; both success paths reset it. After 1000 calls in a row
  // without output, the call fails.
  if (++dec->noProgress >= 1000) {
    OODLE_LOG_ERROR("OODLE ERROR : 1000 calls without progress!\n");
    return 0;
  }
  // Masking gives the offset inside the current block, given a power-of-two block length.
  const std::int64_t posInBlock = rawPos & (OODLELZ_BLOCK_LEN - 1);
  // L is the most this call may produce. It is capped by a whole block, by the room left in the
  // window, by what remains of this block and by what remains of the raw output. At 100 bytes into
  // a block with plenty of room, L is the block length minus 100.
  std::int64_t L = std::min({OODLELZ_BLOCK_LEN, dictBytesFromPos, OODLELZ_BLOCK_LEN - posInBlock,
                             dec->rawEnd - rawPos});
  const std::uint8_t* cp = comp;
  const std::uint8_t* const cend = comp + compAvail;

  // The block header is parsed once, at a block's start. Later calls within the same block reuse
  // the copy kept in dec->header.
  if (posInBlock == 0 && rawPos != dec->lastHeaderPos) {
    // Too little input to hold a header returns 1 with nothing produced, meaning more data is
    // needed rather than a failure. lastHeaderPos is not yet set, so a later call reads the header
    // again.
    if (compAvail < 2) return 1;
    dec->lastHeaderPos = rawPos;
    const std::uint8_t* after = lz_block_header_read(&dec->header, cp);
    const std::int32_t c = after ? compressor_of_decode_type(dec->header.decodeType) : -1;
    if (c < 0) {
      OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : invalid header..\n");
      return 0;
    }
    if (compressor_in(c, kLegacyCompressorMask)) {
      report_undecodable_stream(cp, compAvail);
      return 0;
    }
    if (fuzzSafe == 1 && !compressor_in(c, kFuzzSafeCompressorMask)) {
      OODLE_LOG_ERROR("OODLE ERROR : Requested Fuzz Safety, saw a compressor that can't decode Safe\n");
      return 0;
    }
    // Each block can name a different compressor, and the decoder was sized before this one was
    // seen. The check refuses a block whose scratch need exceeds the memory the decoder has.
    if (lz_decoder_memory_size(c, L, nullptr) > dec->memorySize) {
      OODLE_LOG_ERROR("OODLE ERROR : Heterogenous compressor file with insufficient decoder memory size!\n");
      return 0;
    }
    // A reset moves the window start to this block, so whole-match offsets and the history passed
    // to the quantum decoders count only from here.
    if (dec->header.reset) dec->windowStart = rawPos;
    if (verbosity >= 3) {
      OODLE_LOG_VERBOSE("CHUNK header @ %lld  , compressor %d=%s %s %s\n", static_cast<long long>(dec->lastHeaderPos),
                        c, compressor_name(c), dec->header.reset ? "reset" : "", dec->header.memcpy ? "memcpy" : "");
    }
    // The cursor moves past the header only when it was read in this call, which is why
    // compConsumed below adds cp - comp.
    cp = after;
  }

  const LZBlockHeader& header = dec->header;
  const std::int32_t compressor = compressor_of_decode_type(header.decodeType);
  // The window slides when the dictionary is smaller than the raw end, or on the first block at
  // position 0 without a reset and with a power-of-two dictionary.
  const bool sliding =
      dictSize < dec->rawEnd || (dec->lastHeaderPos == 0 && !header.reset && is_pow2_low32(dictSize));
  if (dictSize < dec->rawEnd && !is_pow2_low32(dictSize)) {
    OODLE_LOG_ERROR("OODLE ERROR : sliding window must be pow2!\n");
    return 0;
  }
  if (sliding) {
    // Compressors in the two-phase mask refuse sliding, and any sliding window must be at least
    // 65536 bytes.
    if (compressor_in(compressor, kTwoPhaseCompressorMask)) {
      OODLE_LOG_ERROR("OODLE ERROR : only legacy compressors do sliding window!\n");
      return 0;
    }
    if (dictSize < 65536) {
      OODLE_LOG_ERROR("OODLE ERROR : you didn't give me enough window!\n");
      return 0;
    }
  }
  // Nothing of the window is left to fill (a ring smaller than the raw end).
  if (L <= 0) return 1;

  std::uint8_t* const out = base + rawPos;
  // A stored block needs all L bytes to be present, or the call returns with nothing. Thread-phase
  // bit 1 gates the copy, but the position advances in every phase so that each pass steps through
  // the blocks in step.
  if (header.memcpy) {
    if (cend - cp < L) return 1;
    if (verbosity >= 3) OODLE_LOG_VERBOSE(" decoder memcpy %d\n", static_cast<int>(L));
    if (threadPhase & 1) std::memcpy(out, cp, static_cast<std::size_t>(L));
    dec->rawPos += L;
    dec->noProgress = 0;
    result->rawProduced = static_cast<std::int32_t>(L);
    // Consumed bytes include any block header read in this call plus the L stored bytes.
    result->compConsumed = static_cast<std::int32_t>((cp - comp) + L);
    return 1;
  }

  LZQuantumHeader qh;
  int qhLen;
  // Quanta of the newlz types span all of L, up to a block. Other types cut L to one quantum
  // length.
  if (decode_type_is_newlz(header.decodeType)) {
    qhLen = lz_quantum_header_read(cp, cend, &qh, header.checksum != 0, L);
  } else {
    L = std::min(L, OODLELZ_QUANTUM_LEN);
    qhLen = lz_small_quantum_header_read(cp, cend, &qh, header.checksum != 0, L);
  }
  // A header that fails to parse with at least 16 bytes left is corruption and returns 0. With
  // fewer bytes, the input may simply be cut short, so the call returns 1 without output.
  if (qhLen < 0) return cend - cp >= 16 ? 0 : 1;
  cp += qhLen;
  if (verbosity >= 3) OODLE_LOG_VERBOSE("QH : %d , %d , %08X\n", static_cast<int>(L), qh.compLen, qh.checksum);
  if (qh.compLen > L) {
    OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : qh.compLen > qh_rawLen!\n");
    return 0;
  }
  // A payload that is only partly present is treated as needing more input, not as an error.
  if (qh.compLen > cend - cp) return 1;
  // The CRC is checked only when the caller asked for it, the payload is non-empty and the block
  // header carries checksums. The comparison uses only the low 24 bits of qh.checksum.
  if (checkCRC && qh.compLen > 0 && header.checksum) {
    if (lz_quantum_crc24(cp, qh.compLen) != (qh.checksum & 0xFFFFFF)) {
      OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : crc check fail.\n");
      return 0;
    }
  }

  // A payload as long as the output is stored raw and copied in phase 1.
  if (qh.compLen == L) {
    if (threadPhase & 1) std::memcpy(out, cp, static_cast<std::size_t>(L));
  } else if (qh.compLen == 0) {
    // An empty payload either repeats earlier output (phase 2) or fills with one byte (phase 1).
    if (qh.wholeMatch) {
      if (threadPhase & 2) {
        // Offsets 0 and 1 are refused, as is any offset reaching back past the window start.
        if (qh.wholeMatchOffset < 2) {
          OODLE_LOG_ERROR("OODLE ERROR : corruption : matchOff > 1\n");
          return 0;
        }
        if (qh.wholeMatchOffset > rawPos - dec->windowStart) {
          OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : wholematch offset too large!\n");
          return 0;
        }
        // Offsets shorter than L make source and destination overlap, which memcpy cannot take, so
        // copy_overlapping handles those.
        if (qh.wholeMatchOffset >= L)
          std::memcpy(out, out - qh.wholeMatchOffset, static_cast<std::size_t>(L));
        else
          copy_overlapping(out, qh.wholeMatchOffset, L);
      }
    } else if (threadPhase & 1) {
      // The fill byte is the low byte of the checksum field; a checksum of 0x1234AB fills every
      // byte with 0xAB.
      std::memset(out, static_cast<int>(qh.checksum & 0xFF), static_cast<std::size_t>(L));
    }
  } else {
    // History available behind out, counted from the window start. LZB is also given the window's
    // first byte as out - available.
    const std::int64_t available = rawPos - dec->windowStart;
    std::int64_t used;
    // Dispatch is by decode type; any type not listed gives -1 and fails below.
    switch (header.decodeType) {
      case 6:
        used = newLZ_decode_quantum(out, out + L, cp, qh.compLen, cend, available, dec->scratch, dec->scratchSize,
                                    threadPhase);
        break;
      case 10:
        used = newLZF_decode_quantum(out, out + L, cp, qh.compLen, cend, available, dec->scratch, dec->scratchSize,
                                     threadPhase);
        break;
      case 12:
        used = newLZHC_decode_quantum(out, out + L, cp, qh.compLen, cend, available, dec->scratch,
                                      dec->scratchSize, threadPhase);
        break;
      case 2:
        used = LZB_decode_quantum(out, out + L, cp, cend, &qh, base, dictSize, sliding, out - available);
        break;
      default:
        used = -1;
        break;
    }
    if (used < 0) {
      OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : DecodeOneQuantum fail!\n");
      return 0;
    }
    // The decoder must consume exactly the payload length. Leftover or excess bytes count as
    // corruption.
    if (used != qh.compLen) {
      OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : not complen!\n");
      return 0;
    }
  }
  dec->rawPos += L;
  dec->noProgress = 0;
  result->rawProduced = static_cast<std::int32_t>(L);
  // Consumed bytes are any block header, the quantum header and the payload.
  result->compConsumed = static_cast<std::int32_t>((cp - comp) + qh.compLen);
  return 1;
}

}  // namespace

const char* compressor_name(std::int32_t compressor) {
  return compressor >= 0 && compressor < 14 ? kCompressorNames[compressor] : "invalid";
}

// The fixed head is always counted. Compressors in the two-phase mask, and Mixed, add scratch.
// Mixed is sized as compressor id 12, which is neither two-array id, so it gets the three-array
// formula.
std::int32_t lz_decoder_memory_size(std::int32_t compressor, std::int64_t rawLen, std::int32_t* fixedSize) {
  if (fixedSize) *fixedSize = static_cast<std::int32_t>(kLZDecoderFixedSize);
  if (compressor_in(compressor, kTwoPhaseCompressorMask) || compressor == OodleLZ_Compressor_Mixed)
    return static_cast<std::int32_t>(kLZDecoderFixedSize +
                                     newLZ_scratch_size(compressor == OodleLZ_Compressor_Mixed ? 12 : compressor,
                                                        rawLen));
  return static_cast<std::int32_t>(kLZDecoderFixedSize);
}

std::int64_t newLZ_scratch_size(std::int32_t compressor, std::int64_t chunkLen) {
  // chunkLen is clamped to 0x20000, and a length of zero or less also means 0x20000. For chunkLen
  // 0x10000, the result is 0xD020 + 0x20000 + 0x10000 = 0x3D020, or 0x2D020 for Mermaid and
  // Selkie.
  const std::int64_t n = chunkLen <= 0 ? 0x20000 : std::min<std::int64_t>(chunkLen, 0x20000);
  const bool two_arrays_only = compressor == OodleLZ_Compressor_Mermaid || compressor == OodleLZ_Compressor_Selkie;
  return 0xD020 + 2 * n + (two_arrays_only ? 0 : n);
}

// Walks block and quantum headers over the raw span [rawStart, rawStart + rawStep). It returns the
// compressed bytes that span takes and sets rawCovered to rawStep. When input runs short, partial
// returns the offset of the last complete boundary, with rawCovered set to the raw bytes before
// it. Misalignment gives -1, while corruption and compLen below 2 give 0 or -1 without setting
// rawCovered.
std::int64_t GetCompressedStepForRawStep(const std::uint8_t* comp, std::int64_t compLen, std::int64_t rawStart,
                                         std::int64_t rawStep, std::int64_t* rawCovered) {
  if (rawStart % OODLELZ_QUANTUM_LEN != 0) {
    OODLE_LOG_ERROR("OODLE ERROR : GetCompressedStepForRawStep : start pos not a quantum!\n");
    return -1;
  }
  if (compLen < 2) return 0;
  // The walk needs the header of the block it starts in.
  if (rawStart % OODLELZ_BLOCK_LEN != 0) return -1;
  const std::uint8_t* cp = comp;
  const std::uint8_t* const cend = comp + compLen;
  const std::int64_t rawEnd = rawStart + rawStep;
  std::int64_t pos = rawStart;
  const std::uint8_t* blockStart = cp;
  LZBlockHeader header{};
  bool first_quantum = true;
  auto partial = [&](const std::uint8_t* upTo) {
    *rawCovered = pos - rawStart;
    return static_cast<std::int64_t>(upTo - comp);
  };
  while (pos < rawEnd) {
    if (pos % OODLELZ_BLOCK_LEN == 0) {
      blockStart = cp;
      if (cend - cp < 2) return 0;
      const std::uint8_t* after = lz_block_header_read(&header, cp);
      if (after == nullptr) {
        OODLE_LOG_ERROR("OODLE ERROR : corruption : compPtr != 0\n");
        return 0;
      }
      cp = after;
    }
    // Each part ends at the block end or at rawEnd, whichever comes first. With pos = 0 and rawEnd
    // at 1.5 blocks, the parts end at 1 block and then at 1.5 blocks.
    const std::int64_t partEnd = std::min(rawEnd, (pos / OODLELZ_BLOCK_LEN + 1) * OODLELZ_BLOCK_LEN);
    const std::int64_t part = partEnd - pos;
    if (header.memcpy) {
      // A memcpy block that is only partly present rewinds to the block's start. pos is at that
      // block's start here, so rawCovered matches.
      if (cend - cp < part) return partial(blockStart);
      cp += part;
      pos = partEnd;
      continue;
    }
    if (decode_type_is_newlz(header.decodeType)) {
      LZQuantumHeader qh;
      // A newlz block part is read as a single quantum covering the whole part.
      const int qhLen = lz_quantum_header_read(cp, cend, &qh, header.checksum != 0, part);
      if (qhLen < 0) {
        if (cend - cp >= 16) {
          OODLE_LOG_ERROR("OODLE ERROR : corruption : lzqhlen > 0\n");
          return -1;
        }
        return partial(blockStart);
      }
      cp += qhLen;
      if (qh.compLen > cend - cp) {
        OODLE_LOG_ERROR("OODLE ERROR : corruption : rrPtrDiff(compEnd - compPtr) >= qh.compLen\n");
        return 0;
      }
      cp += qh.compLen;
      pos = partEnd;
      first_quantum = false;
      continue;
    }
    while (pos < partEnd) {
      const std::int64_t qLen = std::min(OODLELZ_QUANTUM_LEN, partEnd - pos);
      LZQuantumHeader qh;
      const int qhLen = lz_small_quantum_header_read(cp, cend, &qh, header.checksum != 0, qLen);
      // A small quantum that is cut short stops at the quantum boundary before it. If even the
      // first quantum does not fit, the result is 0.
      if (qhLen < 0) return partial(cp);
      if (qhLen + static_cast<std::int64_t>(qh.compLen) > cend - cp) {
        if (first_quantum) return 0;
        return partial(cp);
      }
      cp += qhLen + qh.compLen;
      pos += qLen;
      first_quantum = false;
    }
  }
  *rawCovered = rawStep;
  return cp - comp;
}

// Reports the compressor id for the whole stream by scanning each block's header. Each block is
// stepped over with GetCompressedStepForRawStep from raw 0 on the remaining input. The scan stops
// with the current id when a step uses all the input left or covers less than a block. Two
// different two-phase compressors merge into OodleLZ_Compressor_Hydra, and any other mix gives
// OodleLZ_Compressor_Mixed.
std::int32_t OodleLZ_GetAllChunksCompressor(const void* compBuf, std::int64_t compLen, std::int64_t rawLen) {
  const auto* cp = static_cast<const std::uint8_t*>(compBuf);
  std::int32_t c = scan_block_compressor(cp, compLen);
  if (c < 0) return -1;
  if (rawLen <= OODLELZ_BLOCK_LEN || compLen <= 0) return c;
  std::int64_t compLeft = compLen;
  std::int64_t rawLeft = rawLen;
  for (;;) {
    const std::int64_t step = std::min(rawLeft, OODLELZ_BLOCK_LEN);
    std::int64_t covered = 0;
    const std::int64_t s = GetCompressedStepForRawStep(cp, compLeft, 0, step, &covered);
    if (s == compLeft || covered != step) return c;
    cp += s;
    compLeft -= s;
    rawLeft -= step;
    if (rawLeft <= 0) return c;
    const std::int32_t next = scan_block_compressor(cp, compLeft);
    if (next < 0) return -1;
    if (next == c) continue;
    if (compressor_in(next, kTwoPhaseCompressorMask) && compressor_in(c, kTwoPhaseCompressorMask)) {
      c = OodleLZ_Compressor_Hydra;
      continue;
    }
    return OodleLZ_Compressor_Mixed;
  }
}

}  // namespace oodle2

using namespace oodle2;

// Validates arguments, sets up the window base, scans the stream's compressor, sizes and places
// the decoder, and then calls DecodeSome one quantum at a time. It returns rawEnd, which is backup
// plus rawLen, only when decoding reaches exactly that position; otherwise it returns 0.
extern "C" std::int64_t OodleLZ_Decompress(const void* compBuf, std::int64_t compBufSize, void* rawBuf,
                                           std::int64_t rawLen, std::int32_t fuzzSafe, std::int32_t checkCRC,
                                           std::int32_t verbosity, void* decBufBase, std::int64_t decBufSize,
                                           OodleDecompressCallback* fpCallback, void* callbackUserData,
                                           void* decoderMemory, std::int64_t decoderMemorySize,
                                           std::int32_t threadPhase) {
  if (rawBuf == nullptr) {
    OODLE_LOG_ERROR("OODLE ERROR : bad parameter : decodeTo != 0\n");
    return 0;
  }
  if (compBuf == nullptr) {
    OODLE_LOG_ERROR("OODLE ERROR : bad parameter : compBuf != 0\n");
    return 0;
  }
  if (rawLen == 0) {
    OODLE_LOG_ERROR("OODLE ERROR : OodleLZ_Decompress: asked for len 0\n");
    return 0;
  }
  auto* const decodeTo = static_cast<std::uint8_t*>(rawBuf);
  const auto* const comp = static_cast<const std::uint8_t*>(compBuf);
  if (rawLen >= 1024) destination_probe(decodeTo);

  std::uint8_t* base = decodeTo;
  std::int64_t backup = 0;
  // decBufBase names history before the destination. Its distance must be a whole number of blocks
  // and at most INT64_MAX/2. Raw positions then count from decBufBase, so decoding starts at
  // rawPos = backup, on a block start.
  if (decBufBase != nullptr) {
    const auto to = reinterpret_cast<std::uintptr_t>(decodeTo);
    const auto from = reinterpret_cast<std::uintptr_t>(decBufBase);
    // A base after the destination would put the raw position before the window.
    if (from > to || (to - from) % OODLELZ_BLOCK_LEN != 0 || to - from > static_cast<std::uintptr_t>(INT64_MAX / 2)) {
      OODLE_LOG_ERROR(
          "OODLE ERROR : OodleLZ_Decompress: dictionary backup distance must be a multiple of OODLELZ_BLOCK_LEN\n");
      return 0;
    }
    base = static_cast<std::uint8_t*>(decBufBase);
    backup = static_cast<std::int64_t>(to - from);
  }
  if (rawLen > INT64_MAX - backup) return 0;
  const std::int64_t rawEnd = backup + rawLen;
  // A size of zero or less makes the window span everything up to rawEnd, so it does not slide.
  if (decBufSize <= 0) decBufSize = rawEnd;

  const std::int32_t compressor = OodleLZ_GetAllChunksCompressor(comp, compBufSize, rawLen);
  if (compressor == -1) return 0;
  if (fuzzSafe == 1 && !compressor_in(compressor, kFuzzSafeCompressorMask)) {
    OODLE_LOG_ERROR("OODLE ERROR : OodleLZ_Decompress: Requested Fuzz Safety, saw a compressor that can't decode Safe\n");
    return 0;
  }
  if (threadPhase == 0) threadPhase = OodleLZ_Decode_ThreadPhaseAll;
  // A single-phase decode needs a two-phase compressor and caller memory larger than the threaded
  // block decoder's need.
  if (threadPhase != OodleLZ_Decode_ThreadPhaseAll) {
    if (threadPhase != OodleLZ_Decode_ThreadPhase1 && threadPhase != OodleLZ_Decode_ThreadPhase2) {
      oodle_assert_failure(__FILE__, __LINE__, "oo2::OodleLZ_Decompress",
                           "threadPhase == OodleLZ_Decode_ThreadPhase1 || threadPhase == OodleLZ_Decode_ThreadPhase2");
    }
    if (!compressor_in(compressor, kTwoPhaseCompressorMask)) {
      OODLE_LOG_ERROR(
          "OODLE ERROR : OodleLZ_Decompress: asked for threaded decode but !OodleLZ_Compressor_CanDecodeThreadPhased\n");
      return 0;
    }
    if (decoderMemory == nullptr || decoderMemorySize <= kThreadPhasedBlockDecoderMemorySizeNeeded) {
      OODLE_LOG_ERROR(
          "OODLE ERROR : OodleLZ_Decompress: asked for threaded decode but decoderMemory < "
          "OodleLZ_ThreadPhased_BlockDecoderMemorySizeNeeded\n");
      return 0;
    }
  }
  if (compressor_in(compressor, kLegacyCompressorMask)) {
    report_undecodable_stream(comp, compBufSize);
    return 0;
  }

  std::int32_t fixedSize = 0;
  const std::int32_t needed = lz_decoder_memory_size(compressor, rawEnd, &fixedSize);
  // Room for the fixed head plus 16 bytes of alignment slack, matching what lz_decoder_create
  // takes off.
  alignas(16) unsigned char stackMemory[kLZDecoderFixedSize + 16];
  LZDecoder* dec;
  bool keptMemory = false;
  // Memory is tried in order: caller memory, which must hold needed + 16; the stack for small
  // needs; the thread's kept memory; and a heap allocation.
  if (decoderMemory != nullptr) {
    if (decoderMemorySize < static_cast<std::int64_t>(needed) + 16) {
      OODLE_LOG_ERROR("OODLE ERROR : OodleLZ_Decompress : decoder memory given, but too small!\n");
      return 0;
    }
    dec = lz_decoder_create(rawEnd, decoderMemory, decoderMemorySize, needed, fixedSize);
  } else if (needed < 32768) {
    // Only the fixed part is ever this small (every scratch need is larger).
    dec = lz_decoder_create(rawEnd, stackMemory, sizeof stackMemory, needed, fixedSize);
  } else if (void* kept = acquire_thread_decoder_memory(std::int64_t{needed} + 16)) {
    // The thread's kept memory, offered at exactly the size the hooks would
    // give: the decoding sees the same scratch either way.
    dec = lz_decoder_create(rawEnd, kept, std::int64_t{needed} + 16, needed, fixedSize);
    keptMemory = true;
    // When the decoder cannot be placed in the kept memory, that memory is released now, before
    // the return at the next check.
    if (dec == nullptr) release_thread_decoder_memory();
  } else {
    dec = lz_decoder_create(rawEnd, nullptr, 0, needed, fixedSize);
  }
  if (dec == nullptr) return 0;
  dec->rawPos = backup;

  std::int64_t compPos = 0;
  // Each pass produces one quantum. The loop stops on exhausted input, a failed DecodeSome, a call
  // that produced nothing, or a callback that returns 1. The callback's progress counts from
  // decodeTo, not from base.
  while (dec->rawPos < dec->rawEnd) {
    if (compPos >= compBufSize) {
      OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : OodleLZ_Decompress not enough comp buf\n");
      break;
    }
    if (verbosity >= 3) {
      OODLE_LOG_VERBOSE("OodleLZ_Decompress about to DecodeSome, starting at comp %d -> raw %d\n",
                        static_cast<int>(compPos), static_cast<int>(dec->rawPos));
    }
    DecodeSomeResult step;
    if (!DecodeSome(dec, &step, base, dec->rawPos, decBufSize, decBufSize - dec->rawPos, comp + compPos,
                    compBufSize - compPos, fuzzSafe, checkCRC, verbosity, threadPhase))
      break;
    if (step.rawProduced == 0) {
      OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : OodleLZ_Decompress : DecodeSome wanted more comp data\n");
      break;
    }
    compPos += step.compConsumed;
    if (fpCallback != nullptr &&
        fpCallback(callbackUserData, decodeTo, rawLen, comp, compBufSize, dec->rawPos - backup, compPos) == 1)
      break;
  }
  const std::int64_t rawPos = dec->rawPos;
  // Only heap memory allocated by lz_decoder_create is freed here, and only kept memory is
  // released.
  if (dec->owned) oodle_free(dec);
  if (keptMemory) release_thread_decoder_memory();
  if (rawPos == rawEnd) return rawEnd;
  OODLE_LOG_ERROR("OODLE ERROR : LZ corruption : OodleLZ_Decompress failed (%d != %d)\n", static_cast<int>(rawPos),
                  static_cast<int>(rawEnd));
  return 0;
}
