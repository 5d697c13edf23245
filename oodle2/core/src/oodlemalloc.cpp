// Runtime hooks (OodlePlugins), their defaults, the log and assertion reports
// and processor feature detection.
#include "oodle2/internal/oodlemalloc.h"

#include <stb_sprintf.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "oodle2/oodle2.h"
#include "platform/debug_output.hpp"
#include "platform/thread_end.hpp"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define OODLE2_X86 1
#if defined(_MSC_VER)
#include <intrin.h>
#else
#include <cpuid.h>
#include <x86intrin.h>
#endif
#endif

namespace oodle2 {
namespace {

// Size of the stack buffer that each log line is formatted into. stbsp_vsnprintf cuts longer
// output to fit, counting the terminating NUL.
constexpr int kTextBufferSize = 4096;

// Holds the hooks currently in use. Each field starts at its default, and the Set functions below
// put the default back when given null, so every field always holds a function that can be called.
struct Plugins {
  OodleCore_Plugin_MallocAligned* malloc_aligned = OodleCore_Plugin_MallocAligned_Default;
  OodleCore_Plugin_Free* free = OodleCore_Plugin_Free_Default;
  OodleCore_Plugin_DisplayAssertion* assertion = OodleCore_Plugin_DisplayAssertion_Default;
  OodleCore_Plugin_DebugSink* sink = OodleCore_Plugin_DebugSink_Default;
};

// The table is a function-local static, so it is built on first use rather than at static
// initialisation.
Plugins& plugins() {
  static Plugins table;
  return table;
}

}  // namespace

// Stays zero until detect_cpu_features stores a value. That value always includes kCpuDetected,
// which is how later calls know detection has already run.
std::atomic<std::uint32_t> CpuFeatureFlags{0};

// Only levels 0 and 1 reach the sink; higher levels return before any formatting. The file and
// line arguments are ignored, and the text goes to whichever sink hook is installed.
void log_print(int level, const char* /*file*/, int /*line*/, const char* fmt, ...) {
  if (level > 1) return;
  char text[kTextBufferSize];
  va_list args;
  va_start(args, fmt);
  stbsp_vsnprintf(text, kTextBufferSize, fmt, args);
  va_end(args);
  plugins().sink(text);
}

// Passes the request to the installed allocator hook, so replacing the hooks changes every
// allocation made through this function.
void* oodle_malloc_aligned(std::int64_t bytes, std::int32_t alignment) {
  return plugins().malloc_aligned(bytes, alignment);
}

// The default free reads a header that only the default allocator writes, so a pointer must be
// freed under the same hooks that allocated it.
void oodle_free(void* ptr) { plugins().free(ptr); }

namespace {

// One thread's kept decoder memory; given back when the thread ends
// (platform::at_thread_end: the thread_local pointer to it is trivial).
struct KeptMemory {
  // Allocated with the default allocator; null before the first grant and after a failed grow.
  void* block = nullptr;
  // Number of bytes usable in block. It is reset to zero before each grow, so a failed allocation
  // leaves an empty record rather than a stale size.
  std::int64_t size = 0;
  // True from a grant until release_thread_decoder_memory. While it is set, a second request on
  // the same thread gets null instead of the block already in use.
  bool busy = false;
};

// Null until the thread's first request, and null again once give_back_kept_memory has run.
thread_local KeptMemory* kept_memory = nullptr;
// Set when the thread's memory was given back: the thread is ending, and a
// decoding that still runs on it (from another call at its end) takes its
// memory from the heap.
thread_local bool kept_memory_given_back = false;

// Runs on the ending thread before its thread_local storage goes.
void give_back_kept_memory(void* kept) {
  auto* memory = static_cast<KeptMemory*>(kept);
  // The default free is called directly because the block always came from the default allocator.
  // Clearing the pointer and setting the flag stops acquire_thread_decoder_memory from building
  // another record on this ending thread.
  OodleCore_Plugin_Free_Default(memory->block);
  delete memory;
  kept_memory = nullptr;
  kept_memory_given_back = true;
}

}  // namespace

// Lends this thread's cached block to one decode, or returns null so the caller allocates for
// itself. Null comes back when custom allocator hooks are installed, when the request is above
// kKeptDecoderMemoryLimit, once the thread's memory has been given back, while the block is lent,
// or when allocation fails. The block only grows: a 100-byte request after a 300-byte one reuses
// the 300-byte block.
void* acquire_thread_decoder_memory(std::int64_t bytes) {
  const Plugins& hooks = plugins();
  if (hooks.malloc_aligned != OodleCore_Plugin_MallocAligned_Default || hooks.free != OodleCore_Plugin_Free_Default ||
      bytes > kKeptDecoderMemoryLimit)
    return nullptr;
  if (kept_memory == nullptr) {
    if (kept_memory_given_back) return nullptr;
    kept_memory = new (std::nothrow) KeptMemory;
    if (kept_memory == nullptr) return nullptr;
    platform::at_thread_end(give_back_kept_memory, kept_memory);
  }
  KeptMemory& kept = *kept_memory;
  if (kept.busy) return nullptr;
  // The old block is freed before the new one is allocated, so the two never exist at once.
  if (kept.size < bytes) {
    OodleCore_Plugin_Free_Default(kept.block);
    kept.size = 0;
    kept.block = OodleCore_Plugin_MallocAligned_Default(bytes, 16);
    if (kept.block == nullptr) return nullptr;
    kept.size = bytes;
  }
  // Each non-null return must be matched by exactly one release_thread_decoder_memory call on the
  // same thread.
  kept.busy = true;
  return kept.block;
}

// kept_memory is dereferenced without a check, so there must have been a successful acquire on
// this thread first.
void release_thread_decoder_memory() { kept_memory->busy = false; }

// Logs at level 0, so the failed size always reaches the sink, then reports through the assertion
// path, which aborts.
void Oodle_Core_Malloc_Failed(std::int64_t bytes) {
  log_print(0, __FILE__, __LINE__, "OODLE ERROR : Oodle_Core_Malloc_Failed ; %lld bytes\n", static_cast<long long>(bytes));
  oodle_assert_failure(__FILE__, __LINE__, "oo2::Oodle_Core_Malloc_Failed", "false");
}

void oodle_assert_failure(const char* file, int line, const char* function, const char* condition) {
  // The hook's return value is ignored; the process aborts after it unless the hook itself never
  // returns.
  plugins().assertion(file, line, function, condition);
  // A caller error or an exhausted heap: the call must not return.
  std::abort();
}

// Takes register values as arguments and reads no hardware, so any set of values can be passed in.
// Each tested bit maps to the flag named beside it.
std::uint32_t cpu_flags_from_cpuid(std::uint32_t max_leaf, bool is_amd, std::uint32_t l1_eax,
                                   std::uint32_t l1_ecx, std::uint32_t l1_edx, std::uint32_t l7_ebx,
                                   std::uint32_t l7_ecx) {
  auto bit = [](std::uint32_t value, int n) { return ((value >> n) & 1u) != 0; };
  std::uint32_t flags = 0;
  if (bit(l1_edx, 26)) flags |= kCpuSse2;
  if (bit(l1_ecx, 9)) flags |= kCpuSsse3;
  if (bit(l1_ecx, 19)) flags |= kCpuSse41;
  if (bit(l1_ecx, 20)) flags |= kCpuSse42;
  if (bit(l1_ecx, 28)) flags |= kCpuAvx;
  if (bit(l1_ecx, 29)) flags |= kCpuF16c;
  // Two fields of leaf-1 eax decide this flag: the four bits at bit 8 must all be set and the byte
  // at bit 20 must be at least 8. For example, eax 0x00800F11 gives 0xF and 8, so an AMD part with
  // that value qualifies.
  if (is_amd && ((l1_eax >> 8) & 0xF) == 0xF && ((l1_eax >> 20) & 0xFF) >= 8) flags |= kCpuAmdZen;
  // Leaf-7 bits count only when the maximum leaf reaches 7, kCpuAvx is already set and one more
  // leaf-1 ecx bit is set. Otherwise no flag in this block can appear.
  if (max_leaf >= 7 && (flags & kCpuAvx) && bit(l1_ecx, 23)) {
    if (bit(l7_ebx, 3)) flags |= kCpuBmi1;
    if (bit(l7_ebx, 8)) flags |= kCpuBmi2;
    if (bit(l7_ebx, 3) && bit(l7_ebx, 5) && bit(l7_ebx, 8)) flags |= kCpuAvx2;
    if (bit(l7_ebx, 16) && bit(l7_ebx, 17) && bit(l7_ebx, 30) && bit(l7_ebx, 31)) flags |= kCpuAvx512;
    if (bit(l7_ecx, 6)) flags |= kCpuAvx512Vbmi2;
  }
  // kCpuAmdZen is kept only when every flag in the 0x5FE mask is also set.
  if ((flags & 0x5FE) != 0x5FE) flags &= ~static_cast<std::uint32_t>(kCpuAmdZen);
  // kCpuDetected is always added, so even a result with no features differs from the starting
  // zero.
  return flags | kCpuDetected;
}

void detect_cpu_features() {
  // A set kCpuDetected means an earlier call has finished. Otherwise detection runs, and callers
  // running at the same time may each run it.
  if (CpuFeatureFlags.load(std::memory_order_relaxed) & kCpuDetected) return;
  // On non-x86 builds this is the whole result: detected, with no features.
  std::uint32_t flags = kCpuDetected;
#if defined(OODLE2_X86)
  unsigned regs0[4] = {0, 0, 0, 0};  // eax ebx ecx edx
  unsigned regs1[4] = {0, 0, 0, 0};
  unsigned regs7[4] = {0, 0, 0, 0};
#if defined(_MSC_VER)
  int r[4];
  __cpuid(r, 0);
  for (int i = 0; i < 4; ++i) regs0[i] = static_cast<unsigned>(r[i]);
  __cpuid(r, 1);
  for (int i = 0; i < 4; ++i) regs1[i] = static_cast<unsigned>(r[i]);
  // Leaf 7 is read only when leaf 0 says it exists; otherwise its registers stay zero.
  if (regs0[0] >= 7) {
    __cpuidex(r, 7, 0);
    for (int i = 0; i < 4; ++i) regs7[i] = static_cast<unsigned>(r[i]);
  }
#else
  __cpuid(0, regs0[0], regs0[1], regs0[2], regs0[3]);
  __cpuid(1, regs1[0], regs1[1], regs1[2], regs1[3]);
  if (regs0[0] >= 7) __cpuid_count(7, 0, regs7[0], regs7[1], regs7[2], regs7[3]);
#endif
  // Vendor "AuthenticAMD" in ebx, edx, ecx.
  const bool is_amd = regs0[1] == 0x68747541u && regs0[3] == 0x69746E65u && regs0[2] == 0x444D4163u;
  // Array slots hold eax, ebx, ecx and edx in that order.
  flags = cpu_flags_from_cpuid(regs0[0], is_amd, regs1[0], regs1[2], regs1[3], regs7[1], regs7[2]);
#endif
  CpuFeatureFlags.store(flags, std::memory_order_relaxed);
}

// Times 16 loads of the destination's first byte; a destination that is
// consistently slow to read is uncached or write-combined memory.
void destination_probe(const std::uint8_t* dest) {
#if defined(OODLE2_X86)
  // Up to three timings are taken. Any one that comes in under 3200 cycles returns silently, so
  // the warning needs all three to be slow. The fences keep other memory traffic out of the timed
  // window, and the volatile cast forces all 16 loads to happen.
  for (int attempt = 0; attempt < 3; ++attempt) {
    _mm_mfence();
    const std::uint64_t start = __rdtsc();
    for (int i = 0; i < 16; ++i) (void)*static_cast<const volatile std::uint8_t*>(dest);
    _mm_mfence();
    const std::uint64_t cycles = __rdtsc() - start;
    if (cycles < 3200) return;
  }
  OODLE_LOG_ERROR(
      "OODLE USAGE WARNING : Destination buffer appears to be in uncached\n"
      "or write-combined memory! This is extremely slow. See \"How do I\n"
      "decompress to graphics memory quickly?\" in the Oodle FAQ.\n"
      "(Usage warnings can be disabled via Oodle_SetUsageWarnings.)\n");
#else
  (void)dest;
#endif
}

}  // namespace oodle2

