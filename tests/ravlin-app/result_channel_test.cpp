/*
 * The result channel carries job results to the UI. A sender made before any controller exists
 * drops every message. A controller stream first yields ControllerReady, whose sender then feeds a
 * bounded ToolkitStream. The tests fill that stream to kCapacity to show three things: the
 * controller waits instead of dropping or reordering, drain_ready collects buffered and backlogged
 * messages in one call, and push blocks while full and fails after close. A death test covers a
 * closed stream at controller start, and a table checks which window events event_filter turns
 * into messages.
 */
#include "ravlin/app/result_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ravlin/app/app_state.hpp"

namespace ravlin::app {
namespace {

using namespace std::chrono_literals;

// Each helper call on a disconnected sender has no effect, and the raw send reports false because
// nothing receives.
TEST(ResultChannel, SendsBeforeControllerReadyVanish) {
  const ResultSender sender = disconnected_sender();
  send_load_finished(sender, std::string("lost"));
  send_export_progress(sender, 5);
  send_load_dropped_files(sender);
  send_preview_loaded(sender, 1, PreviewFailed{});
  EXPECT_FALSE(sender.send(Message{Message::Noop{}}));
}

// The wake callback counts pushes into the stream: 151 means the ControllerReady message plus the
// 150 progress reports.
TEST(ResultChannel, ControllerForwardsEverythingInOrderThroughAFullStream) {
  std::atomic<int> wakes{0};
  StreamReceiver stream = make_controller_stream([&] { ++wakes; });
  // ControllerReady always comes first, and its sender is the only way to reach this controller.
  const std::optional<Message> first = stream->pop_for(10s);
  ASSERT_TRUE(first.has_value());
  auto* ready = std::get_if<Message::ControllerReady>(&first->value);
  ASSERT_NE(ready, nullptr);
  const ResultSender sender = ready->sender;

  // 150 reports while nobody takes from the stream: the stream fills to its
  // capacity and the controller waits; the rest waits in the job channel.
  for (std::uint32_t i = 0; i < 150; ++i) send_export_progress(sender, i);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polling with a deadline keeps a broken stream from hanging the test.
  while (stream->size() < ToolkitStream::kCapacity && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // The extra pause gives the controller time to overfill the stream if it would; an exact
  // kCapacity afterwards shows it waited instead.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(stream->size(), ToolkitStream::kCapacity);

  std::vector<std::uint32_t> received;
  // Each pop waits up to 10 s; a missing message fails the ASSERT instead of blocking forever.
  while (received.size() < 150) {
    const std::optional<Message> message = stream->pop_for(10s);
    ASSERT_TRUE(message.has_value());
    received.push_back(std::get<Message::ExportProgress>(message->value).percent);
  }
  for (std::uint32_t i = 0; i < 150; ++i) ASSERT_EQ(received[i], i);
  // The wake runs just after each push, so the last one may trail the pop.
  while (wakes.load() < 151 && std::chrono::steady_clock::now() < deadline + 10s) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(wakes.load(), 151);
}

// Getting all 1000 results from a single drain_ready shows that it keeps taking messages the
// controller forwards as room frees, not only those already buffered.
TEST(ResultChannel, OneDrainTakesEveryReadyMessageThroughAFullStream) {
  StreamReceiver stream = make_controller_stream();
  const std::optional<Message> first = stream->pop_for(10s);
  ASSERT_TRUE(first.has_value());
  const ResultSender sender = std::get<Message::ControllerReady>(first->value).sender;

  // 1,000 reports: a hundred in the stream, the rest behind the controller.
  for (std::uint32_t i = 0; i < 1000; ++i) send_export_progress(sender, i);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (stream->size() < ToolkitStream::kCapacity && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const std::vector<Message> drained = stream->drain_ready(10s);
  ASSERT_EQ(drained.size(), 1000u);
  for (std::uint32_t i = 0; i < 1000; ++i) ASSERT_EQ(std::get<Message::ExportProgress>(drained[i].value).percent, i);
  // Nothing is ready: the next drain returns at once, empty.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(stream->drain_ready(10s).empty());
  // The 5 s bound shows the empty drain did not wait out its 10 s timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
}

// With capacity 2, the third push blocks on the producer thread. Draining the two earlier messages
// frees room, so the producer finishes, and join runs before `pushed` is checked.
TEST(ResultChannel, StreamPushWaitsWhileFull) {
  auto stream = std::make_shared<ToolkitStream>(2);
  ASSERT_TRUE(stream->push(Message{Message::Noop{}}));
  ASSERT_TRUE(stream->push(Message{Message::Noop{}}));
  std::atomic<bool> pushed{false};
  std::thread producer([&] {
    stream->push(Message{Message::LoadGame{}});
    pushed = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(pushed.load());
  // Exactly 2 drained shows the blocked LoadGame had not entered the stream yet.
  EXPECT_EQ(stream->drain().size(), 2u);
  producer.join();
  EXPECT_TRUE(pushed.load());
  stream->close();
  EXPECT_FALSE(stream->push(Message{Message::Noop{}}));  // receiving end gone
}

TEST(ResultChannelDeathTest, ControllerWithoutReceiverIsFatal) {
  // gtest's threadsafe style re-runs the test binary for the death test, which matters once
  // earlier tests have started controller threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto stream = std::make_shared<ToolkitStream>();
        stream->close();
        controller_stream(stream);
      },
      "Failed to initialize controller!");
}

// Key presses pass only when no widget captured them. Key releases, modifier changes, window open
// or close and file drops pass when ignored. Cursor moves, wheel, focus and any captured event are
// dropped.
TEST(ResultChannel, EventFilter) {
  const WindowId window = WindowId::unique();
  struct Case {
    const char* what;
    Event event;
    EventStatus status;
    bool passes;
  };
  const Case cases[] = {
      {"key typed into a text input", KeyPressed{Key::Character, "a", {}}, EventStatus::Captured, false},
      {"key with no widget focused", KeyPressed{Key::Character, "a", {}}, EventStatus::Ignored, true},
      {"key released", KeyReleased{Key::ArrowUp, "", {}}, EventStatus::Ignored, true},
      {"modifiers", ModifiersChanged{Modifiers{Modifiers::kCtrl}}, EventStatus::Ignored, true},
      {"window opened", WindowOpened{}, EventStatus::Ignored, true},
      {"window closed", WindowClosed{}, EventStatus::Ignored, true},
      {"file dropped", FileDropped{"a.index"}, EventStatus::Ignored, true},
      {"mouse move", CursorMoved{3, 4}, EventStatus::Ignored, false},
      {"wheel", WheelScrolled{0, 1, true}, EventStatus::Ignored, false},
      {"focus", WindowFocused{}, EventStatus::Ignored, false},
      {"captured close", WindowClosed{}, EventStatus::Captured, false},
  };
  for (const Case& c : cases) {
    const std::optional<Message> message = event_filter(c.event, c.status, window);
    ASSERT_EQ(message.has_value(), c.passes) << c.what;
    if (!message) continue;
    const auto& event = std::get<Message::WindowEvent>(message->value);
    EXPECT_EQ(event.window, window) << c.what;
    // Passing events are wrapped in a WindowEvent for this window; comparing variant indices
    // checks that the same event alternative survived.
    EXPECT_EQ(event.event.index(), c.event.index()) << c.what;
  }
}

}  // namespace
}  // namespace ravlin::app
