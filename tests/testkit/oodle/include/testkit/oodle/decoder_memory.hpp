#pragma once
// Decoder memory with chosen contents, for tests and fuzz targets that show
// that no decoding depends on what an earlier one left in that memory: the
// block a thread keeps between decodings, and the blocks of the allocate
// hook. One user at a time (the fill byte of the hook is process-wide).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "oodle2/internal/oodlemalloc.h"
#include "oodle2/oodle2.h"

namespace testkit::oodle {

// Fills the calling thread's kept decoder memory with `byte`, grown first
// to the largest block a thread keeps: the next decoding on this thread that
// takes it finds `byte` in all of its state and scratch.
inline void fill_kept_decoder_memory(std::uint8_t byte) {
  void* const block = oodle2::acquire_thread_decoder_memory(oodle2::kKeptDecoderMemoryLimit);
  if (block == nullptr) return;  // the hooks are not the defaults, or in use
  std::memset(block, byte, static_cast<std::size_t>(oodle2::kKeptDecoderMemoryLimit));
  oodle2::release_thread_decoder_memory();
}

// While alive, the allocate hook gives blocks filled with `byte` (and so the
// thread's kept memory is not used: every decoding takes its memory from
// the hook); the default hooks come back after.
class FilledDecoderAllocations {
 public:
  explicit FilledDecoderAllocations(std::uint8_t byte) {
    fill() = byte;
    OodleCore_Plugins_SetAllocators(&allocate, nullptr);
  }
  ~FilledDecoderAllocations() { OodleCore_Plugins_SetAllocators(nullptr, nullptr); }
  FilledDecoderAllocations(const FilledDecoderAllocations&) = delete;
  FilledDecoderAllocations& operator=(const FilledDecoderAllocations&) = delete;

 private:
  static std::uint8_t& fill() {
    static std::uint8_t byte = 0;
    return byte;
  }
  static void* allocate(std::int64_t bytes, std::int32_t alignment) {
    void* const block = OodleCore_Plugin_MallocAligned_Default(bytes, alignment);
    if (block != nullptr) std::memset(block, fill(), static_cast<std::size_t>(bytes));
    return block;
  }
};

// Decodes `comp` into `raw_len` bytes with the program's arguments, twice:
// first with the thread's kept memory filled with 0x00 (a decoding too large
// for it takes its memory from the heap as it comes), then with every block
// of the allocate hook filled with 0xFF. Each output starts zeroed, as the
// program's do, with a canary byte after it. Aborts (for fuzz targets) when
// a result is neither 0 nor `raw_len`, a canary changed, or the two
// decodings differ in their result or, after a success, in their bytes: the
// contents of an output after a failed decoding are not compared (the
// decoder promises none). Returns the result; `out` holds the second
// decoding's bytes and its canary.
inline std::int64_t decode_over_two_fills(std::span<const std::uint8_t> comp, std::int64_t raw_len,
                                          std::vector<std::uint8_t>& out) {
  constexpr std::uint8_t kCanary = 0xA5;
  std::vector<std::uint8_t> first;
  std::int64_t results[2];
  for (int run = 0; run < 2; ++run) {
    std::vector<std::uint8_t>& to = run == 0 ? first : out;
    to.assign(static_cast<std::size_t>(raw_len) + 1, 0);
    to.back() = kCanary;
    auto decode = [&] {
      return OodleLZ_Decompress(comp.data(), static_cast<std::int64_t>(comp.size()), to.data(), raw_len, 0, 0, 0,
                                nullptr, 0, nullptr, nullptr, nullptr, 0, 3);
    };
    if (run == 0) {
      fill_kept_decoder_memory(0x00);
      results[0] = decode();
    } else {
      const FilledDecoderAllocations filled(0xFF);
      results[1] = decode();
    }
    if ((results[run] != 0 && results[run] != raw_len) || to.back() != kCanary) std::abort();
  }
  if (results[0] != results[1] || (results[0] == raw_len && first != out)) std::abort();
  return results[1];
}

}  // namespace testkit::oodle
