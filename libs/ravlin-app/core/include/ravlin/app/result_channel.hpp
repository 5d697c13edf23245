#pragma once
// The result channel: the four sends through which jobs report, the bounded
// toolkit stream, the controller that hands the job channel's sending end to
// the update (ControllerReady) and forwards every job message in order, and
// the application's subscription with its event filter.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ravlin/app/asset_manager.hpp"
#include "ravlin/app/message.hpp"

namespace ravlin::app {

// Each drops its message when the sender has no receiver.
void send_load_finished(const ResultSender& sender, std::optional<std::string> error);
void send_preview_loaded(const ResultSender& sender, std::uint64_t counter, PreviewResult result,
                         utils::HeldCharge charge = {});
void send_export_progress(const ResultSender& sender, std::uint32_t percent);
void send_load_dropped_files(const ResultSender& sender);

// A bounded queue of messages from the controller to the UI runtime.
class ToolkitStream {
 public:
  static constexpr std::size_t kCapacity = 100;

  explicit ToolkitStream(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // Appends, waiting while the queue is full; false (message dropped) once
  // the receiving end is closed. Runs the wake callback after each append.
  bool push(Message message);
  // The next message, waiting up to `timeout`.
  std::optional<Message> pop_for(std::chrono::milliseconds timeout);
  // Every message queued now, in order.
  std::vector<Message> drain();
  // Every message that is ready now, in order: those queued, the one a
  // waiting push holds and those the backlog counts. Waits (at most `limit`
  // in all) while the pusher moves them through the bounded queue; messages
  // that become ready meanwhile stay for the next call, so one call ends.
  std::vector<Message> drain_ready(std::chrono::milliseconds limit);
  std::size_t size() const;
  // The receiving end is gone: pushes fail and waiting pushes return.
  void close();
  // Called on the pushing thread after each message (wakes an event loop).
  void set_wake(std::function<void()> wake);
  // How many messages wait behind the pusher to be pushed (the controller's
  // job channel). Called with the stream's lock held.
  void set_backlog(std::function<std::size_t()> backlog);

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<Message> queue_;
  bool closed_ = false;
  std::size_t pushes_waiting_ = 0;  // pushes holding their message until there is room
  std::size_t notify_at_ = 1;       // queue length that wakes a waiting drain
  std::function<void()> wake_;
  std::function<std::size_t()> backlog_;
};

// The receiving end of a toolkit stream; closes the stream when destroyed.
class StreamReceiver {
 public:
  explicit StreamReceiver(std::shared_ptr<ToolkitStream> stream) : stream_(std::move(stream)) {}
  StreamReceiver(StreamReceiver&&) noexcept = default;
  StreamReceiver& operator=(StreamReceiver&&) noexcept = default;
  ~StreamReceiver() {
    if (stream_) stream_->close();
  }
  ToolkitStream& operator*() const { return *stream_; }
  ToolkitStream* operator->() const { return stream_.get(); }

 private:
  std::shared_ptr<ToolkitStream> stream_;
};

// The controller's body: creates the job channel, pushes ControllerReady
// with its sending end first (fatal "Failed to initialize controller!" when
// the stream is closed), then forwards every job message in order for the
// whole run, waiting while the stream is full. The job channel's length is
// the stream's backlog (see drain_ready).
void controller_stream(std::shared_ptr<ToolkitStream> output);

// The toolkit stream with the controller started on a thread of its own.
// `wake` runs after every message the controller pushes.
StreamReceiver make_controller_stream(std::function<void()> wake = {});

// The message an event becomes: none when a widget captured it; keyboard
// events (pressed, released, modifiers) and window opened, closed and file
// dropped become WindowEvent; everything else none.
std::optional<Message> event_filter(const Event& event, EventStatus status, WindowId window);

// The subscription: the event listener and the controller stream. The
// runtime starts the controller once and keeps it for the whole run.
struct Subscription {
  std::optional<Message> (*event_listener)(const Event&, EventStatus, WindowId) = nullptr;
  StreamReceiver (*controller)(std::function<void()> wake) = nullptr;
};
Subscription app_subscription();

}  // namespace ravlin::app
