// Goldens of the GPU conversion pass on lavapipe; the expected values are
// worked out by hand from the formats' definitions.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "ravlin/texture/gpu_convert.hpp"
#include "ravlin/texture/image_convert.hpp"
#include "ravlin/texture/image_operations.hpp"
#include "testkit/bc/bc_blocks.hpp"
#include "testkit/gpu/gpu_test.hpp"

namespace ravlin::texture {
namespace {

using F = ImageFormat;
using Mode = ImageConvertOptions::Mode;
using Bytes = std::vector<std::uint8_t>;
using testkit::gpu::GpuTest;

template <class Container>
Bytes bytes_of(const Container& c) {
  Bytes out(sizeof(c[0]) * c.size());
  std::memcpy(out.data(), c.data(), out.size());
  return out;
}

Image make(F format, std::uint32_t w, std::uint32_t h, Bytes frame, std::uint32_t mips = 1) {
  Image image = Image::create(format, w, h, mips).value();
  image.frames.push_back(std::move(frame));
  return image;
}

// Appends a block byte by byte (vector::insert of a std::array trips a
// false GCC 12 overflow warning).
template <std::size_t N>
void append(Bytes& out, const std::array<std::uint8_t, N>& block) {
  for (std::uint8_t b : block) out.push_back(b);
}

Bytes repeat(const Bytes& pixel, std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

Image convert_ok(Image image, F target, ImageConvertOptions options = ImageConvertOptions::none()) {
  auto r = image.convert(target, options);
  EXPECT_TRUE(r) << describe(r.error());
  return image;
}

std::array<std::uint8_t, 16> row_indices(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  std::array<std::uint8_t, 16> indices{};
  for (int i = 0; i < 16; i += 4) {
    indices[static_cast<std::size_t>(i)] = a;
    indices[static_cast<std::size_t>(i + 1)] = b;
    indices[static_cast<std::size_t>(i + 2)] = c;
    indices[static_cast<std::size_t>(i + 3)] = d;
  }
  return indices;
}

TEST_F(GpuTest, Bc1BlocksDecodeExactly) {
  struct Case {
    const char* what;
    std::uint16_t c0, c1;
    Bytes row;  // every row of the 4 x 4 block: indices 0, 1, 2, 3
  };
  const Case cases[] = {
      // White over black: c2 = 2/3 white + 1/3 black, c3 the other way round.
      {"four colours", 0xFFFF, 0x0000,
       {255, 255, 255, 255, 0, 0, 0, 255, 170, 170, 170, 255, 85, 85, 85, 255}},
      // Black and 565 (2, 4, 2) = (16, 16, 16): c2 is the midpoint, c3 transparent black.
      {"three colours", 0x0000, 0x1082,
       {0, 0, 0, 255, 16, 16, 16, 255, 8, 8, 8, 255, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Image image = convert_ok(make(F::BC1_UNORM, 4, 4, bytes_of(testkit::bc::bc1_block(c.c0, c.c1, row_indices(0, 1, 2, 3)))),
                             F::R8G8B8A8_UNORM);
    EXPECT_EQ(image.format, F::R8G8B8A8_UNORM) << c.what;
    EXPECT_EQ(image.frames[0], repeat(c.row, 4)) << c.what;
  }
}

TEST_F(GpuTest, Bc1AtFiveByFiveKeepsTheEdgePixels) {
  // 2 x 2 blocks of solid red, green, blue and white; the fifth row and
  // column come from the right and bottom blocks.
  const std::uint16_t colours[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  const Bytes rgba[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  Bytes frame;
  for (std::uint16_t c : colours) {
    append(frame, testkit::bc::bc1_block(c, 0, {}));
  }
  Image image = convert_ok(make(F::BC1_UNORM, 5, 5, frame, 2), F::R8G8B8A8_UNORM);
  EXPECT_EQ(image.mipmaps, 1u);
  ASSERT_EQ(image.frames[0].size(), 100u);
  for (std::uint32_t y = 0; y < 5; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      const Bytes& want = rgba[(y / 4) * 2 + x / 4];
      EXPECT_EQ(Bytes(image.frames[0].begin() + (y * 5 + x) * 4, image.frames[0].begin() + (y * 5 + x) * 4 + 4), want)
          << x << "," << y;
    }
}

TEST_F(GpuTest, Bc5NormalMapsRebuildZ) {
  // X = Y = 128 / 255: the normal (0, 0, 1) within one step.
  Bytes bc5;
  for (int half = 0; half < 2; ++half) append(bc5, testkit::bc::bc4_solid(128));
  struct Case {
    F source;
    Mode mode;
    Bytes pixel;
  };
  const Case cases[] = {
      {F::BC5_UNORM, Mode::ReconstructZ, {128, 128, 255, 255}},
      {F::BC5_UNORM, Mode::ReconstructZInvertY, {128, 127, 255, 255}},
      {F::BC5_UNORM, Mode::AutoReconstructZ, {128, 128, 255, 255}},
      {F::BC5_UNORM, Mode::AutoReconstructZInvertY, {128, 127, 255, 255}},
      // No rebuild without a BC5 unorm source: the plain pass copies X and Y,
      // leaving blue 0 and alpha 1.
      {F::BC5_TYPELESS, Mode::None, {128, 128, 0, 255}},
  };
  for (const Case& c : cases) {
    Image image = convert_ok(make(c.source, 4, 4, bc5), F::R8G8B8A8_UNORM, ImageConvertOptions::with_mode(c.mode));
    EXPECT_EQ(image.frames[0], repeat(c.pixel, 16)) << static_cast<int>(c.mode);
  }
  // A BC5 snorm source runs the plain pass, which remaps snorm to unorm:
  // 64 / 127 x 0.5 + 0.5 = 0.752 -> 192 for X and Y.
  Bytes snorm;
  for (int half = 0; half < 2; ++half) append(snorm, testkit::bc::bc4_solid(64));
  Image image = convert_ok(make(F::BC5_SNORM, 4, 4, snorm), F::R8G8B8A8_UNORM,
                           ImageConvertOptions::with_mode(Mode::AutoReconstructZ));
  EXPECT_EQ(image.frames[0][0], 192);
  EXPECT_EQ(image.frames[0][1], 192);
}

TEST_F(GpuTest, Bc7ModeSixSolidBlock) {
  // 7-bit end points (32, 80, 16, 127) with p-bit 1: (65, 161, 33, 255).
  Image image = convert_ok(make(F::BC7_UNORM, 4, 4, bytes_of(testkit::bc::bc7_mode6_solid(32, 80, 16, 127, 1))),
                           F::R8G8B8A8_UNORM);
  EXPECT_EQ(image.frames[0], repeat({65, 161, 33, 255}, 16));
}

TEST_F(GpuTest, UncompressedFormatsConvertExactly) {
  auto u16 = [](std::initializer_list<std::uint16_t> values) {
    Bytes out;
    for (std::uint16_t v : values) {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return out;
  };
  auto f32 = [](std::initializer_list<float> values) {
    Bytes out(values.size() * 4);
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
  };
  struct Case {
    const char* what;
    F source;
    F target;
    std::uint32_t width;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      // sRGB decodes on sampling: 188 -> 128.24, 50 -> 8.13, 200 -> 147.28; alpha is linear.
      {"sRGB to unorm", F::R8G8B8A8_UNORM_SRGB, F::R8G8B8A8_UNORM, 1, {188, 50, 200, 128}, {128, 8, 147, 128}},
      // snorm to unorm: s x 0.5 + 0.5; 64 / 127 -> 191.75.
      {"snorm to unorm", F::R8G8B8A8_SNORM, F::R8G8B8A8_UNORM, 1, {127, 0x81, 64, 127}, {255, 0, 192, 255}},
      // unorm to snorm: 2 s - 1; 191 / 255 -> 0.498 x 127 = 63.25.
      {"unorm to snorm", F::R8G8B8A8_UNORM, F::R8G8B8A8_SNORM, 1, {255, 0, 191, 255}, {127, 0x81, 63, 127}},
      // 0x4000 / 65535 x 255 = 63.75; 0x1000 -> 15.94.
      {"R16", F::R16_UNORM, F::R8_UNORM, 4, u16({0xFFFF, 0x4000, 0x1000, 0}), {255, 64, 16, 0}},
      {"RGBA16", F::R16G16B16A16_UNORM, F::R8G8B8A8_UNORM, 1, u16({0xFFFF, 0x4000, 0x1000, 0}), {255, 64, 16, 0}},
      {"RGBA32F", F::R32G32B32A32_FLOAT, F::R8G8B8A8_UNORM, 1, f32({0.25f, 1.5f, -1.0f, 0.75f}), {64, 255, 0, 191}},
      {"R32F", F::R32_FLOAT, F::R8_UNORM, 4, f32({0.25f, 1.0f, 0.0f, 0.6f}), {64, 255, 0, 153}},
      {"BGRA to R8", F::B8G8R8A8_UNORM, F::R8_UNORM, 1, {10, 20, 30, 40}, {30}},
      {"RGBA8 to BGRA8", F::R8G8B8A8_UNORM, F::B8G8R8A8_UNORM_SRGB, 1, {0, 255, 255, 9}, {255, 255, 0, 9}},
  };
  for (const Case& c : cases) {
    Image image = convert_ok(make(c.source, c.width, 1, c.in), c.target);
    EXPECT_EQ(image.format, c.target) << c.what;
    EXPECT_EQ(image.frames[0], c.out) << c.what;
  }
}

// 16-bit value k x 257 is k / 255 exactly, so the 8-bit result is k.
Bytes sixteen_bit_pattern(std::uint32_t width, std::uint32_t height, std::uint32_t channels, std::uint32_t seed,
                          Bytes& expected) {
  Bytes in;
  expected.clear();
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint8_t k = static_cast<std::uint8_t>(x * 7 + y * 13 + c * 31 + seed);
        std::uint16_t v = static_cast<std::uint16_t>(k * 257);
        in.push_back(static_cast<std::uint8_t>(v));
        in.push_back(static_cast<std::uint8_t>(v >> 8));
        expected.push_back(k);
      }
  return in;
}

TEST_F(GpuTest, RowPaddingIsRemovedAtEveryWidth) {
  struct Case {
    F source;
    F target;
    std::uint32_t channels;
    std::uint32_t width;
  };
  // RGBA8 rows of 400 bytes (padded to 512) and 256 bytes (no padding); R8
  // rows of 3 and 1 bytes read from 256-byte rows.
  const Case cases[] = {{F::R16G16B16A16_UNORM, F::R8G8B8A8_UNORM, 4, 100},
                        {F::R16G16B16A16_UNORM, F::R8G8B8A8_UNORM, 4, 64},
                        {F::R16_UNORM, F::R8_UNORM, 1, 3},
                        {F::R16_UNORM, F::R8_UNORM, 1, 1}};
  for (const Case& c : cases) {
    Bytes expected;
    Bytes in = sixteen_bit_pattern(c.width, 3, c.channels, 0, expected);
    Image image = convert_ok(make(c.source, c.width, 3, in), c.target);
    EXPECT_EQ(image.frames[0], expected) << "width " << c.width;
  }
}

TEST_F(GpuTest, ScaleAndBiasOnTheGpu) {
  // BC1 white x 0.5 + 0.25 = 0.75 -> 191.25; alpha unchanged.
  Image bc1 = make(F::BC1_UNORM, 4, 4, bytes_of(testkit::bc::bc1_block(0xFFFF, 0, {})));
  ASSERT_TRUE(bc1.apply_operation(ImageOperation::scale_bias(0.5f, 0.25f)));
  EXPECT_EQ(bc1.format, F::R8G8B8A8_UNORM);
  EXPECT_EQ(bc1.frames[0], repeat({191, 191, 191, 255}, 16));

  // A BC7 sRGB source ends as R8G8B8A8_UNORM_SRGB after one pass; scale 1,
  // bias 0 decodes and re-encodes the same colour.
  Image bc7 = make(F::BC7_UNORM_SRGB, 4, 4, bytes_of(testkit::bc::bc7_mode6_solid(32, 80, 16, 127, 1)), 3);
  ASSERT_TRUE(bc7.apply_operation(ImageOperation::scale_bias(1.0f, 0.0f)));
  EXPECT_EQ(bc7.format, F::R8G8B8A8_UNORM_SRGB);
  EXPECT_EQ(bc7.mipmaps, 1u);
  EXPECT_EQ(bc7.frames[0], repeat({65, 161, 33, 255}, 16));

  // B8G8R8A8_UNORM_SRGB is decoded on the GPU, scaled on the CPU and
  // re-encoded with the fast power: the colour comes back within one step,
  // labelled R8G8B8A8_UNORM_SRGB.
  Image bgra = make(F::B8G8R8A8_UNORM_SRGB, 1, 1, {200, 50, 188, 77});
  ASSERT_TRUE(bgra.apply_operation(ImageOperation::scale_bias(1.0f, 0.0f)));
  EXPECT_EQ(bgra.format, F::R8G8B8A8_UNORM_SRGB);
  const Bytes want{188, 50, 200, 77};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(bgra.frames[0][i], want[i], 1) << i;
}

TEST_F(GpuTest, CpuAndGpuZRebuildAgree) {
  Bytes rg, rgba;
  for (int r = 0; r < 256; r += 5)
    for (int g = 0; g < 256; g += 5) {
      rg.insert(rg.end(), {std::uint8_t(r), std::uint8_t(g)});
      rgba.insert(rgba.end(), {std::uint8_t(r), std::uint8_t(g), 0, 0});
    }
  const std::uint32_t count = static_cast<std::uint32_t>(rg.size() / 2);
  for (bool invert : {false, true}) {
    Image gpu_image = convert_ok(make(F::R8G8_UNORM, count, 1, rg), F::R8G8B8A8_UNORM,
                                 ImageConvertOptions::with_mode(invert ? Mode::ReconstructZInvertY : Mode::ReconstructZ));
    Image cpu_image = make(F::R8G8B8A8_UNORM, count, 1, rgba);
    ASSERT_TRUE(reconstruct_z_software(cpu_image, invert));
    ASSERT_EQ(gpu_image.frames[0].size(), cpu_image.frames[0].size());
    for (std::size_t i = 0; i < cpu_image.frames[0].size(); ++i)
      ASSERT_NEAR(gpu_image.frames[0][i], cpu_image.frames[0][i], 1) << "byte " << i << (invert ? " inverted" : "");
  }
}

TEST_F(GpuTest, SixWorkersConvertAtOnce) {
  // One byte per worker (the bits of a std::vector<bool> share words).
  std::array<bool, 6> correct{};
  std::vector<std::thread> workers;
  for (std::uint32_t i = 0; i < correct.size(); ++i)
    workers.emplace_back([i, &correct] {
      for (int round = 0; round < 3; ++round) {
        Bytes expected;
        Bytes in = sixteen_bit_pattern(37 + i, 5, 4, i * 3 + static_cast<std::uint32_t>(round), expected);
        Image image = make(F::R16G16B16A16_UNORM, 37 + i, 5, in);
        if (!image.convert(F::R8G8B8A8_UNORM, ImageConvertOptions::none()) || image.frames[0] != expected) return;
      }
      correct[i] = true;
    });
  for (auto& w : workers) w.join();
  for (std::size_t i = 0; i < correct.size(); ++i) EXPECT_TRUE(correct[i]) << "worker " << i;
}

TEST_F(GpuTest, RefusesSizesBeyondTheDevice) {
  const std::uint32_t too_wide = gpu().limits().maxImageDimension2D + 1;
  Image image = make(F::R8G8B8A8_UNORM_SRGB, too_wide, 1, Bytes(std::size_t(too_wide) * 4));
  auto r = image.convert(F::R8G8B8A8_UNORM, ImageConvertOptions::none());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ImageError::invalid_dimensions(too_wide, 1));
  EXPECT_EQ(image.format, F::R8G8B8A8_UNORM_SRGB);
}

TEST(GpuConvertWithoutDevice, ReportsGpuUnavailableTwice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::set_environment_variable("VK_ICD_FILENAMES", "/nonexistent/kestrune_icd.json");
        platform::set_environment_variable("VK_DRIVER_FILES", "/nonexistent/kestrune_icd.json");
        bool both = true;
        for (int i = 0; i < 2; ++i) {
          Image image = make(F::BC1_UNORM, 4, 4, Bytes(8));
          auto r = image.convert(F::R8G8B8A8_UNORM, ImageConvertOptions::none());
          both = both && !r && r.error().kind == ImageError::Kind::GpuUnavailable && image.format == F::BC1_UNORM;
          if (!r) std::fprintf(stderr, "%s\n", describe(r.error()).c_str());
        }
        std::_Exit(both ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "GPU unavailable: the GPU is not available");
}

}  // namespace
}  // namespace ravlin::texture
