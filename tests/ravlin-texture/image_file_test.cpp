// Byte-level checks of the image writers against hand-computed headers and
// packets, and the refusals that must leave no short file behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ravlin/texture/image_file.hpp"
#include "testkit/image/image_fixtures.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::texture {
namespace {

using testkit::image::fmt;
using testkit::image::patterned_image;
using testkit::image::raw_image;
using testkit::image::read_file;
using testkit::image::u16_at;
using testkit::image::u32_at;

// Both helpers write to a fixed name in the per-test folder, so each call overwrites the previous
// file of that name.
class ImageFileTest : public ::testing::Test {
 protected:
  // Saves and returns the file's bytes; fails the test when saving fails.
  std::vector<std::uint8_t> save(const Image& image, ImageFileType type) {
    const auto path = dir_ / "out.bin";
    auto saved = image.save(path, type);
    EXPECT_TRUE(saved) << (saved ? "" : describe(saved.error()));
    // The bytes are returned even when saving failed. They are then whatever was left under the
    // name.
    return read_file(path);
  }
  // Saves, expecting `error`, and returns what the file holds afterwards.
  std::vector<std::uint8_t> save_refused(const Image& image, ImageFileType type, const ImageError& error) {
    const auto path = dir_ / "refused.bin";
    auto saved = image.save(path, type);
    EXPECT_FALSE(saved);
    if (!saved) {
      EXPECT_EQ(saved.error(), error) << describe(saved.error());
    }
    // Callers expect this to be empty: a refusal must leave neither a partial file nor a header
    // under the name.
    return read_file(path);
  }
  testkit::TempDir dir_;
};

// Each row passes a raw format number through fmt and expects the format that the given file type
// writes it as. The same source can map differently per type, and some rows map a format to
// itself.
TEST(FormatForFileType, TableRows) {
  struct Case {
    std::uint32_t source;
    ImageFileType type;
    std::uint32_t target;
  };
  const Case cases[] = {
      {1024, ImageFileType::Dds, 1024}, {1025, ImageFileType::Dds, 28}, {1026, ImageFileType::Dds, 28},
      {98, ImageFileType::Dds, 98},     {98, ImageFileType::Pvr, 98},   {1026, ImageFileType::Pvr, 1026},
      {10, ImageFileType::Png, 11},     {34, ImageFileType::Png, 11},   {95, ImageFileType::Png, 11},
      {99, ImageFileType::Png, 29},     {72, ImageFileType::Png, 29},   {54, ImageFileType::Png, 56},
      {55, ImageFileType::Png, 28},     {63, ImageFileType::Png, 28},   {81, ImageFileType::Png, 61},
      {66, ImageFileType::Png, 66},     {49, ImageFileType::Png, 28},   {71, ImageFileType::Png, 28},
      {10, ImageFileType::Tiff, 2},     {34, ImageFileType::Tiff, 2},   {96, ImageFileType::Tiff, 2},
      {6, ImageFileType::Tiff, 2},      {9, ImageFileType::Tiff, 11},   {38, ImageFileType::Tiff, 11},
      {93, ImageFileType::Tiff, 29},    {54, ImageFileType::Tiff, 41},  {53, ImageFileType::Tiff, 56},
      {55, ImageFileType::Tiff, 28},    {63, ImageFileType::Tiff, 28},  {64, ImageFileType::Tiff, 61},
      {66, ImageFileType::Tiff, 28},    {91, ImageFileType::Tga, 91},   {75, ImageFileType::Tga, 91},
      {66, ImageFileType::Tga, 61},     {54, ImageFileType::Tga, 61},   {63, ImageFileType::Tga, 87},
      {28, ImageFileType::Tga, 87},     {55, ImageFileType::Tga, 87},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_for_file_type(fmt(c.source), c.type), fmt(c.target))
        << c.source << " as file type " << static_cast<int>(c.type);
  }
}

// --- DDS --------------------------------------------------------------------

