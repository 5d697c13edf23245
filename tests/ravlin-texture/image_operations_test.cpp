// CPU image operations: the Z rebuild of normal maps, scale and bias on
// 8-bit images, and the relabel to an sRGB twin.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ravlin/texture/image_convert.hpp"
#include "ravlin/texture/image_operations.hpp"

namespace ravlin::texture {
namespace {

using F = ImageFormat;
using Bytes = std::vector<std::uint8_t>;

// Builds a one-row image; width defaults to pixels.size() / 4, and the bytes are pushed as the
// frame with no size check, so a frame may carry trailing bytes past the mip chain.
Image rgba(Bytes pixels, std::uint32_t width = 0, std::uint32_t mips = 1, F format = F::R8G8B8A8_UNORM) {
  if (width == 0) width = static_cast<std::uint32_t>(pixels.size() / 4);
  Image image = Image::create(format, width, 1, mips).value();
  image.frames.push_back(std::move(pixels));
  return image;
}

// Each input pixel has B and A set to 9; the outputs show B replaced by the rebuilt Z and A forced
// to 255, while the inverted cases differ from the plain ones only in G.
TEST(ReconstructZ, RebuildsNormalsAndOverwritesAlpha) {
  struct Case {
    std::uint8_t r, g;
    bool invert;
    Bytes out;
  };
  const Case cases[] = {
      {128, 128, false, {128, 128, 255, 255}}, {128, 128, true, {128, 127, 255, 255}},
      {255, 128, false, {255, 128, 128, 255}}, {0, 0, false, {37, 37, 128, 255}},
      {0, 0, true, {37, 218, 128, 255}},       {200, 60, false, {200, 60, 208, 255}},
  };
  for (const Case& c : cases) {
    Image image = rgba({c.r, c.g, 9, 9});
    ASSERT_TRUE(image.apply_operation(ImageOperation::reconstruct_z(c.invert)));
    EXPECT_EQ(image.frames[0], c.out) << int(c.r) << "," << int(c.g) << (c.invert ? " inverted" : "");
  }
  // Every whole pixel of every mip level (2 x 1 and 1 x 1); the trailing
  // partial pixel stays.
  Image chain = rgba({128, 128, 0, 0, 255, 128, 0, 0, 0, 0, 0, 0, 7, 7}, 2, 2);
  // The 14 bytes are the 2 x 1 level (8 bytes), the 1 x 1 level (4 bytes) and two leftover bytes
  // 7, 7 that must come out unchanged.
  ASSERT_TRUE(reconstruct_z_software(chain, false));
  EXPECT_EQ(chain.frames[0], (Bytes{128, 128, 255, 255, 255, 128, 128, 255, 37, 37, 128, 255, 7, 7}));
}

TEST(ReconstructZ, WholeImagesMatchThePixelByPixelResult) {
  // Every (R, G) pair in steps of 3, rebuilt as one image (four pixels at a
  // time) and as one-pixel images, must give the same bytes.
  Bytes pixels;
  // Steps of 3 from 0 give 86 values per channel, so the whole image is 86 x 86 = 7396 pixels in
  // one row.
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 3) pixels.insert(pixels.end(), {std::uint8_t(r), std::uint8_t(g), 1, 2});
  for (bool invert : {false, true}) {
    Image whole = rgba(pixels);
    ASSERT_TRUE(reconstruct_z_software(whole, invert));
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      Image one = rgba(Bytes(pixels.begin() + static_cast<std::ptrdiff_t>(i), pixels.begin() + static_cast<std::ptrdiff_t>(i + 4)));
      ASSERT_TRUE(reconstruct_z_software(one, invert));
      ASSERT_EQ(Bytes(whole.frames[0].begin() + static_cast<std::ptrdiff_t>(i),
                      whole.frames[0].begin() + static_cast<std::ptrdiff_t>(i + 4)),
                one.frames[0])
          << int(pixels[i]) << "," << int(pixels[i + 1]) << (invert ? " inverted" : "");
    }
  }
}

