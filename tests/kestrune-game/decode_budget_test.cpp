// The decode budget of the process: charges past it fail before anything
// is allocated, jobs running at once wait for each other's bytes instead of
// adding them up, and jobs that would wait for each other for ever let the
// oldest go on instead of failing one.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kestrune/decode_budget.hpp"
#include "ravlin/audio/ogg_vorbis.hpp"
#include "testkit/audio/audio_fixtures.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Release = DecodeBudget::Release;

std::shared_ptr<DecodeBudget> budget(std::uint64_t capacity) { return std::make_shared<DecodeBudget>(capacity); }

TEST(DecodeBudget, ChargesOutsideAFrameAndWithinTheBudgetPass) {
  EXPECT_TRUE(charge_decoded(std::uint64_t{1} << 62));
  const auto shared = budget(100);
  const DecodeFrame frame(shared, Release::AtFrameEnd);
  EXPECT_TRUE(charge_decoded(60));
  EXPECT_TRUE(charge_decoded(40));
  const auto past = charge_decoded(1);
  ASSERT_FALSE(past);
  ASSERT_NE(past.error().io(), nullptr);
  EXPECT_EQ(past.error().io()->kind(), IoErrorKind::OutOfMemory);
  EXPECT_EQ(shared->used(), 100u);
}

// A step's frame gives its bytes back when the budget releases at frame
// end (an export); a preview keeps them until its job ends.
TEST(DecodeBudget, StepsGiveBytesBackOnlyWhenTheBudgetSaysSo) {
  struct Case {
    Release release;
    std::uint64_t used_after_step;
  };
  for (const Case c : {Case{Release::AtFrameEnd, 10}, Case{Release::AtJobEnd, 70}}) {
    const auto shared = budget(100);
    {
      const DecodeFrame job(shared, c.release);
      ASSERT_TRUE(charge_decoded(10));
      {
        const DecodeFrame step(DecodeFrame::current());
        ASSERT_TRUE(charge_decoded(60));
      }
      EXPECT_EQ(shared->used(), c.used_after_step);
      // Work on a pool thread joins the job's step: its bytes go back
      // with the step's.
      {
        const DecodeFrame step(DecodeFrame::current());
        parallel_for_in_frame(3, [](std::size_t) { EXPECT_TRUE(charge_decoded(5)); });
        EXPECT_EQ(shared->used(), c.used_after_step + 15);
      }
      EXPECT_EQ(shared->used(), c.used_after_step + (c.release == Release::AtJobEnd ? 15 : 0));
      // A buffer freed before its step ends gives its bytes back at once.
      ASSERT_TRUE(charge_decoded(7));
      release_decoded(7);
      EXPECT_EQ(shared->used(), c.used_after_step + (c.release == Release::AtJobEnd ? 15 : 0));
    }
    EXPECT_EQ(shared->used(), 0u);
  }
}

// Two exports of 60 bytes on a budget of 100: the second waits for the
// first to end, so no more than 60 are ever charged.
TEST(DecodeBudget, AnExportWaitsForTheBytesAnotherHolds) {
  const auto shared = budget(100);
  std::promise<void> first_charged;
  std::promise<void> release_first;
  std::thread first([&] {
    const DecodeFrame job(shared, Release::AtFrameEnd);
    EXPECT_TRUE(charge_decoded(60));
    first_charged.set_value();
    release_first.get_future().wait();
  });
  first_charged.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    const DecodeFrame job(shared, Release::AtJobEnd);
    return static_cast<bool>(charge_decoded(60));
  });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  release_first.set_value();
  first.join();
  EXPECT_TRUE(second.get());
  EXPECT_EQ(shared->peak(), 60u);
}

// Each of two exports holds 40 of 100 bytes and asks for 40 more: neither
// can give bytes back while it waits, so the older one goes on past the
// budget, and the other gets its bytes once the older one ends. Neither
// fails: each fits alone.
TEST(DecodeBudget, HoldersThatWouldWaitForEachOtherLetTheOldestGoOn) {
  const auto shared = budget(100);
  std::promise<void> older_started;
  std::atomic<int> holding{0};
  std::atomic<int> order{0};
  const auto run = [&](std::promise<void>* started) {
    const DecodeFrame job(shared, Release::AtFrameEnd);
    if (started != nullptr) started->set_value();
    EXPECT_TRUE(charge_decoded(40));
    ++holding;
    while (holding.load() < 2) std::this_thread::yield();
    const bool got = static_cast<bool>(charge_decoded(40));
    return std::pair{got, ++order};
  };
  auto older = std::async(std::launch::async, run, &older_started);
  older_started.get_future().wait();
  auto younger = std::async(std::launch::async, run, nullptr);
  ASSERT_EQ(older.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(younger.wait_for(10s), std::future_status::ready);
  const auto [older_got, older_order] = older.get();
  const auto [younger_got, younger_order] = younger.get();
  EXPECT_TRUE(older_got);
  EXPECT_TRUE(younger_got);
  EXPECT_LT(older_order, younger_order);
  EXPECT_EQ(shared->peak(), 120u);
  EXPECT_EQ(shared->used(), 0u);
}

// A pool thread that waits inside one job's parallel loop may take up
// another job's task; when that task waits for bytes, the job below it on
// the thread cannot go on either. Jobs held up like that count as waiting,
// so the waiting task is let through instead of waiting for ever.
TEST(DecodeBudget, AJobHeldUpBelowAWaitingTaskCountsAsWaiting) {
  const auto shared = budget(100);
  const DecodeFrame below(shared, Release::AtFrameEnd);
  ASSERT_TRUE(charge_decoded(80));
  {
    // The other job's task on the same thread: the first job's frame lies below.
    const DecodeFrame above(shared, Release::AtFrameEnd);
    EXPECT_TRUE(charge_decoded(50));
    EXPECT_EQ(shared->used(), 130u);
  }
  EXPECT_EQ(shared->used(), 80u);
}

TEST(DecodeBudget, OodleStreamsDecodeToAtMostABlockPerSixBytes) {
  // A block is 0x40000 raw bytes; 6 bytes (block header and fill quantum)
  // is the least a block takes, plus one block for a short tail.
  EXPECT_EQ(oodle_decoded_bound(0), 0x40000u);
  EXPECT_EQ(oodle_decoded_bound(5), 0x40000u);
  EXPECT_EQ(oodle_decoded_bound(6), 0x80000u);
  EXPECT_EQ(oodle_decoded_bound(24'576), 4'097u * 0x40000);
  EXPECT_EQ(oodle_decoded_bound(~std::uint64_t{0}), ~std::uint64_t{0});
}

TEST(DecodeBudget, VorbisStreamsDecodeToAtMostHalfALongBlockPerPacket) {
  // libvorbisenc codes 44.1 kHz with blocks of 256 and 2048 samples: each
  // packet at most 1024 frames. 3 header packets, 10 audio packets and one
  // left open: 14 x 1024 frames x 2 channels x 2 bytes.
  const auto stream = testkit::audio::vorbis_one_byte_packets(2, 44100, 10, 0x0E);
  EXPECT_EQ(ravlin::audio::ogg_vorbis_decoded_bound(stream), 14u * 1024 * 2 * 2);
  EXPECT_EQ(ravlin::audio::ogg_vorbis_decoded_bound({}), 0u);
}

}  // namespace
}  // namespace kestrune
