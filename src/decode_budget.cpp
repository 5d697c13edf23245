/*
 * Shares a byte budget for decoded data among concurrent decode jobs, each represented by a
 * Holder. A job's outermost DecodeFrame enters the budget with a new Holder. Nested frames and
 * pool-thread frames reuse that Holder and count in taken_ what they themselves took.
 * DecodeBudget::take waits while the total would pass capacity, unless may_overrun finds that no
 * running job can still give bytes back, so waiting jobs cannot block one another for good. A
 * thread-local chain of frames lets charge_decoded and release_decoded charge the job the calling
 * thread works for, and keep turns a job's bytes into a charge released with its last copy.
 */
#include "kestrune/decode_budget.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/memory_size.hpp"
#include "ravlin/threads/worker_pool.hpp"

namespace kestrune {

namespace {

// Innermost frame on this thread. Each DecodeFrame constructor pushes itself here and its
// destructor restores the previous one, so frames on one thread must end in reverse order of
// creation.
thread_local DecodeFrame* t_frame = nullptr;

// Raw bytes of one Oodle block, and the fewest stored bytes a block takes.
constexpr std::uint64_t kOodleBlockRaw = 0x40000;
constexpr std::uint64_t kOodleMinBlockStored = 6;

// Checks used <= capacity first so that capacity - used cannot wrap. With used 10 and capacity 8
// the answer is false rather than a huge headroom. With used 6, bytes 3 and capacity 8, the test 3
// <= 2 fails.
bool fits(std::uint64_t used, std::uint64_t bytes, std::uint64_t capacity) {
  return used <= capacity && bytes <= capacity - used;
}

}  // namespace

std::uint64_t DecodeBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

// Highest value used_ has reached. Only take raises used_, and it may pass capacity_ when an
// overrun is allowed.
std::uint64_t DecodeBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

// Numbers holders by arrival, so that may_overrun can let an older waiting holder go before a
// younger one.
void DecodeBudget::enter(Holder& holder) {
  std::lock_guard lock(mutex_);
  holder.order = next_order_++;
  holders_.push_back(&holder);
}

// Returns everything the holder still holds and drops it from the list. Waiters are woken after
// the lock is released, because the freed bytes or the vanished holder may let them proceed.
void DecodeBudget::leave(Holder& holder) {
  {
    std::lock_guard lock(mutex_);
    used_ -= holder.held;
    holder.held = 0;
    holders_.erase(std::find(holders_.begin(), holders_.end(), &holder));
  }
  changed_.notify_all();
}

// Called from take's wait loop with mutex_ held. It allows charging past capacity only when no
// other holder holds bytes while still running and unkept, and no older holder is waiting;
// otherwise room may still come back, or an older request should get it first. When reached
// through DecodeFrame::take, the waiting holder itself passes both tests: take marks it stalled,
// and its order is not below its own.
bool DecodeBudget::may_overrun(const Holder& holder) const {
  for (const Holder* other : holders_) {
    // It runs: it will give bytes back. A kept result gives them back
    // only when it is dropped, which no waiting job can wait for.
    if (other->held != 0 && other->stalled == 0 && !other->kept) return false;
    if (other->requesting != 0 && other->order < holder.order) return false;  // an older job goes first
  }
  return true;
}

// Returns false only when the holder's own bytes plus the request would pass capacity, which no
// waiting can cure: with capacity 100 and 30 held, asking for 80 fails at once. Otherwise it waits
// for room or for may_overrun, then charges the total, the holder and this frame, so used_ may end
// above capacity_.
bool DecodeBudget::take(Holder& holder, std::uint64_t bytes, DecodeFrame& frame) {
  std::unique_lock lock(mutex_);
  // Past the budget even with every other job gone.
  if (!fits(holder.held, bytes, capacity_)) return false;
  if (!fits(used_, bytes, capacity_)) {
    // The jobs this thread holds up while it waits: its own, and any whose
    // frames lie below on its stack (a pool thread waiting inside one job's
    // parallel loop may have taken up another job's task).
    std::vector<Holder*> stalled;
    for (const DecodeFrame* f = &frame; f != nullptr; f = f->previous_) {
      Holder* h = f->holder_.get();
      if (f->budget_.get() == this && h != nullptr && std::find(stalled.begin(), stalled.end(), h) == stalled.end()) {
        stalled.push_back(h);
      }
    }
    // These are counts, not flags, because several threads may stall the same holder at once and
    // each undoes only its own increment after waiting.
    for (Holder* h : stalled) ++h->stalled;
    // Marks this holder as waiting, so younger waiters defer to it in may_overrun.
    ++holder.requesting;
    // Other waiters look again: the jobs above no longer run.
    changed_.notify_all();
    while (!fits(used_, bytes, capacity_) && !may_overrun(holder)) changed_.wait(lock);
    --holder.requesting;
    for (Holder* h : stalled) --h->stalled;
  }
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  holder.held += bytes;
  // The per-frame count lets a nested frame give back at its end exactly what it took.
  frame.taken_ += bytes;
  return true;
}

// Clamps to what the holder holds, so an oversized give cannot wrap used_: holding 10 and giving
// 15 returns 10. The frame's own count is clamped the same way.
void DecodeBudget::give(Holder& holder, std::uint64_t bytes, DecodeFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    bytes = std::min(bytes, holder.held);
    used_ -= bytes;
    holder.held -= bytes;
    frame.taken_ -= std::min(bytes, frame.taken_);
  }
  changed_.notify_all();
}

