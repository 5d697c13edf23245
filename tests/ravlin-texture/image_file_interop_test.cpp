// The written image files, read back by third-party decoders: pngcheck and
// Pillow for PNG, tiffdump, tiffinfo, Pillow and iccdump for TIFF, Pillow for
// TGA and DDS. Expected pixels are the source frames, rearranged by hand
// where the reader reports another layout (16-bit samples cut to their high
// byte by Pillow, BGRA shown as RGBA, padding bits of 1-bit rows cleared).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ravlin/texture/image_file.hpp"
#include "testkit/image/image_fixtures.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::texture {
namespace {

using testkit::image::patterned_image;
using testkit::image::read_file;
using testkit::image::stacked_level0;
using Bytes = std::vector<std::uint8_t>;

// Needed twice: SetUp requires it like the other tools, and pillow() runs PILLOW_SCRIPT with it.
constexpr const char* kPython = "/usr/bin/python3";  // Debian's, with python3-pil

// What pillow() learns about one file: the script's exit code and raw output, the header lines it
// parsed, and the decoded pixel bytes. Strings stay empty and the size stays zero when the script
// prints no matching line.
struct PillowView {
  int exit_code = -1;
  std::string output;
  std::string format;
  std::string mode;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Keyed by the word after "info". A repeated name keeps its last value.
  std::map<std::string, std::string> info;
  Bytes pixels;
};

class InteropTest : public ::testing::Test {
 protected:
  // An ASSERT failure inside SetUp skips the test body. A missing decoder therefore gives one
  // clear message instead of many parse failures.
  void SetUp() override {
    for (const char* tool : {"pngcheck", "tiffdump", "tiffinfo", "iccdump", kPython}) {
      ASSERT_TRUE(testkit::tool_available(tool)) << tool << " is missing: run scripts/setup-deps";
    }
  }

  // Writes into the per-test temporary folder. The failure is only an EXPECT, so the path is
  // returned either way and the later tool checks report the missing or broken file themselves.
  std::filesystem::path save(const Image& image, ImageFileType type, const std::string& name) {
    const auto path = dir_ / name;
    auto saved = image.save(path, type);
    // The ternary calls describe() only when saving failed, so error() is never read on success.
    EXPECT_TRUE(saved) << name << ": " << (saved ? "" : describe(saved.error()));
    return path;
  }

  // The script prints one keyword per line: "format F", "mode M", "size W H" or "info NAME VALUE".
  // Lines starting with any other word are ignored, so extra output from Pillow does not disturb
  // parsing.
  PillowView pillow(const std::filesystem::path& file) {
    const auto out = file.string() + ".pillow";
    const auto run = testkit::run_tool(kPython, {PILLOW_SCRIPT, file.string(), out});
    PillowView view;
    view.exit_code = run.exit_code;
    view.output = run.output;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string key;
      words >> key;
      if (key == "format") words >> view.format;
      if (key == "mode") words >> view.mode;
      // Two numbers, width first.
      if (key == "size") words >> view.width >> view.height;
      if (key == "info") {
        std::string name;
        words >> name;
        std::string rest;
        std::getline(words, rest);
        // getline keeps the space between name and value, and substr(1) drops it. An info line
        // with no value is stored as an empty string.
        view.info[name] = rest.empty() ? rest : rest.substr(1);
      }
    }
    // Read even when the script failed. Callers check exit_code before trusting any field.
    view.pixels = read_file(out);
    return view;
  }

  // A new folder for each test object, so file names only need to be unique within one TEST_F.
  testkit::TempDir dir_;
};

// --- hand rearrangements of source bytes ---------------------------------------

Bytes high_bytes_of_u16(const Bytes& le) {
  Bytes high;
  // Samples are little-endian, so the odd byte of each pair is the high one: bytes 34 12 give 12.
  // This is how Pillow shows 16-bit RGBA. A trailing unpaired byte is dropped.
  for (std::size_t i = 1; i < le.size(); i += 2) high.push_back(le[i]);
  return high;
}