struct DdsHeader {
  // Header fields in file order. Depth and the pixel format's size are left out and read directly
  // where needed.
  std::uint32_t flags, height, width, pitch, mips, pixel_flags, four_cc, bit_count, caps, caps2;
};

DdsHeader dds_header(const std::vector<std::uint8_t>& file) {
  // Offsets include the 4-byte "DDS " magic, so the 124-byte header starts at 4. Height comes
  // before width, the pixel format's flags, FourCC and bit count sit at 80 to 88, and the two caps
  // words at 108 and 112.
  return {u32_at(file, 8),  u32_at(file, 12), u32_at(file, 16), u32_at(file, 20),  u32_at(file, 28),
          u32_at(file, 80), u32_at(file, 84), u32_at(file, 88), u32_at(file, 108), u32_at(file, 112)};
}

constexpr std::uint32_t code(const char (&c)[5]) {
  // Puts the first character in the lowest byte. A little-endian read of the FourCC field gives
  // this value when the file holds the four characters in order.
  return std::uint32_t(std::uint8_t(c[0])) | std::uint32_t(std::uint8_t(c[1])) << 8 |
         std::uint32_t(std::uint8_t(c[2])) << 16 | std::uint32_t(std::uint8_t(c[3])) << 24;
}

TEST_F(ImageFileTest, DdsLegacyBc1WithMips) {
  const Image image = patterned_image(ImageFormat::BC1_UNORM, 256, 256, 1, 9);
  const auto file = save(image, ImageFileType::Dds);
  // First 128 bytes of magic and header. The nine levels add 32768 + 8192 + 2048 + 512 + 128 + 32
  // = 43680 bytes, plus 8 each for the 4x4, 2x2 and 1x1 levels, which each take one whole block:
  // 43704 in total.
  ASSERT_EQ(file.size(), 128u + 43704u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "DDS ");
  EXPECT_EQ(u32_at(file, 4), 124u);
  const DdsHeader h = dds_header(file);
  EXPECT_EQ(h.flags, 0x1007u + 0x20000u + 0x80000u);
  EXPECT_EQ(h.width, 256u);
  EXPECT_EQ(h.height, 256u);
  // For a block format this is the top level's size: 64 x 64 blocks of 8 bytes is 32768.
  EXPECT_EQ(h.pitch, 32768u);
  EXPECT_EQ(u32_at(file, 24), 1u);  // depth
  EXPECT_EQ(h.mips, 9u);
  // The size field of the pixel-format structure.
  EXPECT_EQ(u32_at(file, 76), 32u);
  EXPECT_EQ(h.pixel_flags, 0x4u);
  EXPECT_EQ(h.four_cc, code("DXT1"));
  EXPECT_EQ(h.caps, 0x401008u);
  EXPECT_EQ(h.caps2, 0u);
  // Frame 0 must follow the header unchanged, with no bytes between them.
  EXPECT_TRUE(std::equal(image.frames[0].begin(), image.frames[0].end(), file.begin() + 128));
}

