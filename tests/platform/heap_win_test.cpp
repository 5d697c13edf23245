// The Windows heap once keep_freed_memory has run: large blocks come from a
// range whose freed blocks are kept (their pages committed), joined with
// their free neighbours and cut to the size asked for. The blocks here are
// 64 MiB and more, larger than anything the other tests of this program free,
// so the first free block that fits is the one the test freed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <span>
#include <thread>
#include <vector>

#include "platform/fatal_signals.hpp"
#include "platform/system.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
// A block's size in the range: a 64-byte header, rounded up to whole pages.
constexpr std::size_t in_range(std::size_t n) { return (n + 64 + 4095) & ~std::size_t{4095}; }

// Where a block was (compared once the block is freed).
std::uintptr_t at(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

bool committed(const void* p) {
  MEMORY_BASIC_INFORMATION info{};
  return ::VirtualQuery(p, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT;
}

class KeptHeap : public testing::Test {
 protected:
  void SetUp() override { platform::keep_freed_memory(); }
};

TEST_F(KeptHeap, FreedBlockStaysCommittedAndServesTheNextOne) {
  char* a = new char[64 * kMiB];
  std::memset(a, 1, 64 * kMiB);
  const std::uintptr_t a_at = at(a);
  delete[] a;
  EXPECT_TRUE(committed(reinterpret_cast<const void*>(a_at)));
  EXPECT_TRUE(committed(reinterpret_cast<const void*>(a_at + 64 * kMiB - 1)));
  char* b = new char[64 * kMiB];
  EXPECT_EQ(at(b), a_at);
  delete[] b;
}

TEST_F(KeptHeap, FreedNeighboursJoinAndALargerBlockIsCutToSize) {
  char* a = new char[96 * kMiB];
  char* b = new char[96 * kMiB];
  const std::uintptr_t a_at = at(a);
  ASSERT_EQ(at(b), a_at + in_range(96 * kMiB));
  delete[] a;
  delete[] b;
  char* joined = new char[2 * in_range(96 * kMiB) - 4096];
  EXPECT_EQ(at(joined), a_at);
  delete[] joined;
  char* first = new char[64 * kMiB];
  char* second = new char[64 * kMiB];
  EXPECT_EQ(at(first), a_at);
  EXPECT_EQ(at(second), a_at + in_range(64 * kMiB));
  delete[] second;
  delete[] first;
}

// A zeroed block is zero where a freed block's bytes were, and fresh pages
// past them too.
TEST_F(KeptHeap, ZeroedBlockIsZeroWhereAFreedBlockWas) {
  char* a = new char[64 * kMiB];
  std::memset(a, 0xAB, 64 * kMiB);
  const std::uintptr_t a_at = at(a);
  delete[] a;
  auto* zeroed = static_cast<unsigned char*>(platform::allocate_zeroed(80 * kMiB));
  ASSERT_EQ(at(zeroed), a_at);
  int nonzero = 0;
  for (std::size_t i = 0; i < 80 * kMiB; i += 4093) nonzero += zeroed[i] != 0;
  nonzero += zeroed[64 * kMiB - 1] != 0;
  nonzero += zeroed[80 * kMiB - 1] != 0;
  EXPECT_EQ(nonzero, 0);
  platform::free_zeroed(zeroed);
  void* small = platform::allocate_zeroed(100);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(*static_cast<unsigned char*>(small), 0);
  platform::free_zeroed(small);
}

TEST_F(KeptHeap, AlignedAndSmallBlocksAndImpossibleSizes) {
  for (const std::size_t alignment : {std::size_t{64}, std::size_t{4096}}) {
    for (const std::size_t size : {std::size_t{100}, 2 * kMiB}) {
      void* p = ::operator new(size, std::align_val_t{alignment});
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignment, 0u) << size << " bytes at " << alignment;
      std::memset(p, 2, size);
      ::operator delete(p, std::align_val_t{alignment});
    }
  }
  char* small = new char[100];
  std::memset(small, 3, 100);
  delete[] small;
  const std::size_t impossible = std::size_t{1} << 50;
  // Kept in a volatile: the compiler may drop a call whose block nobody uses.
  void* volatile kept = nullptr;
  EXPECT_THROW(kept = ::operator new(impossible), std::bad_alloc);
  EXPECT_EQ(kept, nullptr);
  EXPECT_EQ(::operator new(impossible, std::nothrow), nullptr);
}

// Frees the block through a pointer the compiler cannot follow: freeing it a
// second time is the fault under test.
void free_again(char* p) {
  char* volatile hidden = p;
  delete[] hidden;
}

void print_failure_and_end(const char* description) {
  platform::write_to_stderr(std::span<const char>(description, std::strlen(description)));
  platform::abort_process();
}

// A large block freed twice ends the process with a heap corruption, which
// the crash hook reports: freed alone, after it joined the free block
// before it, and after the free block behind it joined it.
TEST_F(KeptHeap, BlockFreedTwiceEndsTheProcess) {
  enum class Order { Alone, JoinedBefore, JoinedAfter };
  for (const Order order : {Order::Alone, Order::JoinedBefore, Order::JoinedAfter}) {
    EXPECT_EXIT(
        {
          platform::install_fatal_signal_handler(print_failure_and_end);
          char* a = new char[kMiB];
          char* b = new char[kMiB];
          switch (order) {
            case Order::Alone:
              delete[] a;
              free_again(a);
              break;
            case Order::JoinedBefore:
              delete[] a;
              delete[] b;
              free_again(b);
              break;
            case Order::JoinedAfter:
              delete[] b;
              delete[] a;
              free_again(b);
              break;
          }
        },
        testing::ExitedWithCode(3), "^STATUS_HEAP_CORRUPTION$")
        << static_cast<int>(order);
  }
}

// The reserved ranges of `size` bytes or more that hold no committed page.
int empty_reservations_of(std::size_t size) {
  int count = 0;
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  auto* at = static_cast<char*>(system.lpMinimumApplicationAddress);
  MEMORY_BASIC_INFORMATION info{};
  while (at < system.lpMaximumApplicationAddress && ::VirtualQuery(at, &info, sizeof info) == sizeof info) {
    if (info.State == MEM_RESERVE && info.RegionSize >= size) ++count;
    at = static_cast<char*>(info.BaseAddress) + info.RegionSize;
  }
  return count;
}

// A block larger than the memory and the page file together: its region is
// reserved, its pages cannot be committed, and the region is released
// again (kept, every such failure left an empty reservation behind, and
// once the regions' table was full no block came from a region again). The
// region is a whole number of GiB past the block and its header; the block
// then goes to the C runtime's heap, which may keep a reservation of the
// block's own size (Wine's does), so only larger ones are counted.
TEST_F(KeptHeap, FailedCommitLeavesNoReservation) {
  constexpr std::size_t kGiB = std::size_t{1} << 30;
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(::GlobalMemoryStatusEx(&memory));
  const std::size_t too_large = (2 * memory.ullTotalPageFile + kGiB) & ~(kGiB - 1);
  const std::size_t region = too_large + kGiB;
  const int before = empty_reservations_of(region);
  for (int i = 0; i < 3; ++i) {
    void* p = ::operator new(too_large, std::nothrow);
    if (p != nullptr) {
      ::operator delete(p);
      GTEST_SKIP() << "this system committed " << too_large << " bytes (it overcommits memory without a limit)";
    }
  }
  EXPECT_EQ(empty_reservations_of(region), before);
  // Large blocks still come from the regions: a freed one stays committed.
  char* a = new char[64 * kMiB];
  const std::uintptr_t a_at = at(a);
  delete[] a;
  EXPECT_TRUE(committed(reinterpret_cast<const void*>(a_at)));
}

// Threads allocate, fill, check and free blocks of many sizes at once: no
// block overlaps another while both are in use.
TEST_F(KeptHeap, ThreadsNeverShareABlock) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::uniform_int_distribution<std::size_t> size_of(32 << 10, 3 << 20);
      struct Live {
        unsigned char* p;
        std::size_t size;
        unsigned char fill;
      };
      std::vector<Live> live;
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t size = size_of(random);
        const auto fill = static_cast<unsigned char>(t * 64 + round % 64);
        auto* p = new unsigned char[size];
        std::memset(p, fill, size);
        live.push_back({p, size, fill});
        if (live.size() > 6 || round == kRounds - 1) {
          while (!live.empty()) {
            const Live block = live.back();
            live.pop_back();
            for (std::size_t i = 0; i < block.size; i += 997) failures[static_cast<std::size_t>(t)] += block.p[i] != block.fill;
            failures[static_cast<std::size_t>(t)] += block.p[block.size - 1] != block.fill;
            delete[] block.p;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

}  // namespace