Bytes swap_red_blue_4(const Bytes& source) {
  Bytes bytes = source;
  // Swaps bytes 0 and 2 of each 4-byte pixel, turning BGRA into RGBA. An incomplete last pixel is
  // left untouched.
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) std::swap(bytes[i], bytes[i + 2]);
  return bytes;
}

Bytes clear_row_padding_bits(Bytes bytes, std::uint32_t width) {
  // Each 1-bit row starts on a byte boundary, so it takes (width + 7) / 8 bytes. Only width % 8
  // bits of its last byte are pixels.
  const std::size_t row = (width + 7) / 8;
  const unsigned used = width % 8;
  // Widths that are a multiple of 8 have no padding bits.
  if (used == 0) return bytes;
  // For width 10: row = 2 and used = 2. The mask 0xFF << 6 is cut to 0xC0, so the low six bits of
  // every second byte are cleared.
  for (std::size_t i = row - 1; i < bytes.size(); i += row) bytes[i] &= static_cast<std::uint8_t>(0xFF << (8 - used));
  return bytes;
}

// Used where the reader's bytes are the stacked source bytes unchanged.
Bytes identity(const Bytes& bytes) { return bytes; }

// Pillow shows 16-bit grey as 32-bit integers ("I").
Bytes widen_u16_to_u32(const Bytes& le) {
  Bytes wide;
  // Each little-endian 16-bit sample becomes a little-endian 32-bit integer with two zero high
  // bytes: 34 12 becomes 34 12 00 00.
  for (std::size_t i = 0; i + 1 < le.size(); i += 2) wide.insert(wide.end(), {le[i], le[i + 1], 0, 0});
  return wide;
}

// Pillow shows 16-bit grey with alpha as 8-bit RGBA: grey three times, then alpha.
Bytes grey_alpha16_to_rgba8(const Bytes& le) {
  Bytes rgba;
  // Each source pixel is grey low, grey high, alpha low, alpha high. Bytes 1 and 3 are the high
  // halves that Pillow keeps.
  for (std::size_t i = 0; i + 3 < le.size(); i += 4) rgba.insert(rgba.end(), {le[i + 1], le[i + 1], le[i + 1], le[i + 3]});
  return rgba;
}

// --- PNG ------------------------------------------------------------------------

// The chunk names pngcheck lists, in file order.
std::vector<std::string> png_chunks(const std::string& pngcheck_output) {
  std::vector<std::string> chunks;
  const std::string marker = "chunk ";
  // Visits every occurrence of "chunk ". Only those followed by a four-letter name and " at offset
  // " are kept, which skips other uses of the word in pngcheck's verbose output.
  for (std::size_t at = pngcheck_output.find(marker); at != std::string::npos;
       at = pngcheck_output.find(marker, at + 1)) {
    const std::string name = pngcheck_output.substr(at + marker.size(), 4);
    if (pngcheck_output.compare(at + marker.size() + 4, 11, " at offset ") != 0) continue;
    if (name == "IDAT" && !chunks.empty() && chunks.back() == "IDAT") continue;  // one entry per IDAT run
    chunks.push_back(name);
  }
  return chunks;
}