// A 16-bit-per-channel frame is refused with unsupported_format, and its 8 bytes of 0x11 must stay
// as they were.
TEST(ReconstructZ, RefusesOtherFormatsUnchanged) {
  Image image = Image::create(F::R16G16B16A16_UNORM, 1, 1, 1).value();
  image.frames.push_back(Bytes(8, 0x11));
  auto r = image.apply_operation(ImageOperation::reconstruct_z(false));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ImageError::unsupported_format(F::R16G16B16A16_UNORM));
  EXPECT_EQ(image.frames[0], Bytes(8, 0x11));
}

TEST(ScaleBias, LinearEightBitImages) {
  Image same = rgba({0, 1, 128, 7, 200, 254, 255, 0});
  ASSERT_TRUE(same.apply_operation(ImageOperation::scale_bias(1.0f, 0.0f)));
  EXPECT_EQ(same.frames[0], (Bytes{0, 1, 128, 7, 200, 254, 255, 0}));

  // 200 / 255 x 0.5 + 0.25 = 0.6422 -> 163.75 + 0.5 -> 164; 0 -> 0.25 -> 64;
  // 255 -> 0.75 -> 191.25 + 0.5 -> 191; alpha kept.
  Image scaled = rgba({200, 0, 255, 33});
  ASSERT_TRUE(scaled.apply_operation(ImageOperation::scale_bias(0.5f, 0.25f)));
  EXPECT_EQ(scaled.frames[0], (Bytes{164, 64, 191, 33}));

  // Clamped at both ends.
  Image clamped = rgba({10, 250, 128, 1});
  // 10 / 255 x 4 - 0.5 is below 0, so 0; 250 gives about 3.42 and 128 gives about 1.51, both
  // clamped to 255; alpha 1 is kept.
  ASSERT_TRUE(clamped.apply_operation(ImageOperation::scale_bias(4.0f, -0.5f)));
  EXPECT_EQ(clamped.frames[0], (Bytes{0, 255, 255, 1}));

  Image srgbx = rgba({1, 2, 3, 4}, 1, 1, F::B8G8R8X8_UNORM_SRGB);
  EXPECT_EQ(srgbx.apply_operation(ImageOperation::scale_bias(1.0f, 0.0f)).error(),
            ImageError::unsupported_format(F::B8G8R8X8_UNORM_SRGB));
}

TEST(ScaleBias, FastPowerFollowsTheTruePower) {
  // The approximation of v^(1/2.4) stays within 0.2 % of the true power.
  for (float v : {0.0032f, 0.01f, 0.1f, 0.2140f, 0.5f, 0.9f, 1.0f}) {
    const float expected = std::pow(v, 1.0f / 2.4f);
    // The tolerance is relative to the true power, so it shrinks along with small inputs such as
    // 0.0032.
    EXPECT_NEAR(fast_pow_inverse_2_4(v), expected, expected * 0.002f) << v;
  }
}

TEST(RestoreSrgbFormat, RelabelsOnlyToTheSameChainSize) {
  Image image = rgba({1, 2, 3, 4});
  // Relabelling RGBA8 to its sRGB twin succeeds; a format of a different size is refused with
  // unsupported_swizzle, leaving the format and bytes untouched.
  ASSERT_TRUE(image.restore_srgb_format(F::R8G8B8A8_UNORM_SRGB));
  EXPECT_EQ(image.format, F::R8G8B8A8_UNORM_SRGB);
  Image other = rgba({1, 2, 3, 4});
  EXPECT_EQ(other.restore_srgb_format(F::R8_UNORM).error(), ImageError::unsupported_swizzle(F::R8_UNORM));
  EXPECT_EQ(other.format, F::R8G8B8A8_UNORM);
  EXPECT_EQ(other.frames[0], (Bytes{1, 2, 3, 4}));
}

}  // namespace
}  // namespace ravlin::texture
