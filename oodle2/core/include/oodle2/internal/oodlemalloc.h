#pragma once
// Runtime hooks of the decompressor (allocation, assertion report, log print),
// the error-report helpers every module uses, and the processor feature flags.

#include <atomic>
#include <cstdint>

namespace oodle2 {

// Log levels of the print hook: 0 errors, 1 verbose trace; higher print nothing.
void log_print(int level, const char* file, int line, const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

#define OODLE_LOG_ERROR(...) ::oodle2::log_print(0, __FILE__, __LINE__, __VA_ARGS__)
#define OODLE_LOG_VERBOSE(...) ::oodle2::log_print(1, __FILE__, __LINE__, __VA_ARGS__)

// Logs a decode failure (level 0) and gives the failure value, -1.
inline int report(const char* text) {
  OODLE_LOG_ERROR("%s", text);
  return -1;
}

// Memory through the allocate and free hooks.
void* oodle_malloc_aligned(std::int64_t bytes, std::int32_t alignment);
void oodle_free(void* ptr);

// Decoder memory that the calling thread keeps between decodings: at least
// `bytes` with 16-byte alignment, or null when the allocate and free hooks
// are not the defaults (then every decoding asks the hooks), when `bytes` is
// above kKeptDecoderMemoryLimit, when the thread's memory is in use (a
// decoding started from another's progress callback), once the thread gave
// it back at its end, or when growing it fails. A non-null block is the caller's until release_thread_decoder_memory.
// Its contents are whatever the thread's last decoding left.
// The limit covers every decoding's need (at most 437 KiB: a Kraken or
// Leviathan quantum of 128 KiB chunks), so that no decoding of a large
// stream asks the heap for its scratch either: where the heap gives such a
// block fresh pages each time (the Windows heap), the first touches of
// those pages cost more than decoding a small stream.
constexpr std::int64_t kKeptDecoderMemoryLimit = std::int64_t{512} << 10;
void* acquire_thread_decoder_memory(std::int64_t bytes);
void release_thread_decoder_memory();

// The first 16-byte boundary at or after `p`.
inline std::uint8_t* align16(std::uint8_t* p) {
  return reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(p) + 15) & ~std::uintptr_t{15});
}

// Reports an allocation failure and stops the process.
[[noreturn]] void Oodle_Core_Malloc_Failed(std::int64_t bytes);

// Sends a violated caller condition to the assertion hook and stops the process.
[[noreturn]] void oodle_assert_failure(const char* file, int line, const char* function, const char* condition);

// The decode loops' own invariants (what their comments argue, never a
// property of the input: hostile data fails the loops' checks first) are
// checked in debug builds (no NDEBUG) and in fuzz builds (KESTRUNE_FUZZING,
// which the fuzz presets define whatever their build type) and compiled out
// of release builds. A violated one goes to the assertion hook and stops
// the process.
#if !defined(NDEBUG) || defined(KESTRUNE_FUZZING)
#define OODLE2_INVARIANT_CHECKS 1
#define OODLE2_INVARIANT(cond) \
  ((cond) ? static_cast<void>(0) : ::oodle2::oodle_assert_failure(__FILE__, __LINE__, __func__, #cond))
#else
#define OODLE2_INVARIANT(cond) static_cast<void>(sizeof(!(cond)))
#endif

// Processor feature bits, filled once by detect_cpu_features().
enum CpuFeature : std::uint32_t {
  kCpuDetected = 0x1,
  kCpuSse2 = 0x2,
  kCpuSsse3 = 0x4,
  kCpuSse41 = 0x8,
  kCpuSse42 = 0x10,
  kCpuAvx = 0x20,
  kCpuBmi1 = 0x40,
  kCpuBmi2 = 0x80,
  kCpuAvx2 = 0x100,
  kCpuAmdZen = 0x200,
  kCpuF16c = 0x400,
  kCpuAvx512 = 0x800,
  kCpuAvx512Vbmi2 = 0x1000,
};

// Process-wide; relaxed atomics: racing first detections store the same value.
extern std::atomic<std::uint32_t> CpuFeatureFlags;

// Fills CpuFeatureFlags unless already done.
void detect_cpu_features();

// Warns once (level 0) when reads of the destination's first byte are
// consistently slow: uncached or write-combined memory. x86 only.
void destination_probe(const std::uint8_t* dest);

inline std::uint32_t cpu_feature_flags() { return CpuFeatureFlags.load(std::memory_order_relaxed); }

// Computes the flag word from raw cpuid registers (leaf 0 max leaf and vendor,
// leaf 1 eax/ecx/edx, leaf 7 ebx/ecx). Separate so the rules can be tested.
std::uint32_t cpu_flags_from_cpuid(std::uint32_t max_leaf, bool is_amd, std::uint32_t l1_eax,
                                   std::uint32_t l1_ecx, std::uint32_t l1_edx, std::uint32_t l7_ebx,
                                   std::uint32_t l7_ecx);

}  // namespace oodle2
