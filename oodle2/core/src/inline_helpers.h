// Small helpers of the decode loops: the force-inline marker, the 8- and
// 16-byte copies, the bytewise add and the optimiser barrier of a select. They have internal linkage, so each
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