TEST_F(InteropTest, PngReadBackByPngcheckAndPillow) {
  struct Case {
    const char* name;
    ImageFormat format;
    std::uint32_t width, height, frames;
    const char* mode;
    // Maps the stacked source bytes to what Pillow shows. nullptr selects clear_row_padding_bits,
    // which also needs the width and so cannot fit this signature.
    Bytes (*expected)(const Bytes&);
    const char* depth_text;  // pngcheck's description of the pixels
  };
  const Case cases[] = {
      {"rgba8", ImageFormat::R8G8B8A8_UNORM, 256, 128, 1, "RGBA", identity, "32-bit RGB+alpha"},
      {"srgb cube", ImageFormat::R8G8B8A8_UNORM_SRGB, 64, 64, 6, "RGBA", identity, "32-bit RGB+alpha"},
      {"eight frames", ImageFormat::R8G8B8A8_UNORM, 16, 16, 8, "RGBA", identity, "32-bit RGB+alpha"},
      {"rgba16", ImageFormat::R16G16B16A16_UNORM, 33, 7, 1, "RGBA", high_bytes_of_u16, "64-bit RGB+alpha"},
      {"rg16", ImageFormat::R16G16_UNORM, 9, 5, 2, "RGBA", grey_alpha16_to_rgba8, "32-bit grayscale+alpha"},
      {"rg8", ImageFormat::R8G8_UNORM, 9, 5, 1, "LA", identity, "16-bit grayscale+alpha"},
      {"r16", ImageFormat::R16_UNORM, 31, 3, 1, "I", widen_u16_to_u32, "16-bit grayscale"},
      {"r8", ImageFormat::R8_UNORM, 17, 9, 3, "L", identity, "8-bit grayscale"},
      {"r1", ImageFormat::R1_UNORM, 10, 2, 1, "1", nullptr, "1-bit grayscale"},
      // Larger pictures are deflated in bands of about 1 MB, a few at a time:
      // these cross band, wave and frame boundaries.
      {"rgba8 many bands", ImageFormat::R8G8B8A8_UNORM, 2048, 1536, 1, "RGBA", identity, "32-bit RGB+alpha"},
      {"rgba8 cube bands", ImageFormat::R8G8B8A8_UNORM, 512, 512, 6, "RGBA", identity, "32-bit RGB+alpha"},
      {"rgba16 bands", ImageFormat::R16G16B16A16_UNORM, 600, 600, 1, "RGBA", high_bytes_of_u16, "64-bit RGB+alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = patterned_image(c.format, c.width, c.height, c.frames, 3);
    const auto file = save(image, ImageFileType::Png, std::string(c.name) + ".png");
    // Frames are written one below another, at most six. The 16x16 eight-frame case therefore
    // expects 16 x 96 pixels.
    const std::uint32_t stacked = c.height * std::min(c.frames, 6u);

    const auto check = testkit::run_tool("pngcheck", {"-v", file.string()});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_NE(check.output.find("No errors detected"), std::string::npos) << check.output;
    // For example "256 x 128 image, 32-bit RGB+alpha, non-interlaced". The 64x64 cube expects 64 x
    // 384.
    const std::string geometry = std::to_string(c.width) + " x " + std::to_string(stacked) + " image, " +
                                 c.depth_text + ", non-interlaced";
    EXPECT_NE(check.output.find(geometry), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("keyword: Author"), std::string::npos) << check.output;
    const bool srgb = c.format == ImageFormat::R8G8B8A8_UNORM_SRGB;
    // Chunk order is fixed. The sRGB chunk, present only for the sRGB format, sits between IHDR
    // and the text chunk. Consecutive IDAT chunks count as one entry.
    const std::vector<std::string> chunks =
        srgb ? std::vector<std::string>{"IHDR", "sRGB", "tEXt", "IDAT", "IEND"}
             : std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"};
    EXPECT_EQ(png_chunks(check.output), chunks) << check.output;

    const PillowView view = pillow(file);
    ASSERT_EQ(view.exit_code, 0) << view.output;
    EXPECT_EQ(view.format, "PNG");
    EXPECT_EQ(view.mode, c.mode);
    EXPECT_EQ(view.width, c.width);
    EXPECT_EQ(view.height, stacked);
    // The Author text chunk must reach Pillow as exactly one info entry, carrying the expected
    // text.
    ASSERT_EQ(view.info.count("Author"), 1u);
    EXPECT_EQ(view.info.at("Author"), "Halvgrim");
    if (srgb) {
      // Pillow reports the rendering intent byte of the sRGB chunk, which must be 0. A missing
      // entry compares as "" and fails.
      EXPECT_EQ(view.info.count("srgb") ? view.info.at("srgb") : "", "0");
    } else {
      EXPECT_EQ(view.info.count("srgb"), 0u);
    }
    // The source frames stacked the same way and cut to the same frame count as the file.
    const Bytes source = stacked_level0(image, std::min(c.frames, 6u));
    const Bytes expected = c.expected ? c.expected(source) : clear_row_padding_bits(source, c.width);
    // Comparing with == inside EXPECT_TRUE keeps megabyte-sized vectors out of the failure
    // message; only "pixels differ" is printed.
    EXPECT_TRUE(view.pixels == expected) << "pixels differ";
  }
}

TEST_F(InteropTest, PngStoresSixteenBitSamplesBigEndian) {
  // The sample 0x1234 (bytes 34 12 in the frame) reads back as 0x1234.
  Image image = *Image::create(ImageFormat::R16_UNORM, 1, 1, 1);
  auto frame = *image.create_frame();
  frame[0] = 0x34;
  frame[1] = 0x12;
  const PillowView view = pillow(save(image, ImageFileType::Png, "sample.png"));
  ASSERT_EQ(view.exit_code, 0) << view.output;
  EXPECT_EQ(view.mode, "I");
  EXPECT_EQ(view.pixels, (Bytes{0x34, 0x12, 0, 0}));  // Pillow's "I" pixels are little-endian int32
}

// --- TIFF -------------------------------------------------------------------------

struct TiffEntry {
  // One directory entry as tiffdump prints it. type is the type name such as LONG, count is the
  // number of values, and value is the text between '<' and the final '>'.
  int tag;
  std::string type;
  std::uint64_t count;
  std::string value;
};

// Entry lines of tiffdump: "Name (tag) TYPE (type number) count<value>".
std::vector<TiffEntry> tiffdump_entries(const std::string& output) {
  std::vector<TiffEntry> entries;
  std::istringstream lines(output);
  std::string text;
  while (std::getline(lines, text)) {
    const std::size_t open = text.find('<');
    if (open == std::string::npos || text.empty() || text.back() != '>') continue;
    std::istringstream words(text.substr(0, open));
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    if (tokens.size() < 4) continue;
    // Words are taken from the back, so a multi-word tag name does not matter. For example,
    // "ImageWidth (256) LONG (4) 1<256>" gives tag 256, type LONG, count 1 and value "256".
    const std::string& tag = tokens[tokens.size() - 4];
    // Skips lines whose fourth word from the end is not a parenthesised number, such as header
    // lines that happen to hold angle brackets.
    if (tag.size() < 3 || tag.front() != '(' || tag.back() != ')') continue;
    entries.push_back({std::stoi(tag.substr(1, tag.size() - 2)), tokens[tokens.size() - 3],
                       std::stoull(tokens.back()), text.substr(open + 1, text.size() - open - 2)});
  }
  return entries;
}

// The decoded bytes of every strip, as tiffinfo -d prints them.
Bytes tiffinfo_strip_bytes(const std::string& output) {
  Bytes bytes;
  std::istringstream lines(output);
  std::string text;
  bool in_strip = false;
  while (std::getline(lines, text)) {
    // A line beginning "Strip " opens a block. The following lines that begin with a space hold
    // hex bytes.
    if (text.rfind("Strip ", 0) == 0) {
      in_strip = true;
      continue;
    }
    if (text.empty()) continue;  // rows are separated by blank lines
    // Any unindented line, or indented text before the first strip, stops collection until the
    // next "Strip " line.
    if (!in_strip || text[0] != ' ') {
      in_strip = false;
      continue;
    }
    std::istringstream hex(text);
    std::string token;
    while (hex >> token) bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
  }
  return bytes;
}

TEST_F(InteropTest, TiffTagsAndPixels) {
  struct Case {
    const char* name;
    ImageFormat format;
    std::uint32_t width, height, frames;
    std::string bits, sample_format;  // as tiffdump lists them
    int samples, photometric;
    // The expected rows per strip equal ceil(1000000 / bytes per row). Take 256 RGBA8 pixels: a
    // row is 1024 bytes, and 1000000 / 1024 = 976.6 gives 977. At 1024 pixels a row is 4096 bytes,
    // giving 245 rows, and 1024 / 245 rounds up to 5 strips.
    std::uint64_t rows_per_strip, strips;
    const char* mode;                  // Pillow's mode; "" when Pillow cannot read the form
    Bytes (*expected)(const Bytes&);
  };
  // rgba32f has an empty mode, so only tiffdump and tiffinfo check it.
  const Case cases[] = {
      {"rgba8 256", ImageFormat::R8G8B8A8_UNORM, 256, 256, 1, "8 8 8 8", "1 1 1 1", 4, 2, 977, 1, "RGBA", identity},
      {"rgba8 1024", ImageFormat::R8G8B8A8_UNORM, 1024, 1024, 1, "8 8 8 8", "1 1 1 1", 4, 2, 245, 5, "RGBA",
       identity},
      {"srgb cube", ImageFormat::R8G8B8A8_UNORM_SRGB, 64, 64, 6, "8 8 8 8", "1 1 1 1", 4, 2, 3907, 1, "RGBA",
       identity},
      {"r8 cube", ImageFormat::R8_UNORM, 64, 64, 6, "8", "1", 1, 1, 15625, 1, "L", identity},
      {"r8 eight frames", ImageFormat::R8_UNORM, 1200, 100, 8, "8", "1", 1, 1, 834, 1, "L", identity},
      {"r16", ImageFormat::R16_UNORM, 700, 1000, 1, "16", "1", 1, 1, 715, 2, "I;16", identity},
      {"r32f", ImageFormat::R32_FLOAT, 13, 7, 1, "32", "3", 1, 1, 19231, 1, "F", identity},
      {"rgba16", ImageFormat::R16G16B16A16_UNORM, 9, 4, 2, "16 16 16 16", "1 1 1 1", 4, 2, 13889, 1, "RGBA",
       high_bytes_of_u16},
      {"rgba32f", ImageFormat::R32G32B32A32_FLOAT, 5, 3, 1, "32 32 32 32", "3 3 3 3", 4, 2, 12500, 1, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Image image = patterned_image(c.format, c.width, c.height, c.frames, 2);
    const auto file = save(image, ImageFileType::Tiff, std::string(c.name) + ".tiff");
    // As for PNG, at most six frames are stacked. The eight-frame case is 1200 x 600.
    const std::uint32_t stacked = c.height * std::min(c.frames, 6u);
    const bool srgb = c.format == ImageFormat::R8G8B8A8_UNORM_SRGB;

    const auto dump = testkit::run_tool("tiffdump", {file.string()});
    ASSERT_EQ(dump.exit_code, 0) << dump.output;
    // Classic little-endian TIFF: byte order "II" and version 42.
    EXPECT_NE(dump.output.find("Magic: 0x4949 <little-endian> Version: 0x2a"), std::string::npos) << dump.output;
    // The only directory's link to a next directory is 0.
    EXPECT_NE(dump.output.find("next 0 (0)"), std::string::npos) << dump.output;
    // Entries are compared by position, so this list must follow the order tiffdump prints them
    // in. Compression 8 is Deflate, which tiffinfo confirms below. Strip offsets and strip byte
    // counts hold one value per strip, so only their counts are compared ("*").
    std::vector<TiffEntry> expected = {
        {256, "LONG", 1, std::to_string(c.width)},
        {257, "LONG", 1, std::to_string(stacked)},
        {258, "SHORT", static_cast<std::uint64_t>(c.samples), c.bits},
        {259, "SHORT", 1, "8"},
        {262, "SHORT", 1, std::to_string(c.photometric)},
        {273, "LONG", c.strips, "*"},
        {277, "SHORT", 1, std::to_string(c.samples)},
        {278, "LONG", 1, std::to_string(c.rows_per_strip)},
        {279, "LONG", c.strips, "*"},
        {282, "RATIONAL", 1, "1"},
        {283, "RATIONAL", 1, "1"},
        {296, "SHORT", 1, "1"},
        {315, "ASCII", 9, "Halvgrim\\0"},
        {317, "SHORT", 1, "1"},
        {339, "SHORT", static_cast<std::uint64_t>(c.samples), c.sample_format},
    };
    // sRGB pixels add the ICC profile tag. The profile test below compares its 3144 bytes in full.
    if (srgb) expected.push_back({34675, "UNDEFINED", 3144, "*"});
    const std::vector<TiffEntry> entries = tiffdump_entries(dump.output);
    // An ASSERT, because the loop below indexes both lists by position.
    ASSERT_EQ(entries.size(), expected.size()) << dump.output;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].tag, expected[i].tag) << dump.output;
      EXPECT_EQ(entries[i].type, expected[i].type) << "tag " << expected[i].tag;
      EXPECT_EQ(entries[i].count, expected[i].count) << "tag " << expected[i].tag;
      if (expected[i].value != "*") {
        EXPECT_EQ(entries[i].value, expected[i].value) << "tag " << expected[i].tag;
      }
    }

    const Bytes source = stacked_level0(image, std::min(c.frames, 6u));
    const auto info = testkit::run_tool("tiffinfo", {"-d", file.string()});
    ASSERT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Compression Scheme: AdobeDeflate"), std::string::npos);
    // Uses the single frame's area, not the stacked one. All cases but rgba8 1024, r8 eight frames
    // and r16 have their hex dump compared, byte for byte against the unrearranged source.
    if (c.width * c.height < 100000) {
      EXPECT_TRUE(tiffinfo_strip_bytes(info.output) == source) << "tiffinfo pixels";
    }

    // An empty mode marks a form Pillow cannot read, so the Pillow step is skipped.
    if (*c.mode != '\0') {
      const PillowView view = pillow(file);
      ASSERT_EQ(view.exit_code, 0) << view.output;
      EXPECT_EQ(view.format, "TIFF");
      EXPECT_EQ(view.mode, c.mode);
      EXPECT_EQ(view.width, c.width);
      EXPECT_EQ(view.height, stacked);
      // Pillow must see an ICC profile for the sRGB case and none for the others.
      EXPECT_EQ(view.info.count("icc_profile"), srgb ? 1u : 0u);
      EXPECT_TRUE(view.pixels == c.expected(source)) << "Pillow pixels";
    }
  }
}

