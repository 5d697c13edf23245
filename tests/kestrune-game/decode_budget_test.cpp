// The decode budget of the process: charges past it fail before anything
// is allocated, jobs running at once wait for each other's bytes instead of
// adding them up, and jobs that would wait for each other for ever let the
// oldest go on instead of failing one. An Oodle stream's raw size is held
// to what its stored bytes can decode to before it is charged.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrune/decode_budget.hpp"
#include "kestrune/resource_file.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Release = DecodeBudget::Release;

std::shared_ptr<DecodeBudget> budget(std::uint64_t capacity) { return std::make_shared<DecodeBudget>(capacity); }

// The process's budget: a quarter of the machine's memory or of a lower
// limit of the process, never under 512 MiB.
TEST(DecodeBudget, AQuarterOfTheMemoryOrOfALowerLimitAndNoLessThan512MiB) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kNoCgroupV1Limit = 0x7FFFFFFFFFFFF000;  // memory.limit_in_bytes unset
  struct Case {
    std::uint64_t physical;
    std::optional<std::uint64_t> limit;
    std::uint64_t budget;
  };
  const Case cases[] = {
      {8 * kGiB, std::nullopt, 2 * kGiB},
      {24 * kGiB, std::nullopt, 6 * kGiB},
      {3 * kGiB + 3, std::nullopt, 768 * kMiB},
      {2 * kGiB, std::nullopt, 512 * kMiB},
      {2 * kGiB + 4, std::nullopt, 512 * kMiB + 1},
      {1 * kGiB, std::nullopt, 512 * kMiB},  // never under 512 MiB
      {0, std::nullopt, 512 * kMiB},         // nothing known
      {64 * kGiB, 4 * kGiB, 1 * kGiB},       // a container's limit below the machine
      {8 * kGiB, 16 * kGiB, 2 * kGiB},       // a limit above the machine
      {8 * kGiB, 1 * kGiB, 512 * kMiB},
      {8 * kGiB, 0, 512 * kMiB},
      {16 * kGiB, kNoCgroupV1Limit, 4 * kGiB},
      {0, 12 * kGiB, 3 * kGiB},              // the machine unknown, the limit known
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_budget_for(c.physical, c.limit), c.budget)
        << c.physical << " bytes, limit " << (c.limit ? std::to_string(*c.limit) : "none");
  }
}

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

// A preview's result keeps what it holds charged after its job ends, until
// the last copy of its charge is dropped; a superseded preview's result
// holds nothing and keeps nothing. A job that does not fit beside a kept
// result goes on instead of waiting for it: a shown result is given back
// only when the user picks another.
TEST(DecodeBudget, AResultKeepsWhatItHoldsUntilItIsDropped) {
  const auto shared = budget(100);
  ravlin::utils::HeldCharge shown;
  {
    DecodeFrame job(shared, Release::AtJobEnd);
    ASSERT_TRUE(charge_decoded(30));
    ASSERT_TRUE(charge_decoded(40));
    shown = job.keep(60);  // the result holds 60 of the 70 decoded
  }
  EXPECT_EQ(shared->used(), 60u);
  {
    DecodeFrame superseded(shared, Release::AtJobEnd);
    ASSERT_TRUE(charge_decoded(20));
    const ravlin::utils::HeldCharge dropped = superseded.keep(0);
  }
  EXPECT_EQ(shared->used(), 60u);
  auto other = std::async(std::launch::async, [&] {
    const DecodeFrame job(shared, Release::AtFrameEnd);
    return static_cast<bool>(charge_decoded(70));
  });
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(other.get());
  EXPECT_EQ(shared->peak(), 130u);
  ravlin::utils::HeldCharge copy = shown;  // the message's, then the screen's
  shown.reset();
  EXPECT_EQ(shared->used(), 60u);
  copy.reset();
  EXPECT_EQ(shared->used(), 0u);
}

// Oodle streams framed by hand. A block takes at least 6 stored bytes: its
// header (8C 06: Kraken, new window) and a fill quantum (07 FF FF, then the
// byte that fills the block's 0x40000 raw bytes, or what is left of them).
constexpr std::uint64_t kBlock = 0x40000;

// `blocks` fill blocks of 'a', 'b', 'c' ..., then `unread` bytes the decoder
// never reaches.
std::vector<std::uint8_t> fill_blocks(std::size_t blocks, std::size_t unread = 0) {
  std::vector<std::uint8_t> stream(blocks * 6 + unread, 0xEE);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint8_t block[6] = {0x8C, 0x06, 0x07, 0xFF, 0xFF, static_cast<std::uint8_t>('a' + b % 26)};
    std::copy(std::begin(block), std::end(block), stream.begin() + static_cast<std::ptrdiff_t>(b * 6));
  }
  return stream;
}

