/*
 * Tests a channel where many threads send through copies of one sender and one thread drains the
 * receiver. The main thread reads until recv() comes back empty, which happens once every sender
 * copy is gone. Per-producer sequence numbers and payload lengths show that each message arrived
 * whole and in its own producer's order. Further cases check that a send fails once the receiver
 * is dropped, and that the wake callback fires on send.
 */
#include "ravlin/threads/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ravlin::threads;

struct Message {
  int producer;
  int sequence;
  std::string payload;
};

TEST(Channel, ManyProducersArriveCompleteAndInOrder) {
  constexpr int kProducers = 8, kEach = 5000;
  auto [tx, rx] = make_channel<Message>();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([p, tx = tx] {
      // The payload length is s % 50, so the receiver can tell from the sequence number alone
      // whether the payload arrived whole.
      for (int s = 0; s < kEach; ++s) tx.send({p, s, std::string(static_cast<std::size_t>(s % 50), 'x')});
    });
  }
  { auto drop = std::move(tx); }  // only the producers' copies remain

  std::vector<int> next(kProducers, 0);
  int received = 0;
  // The loop ends only when the queue is empty and no sender is left, so the main thread must drop
  // its own tx first or this would block forever.
  while (auto m = rx.recv()) {
    // next[p] counts what producer p has delivered so far; for example, producer 3's second
    // message must carry sequence 1.
    ASSERT_EQ(m->sequence, next[static_cast<std::size_t>(m->producer)]++) << "producer " << m->producer;
    ASSERT_EQ(m->payload.size(), static_cast<std::size_t>(m->sequence % 50));
    ++received;
  }
  // Joining after the drain is enough, since recv() only ends once every producer's sender copy is
  // destroyed.
  for (auto& t : producers) t.join();
  EXPECT_EQ(received, kProducers * kEach);
  EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, SendAfterReceiverIsGoneIsDropped) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}

TEST(Channel, TryRecvTimeoutAndWake) {
  auto [tx, rx] = make_channel<int>();
  std::atomic<int> wakes{0};
  rx.set_wake([&] { wakes++; });
  EXPECT_FALSE(rx.try_recv());
  EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(10)));
  tx.send(7);
  EXPECT_EQ(wakes.load(), 1);
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(10)), 7);
}

}  // namespace
