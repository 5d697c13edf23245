// The CPU side of image conversion: the GPU format map and copy geometry,
// the widenings, the swizzles, and every refusal made before GPU work.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "ravlin/texture/gpu_convert.hpp"
#include "ravlin/texture/image_convert.hpp"
#include "testkit/recording_charger.hpp"

namespace ravlin::texture {
namespace {

using F = ImageFormat;
using G = GpuTextureFormat;
using Bytes = std::vector<std::uint8_t>;

// Builds an image from the given header, then replaces its frames outright, so tests can supply
// frames shorter, longer or fewer than the header implies.
Image make(F format, std::uint32_t w, std::uint32_t h, std::uint32_t mips, std::vector<Bytes> frames) {
  Image image = Image::create(format, w, h, mips).value();
  image.frames = std::move(frames);
  return image;
}

// Every format number from 0 to 119 and 1024 to 1027 is tried. Numbers in the table must map to
// that GPU format; all others must be refused with unsupported_format naming the number. Several
// numbers share one GPU format, such as 1 and 3, or 27 and 28.
TEST(GpuTextureFormat, MapsEveryFormatNumber) {
  const std::map<std::uint32_t, G> expected = {
      {1, G::Rgba32Uint},   {2, G::Rgba32Float},   {3, G::Rgba32Uint},       {4, G::Rgba32Sint},
      {9, G::Rgba16Unorm},  {10, G::Rgba16Float},  {11, G::Rgba16Unorm},     {12, G::Rgba16Uint},
      {13, G::Rgba16Snorm}, {14, G::Rgba16Sint},   {15, G::Rg32Uint},        {16, G::Rg32Float},
      {17, G::Rg32Uint},    {18, G::Rg32Sint},     {23, G::Rgb10a2Unorm},    {24, G::Rgb10a2Unorm},
      {26, G::Rg11b10Ufloat}, {27, G::Rgba8Unorm}, {28, G::Rgba8Unorm},      {29, G::Rgba8UnormSrgb},
      {30, G::Rgba8Uint},   {31, G::Rgba8Snorm},   {32, G::Rgba8Sint},       {33, G::Rg16Unorm},
      {34, G::Rg16Float},   {35, G::Rg16Unorm},    {36, G::Rg16Uint},        {37, G::Rg16Snorm},
      {38, G::Rg16Sint},    {39, G::R32Uint},      {40, G::Depth32Float},    {41, G::R32Float},
      {42, G::R32Uint},     {43, G::R32Sint},      {45, G::Depth24PlusStencil8}, {48, G::Rg8Unorm},
      {49, G::Rg8Unorm},    {50, G::Rg8Uint},      {51, G::Rg8Snorm},        {52, G::Rg8Sint},
      {53, G::R16Unorm},    {54, G::R16Float},     {55, G::Depth16Unorm},    {56, G::R16Unorm},
      {57, G::R16Uint},     {58, G::R16Snorm},     {59, G::R16Sint},         {60, G::R8Unorm},
      {61, G::R8Unorm},     {62, G::R8Uint},       {63, G::R8Snorm},         {64, G::R8Sint},
      {67, G::Rgb9e5Ufloat}, {70, G::Bc1RgbaUnorm}, {71, G::Bc1RgbaUnorm},   {72, G::Bc1RgbaUnormSrgb},
      {73, G::Bc2RgbaUnorm}, {74, G::Bc2RgbaUnorm}, {75, G::Bc2RgbaUnormSrgb}, {76, G::Bc3RgbaUnorm},
      {77, G::Bc3RgbaUnorm}, {78, G::Bc3RgbaUnormSrgb}, {79, G::Bc4RUnorm},  {80, G::Bc4RUnorm},
      {81, G::Bc4RSnorm},   {82, G::Bc5RgUnorm},   {83, G::Bc5RgUnorm},      {84, G::Bc5RgSnorm},
      {87, G::Bgra8Unorm},  {90, G::Bgra8Unorm},   {91, G::Bgra8UnormSrgb},  {94, G::Bc6hRgbUfloat},
      {95, G::Bc6hRgbUfloat}, {96, G::Bc6hRgbFloat}, {97, G::Bc7RgbaUnorm},  {98, G::Bc7RgbaUnorm},
      {99, G::Bc7RgbaUnormSrgb},
  };
  std::vector<std::uint32_t> values;
  for (std::uint32_t v = 0; v <= 119; ++v) values.push_back(v);
  for (std::uint32_t v = 1024; v <= 1027; ++v) values.push_back(v);
  for (std::uint32_t v : values) {
    auto mapped = gpu_texture_format(static_cast<F>(v));
    auto found = expected.find(v);
    if (found != expected.end()) {
      ASSERT_TRUE(mapped) << v;
      EXPECT_EQ(*mapped, found->second) << v;
    } else {
      ASSERT_FALSE(mapped) << v;
      EXPECT_EQ(mapped.error(), ImageError::unsupported_format(static_cast<F>(v))) << v;
    }
  }
}

// Uncompressed formats report a 1 x 1 block and width times pixel size per row, with no padding
// (100 x 4 = 400). BC formats use 4 x 4 blocks, so width 5 needs two blocks: 2 x 8 = 16 bytes for
// BC1 and 2 x 16 = 32 for BC7 and BC6H. Depth24PlusStencil8 reports 0 bytes per row.
TEST(GpuTextureFormat, CopyGeometryAndClasses) {
  struct Row {
    G format;
    std::uint32_t width;
    std::uint32_t block_side;
    std::uint32_t bytes_per_row;
    bool unorm;
    bool snorm;
  };
  const Row rows[] = {
      {G::Rgba8Unorm, 100, 1, 400, true, false},     {G::Rgba8Unorm, 64, 1, 256, true, false},
      {G::R8Unorm, 3, 1, 3, true, false},            {G::R8Snorm, 1, 1, 1, false, true},
      {G::Rg8Snorm, 3, 1, 6, false, true},           {G::R16Float, 5, 1, 10, false, false},
      {G::Rgba16Snorm, 3, 1, 24, false, true},       {G::Rgba32Float, 3, 1, 48, false, false},
      {G::Rgb9e5Ufloat, 2, 1, 8, false, false},      {G::Depth16Unorm, 4, 1, 8, true, false},
      {G::Depth24PlusStencil8, 10, 1, 0, false, false}, {G::Bc1RgbaUnormSrgb, 5, 4, 16, true, false},
      {G::Bc4RSnorm, 4, 4, 8, false, true},          {G::Bc5RgUnorm, 1, 4, 16, true, false},
      {G::Bc5RgSnorm, 8, 4, 32, false, true},        {G::Bc6hRgbUfloat, 5, 4, 32, true, false},
      {G::Bc6hRgbFloat, 4, 4, 16, false, false},     {G::Bc7RgbaUnorm, 5, 4, 32, true, false},
  };
  for (const Row& r : rows) {
    int id = static_cast<int>(r.format);
    EXPECT_EQ(gpu_block_size(r.format), std::make_pair(r.block_side, r.block_side)) << id;
    EXPECT_EQ(gpu_bytes_per_row(r.format, r.width), r.bytes_per_row) << id;
    // unorm and snorm are separate flags, and float formats such as R16Float and Rgba32Float set
    // neither.
    EXPECT_EQ(gpu_is_unorm(r.format), r.unorm) << id;
    EXPECT_EQ(gpu_is_snorm(r.format), r.snorm) << id;
  }
}

// Widening makes new frames beside the old: they are charged before they
// are made (4 x 4 x 4 bytes with the 2 x 2 and 1 x 1 levels: 84), the old
// ones (63 bytes) given back; refused, the image stays as it was and the
// charge is given back.
TEST(ImageConvert, WideningChargesTheNewFramesAndGivesBackTheOld) {
  // A 4 x 4 R8G8B8 image with 3 levels needs 48 + 12 + 3 = 63 bytes.
  const Bytes rgb(63, 7);
  {
    // Built with 84, the charger lets the 84-byte widening (64 + 16 + 4) through; built with 83 in
    // the next block, it refuses it.
    const testkit::RecordingCharger charger(84);
    Image image = make(F::R8G8B8, 4, 4, 3, {rgb});
    ASSERT_TRUE(image.convert(F::R8G8B8A8_UNORM, ImageConvertOptions::none()));
    EXPECT_EQ(image.frames[0].size(), 84u);
    EXPECT_EQ(charger.taken(), 84u);
    // given() records what was handed back: the whole old 63-byte frame.
    EXPECT_EQ(charger.given(), 63u);
  }
  {
    const testkit::RecordingCharger charger(83);
    Image image = make(F::R8G8B8, 4, 4, 3, {rgb});
    EXPECT_FALSE(image.convert(F::R8G8B8A8_UNORM, ImageConvertOptions::none()));
    EXPECT_EQ(image.format, F::R8G8B8);
    EXPECT_EQ(image.frames[0], rgb);
    // A refused charge leaves nothing recorded as taken.
    EXPECT_EQ(charger.taken(), 0u);
  }
}

TEST(ImageConvert, WidensThenSwizzles) {
  // R8G8B8 to B8G8R8A8_UNORM: widened to R8G8B8A8_UNORM, then swizzled.
  Image image = make(F::R8G8B8, 2, 1, 1, {{1, 2, 3, 4, 5, 6}});
  ASSERT_TRUE(image.convert(F::B8G8R8A8_UNORM, ImageConvertOptions::none()));
  EXPECT_EQ(image.format, F::B8G8R8A8_UNORM);
  EXPECT_EQ(image.frames[0], (Bytes{3, 2, 1, 255, 6, 5, 4, 255}));

  // R32G32B32_FLOAT gains alpha 1.0 in every mip level (2 x 2 and 1 x 1).
  Bytes rgb(5 * 12);
  // Five pixels over both levels (4 + 1), 12 bytes each, filled with distinct values so any
  // misplaced byte shows.
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i);
  Image floats = make(F::R32G32B32_FLOAT, 2, 2, 2, {rgb});
  ASSERT_TRUE(floats.convert(F::R32G32B32A32_FLOAT, ImageConvertOptions::none()));
  ASSERT_EQ(floats.frames[0].size(), 80u);
  EXPECT_EQ(floats.mipmaps, 2u);
  for (std::size_t p = 0; p < 5; ++p) {
    // Each pixel's 12 colour bytes are copied unchanged and followed by 1.0f, stored little-endian
    // as 00 00 80 3F.
    EXPECT_EQ(std::memcmp(floats.frames[0].data() + p * 16, rgb.data() + p * 12, 12), 0);
    EXPECT_EQ(Bytes(floats.frames[0].begin() + p * 16 + 12, floats.frames[0].begin() + p * 16 + 16),
              (Bytes{0x00, 0x00, 0x80, 0x3F}));
  }
}

TEST(ImageConvert, ExpandsR1MostSignificantBitFirst) {
  // Width 10 needs 10 bits, so each row takes 2 bytes starting on a byte boundary: row 0 is C0 40
  // and row 1 is 80 00. C0 sets pixels 0 and 1, 40 sets the second bit of the next byte (pixel 9),
  // and 80 sets pixel 0 of row 1. The fifth byte lies beyond level 0.
  Image image = make(F::R1_UNORM, 10, 2, 3, {{0xC0, 0x40, 0x80, 0x00, 0xAA}});
  ASSERT_TRUE(image.convert(F::R8_UNORM, ImageConvertOptions::none()));
  EXPECT_EQ(image.format, F::R8_UNORM);
  // Only level 0 is expanded, so the result has one level although the source declared three.
  EXPECT_EQ(image.mipmaps, 1u);
  EXPECT_EQ(image.frames[0], (Bytes{255, 255, 0, 0, 0, 0, 0, 0, 0, 255,  //
                                    255, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Three bytes are one short of the 4 bytes level 0 needs; the failure is reported as Io and the
  // format stays.
  Image short_frame = make(F::R1_UNORM, 10, 2, 1, {{0xC0, 0x40, 0x80}});
  auto r = short_frame.convert(F::R8_UNORM, ImageConvertOptions::none());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ImageError::Kind::Io);
  EXPECT_EQ(short_frame.format, F::R1_UNORM);

  Image zero = make(F::R1_UNORM, 10, 2, 1, {});
  zero.width = 0;
  // unpack checks the dimensions first and reports the zero width together with the height.
  EXPECT_EQ(zero.unpack().error(), ImageError::invalid_dimensions(0, 2));
}

TEST(ImageConvert, SwizzlesKeepEveryMipLevel) {
  // B8G8R8A8_UNORM_SRGB to R8G8B8A8_UNORM_SRGB: 2 x 2 and 1 x 1, plus two
  // trailing bytes that are not a whole pixel and stay as they are.
  Bytes frame;
  // 22 bytes: five 4-byte pixels across the 2 x 2 and 1 x 1 levels, plus 2 more.
  for (std::uint8_t i = 0; i < 22; ++i) frame.push_back(i);
  Image image = make(F::B8G8R8A8_UNORM_SRGB, 2, 2, 2, {frame});
  ASSERT_TRUE(image.convert(F::R8G8B8A8_UNORM_SRGB, ImageConvertOptions::none()));
  EXPECT_EQ(image.format, F::R8G8B8A8_UNORM_SRGB);
  EXPECT_EQ(image.mipmaps, 2u);
  Bytes expected = frame;
  // The bound p + 4 <= 20 swaps bytes 0 and 2 of the five whole pixels only, leaving bytes 20 and
  // 21 as they were.
  for (std::size_t p = 0; p + 4 <= 20; p += 4) std::swap(expected[p], expected[p + 2]);
  EXPECT_EQ(image.frames[0], expected);

  struct Kernel {
    F source;
    F target;
    Bytes out;
  };
  // Each kernel runs on the single pixel 1 2 3 4. RGBA to ARGB moves alpha to the front and ARGB
  // to RGBA moves it back. BGRA and ARGB are each other's full reversal, so both directions give 4
  // 3 2 1.
  const Kernel kernels[] = {
      {F::R8G8B8A8_UNORM, F::A8R8G8B8, {4, 1, 2, 3}},
      {F::A8R8G8B8, F::R8G8B8A8_UNORM, {2, 3, 4, 1}},
      {F::B8G8R8A8_UNORM, F::A8R8G8B8, {4, 3, 2, 1}},
      {F::A8R8G8B8, F::B8G8R8A8_UNORM, {4, 3, 2, 1}},
      {F::B8G8R8A8_TYPELESS, F::R8G8B8A8_TYPELESS, {3, 2, 1, 4}},
  };
  for (const Kernel& k : kernels) {
    Image one = make(k.source, 1, 1, 1, {{1, 2, 3, 4}});
    ASSERT_TRUE(one.convert(k.target, ImageConvertOptions::none()));
    EXPECT_EQ(one.frames[0], k.out) << format_value(k.source) << " -> " << format_value(k.target);
  }
  Image rgb = make(F::R8G8B8, 1, 1, 1, {{1, 2, 3}});
  // swizzle only reorders bytes; R8G8B8 to B8G8R8 reverses each 3-byte pixel.
  ASSERT_TRUE(rgb.swizzle(F::B8G8R8));
  EXPECT_EQ(rgb.frames[0], (Bytes{3, 2, 1}));
  EXPECT_EQ(rgb.format, F::R8G8B8);  // the caller relabels
  // A target with a different pixel size is no swizzle, and the error names that target.
  EXPECT_EQ(rgb.swizzle(F::R8G8B8A8_UNORM).error(), ImageError::unsupported_swizzle(F::R8G8B8A8_UNORM));
  EXPECT_FALSE(can_swizzle(F::A8R8G8B8, F::B8G8R8A8_TYPELESS));
  EXPECT_FALSE(can_swizzle(F::R8G8B8A8_UNORM, F::R8G8B8A8_UNORM_SRGB));
}

TEST(ImageConvert, RefusalsBeforeAnyGpuWork) {
  struct Case {
    const char* what;
    Image image;
    F target;
    ImageError error;
    F format_after;
  };
  // The width is zeroed after make, so only the convert call meets it.
  Image zero_width = make(F::BC1_UNORM, 4, 4, 1, {Bytes(8)});
  zero_width.width = 0;
  // Each case must fail, keep the frame count and leave the listed format. Widening runs before
  // some refusals and stays: R32G32B32_UINT ends as R32G32B32A32_UINT, and R8G8B8 ends as
  // R8G8B8A8_UNORM once B8G8R8 is refused. For the short second frame, BC1 at 5 x 5 needs 2 x 2
  // blocks of 8 bytes, 32, at level 0, against the 31 supplied.
  Case cases[] = {
      {"block target", make(F::R8G8B8A8_UNORM, 1, 1, 1, {Bytes(4)}), F::BC7_UNORM,
       ImageError::unsupported_format(F::BC7_UNORM), F::R8G8B8A8_UNORM},
      {"integer source after widening carries the target", make(F::R32G32B32_UINT, 1, 1, 1, {Bytes(12)}),
       F::R8G8B8A8_UNORM, ImageError::unsupported_format(F::R8G8B8A8_UNORM), F::R32G32B32A32_UINT},
      {"B8G8R8 has no GPU form", make(F::R8G8B8, 1, 1, 1, {Bytes(3)}), F::B8G8R8,
       ImageError::unsupported_format(F::B8G8R8), F::R8G8B8A8_UNORM},
      {"typeless source stored as integers", make(F::R32G32B32A32_TYPELESS, 1, 1, 1, {Bytes(16)}),
       F::R8G8B8A8_UNORM, ImageError::unsupported_format(F::R32G32B32A32_TYPELESS), F::R32G32B32A32_TYPELESS},
      {"depth source", make(F::D32_FLOAT, 1, 1, 1, {Bytes(4)}), F::R32_FLOAT,
       ImageError::unsupported_format(F::D32_FLOAT), F::D32_FLOAT},
      {"integer target", make(F::R8G8B8A8_UNORM, 1, 1, 1, {Bytes(4)}), F::R8G8B8A8_UINT,
       ImageError::unsupported_format(F::R8G8B8A8_UINT), F::R8G8B8A8_UNORM},
      {"no GPU form of the source", make(F::B8G8R8X8_UNORM_SRGB, 1, 1, 1, {Bytes(4)}), F::R8G8B8A8_UNORM,
       ImageError::unsupported_format(F::B8G8R8X8_UNORM_SRGB), F::B8G8R8X8_UNORM_SRGB},
      {"second frame shorter than level 0", make(F::BC1_UNORM, 5, 5, 2, {Bytes(40), Bytes(31)}),
       F::R8G8B8A8_UNORM, ImageError::invalid_image_data(), F::BC1_UNORM},
      {"zero width", std::move(zero_width), F::R8G8B8A8_UNORM, ImageError::invalid_dimensions(0, 4),
       F::BC1_UNORM},
  };
  for (Case& c : cases) {
    // Recorded so a refusal that adds or drops frames is noticed.
    const auto frames_before = c.image.frames.size();
    auto r = c.image.convert(c.target, ImageConvertOptions::none());
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what << ": " << describe(r.error());
    EXPECT_EQ(c.image.format, c.format_after) << c.what;
    EXPECT_EQ(c.image.frames.size(), frames_before) << c.what;
  }
  Image other = make(F::R8_UNORM, 1, 1, 1, {Bytes(1)});
  // unpack on a format that is not packed bits reports invalid image data.
  EXPECT_EQ(other.unpack().error(), ImageError::invalid_image_data());
}

TEST(ImageConvert, SameFormatAndEmptyImages) {
  Image bc7 = make(F::BC7_UNORM, 4, 4, 1, {Bytes(16, 7)});
  // Converting to the same format succeeds and leaves the bytes untouched, even for BC7, which is
  // refused as a target above.
  ASSERT_TRUE(bc7.convert(F::BC7_UNORM, ImageConvertOptions::none()));
  EXPECT_EQ(bc7.frames[0], Bytes(16, 7));
  // No frames: no GPU work, but the image takes the target's format and one level.
  Image empty = make(F::BC1_UNORM, 8, 8, 4, {});
  ASSERT_TRUE(empty.convert(F::R8G8B8A8_UNORM, ImageConvertOptions::none()));
  EXPECT_EQ(empty.format, F::R8G8B8A8_UNORM);
  EXPECT_EQ(empty.mipmaps, 1u);
}

}  // namespace
}  // namespace ravlin::texture
