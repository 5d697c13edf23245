// Small helpers of the decode loops: the force-inline marker, the 8- and
// 16-byte copies, the long move, the bytewise add and the optimiser barrier of a select. They have internal linkage, so each
// file keeps its own copy compiled for its own instruction set (newlz.cpp and
// newlz_sse41.cpp both use them through newlz_parse_loop.h).
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define OODLE2_FORCE_INLINE inline __attribute__((always_inline))
#else
#define OODLE2_FORCE_INLINE inline
#endif

namespace oodle2 {
namespace {

inline void copy8(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint64_t v;
  std::memcpy(&v, src, 8);
  std::memcpy(dst, &v, 8);
}

// All 16 source bytes are read before any is written.
inline void copy16(std::uint8_t* dst, const std::uint8_t* src) {
  std::uint8_t v[16];
  std::memcpy(v, src, 16);
  std::memcpy(dst, v, 16);
}

// Copies `n` bytes, 32 or more, to a place the source does not overlap: the
// long moves of the parse loops. glibc's memcpy makes the widest moves the
// processor has; the Windows C runtime's (Wine's too) takes 16-byte steps
// behind a call and a set-up that cost more than most matches' moves (2.5
// times glibc's time up to 200 bytes, 1.9 times at 20 KB). There, a move
// below 512 bytes takes 32-byte steps here (the last one ending at the
// end), a longer one the processor's string move.
OODLE2_FORCE_INLINE void move_block(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
#if defined(_WIN32) && defined(__GNUC__) && defined(__x86_64__)
  if (n < 512) {
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32) {
      copy16(to + k, from + k);
      copy16(to + k + 16, from + k + 16);
    }
    if (k < n) {
      copy16(to + n - 32, from + n - 32);
      copy16(to + n - 16, from + n - 16);
    }
    return;
  }
  __asm__ volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
#else
  std::memcpy(to, from, n);
#endif
}

// Bytewise a + b (mod 256) on eight lanes.
inline std::uint64_t add_bytes(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
  return ((a & kLow) + (b & kLow)) ^ ((a ^ b) & ~kLow);
}

// Hides a value's origin from the optimiser (no code), so that a select
// stays a conditional move instead of becoming a branch on its condition:
// where the condition is as good as random (a packet's escape to an excess
// value, a match's length class), such a branch costs more than the rest of
// the packet.
template <class V>
OODLE2_FORCE_INLINE void keep_in_register(V& v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#else
  (void)v;
#endif
}

}  // namespace
}  // namespace oodle2
