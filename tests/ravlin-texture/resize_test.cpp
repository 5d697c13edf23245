/*
 * Exercises Image::resize and Image::copy_rect on images whose pixels encode their own position,
 * so each checked byte shows which source pixel it came from. coordinate_image creates an image,
 * appends zeroed frames with create_frame and writes (x, y, f, 255) into the top level of each;
 * pixel() reads a 4-byte pixel back using the image's current width. Resize tests cover nearest
 * sampling, the collapse to one mip level, the early return for an unchanged size and refusals
 * that keep the image. Copy tests rely on the destination starting zeroed, so alpha 0 marks every
 * byte the copy must not touch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ravlin/texture/image.hpp"

namespace ravlin::texture {
namespace {

// A 4-byte-per-pixel image whose pixel (x, y) of frame f is (x, y, f, 255)
// (coordinates modulo 256).
Image coordinate_image(ImageFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t frame_count = 1,
                       std::uint32_t mipmaps = 1) {
  Image image = *Image::create(format, width, height, mipmaps);
  for (std::uint32_t f = 0; f < frame_count; ++f) {
    auto frame = *image.create_frame();
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The offset is computed in size_t so y * width cannot wrap in 32 bits; only the first
        // width x height x 4 bytes are written, leaving any lower mip levels zero.
        std::uint8_t* p = frame.data() + (std::size_t{y} * width + x) * 4;
        p[0] = static_cast<std::uint8_t>(x);
        p[1] = static_cast<std::uint8_t>(y);
        p[2] = static_cast<std::uint8_t>(f);
        p[3] = 255;
      }
    }
  }
  return image;
}

// Assumes 4 bytes per pixel and the top level; it reads image.width at call time, so after a
// resize it indexes by the new width.
const std::uint8_t* pixel(const Image& image, std::uint32_t frame, std::uint32_t x, std::uint32_t y) {
  return image.frames[frame].data() + (std::size_t{y} * image.width + x) * 4;
}

// Two frames of 256 x 256 with 9 levels: after halving, output (x, y) holds source (2x, 2y), each
// frame is exactly 128 x 128 x 4 bytes, the frame index byte survives and the mip count drops to
// 1.
TEST(Resize, HalvingTakesEverySecondPixel) {
  Image image = coordinate_image(ImageFormat::B8G8R8A8_UNORM, 256, 256, 2, 9);
  ASSERT_TRUE(image.resize(128, 128));
  EXPECT_EQ(image.width, 128u);
  EXPECT_EQ(image.height, 128u);
  EXPECT_EQ(image.mipmaps, 1u);
  EXPECT_EQ(image.format, ImageFormat::B8G8R8A8_UNORM);
  ASSERT_EQ(image.frames.size(), 2u);
  for (std::uint32_t f = 0; f < 2; ++f) {
    ASSERT_EQ(image.frames[f].size(), 128u * 128u * 4u);
    for (std::uint32_t y = 0; y < 128; ++y) {
      for (std::uint32_t x = 0; x < 128; ++x) {
        const std::uint8_t* p = pixel(image, f, x, y);
        ASSERT_EQ(p[0], 2 * x);
        ASSERT_EQ(p[1], 2 * y);
        ASSERT_EQ(p[2], f);
      }
    }
  }
}

// The step is 100 / 128 = 0.78125: column 2 gives 1.5625, rounding to 2; column 3 gives 2.34, so
// 2; column 4 gives 3.125, so 3; column 127 gives 99.2, so 99. Rows follow the same rule.
TEST(Resize, UpscalingRoundsTheF32RatioAndClampsToTheLastColumn) {
  Image image = coordinate_image(ImageFormat::R8G8B8A8_UNORM, 100, 100);
  ASSERT_TRUE(image.resize(128, 128));
  // Column i takes round(0.78125 * i), ties away from zero, at most 99.
  struct Case { std::uint32_t out; std::uint8_t source; };
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {64, 50}, {126, 98}, {127, 99}};
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(image, 0, c.out, 0)[0], c.source) << "column " << c.out;
    EXPECT_EQ(pixel(image, 0, 0, c.out)[1], c.source) << "row " << c.out;
  }
}

// Resizing to the current size succeeds without touching the image: 8 levels and the bytes stay,
// even for R8_UNORM. Only a real size change reaches the format check, where R8_UNORM is refused
// and the width stays 64.
TEST(Resize, SizeTestComesBeforeTheFormatTest) {
  Image rgba = coordinate_image(ImageFormat::R8G8B8A8_UNORM, 128, 128, 1, 8);
  const auto before = rgba.frames;
  ASSERT_TRUE(rgba.resize(128, 128));
  EXPECT_EQ(rgba.mipmaps, 8u);
  EXPECT_EQ(rgba.frames, before);

  Image r8 = *Image::create(ImageFormat::R8_UNORM, 128, 128, 1);
  ASSERT_TRUE(r8.create_frame());
  EXPECT_TRUE(r8.resize(128, 128));

  Image small_r8 = *Image::create(ImageFormat::R8_UNORM, 64, 64, 1);
  ASSERT_TRUE(small_r8.create_frame());
  auto refused = small_r8.resize(128, 128);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ImageError::unsupported_format(ImageFormat::R8_UNORM));
  EXPECT_EQ(small_r8.width, 64u);
}

TEST(Resize, ShortFrameIsRefusedAndTheImageKept) {
  Image image = coordinate_image(ImageFormat::R8G8B8A8_UNORM, 16, 16);
  // One byte short of the 1024 bytes a 16 x 16 RGBA8 frame needs.
  image.frames[0].resize(16 * 16 * 4 - 1);
  auto result = image.resize(128, 128);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ImageError::invalid_image_data());
  EXPECT_EQ(image.width, 16u);
}

TEST(Resize, ZeroSidedSourceGivesTransparentBlack) {
  // Built by hand because Image::create refuses a zero side; the empty frame resizes to 128 x 128
  // x 4 zero bytes.
  Image image;
  image.format = ImageFormat::R8G8B8A8_UNORM;
  image.width = 0;
  image.height = 4;
  image.mipmaps = 1;
  image.frames.emplace_back();
  ASSERT_TRUE(image.resize(128, 128));
  EXPECT_EQ(image.frames[0], std::vector<std::uint8_t>(128 * 128 * 4, 0));
}

// rect is the source region and x, y the signed destination position; the remaining fields give
// the block that should appear after clipping.
struct CopyCase {
  const char* name;
  ImageRect rect;
  std::int32_t x;
  std::int32_t y;
  // Expected copied block: destination start, size, source start.
  std::uint32_t dest_x, dest_y, width, height, source_x, source_y;
};

TEST(CopyRect, ClipsSignedPositionsToBothImages) {
  // For example, rect (8, 8, 32, 32) at (-4, -6) loses 4 columns and 6 rows, so a 28 x 26 block
  // from source (12, 14) lands at (0, 0). Each out-of-range case still succeeds and copies
  // nothing, including the int32 extremes.
  const CopyCase cases[] = {
      {"inside", {0, 0, 64, 64}, 10, 20, 10, 20, 64, 64, 0, 0},
      {"negative x, low y", {0, 0, 64, 64}, -10, 100, 0, 100, 54, 28, 10, 0},
      {"negative both", {8, 8, 32, 32}, -4, -6, 0, 0, 28, 26, 12, 14},
      {"clipped by the source", {40, 50, 64, 64}, 0, 0, 0, 0, 24, 14, 40, 50},
      {"past the right edge", {0, 0, 64, 64}, 200, 0, 0, 0, 0, 0, 0, 0},
      {"far negative", {0, 0, 64, 64}, -64, 0, 0, 0, 0, 0, 0, 0},
      {"rect at the source edge", {64, 0, 8, 8}, 0, 0, 0, 0, 0, 0, 0, 0},
      {"int32 extremes", {0, 0, 64, 64}, INT32_MIN, INT32_MAX, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Image source = coordinate_image(ImageFormat::R8G8B8A8_UNORM, 64, 64);
    Image dest = *Image::create(ImageFormat::R8G8B8A8_UNORM, 128, 128, 1);
    ASSERT_TRUE(dest.create_frame());
    ASSERT_TRUE(dest.copy_rect(source, c.rect, c.x, c.y)) << c.name;
    for (std::uint32_t y = 0; y < 128; ++y) {
      for (std::uint32_t x = 0; x < 128; ++x) {
        // With a zero-sized expected block no pixel is inside, so every alpha byte must still be
        // 0.
        const bool inside = x >= c.dest_x && x < c.dest_x + c.width && y >= c.dest_y && y < c.dest_y + c.height;
        const std::uint8_t* p = pixel(dest, 0, x, y);
        if (inside) {
          ASSERT_EQ(p[0], x - c.dest_x + c.source_x) << c.name << " at " << x << "," << y;
          ASSERT_EQ(p[1], y - c.dest_y + c.source_y) << c.name << " at " << x << "," << y;
          ASSERT_EQ(p[3], 255) << c.name;
        } else {
          ASSERT_EQ(p[3], 0) << c.name << " wrote outside at " << x << "," << y;
        }
      }
    }
  }
}

TEST(CopyRect, OnlyTheFirstFrameTakesPart) {
  const Image source = coordinate_image(ImageFormat::R8G8B8A8_UNORM, 8, 8, 2);
  Image dest = *Image::create(ImageFormat::R8G8B8A8_UNORM, 8, 8, 1);
  ASSERT_TRUE(dest.create_frame());
  ASSERT_TRUE(dest.create_frame());
  ASSERT_TRUE(dest.copy_rect(source, {0, 0, 8, 8}, 0, 0));
  EXPECT_EQ(dest.frames[0], source.frames[0]);
  // The destination's second frame stays its 8 x 8 x 4 = 256 zero bytes even though the source has
  // a second frame.
  EXPECT_EQ(dest.frames[1], std::vector<std::uint8_t>(256, 0));
}

TEST(CopyRect, TwelveBitFormatsMoveTwoBytesPerPixel) {
  Image source = *Image::create(ImageFormat::NV12, 4, 2, 1);
  // An NV12 4 x 2 frame is ceil(8 x 12 / 8) = 12 bytes, filled with 1 to 12.
  auto frame = *source.create_frame();  // 12 bytes
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i + 1);
  Image dest = *Image::create(ImageFormat::NV12, 4, 2, 1);
  ASSERT_TRUE(dest.create_frame());
  // Two pixels are 4 bytes; rows of 4 pixels are 8 bytes apart, so pixel
  // (1, 1) starts at byte 10.
  ASSERT_TRUE(dest.copy_rect(source, {0, 0, 2, 1}, 1, 0));
  ASSERT_TRUE(dest.copy_rect(source, {1, 1, 1, 1}, 0, 0));
  EXPECT_EQ(dest.frames[0], (std::vector<std::uint8_t>{11, 12, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));
  // A copy whose last row lies past the 12-byte frame is refused whole.
  auto beyond = dest.copy_rect(source, {0, 0, 2, 2}, 1, 0);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), ImageError::invalid_image_data());
}

TEST(CopyRect, RefusalsWriteNothing) {
  const Image rgba = coordinate_image(ImageFormat::R8G8B8A8_UNORM, 8, 8);
  const Image two_frames = coordinate_image(ImageFormat::R8G8B8A8_UNORM, 8, 8, 2);
  Image bgra = *Image::create(ImageFormat::B8G8R8A8_UNORM, 8, 8, 1);
  ASSERT_TRUE(bgra.create_frame());
  Image bc1 = *Image::create(ImageFormat::BC1_UNORM, 8, 8, 1);
  ASSERT_TRUE(bc1.create_frame());
  Image r1 = *Image::create(ImageFormat::R1_UNORM, 8, 8, 1);
  ASSERT_TRUE(r1.create_frame());
  Image empty_rgba = *Image::create(ImageFormat::R8G8B8A8_UNORM, 8, 8, 1);

  struct Case {
    const char* name;
    Image dest;
    const Image* source;
    ImageRect rect;
    ImageError error;
  };
  Image short_dest = *Image::create(ImageFormat::R8G8B8A8_UNORM, 8, 8, 1);
  // A destination frame 4 bytes short of 256.
  short_dest.frames.emplace_back(8 * 8 * 4 - 4, std::uint8_t{0});
  Case cases[] = {
      {"format differs", bgra, &rgba, {0, 0, 8, 8}, ImageError::unsupported_format(ImageFormat::B8G8R8A8_UNORM)},
      {"block format", bc1, &bc1, {0, 0, 8, 8}, ImageError::unsupported_format(ImageFormat::BC1_UNORM)},
      {"frame counts differ", *Image::create(ImageFormat::R8G8B8A8_UNORM, 8, 8, 1), &two_frames, {0, 0, 8, 8},
       ImageError::not_supported()},
      {"no frames", empty_rgba, &empty_rgba, {0, 0, 8, 8}, ImageError::not_supported()},
      {"rect x past the source", rgba, &rgba, {9, 0, 1, 1}, ImageError::not_supported()},
      {"rect y past the source", rgba, &rgba, {0, 9, 1, 1}, ImageError::not_supported()},
      {"R1 has no whole bytes", r1, &r1, {0, 0, 8, 8}, ImageError::unsupported_format(ImageFormat::R1_UNORM)},
      {"short destination frame", short_dest, &rgba, {0, 0, 8, 8}, ImageError::invalid_image_data()},
  };
  // Case 2's destination was created without frames; giving it one frame makes it one frame
  // against the source's two, so it tests the frame-count refusal rather than the no-frames one.
  cases[2].dest.frames.emplace_back(256, std::uint8_t{0});
  for (auto& c : cases) {
    // Every refusal must leave the destination frames byte for byte as they were before the call.
    const auto before = c.dest.frames;
    auto result = c.dest.copy_rect(*c.source, c.rect, 0, 0);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(c.dest.frames, before) << c.name;
  }
}

}  // namespace
}  // namespace ravlin::texture
