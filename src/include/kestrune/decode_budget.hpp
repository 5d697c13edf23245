#pragma once
// What one preview or one export may decode at once.
//
// A game file states the sizes it decodes to (an entry's uncompressed size,
// a mip's size, an image's width and height, a sound's packets), and a few
// kilobytes of compressed data can claim gigabytes. Every decoded buffer on
// the preview and export paths is therefore charged, before it is
// allocated, to the budget of the job it belongs to:
//
//  - a preview has a budget of its own, kPreviewDecodeBudget, for everything
//    it decodes (the result holds it all until it is shown);
//  - an export has one budget, kExportDecodeBudget, shared by the asset
//    exports it runs at once; what an asset's step decoded is given back
//    when the step ends (the image is written, the file is closed).
//
// Charges go to the calling thread's current DecodeFrame; a thread without
// one (a load's header probes, tests of single decoders) is not charged.
// A charge larger than the whole budget fails at once. One that does not
// fit beside the other exports' charges waits until they give bytes back;
// when every other holder is waiting as well, it fails instead of waiting
// for ever. Failures are the error a buffer that cannot be allocated gives
// (IoError out of memory).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrune/asset_error.hpp"

namespace kestrune {

// Decoded bytes one preview may hold.
inline constexpr std::uint64_t kPreviewDecodeBudget = std::uint64_t{512} << 20;
// Decoded bytes the asset exports of one export may hold at once.
inline constexpr std::uint64_t kExportDecodeBudget = std::uint64_t{512} << 20;

class DecodeBudget {
 public:
  // Whether a frame gives its charges back when it ends (an export's steps)
  // or only the job's outermost frame does (a preview keeps what it decoded).
  enum class Release : std::uint8_t { AtFrameEnd, AtJobEnd };

  DecodeBudget(std::uint64_t capacity, Release release) : capacity_(capacity), release_(release) {}
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  std::uint64_t capacity() const { return capacity_; }
  // Bytes charged now.
  std::uint64_t used() const;
  // The most bytes charged at any one time.
  std::uint64_t peak() const;

 private:
  friend class DecodeFrame;
  struct Holder {
    std::uint64_t held = 0;
    int waiting = 0;  // threads of this holder waiting for bytes
  };
  void enter(Holder& holder);
  void leave(Holder& holder);
  bool take(Holder& holder, std::uint64_t bytes);
  void give(Holder& holder, std::uint64_t bytes);

  const std::uint64_t capacity_;
  const Release release_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  std::vector<Holder*> holders_;
};

// While it lives, the decoded buffers of this thread are charged to its
// budget. A frame made from a budget starts a job of its own (a preview, one
// asset's export); a frame made from a parent frame joins the parent's job,
// e.g. on a pool thread that decodes part of the parent's work. Frames nest
// on a thread and must end in the reverse order.
class DecodeFrame {
 public:
  explicit DecodeFrame(std::shared_ptr<DecodeBudget> budget);
  // Joins `parent`'s job; with no parent the frame charges nothing.
  explicit DecodeFrame(const DecodeFrame* parent);
  ~DecodeFrame();
  DecodeFrame(const DecodeFrame&) = delete;
  DecodeFrame& operator=(const DecodeFrame&) = delete;

  // The innermost frame of this thread, or null.
  static const DecodeFrame* current();

  // Charges `bytes`; false when they do not fit (see above).
  bool charge(std::uint64_t bytes);

 private:
  std::shared_ptr<DecodeBudget> budget_;
  std::shared_ptr<DecodeBudget::Holder> holder_;
  bool outermost_ = false;
  std::uint64_t taken_ = 0;
  DecodeFrame* previous_ = nullptr;
};

// Runs body(i) for i in [0, count) on the worker pool, each in a frame that
// joins the calling thread's current frame.
void parallel_for_in_frame(std::size_t count, const std::function<void(std::size_t)>& body);

// Charges `bytes` to the thread's current frame, if any: succeeds, or fails
// with IoError out of memory.
AssetResult<void> charge_decoded(std::uint64_t bytes);

// The most raw bytes an Oodle stream of `stored` bytes can decode to: every
// block of 256 KiB raw bytes takes at least 6 stored bytes (a 2-byte block
// header and a 4-byte fill quantum), plus one block for a short tail.
std::uint64_t oodle_decoded_bound(std::uint64_t stored);

}  // namespace kestrune