// Keeps at most bytes and returns the rest: holding 50 and keeping 30 frees 20. Keeping more than
// is held frees nothing and adds nothing. Marking the holder kept stops may_overrun from counting
// it as a job that will give bytes back.
void DecodeBudget::keep(Holder& holder, std::uint64_t bytes, DecodeFrame& frame) {
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t excess = holder.held > bytes ? holder.held - bytes : 0;
    used_ -= excess;
    holder.held -= excess;
    frame.taken_ = holder.held;
    holder.kept = true;
  }
  changed_.notify_all();
}

// Moves only the accounting. The holder still holds the bytes, and the receiving frame gives them
// back when it ends. The lock is needed because pool frames on several threads may hand over to
// one parent at once.
void DecodeBudget::hand_over(DecodeFrame& from, const DecodeFrame& to) {
  std::lock_guard lock(mutex_);
  to.taken_ += std::exchange(from.taken_, 0);
}

// Takes the smaller of physical memory and the limit, treating a physical size of zero as unknown,
// then uses a quarter of it but never less than kLeastDecodeBudget. With neither known, the least
// budget is used. With 16 GiB physical and an 8 GiB limit the budget is 2 GiB, unless
// kLeastDecodeBudget is larger.
std::uint64_t decode_budget_for(std::uint64_t physical, std::optional<std::uint64_t> limit) {
  std::optional<std::uint64_t> usable = limit;
  if (physical != 0 && (!usable || physical < *usable)) usable = physical;
  if (!usable) return kLeastDecodeBudget;
  return std::max(*usable / 4, kLeastDecodeBudget);
}

// Built on the first call, once per process, from the machine's memory; later calls return the
// same budget.
const std::shared_ptr<DecodeBudget>& process_decode_budget() {
  static const std::shared_ptr<DecodeBudget> budget = [] {
    const platform::MemorySize memory = platform::memory_size();
    return std::make_shared<DecodeBudget>(decode_budget_for(memory.physical, memory.limit));
  }();
  return budget;
}

// Opens a job: the frame becomes this thread's current frame and its memory charger. With a
// budget, it enters a fresh Holder that every nested frame of the job will share. Without one, the
// frame still joins the chain but charges nothing.
DecodeFrame::DecodeFrame(std::shared_ptr<DecodeBudget> budget, DecodeBudget::Release release)
    : budget_(std::move(budget)),
      outermost_(true),
      previous_(std::exchange(t_frame, this)),
      previous_charger_(ravlin::utils::exchange_memory_charger(this)) {
  if (budget_) {
    holder_ = std::make_shared<DecodeBudget::Holder>();
    holder_->release = release;
    budget_->enter(*holder_);
  }
}

DecodeFrame::DecodeFrame(const DecodeFrame* parent) : DecodeFrame(parent, false) {}

// pool_part records the parent, so that this frame's bytes are handed to it at the end instead of
// given back. With a null parent the frame has no budget and charges nothing.
DecodeFrame::DecodeFrame(const DecodeFrame* parent, bool pool_part)
    : pool_parent_(pool_part ? parent : nullptr),
      previous_(std::exchange(t_frame, this)),
      previous_charger_(ravlin::utils::exchange_memory_charger(this)) {
  if (parent != nullptr) {
    budget_ = parent->budget_;
    holder_ = parent->holder_;
  }
}