TEST_F(ImageFileTest, DdsPixelFormatChoice) {
  struct Case {
    const char* name;
    // A raw number passed through fmt. In the DX10 cases the same number must appear in the
    // extension's format field.
    std::uint32_t format;
    std::uint32_t frames;
    std::uint32_t four_cc;  // 0 for the RGB form
    // DX10 extension when four_cc is "DX10": misc flags and array size.
    std::uint32_t misc, array_size, caps2;
  };
  // Among block formats, a single image or one cube of BC1 to BC5 keeps its FourCC, and a cube
  // marks its faces in caps2. Two frames, an array, the sRGB BC1 and BC6H/BC7 need DX10. The BC6H
  // cube sets misc 4 and counts one cube in array_size. array_size is not read in the legacy
  // cases.
  const Case cases[] = {
      {"BC7 single", 98, 1, code("DX10"), 0, 1, 0},
      {"BC6H cube", 95, 6, code("DX10"), 4, 1, 0xFE00},
      {"BC1 cube", 71, 6, code("DXT1"), 0, 0, 0xFE00},
      {"BC1 pair", 71, 2, code("DX10"), 0, 2, 0},
      {"BC2", 74, 1, code("DXT3"), 0, 0, 0},
      {"BC3", 77, 1, code("DXT5"), 0, 0, 0},
      {"BC4", 80, 1, code("ATI1"), 0, 0, 0},
      {"BC5", 83, 1, code("ATI2"), 0, 0, 0},
      {"BC1 sRGB", 72, 1, code("DX10"), 0, 1, 0},
      {"RGBA8 array of 7", 28, 7, code("DX10"), 0, 7, 0},
      {"R8G8B8", 1024, 1, 0, 0, 0, 0},
      {"R8G8B8 pair", 1024, 2, code("DX10"), 0, 2, 0},
  };
  for (const auto& c : cases) {
    const Image image = patterned_image(fmt(c.format), 8, 8, c.frames, 4);
    const auto file = save(image, ImageFileType::Dds);
    const DdsHeader h = dds_header(file);
    EXPECT_EQ(h.four_cc, c.four_cc) << c.name;
    EXPECT_EQ(h.caps, 0x401008u) << c.name;
    EXPECT_EQ(h.caps2, c.caps2) << c.name;
    std::size_t data_start = 128;
    if (c.four_cc == code("DX10")) {
      // The DX10 extension adds 20 bytes after the 128-byte header: format, dimension 3, misc
      // flags, array size, then a zero field.
      data_start = 148;
      EXPECT_EQ(u32_at(file, 128), c.format) << c.name;
      EXPECT_EQ(u32_at(file, 132), 3u) << c.name;
      EXPECT_EQ(u32_at(file, 136), c.misc) << c.name;
      EXPECT_EQ(u32_at(file, 140), c.array_size) << c.name;
      EXPECT_EQ(u32_at(file, 144), 0u) << c.name;
    } else if (c.four_cc == 0) {
      // The RGB form uses pixel flags 0x40, 24 bits, and masks red 0xFF0000, green 0xFF00, blue
      // 0xFF. Each pixel is therefore stored as blue, green, red.
      EXPECT_EQ(h.pixel_flags, 0x40u) << c.name;
      EXPECT_EQ(h.bit_count, 24u) << c.name;
      EXPECT_EQ(u32_at(file, 92), 0xFF0000u);
      EXPECT_EQ(u32_at(file, 96), 0xFF00u);
      EXPECT_EQ(u32_at(file, 100), 0xFFu);
      // One row: 8 pixels of 3 bytes.
      EXPECT_EQ(h.pitch, 24u) << c.name;
    }
    const std::uint64_t frame_bytes = image.frame_size();
    // Frames follow one another, each frame_size() bytes, with nothing between them.
    ASSERT_EQ(file.size(), data_start + frame_bytes * c.frames) << c.name;
    for (std::uint32_t f = 0; f < c.frames; ++f) {
      std::vector<std::uint8_t> expected = image.frames[f];
      if (c.four_cc == 0) {
        // The RGB form's masks put blue first: red and blue trade places.
        for (std::size_t i = 0; i + 2 < expected.size(); i += 3) std::swap(expected[i], expected[i + 2]);
      }
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                             file.begin() + static_cast<long>(data_start + f * frame_bytes)))
          << c.name << " frame " << f;
    }
  }
}