TEST_F(InteropTest, TiffCarriesTheSrgbProfileForSrgbPixels) {
  const Image image = patterned_image(ImageFormat::R8G8B8A8_UNORM_SRGB, 8, 8);
  const auto file = save(image, ImageFileType::Tiff, "srgb.tiff");
  const PillowView view = pillow(file);
  ASSERT_EQ(view.exit_code, 0) << view.output;
  ASSERT_EQ(view.info.count("icc_profile"), 1u);
  // Pillow reports the profile's length. The script also saves its bytes to file +
  // ".pillow.icc_profile", which must equal the file named by SRGB_PROFILE_FILE.
  ASSERT_EQ(view.info.at("icc_profile"), "3144");
  const auto profile_path = file.string() + ".pillow.icc_profile";
  EXPECT_TRUE(read_file(profile_path) == read_file(SRGB_PROFILE_FILE));

  // iccdump's verbose listing is searched for header fields and tag contents as plain substrings.
  const auto dump = testkit::run_tool("iccdump", {"-v", "3", profile_path});
  ASSERT_EQ(dump.exit_code, 0) << dump.output;
  for (const char* expected : {"size         = 3144 bytes", "Version      = 2.1.0", "Device Class = Display",
                               "Color Space  = RGB", "Conn. Space  = XYZ", "0x0000: sRGB IEC61966-2.1",
                               "sig      'rTRC'", "No. elements = 1024", "Illuminant type = D50",
                               "0.43606567, 0.22248840, 0.01391602"}) {
    EXPECT_NE(dump.output.find(expected), std::string::npos) << expected << "\n" << dump.output;
  }
  // Any warning fails the test, even when every expected line is present.
  EXPECT_EQ(dump.output.find("Warning"), std::string::npos) << dump.output;
}

