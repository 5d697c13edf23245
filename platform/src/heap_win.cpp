// The program's heap on Windows: operator new and delete, allocate_zeroed,
// and keep_freed_memory, which makes them keep the large blocks that are
// freed.
//
// The Windows heap (and Wine's) gives a block of more than a few dozen KiB
// pages of its own and hands them back to the system when the block is
// freed: every such block allocated again takes fresh pages, and a page
// fault on the first touch of each 4 KiB of them. A load builds and drops
// buffers of hundreds of KiB to hundreds of MiB, so it paid those faults
// over and over (on a virtual machine, tens of microseconds each). Once
// keep_freed_memory has run, blocks of kLargeBlock bytes or more come from
// regions of address space reserved for them (1 GiB each, or as much as a
// larger block needs, one after another as they fill), whose pages are
// committed as the blocks reach them and never handed back: a freed block
// is joined with the free blocks beside it and serves the next allocations
// (the first free block that fits, from the lowest address, cut to size),
// as the C library's heap on Linux keeps what the program frees. Smaller
// blocks, and every block before keep_freed_memory or once kMaxRegions
// regions are full, come from the C runtime's heap. allocate_zeroed serves
// large zero-filled blocks from the regions too: a block's bytes that were
// given out before are cleared; fresh pages are zero and stay untouched.
// (A region is not reserved larger: Wine keeps a byte of its own for every
// reserved page, which it writes when the range is reserved.) A large block
// freed twice ends the process as the C runtimes' heaps do: a structured
// exception STATUS_HEAP_CORRUPTION, which the crash hook reports (freed
// again, the block would join the free list twice and make it a cycle).
#include "windows_api.hpp"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fatal_signals.hpp"
#include "platform/system.hpp"

namespace platform {
namespace {

// Blocks of this size and more (header included) come from the regions.
constexpr std::size_t kLargeBlock = std::size_t{64} << 10;
// A block's header; the memory given out follows it, 64-byte aligned.
constexpr std::size_t kHeader = 64;
// Block sizes are whole pages.
constexpr std::size_t kPage = 4096;
// Pages are committed this many bytes at a time beyond the last block.
constexpr std::size_t kCommitStep = std::size_t{8} << 20;
// A region's size, unless a block needs more.
constexpr std::size_t kRegion = std::size_t{1} << 30;
constexpr std::size_t kMaxRegions = 256;
// The code the Windows heap raises for a corrupted heap or a block freed twice.
constexpr DWORD kHeapCorruption = 0xC0000374;

struct Block {
  std::size_t size;      // the whole block, header included
  std::size_t previous;  // the size of the block before it in its region (0: the first)
  bool free;
  Block* next_free;  // the free blocks in address order
  Block* previous_free;
};
static_assert(sizeof(Block) <= kHeader);

struct Region {
  char* base = nullptr;
  char* end = nullptr;
  char* top = nullptr;        // the end of the last block
  char* committed = nullptr;  // the end of the committed pages
  Block* last = nullptr;      // the block that ends at top
};

class LargeBlocks {
 public:
  // From now on, large blocks come from the regions. Call before any other
  // thread allocates.
  void keep() { kept_.store(true, std::memory_order_release); }

  bool holds(const void* p) const { return region_of(p) != nullptr; }

  // `n` bytes, or null when no region can hold them. With `zeroed`, the
  // bytes are zero.
  void* allocate(std::size_t n, bool zeroed) {
    if (!kept_.load(std::memory_order_acquire) || n > (std::size_t{1} << 46)) return nullptr;
    const std::size_t need = (n + kHeader + kPage - 1) & ~(kPage - 1);
    std::size_t used = 0;  // bytes at the block's start that were given out before
    ::AcquireSRWLockExclusive(&lock_);
    Block* block = take_free(need);
    if (block != nullptr) {
      used = n;
    } else {
      block = grow(need, used);
    }
    ::ReleaseSRWLockExclusive(&lock_);
    if (block == nullptr) return nullptr;
    char* p = reinterpret_cast<char*>(block) + kHeader;
    if (zeroed && used != 0) std::memset(p, 0, used < n ? used : n);
    return p;
  }