TEST_F(ImageFileTest, DdsPitchFlagsAndCaps) {
  const auto rgba = save(patterned_image(ImageFormat::R8G8B8A8_UNORM, 100, 100), ImageFileType::Dds);
  // Compared with BC1, 0x8 takes the place of 0x80000, and the pitch is one row: 100 x 4 = 400.
  EXPECT_EQ(dds_header(rgba).flags, 0x1007u + 0x20000u + 0x8u);
  EXPECT_EQ(dds_header(rgba).pitch, 400u);
  // 1-bit rows round up to whole bytes: (9 + 7) / 8 = 2. A 1x1 BC7 image still fills one 16-byte
  // block.
  EXPECT_EQ(dds_header(save(patterned_image(ImageFormat::R1_UNORM, 9, 2), ImageFileType::Dds)).pitch, 2u);
  EXPECT_EQ(dds_header(save(patterned_image(ImageFormat::BC7_UNORM, 1, 1), ImageFileType::Dds)).pitch, 16u);

  const auto no_mips = save(raw_image(ImageFormat::R8G8B8A8_UNORM, 4, 4, 0, 1, 0), ImageFileType::Dds);
  // This image drops 0x20000 from flags and keeps only 0x1000 in caps. The six-frame version adds
  // 0x8 to caps.
  EXPECT_EQ(dds_header(no_mips).flags, 0x1007u + 0x8u);
  EXPECT_EQ(dds_header(no_mips).caps, 0x1000u);
  const auto cube_no_mips = save(raw_image(ImageFormat::R8G8B8A8_UNORM, 4, 4, 0, 6, 0), ImageFileType::Dds);
  EXPECT_EQ(dds_header(cube_no_mips).caps, 0x1008u);
}

TEST_F(ImageFileTest, DdsShortFrameIsRefusedBeforeWriting) {
  Image image = patterned_image(ImageFormat::BC1_UNORM, 16, 16, 2, 3);
  // Frame 1 is one byte short. The refusal leaves the file empty, although frame 0 is whole.
  image.frames[1].pop_back();
  EXPECT_TRUE(save_refused(image, ImageFileType::Dds, ImageError::invalid_image_data()).empty());
}

// --- TGA --------------------------------------------------------------------

// The packets of one R8_UNORM row (the file after its 18-byte header).
std::vector<std::uint8_t> tga_packets(ImageFileTest& test, const std::vector<std::uint8_t>& row) {
  // Builds a one-row R8 image from the bytes and saves it as TGA in the system temporary folder.
  // It returns what follows the 18-byte header, which for one row is just its packets.
  Image image = *Image::create(ImageFormat::R8_UNORM, static_cast<std::uint32_t>(row.size()), 1, 1);
  std::copy(row.begin(), row.end(), image.create_frame()->begin());
  (void)test;
  // The row length in the name keeps files for different rows apart. The file is removed once
  // read.
  const auto path = std::filesystem::temp_directory_path() / ("kestrune-tga-" + std::to_string(row.size()));
  EXPECT_TRUE(image.save(path, ImageFileType::Tga));
  auto file = read_file(path);
  std::filesystem::remove(path);
  return {file.begin() + 18, file.end()};
}

std::vector<std::uint8_t> repeat(std::uint8_t value, std::size_t n) { return std::vector<std::uint8_t>(n, value); }

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // Values 1 to n, wrapping after 255. No case here goes past 129.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i + 1);
  return v;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_F(ImageFileTest, TgaPacketDecisions) {
  constexpr std::uint8_t a = 10, b = 20;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> packets;
  };
  // A header byte's high bit marks a repeat packet and its low seven bits hold count - 1: 0x82
  // repeats a value three times, 0x00 carries one literal. 130 equal bytes need 0xFF (128) then
  // 0x81 (2). 129 distinct bytes need a full 128-byte raw packet, then 0x00 with 129. "a a b b b"
  // becomes repeat 2, raw 1, repeat 2.
  const Case cases[] = {
      {"a a a b", {a, a, a, b}, {0x82, a, 0x00, b}},
      {"a b b b", {a, b, b, b}, {0x00, a, 0x82, b}},
      {"a a b b b", {a, a, b, b, b}, {0x81, a, 0x00, b, 0x81, b}},
      {"130 equal", repeat(a, 130), {0xFF, a, 0x81, a}},
      {"128 distinct", counting(128), concat({{0x7F}, counting(128)})},
      {"129 distinct", counting(129), concat({{0x7F}, counting(128), {0x00, 129}})},
      {"single", {a}, {0x80, a}},
      {"a b a b", {a, b, a, b}, {0x03, a, b, a, b}},
      {"a b c c", {a, b, 30, 30}, {0x01, a, b, 0x81, 30}},
  };
  for (const auto& c : cases) EXPECT_EQ(tga_packets(*this, c.row), c.packets) << c.name;
}