extern "C" {

// Rejects negative sizes and alignments that are not a positive power of two. It over-allocates by
// the alignment plus 7 bytes, rounds a point 8 bytes past the malloc start up to the alignment,
// and stores the malloc pointer in the 8 bytes just below the result. For example, with raw at
// 0x1000 and alignment 16, 0x1008 rounds up to 0x1010, which leaves room for bytes within the
// bytes+23 allocated.
void* OodleCore_Plugin_MallocAligned_Default(std::int64_t bytes, std::int32_t alignment) {
  if (bytes < 0 || alignment < 1 || (alignment & (alignment - 1)) != 0) return nullptr;
  const std::uint64_t total = static_cast<std::uint64_t>(bytes) + static_cast<std::uint64_t>(alignment) + 7;
  void* raw = std::malloc(static_cast<std::size_t>(total));
  if (raw == nullptr) return nullptr;
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(raw) + 8;
  const std::uintptr_t mask = static_cast<std::uintptr_t>(alignment) - 1;
  const std::uintptr_t aligned = (base + mask) & ~mask;
  void* out = reinterpret_cast<void*>(aligned);
  std::memcpy(static_cast<char*>(out) - 8, &raw, sizeof(raw));
  return out;
}

void OodleCore_Plugin_Free_Default(void* ptr) {
  // Null does nothing. Any other pointer must come from the default allocator, whose hidden header
  // holds the block to pass to std::free.
  if (ptr == nullptr) return;
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<char*>(ptr) - 8, sizeof(raw));
  std::free(raw);
}

