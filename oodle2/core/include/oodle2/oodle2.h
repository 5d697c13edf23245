#pragma once
// Public entry of the LZ decompressor: decodes one Oodle stream (Kraken,
// Mermaid, Selkie, Leviathan or LZB16) held in memory into a caller buffer of
// the exact raw length. Every call runs on the calling thread; any number of
// threads may decode at once.

#include <cstdint>

extern "C" {

// Compressor numbering of the stream format.
enum OodleLZ_Compressor : std::int32_t {
  OodleLZ_Compressor_Invalid = -1,
  OodleLZ_Compressor_LZH = 0,
  OodleLZ_Compressor_LZHLW = 1,
  OodleLZ_Compressor_LZNIB = 2,
  OodleLZ_Compressor_None = 3,
  OodleLZ_Compressor_LZB16 = 4,
  OodleLZ_Compressor_LZBLW = 5,
  OodleLZ_Compressor_LZA = 6,
  OodleLZ_Compressor_LZNA = 7,
  OodleLZ_Compressor_Kraken = 8,
  OodleLZ_Compressor_Mermaid = 9,
  OodleLZ_Compressor_BitKnit = 10,
  OodleLZ_Compressor_Selkie = 11,
  OodleLZ_Compressor_Hydra = 12,
  OodleLZ_Compressor_Leviathan = 13,
  OodleLZ_Compressor_Mixed = 14,
};

enum : std::int32_t {
  OodleLZ_Decode_ThreadPhase1 = 1,
  OodleLZ_Decode_ThreadPhase2 = 2,
  OodleLZ_Decode_ThreadPhaseAll = 3,
  OodleLZ_Decode_Unthreaded = OodleLZ_Decode_ThreadPhaseAll,
};

// Called after each decoded step; returning 1 stops the decoding (which then fails).
typedef int OodleDecompressCallback(void* userdata, const std::uint8_t* rawBuf, std::int64_t rawLen,
                                    const std::uint8_t* compBuf, std::int64_t compBufferSize,
                                    std::int64_t rawDone, std::int64_t compUsed);

// Decodes `compBufSize` bytes at `compBuf` into exactly `rawLen` bytes at
// `rawBuf`. Returns the raw end (rawLen plus the dictionary backup distance) on
// success and 0 on any failure; never a negative value. The program passes the
// nine optional arguments as 0 / null and threadPhase 3.
std::int64_t OodleLZ_Decompress(const void* compBuf, std::int64_t compBufSize, void* rawBuf,
                                std::int64_t rawLen, std::int32_t fuzzSafe, std::int32_t checkCRC,
                                std::int32_t verbosity, void* decBufBase, std::int64_t decBufSize,
                                OodleDecompressCallback* fpCallback, void* callbackUserData,
                                void* decoderMemory, std::int64_t decoderMemorySize,
                                std::int32_t threadPhase);

// Runtime hooks. The defaults take memory from the process heap and send
// texts to the debug output sink; tests replace them to observe the decoder.
typedef void* OodleCore_Plugin_MallocAligned(std::int64_t bytes, std::int32_t alignment);
typedef void OodleCore_Plugin_Free(void* ptr);
typedef int OodleCore_Plugin_DisplayAssertion(const char* file, int line, const char* function,
                                              const char* message);
// The debug output sink: receives each formatted log or assertion text.
typedef void OodleCore_Plugin_DebugSink(const char* text);

void OodleCore_Plugins_SetAllocators(OodleCore_Plugin_MallocAligned* fp_malloc, OodleCore_Plugin_Free* fp_free);
void OodleCore_Plugins_SetAssertion(OodleCore_Plugin_DisplayAssertion* fp_assert);
void OodleCore_Plugins_SetDebugSink(OodleCore_Plugin_DebugSink* fp_sink);

// The defaults, for restoring them.
void* OodleCore_Plugin_MallocAligned_Default(std::int64_t bytes, std::int32_t alignment);
void OodleCore_Plugin_Free_Default(void* ptr);
int OodleCore_Plugin_DisplayAssertion_Default(const char* file, int line, const char* function, const char* message);
void OodleCore_Plugin_DebugSink_Default(const char* text);

}  // extern "C"
