/*
 * Carries results from worker code to the toolkit update. The send_ helpers wrap results as
 * Messages. A detached controller thread first hands out the channel's sender in a ControllerReady
 * message, then forwards everything it receives into a bounded ToolkitStream. The StreamReceiver
 * reads from that same stream. Pushers block while the stream is full and call the wake callback
 * after each push. drain_ready lets the update take what is ready and wait briefly for messages
 * already on their way. event_filter passes only uncaptured key, modifier, window open or close
 * and file-drop events.
 */
#include "ravlin/app/result_channel.hpp"

#include <algorithm>
#include <thread>

#include "platform/fatal_signals.hpp"
#include "platform/system.hpp"
#include "ravlin/utils/crash_report.hpp"

namespace ravlin::app {

void send_load_finished(const ResultSender& sender, std::optional<std::string> error) {
  sender.send(Message{Message::LoadFinished{std::move(error)}});
}

void send_preview_loaded(const ResultSender& sender, std::uint64_t counter, PreviewResult result,
                         utils::HeldCharge charge) {
  sender.send(Message{Message::PreviewLoaded{std::move(result), counter, std::move(charge)}});
}

void send_export_progress(const ResultSender& sender, std::uint32_t percent) {
  sender.send(Message{Message::ExportProgress{percent, false}});
}

void send_load_dropped_files(const ResultSender& sender) { sender.send(Message{Message::LoadDroppedFiles{}}); }

// Blocks while the queue is at capacity; pushes_waiting_ counts blocked pushers so drain_ready can
// expect their messages. After close the message is dropped and false returned.
bool ToolkitStream::push(Message message) {
  std::function<void()> wake;
  bool notify = false;
  {
    std::unique_lock lock(mutex_);
    ++pushes_waiting_;
    not_full_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    --pushes_waiting_;
    if (closed_) return false;
    queue_.push_back(std::move(message));
    // Readers are woken only once the queue reaches notify_at_, which drain_ready raises while it
    // waits and sets back to 1.
    notify = queue_.size() >= notify_at_;
    wake = wake_;
  }
  if (notify) not_empty_.notify_one();
  // The wake callback is copied under the lock but called after it is released, so it never runs
  // with the mutex held.
  if (wake) wake();
  return true;
}

// Returns nothing if no message arrives within the timeout; taking one frees a slot for a single
// blocked pusher.
std::optional<Message> ToolkitStream::pop_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!not_empty_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
  std::optional<Message> message(std::move(queue_.front()));
  queue_.pop_front();
  lock.unlock();
  not_full_.notify_one();
  return message;
}

std::vector<Message> ToolkitStream::drain() {
  std::vector<Message> messages;
  {
    std::lock_guard lock(mutex_);
    messages.reserve(queue_.size());
    for (Message& message : queue_) messages.push_back(std::move(message));
    queue_.clear();
  }
  // Every slot may be free now, so all blocked pushers are woken.
  not_full_.notify_all();
  return messages;
}

std::vector<Message> ToolkitStream::drain_ready(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<Message> messages;
  std::unique_lock lock(mutex_);
  // The count to take is fixed here: messages queued, pushers blocked, and the backlog still in
  // the controller's channel. Messages beyond that count are left for a later call.
  std::size_t wanted = queue_.size() + pushes_waiting_ + (backlog_ ? backlog_() : 0);
  messages.reserve(wanted);
  const auto take = [&] {
    const std::size_t count = std::min(wanted, queue_.size());
    for (std::size_t i = 0; i < count; ++i) {
      messages.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    wanted -= count;
  };
  take();
  while (wanted > 0 && !closed_) {
    // Woken once the queue is full or holds the rest, not for every push.
    notify_at_ = std::min(wanted, capacity_);
    // Taking freed space, so blocked pushers may now fill the queue.
    not_full_.notify_all();
    const bool arrived = not_empty_.wait_until(lock, deadline, [&] { return closed_ || queue_.size() >= notify_at_; });
    notify_at_ = 1;
    take();
    // Past the deadline the messages taken so far are returned.
    if (!arrived) break;
  }
  lock.unlock();
  not_full_.notify_all();
  return messages;
}

std::size_t ToolkitStream::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Queued messages are discarded; woken pushers see closed_ and return false.
void ToolkitStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  not_full_.notify_all();
}

void ToolkitStream::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void ToolkitStream::set_backlog(std::function<std::size_t()> backlog) {
  std::lock_guard lock(mutex_);
  backlog_ = std::move(backlog);
}

void controller_stream(std::shared_ptr<ToolkitStream> output) {
  auto [sender, receiver_end] = threads::make_channel<Message>();
  auto receiver = std::make_shared<threads::Receiver<Message>>(std::move(receiver_end));
  // If the stream is already closed, the update can never get the sender, so the process stops.
  if (!output->push(Message{Message::ControllerReady{std::move(sender)}})) {
    utils::fatal("Failed to initialize controller!");
  }
  // Lets drain_ready count messages still waiting in the channel.
  output->set_backlog([receiver] { return receiver->pending(); });
  // The update keeps a sending end for the whole run, so recv only ends when
  // the process does. Once the runtime is gone the messages have nowhere to
  // go and are dropped.
  while (std::optional<Message> message = receiver->recv()) {
    output->push(std::move(*message));
  }
  // After the loop the stream no longer asks the receiver for its backlog.
  output->set_backlog({});
}

StreamReceiver make_controller_stream(std::function<void()> wake) {
  auto stream = std::make_shared<ToolkitStream>();
  stream->set_wake(std::move(wake));
  // Detached: the controller runs until the process ends; exit never waits
  // for it.
  platform::start_thread([stream] {
    platform::set_current_thread_name("ravlin-controller");
    controller_stream(stream);
  }).detach();
  return StreamReceiver(std::move(stream));
}

std::optional<Message> event_filter(const Event& event, EventStatus status, WindowId window) {
  // Events a widget has captured never reach the update.
  if (status == EventStatus::Captured) return std::nullopt;
  const bool passes = std::holds_alternative<KeyPressed>(event) || std::holds_alternative<KeyReleased>(event) ||
                      std::holds_alternative<ModifiersChanged>(event) || std::holds_alternative<WindowOpened>(event) ||
                      std::holds_alternative<WindowClosed>(event) || std::holds_alternative<FileDropped>(event);
  if (!passes) return std::nullopt;
  return Message{Message::WindowEvent{event, window}};
}

Subscription app_subscription() { return Subscription{&event_filter, &make_controller_stream}; }

}  // namespace ravlin::app
