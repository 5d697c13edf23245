/*
 * Tests that BitReader yields a source's bits one at a time in either bit order, over a 12-byte
 * source. After the last bit, and at once on an empty source, it reports UnexpectedEof.
 */
#include "ravlin/utils/bit_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using ravlin::utils::BitOrder;
using ravlin::utils::BitReader;
using ravlin::utils::BitStreamError;

// Stops at the first error, so the vector's size shows how many bits the reader could give.
std::vector<int> read_all(BitReader& reader, std::size_t count) {
  std::vector<int> bits;
  for (std::size_t i = 0; i < count; ++i) {
    auto bit = reader.read_bit();
    if (!bit) break;
    bits.push_back(*bit);
  }
  return bits;
}

TEST(BitReader, LsbFirstOverTwelveBytes) {
  // With the rest zero, LsbFirst gives bit 0 from the 0x01 in byte 0, and bit 8 + 7 = 15 from the
  // top bit of the 0x80 in byte 1.
  std::array<std::uint8_t, 12> source{0x01, 0x80};
  BitReader reader(source, BitOrder::LsbFirst);
  auto bits = read_all(reader, 96);
  ASSERT_EQ(bits.size(), 96u);
  for (std::size_t k = 0; k < 96; ++k) EXPECT_EQ(bits[k], k == 0 || k == 15 ? 1 : 0) << "bit " << k;
  auto past = reader.read_bit();
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), BitStreamError::UnexpectedEof);
}

TEST(BitReader, MsbFirstCrossesTheChunkRefill) {
  // Bytes 8..11 come from the second refill, which holds only four bytes.
  std::array<std::uint8_t, 12> source{0x80, 0, 0, 0, 0, 0, 0, 0x01, 0xA0, 0, 0, 0x01};
  BitReader reader(source, BitOrder::MsbFirst);
  // Asking for 200 bits still gives 96, because read_all stops at end of input.
  auto bits = read_all(reader, 200);
  ASSERT_EQ(bits.size(), 96u);
  std::vector<int> ones;
  for (std::size_t k = 0; k < bits.size(); ++k)
    if (bits[k]) ones.push_back(static_cast<int>(k));
  // MsbFirst: 0x80 in byte 0 gives 0, 0x01 in byte 7 gives 7 * 8 + 7 = 63, 0xA0 in byte 8 gives 64
  // and 66, and 0x01 in byte 11 gives 95.
  EXPECT_EQ(ones, (std::vector<int>{0, 63, 64, 66, 95}));
}

TEST(BitReader, EmptySourceFailsAtOnce) {
  // A reader over an empty span has no bit to give, so the first read fails.
  BitReader reader({}, BitOrder::MsbFirst);
  EXPECT_EQ(reader.read_bit().error(), BitStreamError::UnexpectedEof);
}

}  // namespace
