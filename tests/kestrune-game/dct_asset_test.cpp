#include "kestrune/dct_asset.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "testkit/catalog/data_file.hpp"
#include "testkit/dct/dct_files.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

using ravlin::texture::Image;
using ravlin::texture::ImageError;
using ravlin::texture::ImageFormat;
using testkit::dct::BitWriter;
using testkit::dct::ByteVec;

std::array<std::uint8_t, 64> flat_table(std::uint8_t q) {
  std::array<std::uint8_t, 64> table;
  table.fill(q);
  return table;
}

// One macroblock whose four luminance blocks have the DC differences given
// (every AC zero; the predictor carries from block to block) and whose
// chrominance is zero.
void put_macroblock(BitWriter& w, std::array<std::int32_t, 4> luma_dc) {
  const auto& tables = testkit::dct::standard_tables();
  for (std::int32_t dc : luma_dc) {
    w.put_dc(tables[0], dc);
    w.put_symbol(tables[2], 0x00);
  }
  for (int b = 0; b < 2; ++b) {
    w.put_dc(tables[1], 0);
    w.put_symbol(tables[3], 0x00);
  }
}

ByteVec file_of(std::uint16_t width, std::uint16_t height, const BitWriter& w) {
  return testkit::dct::dct_file(flat_table(1), flat_table(1), width, height, w.bytes());
}

// Grey of a pixel: luminance DC 0 gives 128, a DC of 8 (q 1) gives 129
// (row 0 = 96, rows 1 and 2 = 1, every sample 1).
std::uint8_t red_at(const Image& image, std::uint32_t x, std::uint32_t y) {
  return image.frames.at(0).at((std::size_t{y} * image.width + x) * 4);
}

TEST(DctAsset, StoredTablesAreInZigzagOrder) {
  std::array<std::uint8_t, 64> stored;
  for (std::size_t j = 0; j < 64; ++j) stored[j] = static_cast<std::uint8_t>(j + 1);
  const auto table = dct_quantisation_table(stored);
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[1], 2);
  EXPECT_EQ(table[8], 3);
  EXPECT_EQ(table[16], 4);
  EXPECT_EQ(table[9], 5);
  EXPECT_EQ(table[63], 64);
}

TEST(DctAsset, MacroblocksAreClippedToThePicture) {
  // 20 x 16: two macroblocks in a row; block 0 of the second (DC 8) shows in
  // columns 16-19 of rows 0-7.
  BitWriter w;
  put_macroblock(w, {0, 0, 0, 0});
  put_macroblock(w, {8, -8, 0, 0});
  auto image = decode_dct_file(file_of(20, 16, w));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format, ImageFormat::R8G8B8A8_UNORM);
  EXPECT_EQ(image->width, 20u);
  EXPECT_EQ(image->height, 16u);
  EXPECT_EQ(image->mipmaps, 1u);
  ASSERT_EQ(image->frames.size(), 1u);
  ASSERT_EQ(image->frames[0].size(), 20u * 16 * 4);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      EXPECT_EQ(red_at(*image, x, y), x >= 16 && y < 8 ? 129 : 128) << x << "," << y;
      EXPECT_EQ(image->frames[0][(y * 20 + x) * 4 + 3], 255);
    }
  }

  // 16 x 1: one macroblock, only its first row lands.
  BitWriter one;
  put_macroblock(one, {8, -8, 0, 0});
  image = decode_dct_file(file_of(16, 1, one));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->frames[0].size(), 16u * 4);
  for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(red_at(*image, x, 0), x < 8 ? 129 : 128);

  // 33 x 17: three columns, two rows of macroblocks in row order.
  BitWriter six;
  for (int mb = 0; mb < 6; ++mb) put_macroblock(six, {mb == 5 ? 8 : 0, 0, 0, 0});
  image = decode_dct_file(file_of(33, 17, six));
  ASSERT_TRUE(image);
  EXPECT_EQ(red_at(*image, 32, 16), 129);
  EXPECT_EQ(red_at(*image, 31, 16), 128);
}

TEST(DctAsset, BadFilesGiveErrors) {
  BitWriter w;
  put_macroblock(w, {0, 0, 0, 0});
  const ByteVec good = file_of(16, 16, w);
  struct Case {
    const char* name;
    ByteVec file;
    AssetError::Kind kind;
  };
  ByteVec zero_width = good;
  zero_width[161] = zero_width[162] = 0;
  zero_width[160] = 9;
  ByteVec zero_height = good;
  zero_height[159] = zero_height[160] = 0;
  ByteVec corrupt = good;
  for (std::size_t i = kDctStreamOffset; i < corrupt.size(); ++i) corrupt[i] = 0xFF;
  // 64 x 64 needs 16 macroblocks: 63 stream bytes are too few, whatever they hold.
  ByteVec short_stream = testkit::dct::dct_file(flat_table(1), flat_table(1), 64, 64, ByteVec(63, 0));
  ByteVec huge = testkit::dct::dct_file(flat_table(1), flat_table(1), 65535, 65535, ByteVec(1000, 0));
  const Case cases[] = {
      {"cut to 150 bytes", ByteVec(good.begin(), good.begin() + 150), AssetError::Kind::Io},
      {"cut inside the width", ByteVec(good.begin(), good.begin() + 162), AssetError::Kind::Io},
      {"width 0", zero_width, AssetError::Kind::Image},
      {"height 0", zero_height, AssetError::Kind::Image},
      {"no code", corrupt, AssetError::Kind::Io},
      {"stream too short", short_stream, AssetError::Kind::Io},
      {"huge picture, small file", huge, AssetError::Kind::Io},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_dct_file(c.file);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind(), c.kind);
  }
  EXPECT_EQ(*decode_dct_file(zero_width).error().image(), ImageError::invalid_dimensions(0, 9));
  EXPECT_EQ(describe(*decode_dct_file(ByteVec(good.begin(), good.begin() + 150)).error().io()),
            "failed to fill whole buffer");
  EXPECT_EQ(decode_dct_file(corrupt).error().io()->kind(), IoErrorKind::InvalidData);
  // Four bytes per macroblock is enough to be decoded: 16 macroblocks of
  // six DC-only blocks take 4 x (2 + 4) + 2 x (2 + 2) = 32 bits each.
  BitWriter sixteen;
  for (int mb = 0; mb < 16; ++mb) put_macroblock(sixteen, {0, 0, 0, 0});
  ASSERT_EQ(sixteen.bytes().size(), 64u);
  EXPECT_TRUE(decode_dct_file(file_of(64, 64, sixteen)));
}