  void release(void* p) {
    Block* block = reinterpret_cast<Block*>(static_cast<char*>(p) - kHeader);
    ::AcquireSRWLockExclusive(&lock_);
    if (block->free) {
      // Freed before (the header stays marked free where the block joined
      // a neighbour too).
      ::ReleaseSRWLockExclusive(&lock_);
      ::RaiseException(kHeapCorruption, EXCEPTION_NONCONTINUABLE, 0, nullptr);
      abort_process();
    }
    Region& region = *region_of(block);
    block->free = true;
    if (Block* next = after(region, block); next != nullptr && next->free) {
      unlink(next);
      block->size += next->size;
    }
    if (block->previous != 0) {
      Block* before = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) - block->previous);
      if (before->free) {
        unlink(before);
        before->size += block->size;
        block = before;
      }
    }
    if (Block* next = after(region, block)) next->previous = block->size;
    if (reinterpret_cast<char*>(block) + block->size == region.top) region.last = block;
    link(block);
    ::ReleaseSRWLockExclusive(&lock_);
  }

 private:
  // The region that holds `p`, or null. (Regions are only ever added, each
  // complete before the count that shows it.)
  const Region* region_of(const void* p) const {
    const std::size_t count = count_.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
      if (p >= regions_[i].base && p < regions_[i].end) return &regions_[i];
    }
    return nullptr;
  }
  Region* region_of(const void* p) { return const_cast<Region*>(static_cast<const LargeBlocks&>(*this).region_of(p)); }

  // The block after `block` in its region, or null at the region's top.
  static Block* after(const Region& region, Block* block) {
    char* next = reinterpret_cast<char*>(block) + block->size;
    return next == region.top ? nullptr : reinterpret_cast<Block*>(next);
  }

  // The first free block of at least `need` bytes, taken and cut to size
  // (the rest stays free when it is a large block itself).
  Block* take_free(std::size_t need) {
    Block* block = free_;
    while (block != nullptr && block->size < need) block = block->next_free;
    if (block == nullptr) return nullptr;
    unlink(block);
    if (block->size - need >= kLargeBlock) {
      Region& region = *region_of(block);
      Block* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(block) + need);
      rest->size = block->size - need;
      rest->previous = need;
      rest->free = true;
      block->size = need;
      if (Block* next = after(region, rest)) next->previous = rest->size;
      if (region.last == block) region.last = rest;
      link(rest);
    }
    block->free = false;
    return block;
  }

  // A block of `need` bytes at the top of the last region, a free last block
  // growing into it (`used` is then its bytes that were given out before);
  // at the top of a new region when the last one cannot hold it. A new
  // region whose first pages cannot be committed is released (not kept
  // as an empty reservation).
  Block* grow(std::size_t need, std::size_t& used) {
    const std::size_t count = count_.load(std::memory_order_relaxed);
    if (count != 0) {
      if (Block* block = grow_in(regions_[count - 1], need, used)) return block;
    }
    if (count == kMaxRegions) return nullptr;
    const std::size_t size = need <= kRegion ? kRegion : (need + kRegion - 1) & ~(kRegion - 1);
    void* range = ::VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (range == nullptr) return nullptr;
    // Set up before the count shows it: region_of reads the regions
    // without the lock.
    Region& region = regions_[count];
    region = Region{};
    region.base = static_cast<char*>(range);
    region.end = region.base + size;
    region.top = region.base;
    region.committed = region.base;
    Block* block = grow_in(region, need, used);
    if (block == nullptr) {
      ::VirtualFree(range, 0, MEM_RELEASE);
      region = Region{};
      return nullptr;
    }
    count_.store(count + 1, std::memory_order_release);
    return block;
  }

  Block* grow_in(Region& region, std::size_t need, std::size_t& used) {
    Block* block = region.last != nullptr && region.last->free ? region.last : nullptr;
    const std::size_t more = block != nullptr ? need - block->size : need;
    if (more > static_cast<std::size_t>(region.end - region.top)) return nullptr;
    if (region.top + more > region.committed) {
      const std::size_t room = static_cast<std::size_t>(region.end - region.committed);
      std::size_t commit = (static_cast<std::size_t>(region.top + more - region.committed) + kCommitStep - 1) &
                           ~(kCommitStep - 1);
      if (commit > room) commit = room;
      if (::VirtualAlloc(region.committed, commit, MEM_COMMIT, PAGE_READWRITE) == nullptr) return nullptr;
      region.committed += commit;
    }
    if (block != nullptr) {
      unlink(block);
      used = block->size - kHeader;
    } else {
      block = reinterpret_cast<Block*>(region.top);
      block->previous = region.last != nullptr ? region.last->size : 0;
      region.last = block;
    }
    block->size = need;
    block->free = false;
    region.top += more;
    return block;
  }

  // Into the free list, in address order.
  void link(Block* block) {
    Block* before = nullptr;
    Block* next = free_;
    while (next != nullptr && next < block) {
      before = next;
      next = next->next_free;
    }
    block->previous_free = before;
    block->next_free = next;
    (before != nullptr ? before->next_free : free_) = block;
    if (next != nullptr) next->previous_free = block;
  }

  void unlink(Block* block) {
    (block->previous_free != nullptr ? block->previous_free->next_free : free_) = block->next_free;
    if (block->next_free != nullptr) block->next_free->previous_free = block->previous_free;
  }

  std::atomic<bool> kept_{false};
  SRWLOCK lock_ = SRWLOCK_INIT;
  Region regions_[kMaxRegions];
  std::atomic<std::size_t> count_{0};
  Block* free_ = nullptr;  // the first free block
};