TEST_F(ImageFileTest, TgaHeaderAndStackedFrames) {
  const Image cube = patterned_image(ImageFormat::B8G8R8A8_UNORM, 64, 64, 6);
  const auto file = save(cube, ImageFileType::Tga);
  // Image type 10 at byte 2 and width 64 at bytes 12 and 13. Height 128 + 1 x 256 = 384, six
  // 64-row faces, at 14 and 15. Then 32 bits per pixel and descriptor 0x20.
  const std::vector<std::uint8_t> expected_header{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 128, 1, 32, 0x20};
  ASSERT_GE(file.size(), 18u);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 18), expected_header);

  const auto grey = save(patterned_image(ImageFormat::R8_UNORM, 3, 2), ImageFileType::Tga);
  // R8 gives type 11 and 8 bits per pixel. sRGB BGRA shares type 10 with plain BGRA.
  EXPECT_EQ(grey[2], 11);
  EXPECT_EQ(grey[16], 8);
  EXPECT_EQ(save(patterned_image(ImageFormat::B8G8R8A8_UNORM_SRGB, 3, 2), ImageFileType::Tga)[2], 10);

  // Height 0: the header alone.
  EXPECT_EQ(save(raw_image(ImageFormat::R8_UNORM, 4, 0, 1, 1, 0), ImageFileType::Tga).size(), 18u);
}

TEST_F(ImageFileTest, TgaRefusals) {
  // RGBA8 has no TGA form, so it is refused by format. A width of 70000 is refused because it does
  // not fit 16 bits (65535).
  EXPECT_TRUE(save_refused(patterned_image(ImageFormat::R8G8B8A8_UNORM, 4, 4), ImageFileType::Tga,
                           ImageError::unsupported_file_format(ImageFileType::Tga, ImageFormat::R8G8B8A8_UNORM))
                  .empty());
  EXPECT_TRUE(save_refused(raw_image(ImageFormat::R8_UNORM, 70000, 2, 1, 1, 0), ImageFileType::Tga,
                           ImageError::invalid_dimensions(70000, 2))
                  .empty());
  // Six stacked faces of 16384 rows make a height of 98304, also over 65535. The error carries
  // that stacked height, not the frame's height.
  EXPECT_TRUE(save_refused(raw_image(ImageFormat::B8G8R8A8_UNORM, 16384, 16384, 1, 6, 0), ImageFileType::Tga,
                           ImageError::invalid_dimensions(16384, 98304))
                  .empty());
  EXPECT_TRUE(save_refused(raw_image(ImageFormat::R8_UNORM, 0, 4, 1, 1, 0), ImageFileType::Tga,
                           ImageError::invalid_dimensions(0, 4))
                  .empty());
  Image short_frame = patterned_image(ImageFormat::R8_UNORM, 4, 4, 2);
  // A 4x4 R8 frame needs 16 bytes; 15 is refused with nothing written.
  short_frame.frames[1].resize(15);
  EXPECT_TRUE(save_refused(short_frame, ImageFileType::Tga, ImageError::invalid_image_data()).empty());
}

// --- PNG row filters ------------------------------------------------------------

// The image data of a PNG: the IDAT chunks joined and inflated by zlib.
std::vector<std::uint8_t> png_image_data(const std::vector<std::uint8_t>& file, std::size_t raw_size) {
  std::vector<std::uint8_t> stream;
  // Walks chunks after the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte
  // type, the data and a 4-byte CRC, so each step moves 12 + length. IDAT data is gathered in file
  // order.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    if (std::string(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8) == "IDAT") {
      stream.insert(stream.end(), file.begin() + static_cast<long>(at) + 8,
                    file.begin() + static_cast<long>(at + 8 + length));
    }
    at += 12 + length;
  }
  // raw_size must be the exact inflated size. uncompress fails when the data is longer, and the
  // size check catches shorter data.
  std::vector<std::uint8_t> raw(raw_size);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, stream.data(), stream.size()), Z_OK);
  EXPECT_EQ(size, raw.size());
  return raw;
}

