#include "ravlin/texture/image.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "testkit/image/image_fixtures.hpp"

namespace ravlin::texture {
namespace {

using testkit::image::fmt;
using testkit::image::raw_image;

struct SizeCase {
  std::uint32_t format;
  std::uint32_t width;
  std::uint32_t height;
  std::uint64_t bytes;
};

TEST(SurfaceSize, MatchesTheFormatTable) {
  const SizeCase cases[] = {
      {71, 1, 1, 8},          // BC1: one block even for 1 x 1
      {98, 5, 5, 64},         // BC7: 2 x 2 blocks of 16 bytes
      {71, 0, 8, 0},          // a zero side gives no blocks
      {83, 8, 0, 0},          //
      {80, 6, 3, 16},         // BC4 2 x 1 blocks of 8
      {77, 13, 7, 128},       // BC3 4 x 2 blocks of 16
      {66, 9, 2, 4},          // R1: two bytes per padded row
      {66, 10, 2, 4},         //
      {1024, 3, 3, 27},       // R8G8B8
      {103, 3, 3, 14},        // NV12, 12 bits: ceil(9 * 12 / 8)
      {28, 3, 5, 60},         // 32 bits
      {2, 2, 2, 64},          // 128 bits
      {6, 1, 3, 36},          // 96 bits
      {10, 3, 1, 24},         // 64 bits
      {56, 7, 1, 14},         // 16 bits
      {61, 7, 3, 21},         // 8 bits
      {1026, 1, 1, 4},        //
      {118, 2, 1, 6},         // 24 bits
      {0, 16, 16, 0},         // no size
      {119, 16, 16, 0},       //
  };
  for (const auto& c : cases) {
    EXPECT_EQ(surface_size(fmt(c.format), c.width, c.height), c.bytes)
        << "format " << c.format << " " << c.width << " x " << c.height;
  }
}

TEST(SurfaceSize, LargeSizesAreExactNotWrapped) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // 65536 x 65536 RGBA8 is 16 GiB: beyond 32 bits, exact in 64.
  EXPECT_EQ(surface_size(ImageFormat::R8G8B8A8_UNORM, 65536, 65536), std::uint64_t{1} << 34);
  // Beyond 64 bits the size saturates instead of wrapping to something small.
  EXPECT_EQ(surface_size(ImageFormat::R32G32B32A32_FLOAT, kMax, kMax), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(surface_size(ImageFormat::BC7_UNORM, kMax, kMax), std::numeric_limits<std::uint64_t>::max());
}

TEST(MipChain, SidesHalveDownToOne) {
  EXPECT_EQ(next_mip_side(256), 128u);
  EXPECT_EQ(next_mip_side(5), 2u);
  EXPECT_EQ(next_mip_side(1), 1u);
  EXPECT_EQ(next_mip_side(0), 1u);
  // 256 x 64 BC1 with 9 levels: 8192 + 2048 + 512 + 128 + 32 + 16 + 8 + 8 + 8.
  EXPECT_EQ(mip_chain_size(ImageFormat::BC1_UNORM, 256, 64, 9), 10952u);
  // RGBA8 6 x 3 with 4 levels: 6x3, 3x1, 1x1, 1x1 = 72 + 12 + 4 + 4.
  EXPECT_EQ(mip_chain_size(ImageFormat::R8G8B8A8_UNORM, 6, 3, 4), 92u);
  // A huge level count ends quickly: every level past 1 x 1 adds one pixel.
  EXPECT_EQ(mip_chain_size(ImageFormat::R8_UNORM, 1, 1, 4'000'000'000u), 4'000'000'000u);
}

TEST(Image, CreateRefusesInOrder) {
  auto unknown = Image::create(ImageFormat::UNKNOWN, 0, 0, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), ImageError::unsupported_swizzle(ImageFormat::UNKNOWN));
  auto zero = Image::create(ImageFormat::R8_UNORM, 0, 4, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), ImageError::invalid_dimensions(0, 4));
  auto mips = Image::create(ImageFormat::R8_UNORM, 4, 4, 0);
  ASSERT_FALSE(mips);
  EXPECT_EQ(mips.error(), ImageError::invalid_mip_count(0));
  // 32768 x 32768 RGBA8 needs 4 GiB per frame: refused before anything is allocated.
  auto huge = Image::create(ImageFormat::R8G8B8A8_UNORM, 32768, 32768, 1);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), ImageError::invalid_dimensions(32768, 32768));
}

TEST(Image, CreateFrameHoldsTheWholeChainZeroed) {
  auto image = Image::create(ImageFormat::BC1_UNORM, 256, 64, 9);
  ASSERT_TRUE(image);
  auto frame = image->create_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->size(), 10952u);
  frame->front() = 7;  // filled in place
  ASSERT_TRUE(image->create_frame());
  ASSERT_EQ(image->frames.size(), 2u);
  EXPECT_EQ(image->frames[0][0], 7);
  EXPECT_EQ(image->frames[1], std::vector<std::uint8_t>(10952, 0));
}

TEST(Image, CreateFrameWithoutLevelsAppendsAnEmptyFrame) {
  Image image = raw_image(ImageFormat::R8G8B8A8_UNORM, 4, 4, 0);
  ASSERT_TRUE(image.create_frame());
  ASSERT_EQ(image.frames.size(), 1u);
  EXPECT_TRUE(image.frames[0].empty());
}

TEST(Image, CreateFrameRefusesAChainThatDoesNotFitAndKeepsTheImage) {
  Image image = raw_image(ImageFormat::R32G32B32A32_FLOAT, 65536, 65536, 1);
  auto frame = image.create_frame();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), ImageError::invalid_dimensions(65536, 65536));
  EXPECT_TRUE(image.frames.empty());
}

TEST(Image, SolidColor) {
  const Image image = Image::solid_color(128, 128, 255);
  EXPECT_EQ(image.format, ImageFormat::R8G8B8A8_UNORM);
  EXPECT_EQ(image.width, 4u);
  EXPECT_EQ(image.height, 4u);
  EXPECT_EQ(image.mipmaps, 1u);
  ASSERT_EQ(image.frames.size(), 1u);
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 16; ++i) expected.insert(expected.end(), {0x80, 0x80, 0xFF, 0xFF});
  EXPECT_EQ(image.frames[0], expected);
}

TEST(ImageFormatGroups, BlockSrgbAndTwins) {
  for (std::uint32_t v = 0; v <= 1027; ++v) {
    const bool block = (v >= 70 && v <= 84) || (v >= 94 && v <= 99);
    EXPECT_EQ(is_block_compressed(fmt(v)), block) << v;
    EXPECT_EQ(is_known_format(fmt(v)), v <= 119 || (v >= 1024 && v <= 1026)) << v;
  }
  for (std::uint32_t v : {29u, 72u, 75u, 78u, 91u, 93u, 99u}) EXPECT_TRUE(is_srgb(fmt(v))) << v;
  EXPECT_FALSE(is_srgb(ImageFormat::R8G8B8A8_UNORM));
  const std::pair<std::uint32_t, std::uint32_t> twins[] = {{28, 29}, {71, 72}, {74, 75}, {77, 78},
                                                           {87, 91}, {88, 93}, {98, 99}, {61, 61}};
  for (auto [linear, srgb] : twins) EXPECT_EQ(srgb_twin(fmt(linear)), fmt(srgb)) << linear;
}

}  // namespace
}  // namespace ravlin::texture
