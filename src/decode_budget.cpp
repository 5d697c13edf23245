#include "kestrune/decode_budget.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "ravlin/threads/worker_pool.hpp"

namespace kestrune {

namespace {

thread_local DecodeFrame* t_frame = nullptr;

// Raw bytes of one Oodle block, and the fewest stored bytes a block takes.
constexpr std::uint64_t kOodleBlockRaw = 0x40000;
constexpr std::uint64_t kOodleMinBlockStored = 6;

}  // namespace

std::uint64_t DecodeBudget::used() const {
  std::lock_guard lock(mutex_);
  return used_;
}

std::uint64_t DecodeBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void DecodeBudget::enter(Holder& holder) {
  std::lock_guard lock(mutex_);
  holders_.push_back(&holder);
}

void DecodeBudget::leave(Holder& holder) {
  {
    std::lock_guard lock(mutex_);
    used_ -= holder.held;
    holder.held = 0;
    holders_.erase(std::find(holders_.begin(), holders_.end(), &holder));
  }
  changed_.notify_all();
}

bool DecodeBudget::take(Holder& holder, std::uint64_t bytes) {
  std::unique_lock lock(mutex_);
  // Past the budget even with every other holder gone.
  if (bytes > capacity_ - holder.held) return false;
  while (bytes > capacity_ - used_) {
    // Only a holder that holds bytes and is not waiting itself will give
    // bytes back; with none, waiting would never end.
    const bool others_run = std::any_of(holders_.begin(), holders_.end(), [&](const Holder* other) {
      return other != &holder && other->held != 0 && other->waiting == 0;
    });
    if (!others_run) return false;
    ++holder.waiting;
    // The other waiters look again: this holder no longer runs.
    changed_.notify_all();
    changed_.wait(lock);
    --holder.waiting;
  }
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  holder.held += bytes;
  return true;
}

void DecodeBudget::give(Holder& holder, std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    holder.held -= bytes;
  }
  changed_.notify_all();
}

DecodeFrame::DecodeFrame(std::shared_ptr<DecodeBudget> budget)
    : budget_(std::move(budget)), outermost_(true), previous_(std::exchange(t_frame, this)) {
  if (budget_) {
    holder_ = std::make_shared<DecodeBudget::Holder>();
    budget_->enter(*holder_);
  }
}

DecodeFrame::DecodeFrame(const DecodeFrame* parent) : previous_(std::exchange(t_frame, this)) {
  if (parent != nullptr) {
    budget_ = parent->budget_;
    holder_ = parent->holder_;
  }
}

DecodeFrame::~DecodeFrame() {
  t_frame = previous_;
  if (!budget_) return;
  if (outermost_) {
    budget_->leave(*holder_);
  } else if (budget_->release_ == DecodeBudget::Release::AtFrameEnd && taken_ != 0) {
    budget_->give(*holder_, taken_);
  }
}

const DecodeFrame* DecodeFrame::current() { return t_frame; }

bool DecodeFrame::charge(std::uint64_t bytes) {
  if (!budget_ || bytes == 0) return true;
  if (!budget_->take(*holder_, bytes)) return false;
  taken_ += bytes;
  return true;
}

void parallel_for_in_frame(std::size_t count, const std::function<void(std::size_t)>& body) {
  const DecodeFrame* job = DecodeFrame::current();
  ravlin::threads::parallel_for(0, count, [&](std::size_t i) {
    const DecodeFrame frame(job);
    body(i);
  });
}

AssetResult<void> charge_decoded(std::uint64_t bytes) {
  if (t_frame != nullptr && !t_frame->charge(bytes)) return ravlin::Err{AssetError(IoError::out_of_memory())};
  return ravlin::ok;
}

std::uint64_t oodle_decoded_bound(std::uint64_t stored) {
  const std::uint64_t blocks = stored / kOodleMinBlockStored + 1;
  if (blocks > std::numeric_limits<std::uint64_t>::max() / kOodleBlockRaw) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return blocks * kOodleBlockRaw;
}

}  // namespace kestrune