// The thread's frame and charger are restored first, whatever the frame's kind. An outermost frame
// leaves the budget unless keep took over that duty. A pool-part frame hands its bytes to its
// parent. Any other nested frame gives back its own bytes only under Release::AtFrameEnd;
// otherwise they stay held until the job leaves.
DecodeFrame::~DecodeFrame() {
  t_frame = previous_;
  ravlin::utils::exchange_memory_charger(previous_charger_);
  if (!budget_) return;
  if (outermost_) {
    if (!kept_) budget_->leave(*holder_);
  } else if (pool_parent_ != nullptr) {
    budget_->hand_over(*this, *pool_parent_);
  } else if (holder_->release == DecodeBudget::Release::AtFrameEnd) {
    budget_->give(*holder_, taken_, *this);
  }
}

const DecodeFrame* DecodeFrame::current() { return t_frame; }

bool DecodeFrame::take(std::uint64_t bytes) {
  if (!budget_ || bytes == 0) return true;
  return budget_->take(*holder_, bytes, *this);
}

void DecodeFrame::give(std::uint64_t bytes) {
  if (!budget_ || bytes == 0) return;
  budget_->give(*holder_, bytes, *this);
}

// Runs work on this thread under a pool-part frame, which is current while work runs and hands
// what it took back to this frame.
void DecodeFrame::run_part(const std::function<void()>& work) {
  const DecodeFrame frame(this, true);
  work();
}

// Returns null when there is no budget, when this is not the job's outermost frame, or when it
// already kept. Otherwise it trims the holder to bytes and returns a shared charge that owns the
// budget and holder. The last copy of that charge leaves the budget, and the destructor then skips
// leave.
ravlin::utils::HeldCharge DecodeFrame::keep(std::uint64_t bytes) {
  if (!budget_ || !outermost_ || kept_) return nullptr;
  budget_->keep(*holder_, bytes, *this);
  kept_ = true;
  // The holder leaves the budget, giving back what it keeps, with the
  // last copy of the charge.
  class Kept {
   public:
    Kept(std::shared_ptr<DecodeBudget> budget, std::shared_ptr<DecodeBudget::Holder> holder)
        : budget_(std::move(budget)), holder_(std::move(holder)) {}
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept() { budget_->leave(*holder_); }

   private:
    std::shared_ptr<DecodeBudget> budget_;
    std::shared_ptr<DecodeBudget::Holder> holder_;
  };
  return std::make_shared<const Kept>(budget_, holder_);
}

// Each iteration, on whichever pool thread runs it, gets a pool-part frame under the caller's
// current frame. Its charges therefore fall on the caller's job and pass to that frame when the
// iteration ends. With no current frame, the iterations charge nothing.
void parallel_for_in_frame(std::size_t count, const std::function<void(std::size_t)>& body) {
  const DecodeFrame* job = DecodeFrame::current();
  ravlin::threads::parallel_for(0, count, [&](std::size_t i) {
    const DecodeFrame frame(job, true);
    body(i);
  });
}

AssetResult<void> charge_decoded(std::uint64_t bytes) {
  // A thread with no frame decodes without being charged; a refused charge becomes an
  // out-of-memory error.
  if (t_frame != nullptr && !t_frame->take(bytes)) return ravlin::Err{AssetError(IoError::out_of_memory())};
  return ravlin::ok;
}

void release_decoded(std::uint64_t bytes) {
  if (t_frame != nullptr) t_frame->give(bytes);
}

// Each block takes at least kOodleMinBlockStored stored bytes, so stored bytes hold at most stored
// / 6 + 1 blocks, each decoding to at most kOodleBlockRaw bytes. For example, 12 stored bytes give
// 3 blocks and a bound of 786432. A product that would overflow saturates at the largest value.
std::uint64_t oodle_decoded_bound(std::uint64_t stored) {
  const std::uint64_t blocks = stored / kOodleMinBlockStored + 1;
  if (blocks > std::numeric_limits<std::uint64_t>::max() / kOodleBlockRaw) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * kOodleBlockRaw;
}

}  // namespace kestrune
