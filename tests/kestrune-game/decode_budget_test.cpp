// The decode budget of a preview or an export: charges past it fail before
// anything is allocated, exports running at once wait for each other's
// bytes instead of adding them up, and holders that would wait for each
// other for ever fail instead.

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

std::shared_ptr<DecodeBudget> budget(std::uint64_t capacity, Release release) {
  return std::make_shared<DecodeBudget>(capacity, release);
}

TEST(DecodeBudget, ChargesOutsideAFrameAndWithinTheBudgetPass) {
  EXPECT_TRUE(charge_decoded(std::uint64_t{1} << 62));
  const auto shared = budget(100, Release::AtFrameEnd);
  const DecodeFrame frame(shared);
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
    const auto shared = budget(100, c.release);
    {
      const DecodeFrame job(shared);
      ASSERT_TRUE(charge_decoded(10));
      {
        const DecodeFrame step(DecodeFrame::current());
        ASSERT_TRUE(charge_decoded(60));
      }
      EXPECT_EQ(shared->used(), c.used_after_step);
      // Work on a pool thread joins the job.
      parallel_for_in_frame(3, [](std::size_t) { EXPECT_TRUE(charge_decoded(5)); });
      EXPECT_EQ(shared->used(), c.used_after_step + (c.release == Release::AtJobEnd ? 15 : 0));
    }
    EXPECT_EQ(shared->used(), 0u);
  }
}

// Two exports of 60 bytes on a budget of 100: the second waits for the
// first to end, so no more than 60 are ever charged.
TEST(DecodeBudget, AnExportWaitsForTheBytesAnotherHolds) {
  const auto shared = budget(100, Release::AtFrameEnd);
  std::promise<void> first_charged;
  std::promise<void> release_first;
  std::thread first([&] {
    const DecodeFrame job(shared);
    EXPECT_TRUE(charge_decoded(60));
    first_charged.set_value();
    release_first.get_future().wait();
  });
  first_charged.get_future().wait();
  auto second = std::async(std::launch::async, [&] {
    const DecodeFrame job(shared);
    return static_cast<bool>(charge_decoded(60));
  });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  release_first.set_value();
  first.join();
  EXPECT_TRUE(second.get());
  EXPECT_EQ(shared->peak(), 60u);
}

// Each of two exports holds 40 of 100 bytes and asks for 40 more: waiting
// would never end, so one of them fails and the other then gets its bytes.
TEST(DecodeBudget, HoldersThatWouldWaitForEachOtherDoNotDeadlock) {
  const auto shared = budget(100, Release::AtFrameEnd);
  std::atomic<int> holding{0};
  const auto run = [&] {
    const DecodeFrame job(shared);
    EXPECT_TRUE(charge_decoded(40));
    ++holding;
    while (holding.load() < 2) std::this_thread::yield();
    return static_cast<bool>(charge_decoded(40));
  };
  auto a = std::async(std::launch::async, run);
  auto b = std::async(std::launch::async, run);
  ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(a.get() + b.get(), 1);
  EXPECT_EQ(shared->used(), 0u);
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