// The first `raw` bytes fill_blocks decodes to.
std::vector<std::uint8_t> filled(std::uint64_t raw) {
  std::vector<std::uint8_t> bytes(raw);
  for (std::uint64_t i = 0; i < raw; ++i) bytes[i] = static_cast<std::uint8_t>('a' + (i / kBlock) % 26);
  return bytes;
}

// Streams that decode to the most their stored bytes can hold decode whole,
// on a budget of exactly what they hold while they decode: the decoded bytes
// and the copy of the stream.
TEST(DecodeBudget, OodleStreamsAtTheMostTheirBytesCanHoldDecodeWhole) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> raw;
  };
  const Case cases[] = {
      // Fewer bytes than a fill block: a stored block (CC 06) of 3 bytes.
      {"3 bytes stored in 5", {0xCC, 0x06, 'x', 'y', 'z'}, {'x', 'y', 'z'}},
      {"one block in 6 bytes", fill_blocks(1), filled(kBlock)},
      {"a block and 1 byte in 12 bytes", fill_blocks(2), filled(kBlock + 1)},
      {"16 blocks in 96 bytes", fill_blocks(16), filled(16 * kBlock)},
      {"16 blocks in 96 bytes and 5 unread", fill_blocks(16, 5), filled(16 * kBlock)},
  };
  for (const Case& c : cases) {
    const auto shared = budget(c.raw.size() + c.stream.size());
    const DecodeFrame job(shared, Release::AtJobEnd);
    const auto decoded = decode_oodle_payload(c.stream, c.raw.size());
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->size(), c.raw.size()) << c.name;
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), c.raw.begin(), c.raw.end())) << c.name;
  }
}

// A raw size far past what the stored bytes can hold, or past the budget,
// is refused before anything is charged, so before any buffer is allocated;
// a large budget lets no such claim through.
TEST(DecodeBudget, OodleClaimsPastTheStreamOrTheBudgetAreRefusedBeforeAllocation) {
  using Kind = AssetError::Kind;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::uint64_t claimed;
    std::uint64_t capacity;
    Kind kind;
  };
  const std::uint64_t ample = std::uint64_t{1} << 62;
  const Case cases[] = {
      {"5 bytes claiming 2 blocks", {0xCC, 0x06, 'x', 'y', 'z'}, 2 * kBlock, ample, Kind::DecompressionFailed},
      {"6 bytes claiming 4 blocks", fill_blocks(1), 4 * kBlock, ample, Kind::DecompressionFailed},
      {"96 bytes claiming 32 blocks", fill_blocks(16), 32 * kBlock, ample, Kind::DecompressionFailed},
      {"6 bytes claiming 1 TiB", fill_blocks(1), std::uint64_t{1} << 40, ample, Kind::DecompressionFailed},
      {"6 bytes claiming 2^63 bytes", fill_blocks(1), std::uint64_t{1} << 63, ample, Kind::Io},
      {"a block on a budget 1 byte short of it", fill_blocks(1), kBlock, kBlock - 1, Kind::Io},
  };
  for (const Case& c : cases) {
    const auto shared = budget(c.capacity);
    {
      const DecodeFrame job(shared, Release::AtJobEnd);
      const auto decoded = decode_oodle_payload(c.stream, c.claimed);
      ASSERT_FALSE(decoded) << c.name;
      EXPECT_EQ(decoded.error().kind(), c.kind) << c.name;
      if (c.kind == Kind::Io) {
        ASSERT_NE(decoded.error().io(), nullptr) << c.name;
        EXPECT_EQ(decoded.error().io()->kind(), IoErrorKind::OutOfMemory) << c.name;
      }
    }
    EXPECT_EQ(shared->peak(), 0u) << c.name;
  }
  // However many bytes an entry says are stored, more of them never allow
  // fewer raw bytes: the count does not wrap round at the top of the range
  // (2^46 blocks of 2^18 bytes reach 2^64).
  std::uint64_t allowed = 0;
  for (const std::uint64_t stored : {std::uint64_t{6} * ((std::uint64_t{1} << 46) - 2),
                                     std::uint64_t{6} * ((std::uint64_t{1} << 46) - 1), ~std::uint64_t{0}}) {
    EXPECT_GE(oodle_decoded_bound(stored), allowed) << stored;
    allowed = oodle_decoded_bound(stored);
  }
}

}  // namespace
}  // namespace kestrune