// Constant-initialised: operator new runs before any constructor would.
constinit LargeBlocks the_large_blocks;

void* allocate(std::size_t n) {
  if (n >= kLargeBlock - kHeader) {
    if (void* p = the_large_blocks.allocate(n, false)) return p;
  }
  return std::malloc(n != 0 ? n : 1);
}

void release(void* p) {
  if (the_large_blocks.holds(p)) {
    the_large_blocks.release(p);
  } else {
    std::free(p);
  }
}

// The regions' blocks are aligned to kHeader bytes; a larger alignment, or
// a smaller block, comes from the C runtime's aligned blocks.
void* allocate_aligned(std::size_t n, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  if (align <= kHeader && n >= kLargeBlock - kHeader) {
    if (void* p = the_large_blocks.allocate(n, false)) return p;
  }
  return ::_aligned_malloc(n != 0 ? n : 1, align);
}

void release_aligned(void* p) {
  if (the_large_blocks.holds(p)) {
    the_large_blocks.release(p);
  } else {
    ::_aligned_free(p);
  }
}

template <class Allocate>
void* allocate_or_throw(Allocate allocate_once) {
  for (;;) {
    if (void* p = allocate_once()) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void keep_freed_memory() { the_large_blocks.keep(); }

void* allocate_zeroed(std::size_t n) {
  if (n >= kLargeBlock - kHeader) {
    if (void* p = the_large_blocks.allocate(n, true)) return p;
  }
  return std::calloc(n != 0 ? n : 1, 1);
}

void free_zeroed(void* p) { release(p); }

}  // namespace platform

void* operator new(std::size_t n) {
  return platform::allocate_or_throw([n] { return platform::allocate(n); });
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return platform::allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return platform::allocate(n); }
void* operator new(std::size_t n, std::align_val_t alignment) {
  return platform::allocate_or_throw([n, alignment] { return platform::allocate_aligned(n, alignment); });
}
void* operator new[](std::size_t n, std::align_val_t alignment) { return operator new(n, alignment); }
void* operator new(std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return platform::allocate_aligned(n, alignment);
}
void* operator new[](std::size_t n, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return platform::allocate_aligned(n, alignment);
}

void operator delete(void* p) noexcept { platform::release(p); }
void operator delete[](void* p) noexcept { platform::release(p); }
void operator delete(void* p, std::size_t) noexcept { platform::release(p); }
void operator delete[](void* p, std::size_t) noexcept { platform::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { platform::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { platform::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { platform::release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { platform::release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { platform::release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { platform::release_aligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { platform::release_aligned(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { platform::release_aligned(p); }