TEST(DctAsset, AStreamThatEndsBeforeItsLastMacroblockFails) {
  // Two macroblocks: 32 bits, then 42 (two DCs of category 4 take 7 bits
  // more each), in 10 bytes; the zeros a reader feeds past the end are no
  // data, even where they decode (as the chrominance blocks' zeros do).
  BitWriter two;
  put_macroblock(two, {0, 0, 0, 0});
  put_macroblock(two, {8, -8, 0, 0});
  const ByteVec stream = two.bytes();
  ASSERT_EQ(stream.size(), 10u);
  struct Case {
    const char* name;
    ByteVec stream;
    std::uint16_t width;
    bool decodes;
  };
  const Case cases[] = {
      {"whole", stream, 32, true},
      {"last two bytes cut", ByteVec(stream.begin(), stream.begin() + 8), 32, false},
      {"second macroblock missing", ByteVec(stream.begin(), stream.begin() + 4), 32, false},
      {"one macroblock of the two read", stream, 16, true},
      // Zero bits are no empty blocks: each luminance block of zeros takes
      // 63 coefficients of 3 bits, far more than 64 bytes hold.
      {"64 x 64 of zero bytes", ByteVec(64, 0), 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t height = c.width == 64 ? 64 : 16;
    const auto image = decode_dct_file(testkit::dct::dct_file(flat_table(1), flat_table(1), c.width, height, c.stream));
    ASSERT_EQ(static_cast<bool>(image), c.decodes);
    if (!c.decodes) {
      EXPECT_EQ(describe(*image.error().io()), "failed to fill whole buffer");
    }
  }
}

TEST(DctAsset, RealJpegsMatchLibjpegTurbo) {
  struct Case {
    testkit::dct::Picture picture;
    int quality;
  };
  const Case cases[] = {
      {testkit::dct::smooth_picture(64, 64), 90},
      {testkit::dct::detailed_picture(100, 75, 3), 75},
      {testkit::dct::detailed_picture(37, 53, 4), 90},
      {testkit::dct::smooth_picture(256, 160), 100},
      {testkit::dct::detailed_picture(128, 128, 5), 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width << "x" << c.picture.height << " q" << c.quality);
    const ByteVec jpeg = testkit::dct::encode_jpeg(c.picture, c.quality);
    const ByteVec reference = testkit::dct::decode_jpeg_rgba(jpeg, true);
    const auto image = decode_dct_file(testkit::dct::jpeg_to_dct(jpeg));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, c.picture.width);
    ASSERT_EQ(image->height, c.picture.height);
    const ByteVec& ours = image->frames.at(0);
    ASSERT_EQ(ours.size(), reference.size());
    std::array<double, 3> total{};
    std::size_t far_off = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const int difference = std::abs(int(ours[i]) - int(reference[i]));
      if (i % 4 == 3) {
        ASSERT_EQ(ours[i], 255);
        continue;
      }
      total[i % 4] += difference;
      if (difference > 4) ++far_off;
    }
    const double samples = double(ours.size() / 4);
    for (std::size_t ch = 0; ch < 3; ++ch) EXPECT_LE(total[ch] / samples, 1.0) << "channel " << ch;
    EXPECT_LE(double(far_off) / (samples * 3), 0.001);
  }
}

TEST(DctAsset, DecodesAStoredEntry) {
  testkit::TempDir dir;
  const ByteVec jpeg = testkit::dct::encode_jpeg(testkit::dct::smooth_picture(48, 32), 90);
  const ByteVec file = testkit::dct::jpeg_to_dct(jpeg);
  testkit::catalog::write_file(dir / "c.resources", file);
  ResourceEntry entry;
  entry.name = "pictures/sky.dct";
  entry.container = std::make_shared<const std::filesystem::path>(dir / "c.index");
  entry.stored_size = entry.uncompressed_size = file.size();
  const auto image = decode_dct_image(entry);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->frames.at(0), decode_dct_file(file)->frames.at(0));
  entry.stored_size = entry.uncompressed_size = file.size() + 10;  // past the data file's end
  EXPECT_FALSE(decode_dct_image(entry));
}

}  // namespace
}  // namespace kestrune