TEST_F(ImageFileTest, PngPicksTheFilterWithTheSmallestSignedSum) {
  // Row 0, a ramp under a zero prior row: Sub and Paeth both sum to 70, the
  // first of them (Sub) wins. Row 1 repeats row 0: Up sums to 0. Row 2 is
  // flat 200 under the ramp: Sub and Paeth both sum to 56 (one byte 200,
  // read as -56), Sub wins again.
  Image image = *Image::create(ImageFormat::R8_UNORM, 8, 3, 1);
  auto pixels = *image.create_frame();
  for (std::size_t x = 0; x < 8; ++x) {
    pixels[x] = static_cast<std::uint8_t>(10 * x);
    pixels[8 + x] = static_cast<std::uint8_t>(10 * x);
    pixels[16 + x] = 200;
  }
  // Three rows, each one filter byte plus eight pixels: 27 bytes.
  const auto data = png_image_data(save(image, ImageFileType::Png), 3 * 9);
  ASSERT_EQ(data.size(), 27u);
  // The filter type bytes are 1 for Sub and 2 for Up.
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[9], 2);
  EXPECT_EQ(data[18], 1);
  // Sub leaves the first byte, then differences of 10. Up of identical rows gives zeros. Sub of
  // the flat row gives 200 then zeros. Up there would give 200 - 10x, whose signed sum is far
  // larger.
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 1, data.begin() + 9),
            (std::vector<std::uint8_t>{0, 10, 10, 10, 10, 10, 10, 10}));
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 10, data.begin() + 18), std::vector<std::uint8_t>(8, 0));
  EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 19, data.end()),
            (std::vector<std::uint8_t>{200, 0, 0, 0, 0, 0, 0, 0}));
}

// --- PNG and TIFF refusals ---------------------------------------------------

TEST_F(ImageFileTest, PngRefusalsWriteNothing) {
  // BGRA has no PNG form and is refused by format.
  EXPECT_TRUE(save_refused(patterned_image(ImageFormat::B8G8R8A8_UNORM, 4, 4), ImageFileType::Png,
                           ImageError::unsupported_file_format(ImageFileType::Png, ImageFormat::B8G8R8A8_UNORM))
                  .empty());
  Image no_frames = *Image::create(ImageFormat::R8G8B8A8_UNORM, 4, 4, 1);
  // An image with no frames fails in the encoder, as PngEncoding, and leaves no file.
  auto saved = no_frames.save(dir_ / "empty.png", ImageFileType::Png);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ImageError::Kind::PngEncoding);
  EXPECT_TRUE(read_file(dir_ / "empty.png").empty());

  Image short8 = patterned_image(ImageFormat::R8G8B8A8_UNORM, 4, 4, 2);
  // 4x4 RGBA8 needs 64 bytes per frame, so frame 1 at 63 is refused although frame 0 is whole. 4x4
  // R16 needs 32, so 31 is refused.
  short8.frames[1].resize(63);
  EXPECT_TRUE(save_refused(short8, ImageFileType::Png, ImageError::invalid_image_data()).empty());
  Image short16 = patterned_image(ImageFormat::R16_UNORM, 4, 4);
  short16.frames[0].resize(31);
  EXPECT_TRUE(save_refused(short16, ImageFileType::Png, ImageError::invalid_image_data()).empty());
}