// --- TGA ------------------------------------------------------------------------------

// An image with runs of 1, 2, 3, 130 and 200 equal pixels in its rows, so
// every kind of packet occurs.
Image runs_image(ImageFormat format, std::uint32_t width, std::uint32_t height, std::uint32_t frames) {
  // Row y repeats values in runs of kRun[y % 5], because x / run stays the same for run
  // consecutive pixels. Runs of 130 and 200 exceed the 128 pixels of one TGA packet and must be
  // split. In a 300-wide row the 130 runs come out as 130, 130 and 40.
  static const std::uint32_t kRun[] = {1, 2, 3, 130, 200};
  // One mip level; each create_frame below adds a frame.
  Image image = *Image::create(format, width, height, 1);
  const std::size_t pixel_size = surface_size(format, 1, 1);
  for (std::uint32_t f = 0; f < frames; ++f) {
    auto frame = *image.create_frame();
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The terms y * 11 and f * 5 make rows and frames differ. The uint8 cast wraps larger
        // values.
        const auto value = static_cast<std::uint8_t>((x / kRun[y % 5]) * 37 + y * 11 + f * 5);
        for (std::size_t k = 0; k < pixel_size; ++k) {
          // Channel k adds k * 60, so the channels of one pixel differ and a red/blue swap shows
          // in the comparison.
          frame[(std::size_t{y} * width + x) * pixel_size + k] = static_cast<std::uint8_t>(value + k * 60);
        }
      }
    }
  }
  return image;
}