int OodleCore_Plugin_DisplayAssertion_Default(const char* file, int line, const char* /*function*/,
                                              const char* message) {
  char text[4096];
  stbsp_snprintf(text, sizeof text, "%s (%d) : %s\n", file, line, message);
  // Goes through the installed sink rather than the platform output, so a custom sink also
  // receives assertions. The function name is not printed.
  oodle2::plugins().sink(text);
  return 1;
}

void OodleCore_Plugin_DebugSink_Default(const char* text) { platform::debug_output(text); }

void OodleCore_Plugins_SetAllocators(OodleCore_Plugin_MallocAligned* fp_malloc, OodleCore_Plugin_Free* fp_free) {
  // A null argument restores that hook's default. Installing either custom hook also turns off the
  // per-thread decoder cache, which checks both hooks against their defaults.
  oodle2::plugins().malloc_aligned = fp_malloc ? fp_malloc : OodleCore_Plugin_MallocAligned_Default;
  oodle2::plugins().free = fp_free ? fp_free : OodleCore_Plugin_Free_Default;
}

void OodleCore_Plugins_SetAssertion(OodleCore_Plugin_DisplayAssertion* fp_assert) {
  // A null argument restores the default assertion display.
  oodle2::plugins().assertion = fp_assert ? fp_assert : OodleCore_Plugin_DisplayAssertion_Default;
}

void OodleCore_Plugins_SetDebugSink(OodleCore_Plugin_DebugSink* fp_sink) {
  // A null argument restores the default sink, which writes to platform::debug_output.
  oodle2::plugins().sink = fp_sink ? fp_sink : OodleCore_Plugin_DebugSink_Default;
}

}  // extern "C"