TEST_F(ImageFileTest, TiffHeaderOnlyCases) {
  // With no frames the file is only the little-endian header: "II", 42, then a zero offset to the
  // first directory.
  const std::vector<std::uint8_t> empty_header{'I', 'I', 42, 0, 0, 0, 0, 0};
  EXPECT_EQ(save(*Image::create(ImageFormat::R8G8B8A8_UNORM, 4, 4, 1), ImageFileType::Tiff), empty_header);
  // Stacked first, then refused after the header: the header went to the
  // temporary file only, nothing is left under the name.
  EXPECT_TRUE(save_refused(patterned_image(ImageFormat::B8G8R8A8_UNORM, 4, 4, 2), ImageFileType::Tiff,
                           ImageError::unsupported_file_format(ImageFileType::Tiff, ImageFormat::B8G8R8A8_UNORM))
                  .empty());
  // The empty read came from a missing file, not from a truncated one.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "refused.bin"));
}

TEST_F(ImageFileTest, TiffRefusalsBeforePixelData) {
  // The UNKNOWN format fails as a swizzle error.
  EXPECT_TRUE(save_refused(raw_image(ImageFormat::UNKNOWN, 4, 4, 1, 2, 64), ImageFileType::Tiff,
                           ImageError::unsupported_swizzle(ImageFormat::UNKNOWN))
                  .empty());
  Image short_stacked = patterned_image(ImageFormat::R8_UNORM, 4, 4, 3);
  // Three stacked frames with the last one short are refused as invalid data.
  short_stacked.frames[2].resize(15);
  EXPECT_TRUE(save_refused(short_stacked, ImageFileType::Tiff, ImageError::invalid_image_data()).empty());
  // A single short frame fails inside the TIFF encoder instead, so the test checks only the error
  // kind.
  Image short_single = patterned_image(ImageFormat::R8_UNORM, 4, 4);
  short_single.frames[0].resize(15);
  const auto path = dir_ / "short.tiff";
  auto saved = short_single.save(path, ImageFileType::Tiff);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ImageError::Kind::TiffEncoding);
  EXPECT_TRUE(save_refused(raw_image(ImageFormat::R8_UNORM, 0, 4, 1, 1, 0), ImageFileType::Tiff,
                           ImageError::invalid_dimensions(0, 4))
                  .empty());
}

TEST_F(ImageFileTest, HugeDimensionsWithShortFramesAreRefused) {
  // Byte counts of these sizes do not fit 64 bits; none may wrap to a small
  // number that a short frame would pass.
  constexpr std::uint32_t kMax = UINT32_MAX;
  struct Case {
    ImageFileType type;
    Image image;
    ImageError::Kind kind;
  };
  // The expected kind shows which check stops each case. The single TIFF frame fails in the
  // encoder. Two stacked frames of UINT32_MAX rows exceed a 32-bit height and fail as dimensions.
  // The TGA case fails its 16-bit limits.
  const Case cases[] = {
      {ImageFileType::Png, raw_image(ImageFormat::R16G16B16A16_UNORM, 0x7FFFFFFF, 0x7FFFFFFF, 1, 1, 64),
       ImageError::Kind::InvalidImageData},
      {ImageFileType::Tiff, raw_image(ImageFormat::R32G32B32A32_FLOAT, kMax, kMax, 1, 1, 64),
       ImageError::Kind::TiffEncoding},
      {ImageFileType::Tiff, raw_image(ImageFormat::R32G32B32A32_FLOAT, kMax, kMax, 1, 2, 64),
       ImageError::Kind::InvalidDimensions},
      {ImageFileType::Dds, raw_image(ImageFormat::R32G32B32A32_FLOAT, kMax, kMax, 3, 1, 64),
       ImageError::Kind::InvalidImageData},
      {ImageFileType::Tga, raw_image(ImageFormat::B8G8R8A8_UNORM, kMax, kMax, 1, 1, 64),
       ImageError::Kind::InvalidDimensions},
  };
  for (const auto& c : cases) {
    auto saved = c.image.save(dir_ / "huge", c.type);
    ASSERT_FALSE(saved) << static_cast<int>(c.type);
    EXPECT_EQ(saved.error().kind, c.kind) << static_cast<int>(c.type) << ": " << describe(saved.error());
  }
  Image resized = raw_image(ImageFormat::R8G8B8A8_UNORM, kMax, kMax, 1, 1, 64);
  // Resizing a source of these dimensions must also be refused as invalid data.
  auto result = resized.resize(128, 128);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ImageError::invalid_image_data());
}