TEST_F(InteropTest, TgaReadBackByPillow) {
  struct Case {
    const char* name;
    Image image;
    const char* mode;
    Bytes (*expected)(const Bytes&);
  };
  // BGRA sources expect swap_red_blue_4 because Pillow shows RGBA. The 129-wide patterned row
  // crosses the 128-pixel packet limit without long runs.
  const Case cases[] = {
      {"bgra cube", runs_image(ImageFormat::B8G8R8A8_UNORM, 64, 64, 6), "RGBA", swap_red_blue_4},
      {"bgra srgb", runs_image(ImageFormat::B8G8R8A8_UNORM_SRGB, 300, 10, 1), "RGBA", swap_red_blue_4},
      {"grey runs", runs_image(ImageFormat::R8_UNORM, 300, 10, 2), "L", identity},
      {"grey eight frames", runs_image(ImageFormat::R8_UNORM, 7, 3, 8), "L", identity},
      {"patterned bgra", patterned_image(ImageFormat::B8G8R8A8_UNORM, 129, 3, 1, 4), "RGBA", swap_red_blue_4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = save(c.image, ImageFileType::Tga, std::string(c.name) + ".tga");
    const PillowView view = pillow(file);
    ASSERT_EQ(view.exit_code, 0) << view.output;
    EXPECT_EQ(view.format, "TGA");
    EXPECT_EQ(view.mode, c.mode);
    // Frames are stacked up to six, as for PNG and TIFF.
    const std::size_t frames = std::min<std::size_t>(c.image.frames.size(), 6);
    EXPECT_EQ(view.width, c.image.width);
    EXPECT_EQ(view.height, c.image.height * frames);
    EXPECT_TRUE(view.pixels == c.expected(stacked_level0(c.image, frames))) << "pixels differ";
  }
}

// --- DDS --------------------------------------------------------------------------------

TEST_F(InteropTest, DdsUncompressedPixelsReadBackByPillow) {
  const Image rgba = patterned_image(ImageFormat::R8G8B8A8_UNORM, 16, 8, 1, 4);
  PillowView view = pillow(save(rgba, ImageFileType::Dds, "rgba.dds"));
  ASSERT_EQ(view.exit_code, 0) << view.output;
  EXPECT_EQ(view.mode, "RGBA");
  EXPECT_EQ(view.width, 16u);
  EXPECT_EQ(view.height, 8u);
  // Uncompressed RGBA8 needs no rearrangement: Pillow's bytes equal the frame.
  EXPECT_TRUE(view.pixels == stacked_level0(rgba, 1));

  // R8G8B8 frames hold red first; the reader must see the same colours.
  const Image rgb = patterned_image(ImageFormat::R8G8B8, 5, 3, 1, 3);
  // The view is replaced, so the checks below concern the RGB file only.
  view = pillow(save(rgb, ImageFileType::Dds, "rgb.dds"));
  ASSERT_EQ(view.exit_code, 0) << view.output;
  EXPECT_EQ(view.mode, "RGB");
  EXPECT_TRUE(view.pixels == stacked_level0(rgb, 1));
}

// Only mode and size are checked per block format. Frames are left as create_frame made them, so
// no pixels are compared.
TEST_F(InteropTest, DdsBlockCompressedHeadersReadBackByPillow) {
  struct Case {
    const char* name;
    ImageFormat format;
    std::uint32_t width, height, frames, mipmaps;
    const char* mode;
  };
  const Case cases[] = {
      {"bc1 mips", ImageFormat::BC1_UNORM, 256, 256, 1, 9, "RGBA"},
      {"bc1 cube", ImageFormat::BC1_UNORM, 32, 32, 6, 6, "RGBA"},
      {"bc2", ImageFormat::BC2_UNORM, 12, 8, 1, 1, "RGBA"},
      {"bc3", ImageFormat::BC3_UNORM, 8, 20, 1, 2, "RGBA"},
      {"bc4", ImageFormat::BC4_UNORM, 16, 16, 1, 1, "L"},
      {"bc5", ImageFormat::BC5_UNORM, 16, 16, 1, 5, "RGB"},
      {"bc7", ImageFormat::BC7_UNORM, 20, 12, 1, 3, "RGBA"},
      {"bc6h", ImageFormat::BC6H_UF16, 8, 8, 1, 1, "RGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = *Image::create(c.format, c.width, c.height, c.mipmaps);
    // Each call adds one frame. Six make the cube case.
    for (std::uint32_t f = 0; f < c.frames; ++f) ASSERT_TRUE(image.create_frame());
    const PillowView view = pillow(save(image, ImageFileType::Dds, std::string(c.name) + ".dds"));
    ASSERT_EQ(view.exit_code, 0) << view.output;
    EXPECT_EQ(view.format, "DDS");
    EXPECT_EQ(view.mode, c.mode);
    EXPECT_EQ(view.width, c.width);
    // Unlike PNG, TIFF and TGA, the cube's height is that of one face, not six stacked faces.
    EXPECT_EQ(view.height, c.height);
  }
}

TEST_F(InteropTest, DdsBc1BlockDecodesToItsColour) {
  // Every block: colour 0 = 0xF800 (pure red in 5:6:5), colour 1 = 0x001F
  // (pure blue), all indices 0: every pixel is (255, 0, 0, 255).
  Image image = *Image::create(ImageFormat::BC1_UNORM, 8, 8, 1);
  auto frame = *image.create_frame();
  // BC1 keeps 8 bytes per 4x4 block, so the 8x8 frame holds 2 x 2 blocks in 32 bytes and the loop
  // fills four blocks.
  for (std::size_t block = 0; block < frame.size(); block += 8) {
    // Colours are little-endian: 00 F8 is 0xF800 and 1F 00 is 0x001F. Colour 0 is greater than
    // colour 1, which selects BC1's four-colour mode.
    const std::uint8_t bytes[8] = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
    std::copy(bytes, bytes + 8, frame.begin() + static_cast<long>(block));
  }
  const PillowView view = pillow(save(image, ImageFileType::Dds, "red.dds"));
  ASSERT_EQ(view.exit_code, 0) << view.output;
  Bytes red;
  // 64 pixels of 4 bytes each, since Pillow decodes BC1 as RGBA.
  for (int i = 0; i < 64; ++i) red.insert(red.end(), {255, 0, 0, 255});
  EXPECT_TRUE(view.pixels == red);
}

}  // namespace
}  // namespace ravlin::texture
