// The first touch of fresh memory, which a first load cannot avoid, timed
// with the same calls in the Linux and the Windows build: the process set
// up as the program sets itself up (keep_freed_memory), then a block of
// 192 MiB from operator new, a byte written in each 4 KiB page of it, the
// block freed, and the same again (the kept block: pages the process
// already has).
//
//   bench-fresh-memory
//
// Prints
//   FRESH first <ms> | again <ms> | per MiB first <ms> | again <ms>
// On Linux the heap is advised for huge pages (a fault brings in 2 MiB);
// under Wine every 4 KiB page is a fault of its own.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <new>

#include "platform/system.hpp"

namespace {

constexpr std::size_t kBytes = std::size_t{192} << 20;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Allocates the block, writes a byte in each page and frees it; the
// milliseconds of the allocation and the writes.
double touch_block() {
  const double start = now_ms();
  auto* block = static_cast<volatile char*>(::operator new(kBytes));
  for (std::size_t at = 0; at < kBytes; at += 4096) block[at] = 1;
  const double took = now_ms() - start;
  ::operator delete(const_cast<char*>(block));
  return took;
}

}  // namespace

int main() {
  platform::keep_freed_memory();
  const double first = touch_block();
  const double again = touch_block();
  const double mib = static_cast<double>(kBytes >> 20);
  std::printf("FRESH first %.1f ms | again %.1f ms | per MiB first %.3f ms | again %.3f ms\n", first, again,
              first / mib, again / mib);
  return 0;
}