// --- Image::save ---------------------------------------------------------------

TEST_F(ImageFileTest, SaveReportsFileErrors) {
  const Image image = patterned_image(ImageFormat::R8G8B8A8_UNORM, 8, 8);
  // PVR writing is not supported, and the refusal leaves nothing under the name.
  EXPECT_TRUE(save_refused(image, ImageFileType::Pvr, ImageError::not_supported()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "refused.bin"));

  // A missing parent folder is reported as an Io error.
  auto missing_folder = image.save(dir_ / "no" / "such" / "folder.png", ImageFileType::Png);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().kind, ImageError::Kind::Io);

  // A device target is refused before anything is written: the rename of
  // the finished file must never replace it.
  if (std::filesystem::exists("/dev/full")) {
    for (ImageFileType type : {ImageFileType::Dds, ImageFileType::Png, ImageFileType::Tiff, ImageFileType::Tga}) {
      // Each image is converted to a format its file type accepts, so the refusal comes from the
      // device target, not from the format.
      const Image converted = patterned_image(format_for_file_type(image.format, type), 8, 8);
      auto full = converted.save("/dev/full", type);
      ASSERT_FALSE(full) << static_cast<int>(type);
      EXPECT_EQ(full.error().kind, ImageError::Kind::Io) << static_cast<int>(type);
      // /dev/full is still a character device afterwards, so nothing was renamed over it.
      EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
    }
  }
}

TEST_F(ImageFileTest, WriteFailuresPastTheBufferAreReported) {
  // The test is skipped, not failed, where /dev/full does not exist.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Noise does not compress, so every file is far larger than the 8192-byte
  // buffer and the writer itself meets the failure.
  struct Case {
    ImageFileType type;
    ImageFormat format;
    ImageError::Kind kind;
  };
  const Case cases[] = {
      {ImageFileType::Dds, ImageFormat::R8G8B8A8_UNORM, ImageError::Kind::Io},
      {ImageFileType::Png, ImageFormat::R8G8B8A8_UNORM, ImageError::Kind::Io},
      {ImageFileType::Tga, ImageFormat::B8G8R8A8_UNORM, ImageError::Kind::Io},
      {ImageFileType::Tiff, ImageFormat::R8G8B8A8_UNORM, ImageError::Kind::TiffEncoding},
  };
  for (const auto& c : cases) {
    // 128 x 128 x 4 = 65536 bytes of pixels, eight times the buffer.
    Image image = *Image::create(c.format, 128, 128, 1);
    auto pixels = *image.create_frame();
    std::uint32_t state = 1;
    for (auto& byte : pixels) {
      // A linear congruential generator seeded with 1. Each pixel byte is the top byte of the
      // state.
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    // Straight through the writer: Image::save refuses a device target.
    auto created = utils::BufferedFileWriter::create("/dev/full");
    ASSERT_TRUE(created);
    utils::BufferedFileWriter out = std::move(created).value();
    // write_image writes through the buffer, and a failure it meets is returned as its result.
    Result<void, ImageError> full = write_image(image, out, c.type);
    // finish() runs only when write_image succeeded, and flushes what remains in the buffer. Its
    // error_code becomes an Io error, so a failure found at either step is checked below.
    if (full) full = out.finish().map_error([](std::error_code e) { return ImageError::io_error(e); });
    ASSERT_FALSE(full) << static_cast<int>(c.type);
    // TIFF reports its write failure as TiffEncoding; the others report Io.
    EXPECT_EQ(full.error().kind, c.kind) << static_cast<int>(c.type) << ": " << describe(full.error());
  }
}

}  // namespace
}  // namespace ravlin::texture
