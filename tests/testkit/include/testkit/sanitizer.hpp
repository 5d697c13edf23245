#pragma once
// Which sanitizer the test program was built with, for the few tests whose
// limits a sanitizer's slowdown or memory cannot meet. Each such test says
// why in its skip message or next to its scaled limit.

namespace testkit {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// How many times a time limit of a plain build is stretched: code runs 5 to
// 15 times slower under ThreadSanitizer (memory-bound code more), far less
// than the growth such limits are there to catch. The Windows build is
// compiled with -O1 and runs under Wine beside the other test programs:
// up to about 1.5 times the plain build's time seen on a loaded machine.
#if defined(_WIN32)
inline constexpr int kSlowdownFactor = 3;
#else
inline constexpr int kSlowdownFactor = kThreadSanitizer ? 8 : 1;
#endif

}  // namespace testkit
