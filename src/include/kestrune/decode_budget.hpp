#pragma once
// What the previews and exports of the process may decode at once.
//
// A game file states the sizes it decodes to (an entry's uncompressed size,
// a mip's size, an image's width and height, a sound's packets), and a few
// kilobytes of compressed data can claim gigabytes. Every large buffer on
// the preview and export paths is therefore charged, before it is
// allocated, to one budget of the whole process (process_decode_budget:
// a quarter of the machine's memory, see decode_budget_for), shared by the
// previews and the asset exports running at once:
//
//  - each preview and each asset export is a job of its own (a holder);
//  - a preview keeps what it decoded until it ends, and what its result
//    holds for as long as the result is kept (sent, shown): a superseded
//    preview gives everything back when it stops and its result is dropped;
//  - an asset export gives back what a step decoded when the step ends
//    (the image is written, the declaration is read);
//  - a buffer freed before that gives its bytes back at once (the stored
//    bytes of an entry once decoded, the old buffer of a resize).
//
// Charges go to the calling thread's current DecodeFrame, which is also the
// thread's ravlin::utils::MemoryCharger (the libraries charge converted
// images, regrouped meshes and decoded samples through it); a thread
// without one (a load's header probes, tests of single decoders) is not
// charged.
//
// A charge larger than the whole budget beside what its own job holds fails
// at once: the asset could not be decoded even alone. One that does not fit
// beside the other jobs' charges waits until they give bytes back. When
// every job that holds bytes is waiting too (or is held up by a waiting
// thread: a pool thread that took another job's task while it waited), or
// only keeps bytes for a result (a preview being shown), the oldest waiting
// job goes on past the budget, so waiting never deadlocks
// and never fails an asset that fits alone. Failures are the error a buffer
// that cannot be allocated gives (IoError out of memory).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "kestrune/asset_error.hpp"
#include "ravlin/utils/memory_charge.hpp"

namespace kestrune {

// The least the previews and exports of the process may hold at once,
// whatever the machine.
inline constexpr std::uint64_t kLeastDecodeBudget = std::uint64_t{512} << 20;

// Decoded bytes the previews and exports of the process may hold at once,
// on a machine of `physical` bytes of memory (0: not known) with the
// process under a memory limit of `limit` bytes (a container's or a job
// object's), if any: a quarter of the smaller, never less than
// kLeastDecodeBudget (nor when neither is known). The rest is left to what
// the program holds besides (the catalogue of a loaded game, the views)
// and to the other programs of the machine.
std::uint64_t decode_budget_for(std::uint64_t physical, std::optional<std::uint64_t> limit);

class DecodeFrame;

class DecodeBudget {
 public:
  // Whether a job's steps give their charges back when they end (an
  // export) or only the job's end does (a preview keeps what it decoded).
  enum class Release : std::uint8_t { AtFrameEnd, AtJobEnd };

  explicit DecodeBudget(std::uint64_t capacity) : capacity_(capacity) {}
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
    Release release = Release::AtFrameEnd;
    std::uint64_t order = 0;  // jobs that started earlier have smaller numbers
    std::uint64_t held = 0;
    int stalled = 0;     // waiting threads with this job's frames on their stacks
    int requesting = 0;  // threads of this job waiting for bytes
    bool kept = false;   // the job has ended; its result keeps `held`
  };
  void enter(Holder& holder);
  void leave(Holder& holder);
  bool take(Holder& holder, std::uint64_t bytes, DecodeFrame& frame);
  void give(Holder& holder, std::uint64_t bytes, DecodeFrame& frame);
  // Keeps at most `bytes` of the job's charges once its frame ends.
  void keep(Holder& holder, std::uint64_t bytes, DecodeFrame& frame);
  // Adds a finished pool frame's charges to its parent's.
  void hand_over(DecodeFrame& from, const DecodeFrame& to);
  // Whether the job may go on past the budget: every job holding bytes
  // waits, and this one is the oldest waiting.
  bool may_overrun(const Holder& holder) const;

  const std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  std::uint64_t next_order_ = 0;
  std::vector<Holder*> holders_;
};

// The budget of the process: every preview and export charges it. Made at
// first use, of decode_budget_for the memory the system reports
// (platform::memory_size).
const std::shared_ptr<DecodeBudget>& process_decode_budget();

// While it lives, the decoded buffers of this thread are charged to its
// budget. A frame made from a budget starts a job of its own (a preview, one
// asset's export); a frame made from a parent frame joins the parent's job
// as a step on the same thread, or as part of a step on a pool thread (see
// parallel_for_in_frame). Frames nest on a thread and must end in the
// reverse order.
class DecodeFrame final : public ravlin::utils::MemoryCharger {
 public:
  DecodeFrame(std::shared_ptr<DecodeBudget> budget, DecodeBudget::Release release);
  // Joins `parent`'s job; with no parent the frame charges nothing.
  explicit DecodeFrame(const DecodeFrame* parent);
  ~DecodeFrame();
  DecodeFrame(const DecodeFrame&) = delete;
  DecodeFrame& operator=(const DecodeFrame&) = delete;

  // The innermost frame of this thread, or null.
  static const DecodeFrame* current();

  // Charges `bytes`; false when they do not fit (see above).
  bool take(std::uint64_t bytes) override;
  // Gives back `bytes` of the job's charges (a buffer was freed).
  void give(std::uint64_t bytes) override;
  // Runs `work` on a pool thread as part of this frame's step.
  void run_part(const std::function<void()>& work) override;

  // On the frame that started a job: what the job's result holds, `bytes`
  // at most of what the job charged, stays charged after the frame ends,
  // until the last copy of the returned charge is dropped. Null without a
  // budget.
  ravlin::utils::HeldCharge keep(std::uint64_t bytes);

 private:
  friend class DecodeBudget;
  friend void parallel_for_in_frame(std::size_t, const std::function<void(std::size_t)>&);
  // Joins `parent`'s job as part of its current step, on a pool thread.
  DecodeFrame(const DecodeFrame* parent, bool pool_part);

  std::shared_ptr<DecodeBudget> budget_;
  std::shared_ptr<DecodeBudget::Holder> holder_;
  bool outermost_ = false;
  bool kept_ = false;  // the job's charges outlive the frame (keep)
  // The frame this one joins from a pool thread: it takes over what this
  // frame charged when it ends.
  const DecodeFrame* pool_parent_ = nullptr;
  mutable std::uint64_t taken_ = 0;  // guarded by the budget's mutex
  DecodeFrame* previous_ = nullptr;
  ravlin::utils::MemoryCharger* previous_charger_ = nullptr;
};

// Runs body(i) for i in [0, count) on the worker pool, each in a frame that
// joins the calling thread's current frame.
void parallel_for_in_frame(std::size_t count, const std::function<void(std::size_t)>& body);

// Charges `bytes` to the thread's current frame, if any: succeeds, or fails
// with IoError out of memory.
AssetResult<void> charge_decoded(std::uint64_t bytes);
// Gives `bytes` back to the thread's current frame, if any: a charged
// buffer was freed before its step ends.
void release_decoded(std::uint64_t bytes);

// The most raw bytes an Oodle stream of `stored` bytes can decode to: every
// block of 256 KiB raw bytes takes at least 6 stored bytes (a 2-byte block
// header and a 4-byte fill quantum), plus one block for a short tail.
std::uint64_t oodle_decoded_bound(std::uint64_t stored);

}  // namespace kestrune
