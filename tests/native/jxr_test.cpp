/*
 * Tests the JPEG XR tile decoder. tile_input puts the header that jxr_tile_header builds for a
 * tile size in front of an encoded tile layer. Each variant then decodes that input into RGBA
 * bytes, either in this process or through a separate helper program whose path the suite sets
 * before any test runs. Successful decodes are checked pixel by pixel against expected_pixel, and
 * refused or corrupt inputs against their error kind and an all-zero output. Two tests change the
 * helper path and set it back to the built helper before they assert anything.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "native/jxr.hpp"
#include "testkit/jxr/jxr_tiles.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using native::JxrError;
using native::JxrVariant;

class JxrTest : public ::testing::Test {
 protected:
  // Runs once before the suite, so every decode through the helper starts the built helper; the
  // two tests that point elsewhere restore this same path.
  static void SetUpTestSuite() { native::set_jxr_helper_path(KESTRUNE_JXR_HELPER); }
};

// Builds decoder input as the size x size tile header followed by the layer, so its length is the
// header length plus the layer length.
std::vector<std::uint8_t> tile_input(std::uint32_t size, const std::vector<std::uint8_t>& layer) {
  const auto header = native::jxr_tile_header(size);
  std::vector<std::uint8_t> input(header.size() + layer.size());
  std::memcpy(input.data(), header.data(), header.size());
  // The memcpy is skipped for an empty layer, whose data pointer need not be valid; the input is
  // then the header alone, as in the zero-length cut of the corrupt-layer test.
  if (!layer.empty()) std::memcpy(input.data() + header.size(), layer.data(), layer.size());
  return input;
}

// What each variant makes of one decoded BGR pixel.
std::array<std::uint8_t, 4> expected_pixel(JxrVariant variant, const std::uint8_t* bgr) {
  // Saturates YCoCg sums to 0..255 before narrowing, so out-of-range results clip instead of
  // wrapping.
  auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  switch (variant) {
    // Gray repeats the first decoded byte in all three colour bytes; every variant sets alpha to
    // 255.
    case JxrVariant::Gray: return {bgr[0], bgr[0], bgr[0], 255};
    // Rgba keeps the decoded bytes in their order, with no channel swap.
    case JxrVariant::Rgba: return {bgr[0], bgr[1], bgr[2], 255};
    case JxrVariant::YCoCg: {
      // Worked example from the test below: (200, 255, 0) gives y 200, co 127, cg -128, so the
      // outputs are clamp(455) = 255, clamp(72) = 72 and clamp(201) = 201.
      const int y = bgr[0], co = bgr[1] - 128, cg = bgr[2] - 128;
      return {clamp(y + co - cg), clamp(y + cg), clamp(y - co - cg), 255};
    }
  }
  // Reached only for a value outside the three enumerators, and then returns all zeros.
  return {};
}

TEST_F(JxrTest, HeaderMatchesTheEncodersContainerAndCodestream) {
  // Both tile sizes the other tests use are checked against the encoder's own file.
  for (std::uint32_t size : {128u, 32u}) {
    const auto encoded = testkit::encode_jxr_tile(size, testkit::jxr_test_pattern(size, 1));
    const auto header = native::jxr_tile_header(size);
    // Signature, first directory at 32 and the 24bppBGR GUID are the encoder's.
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 24, encoded.file.begin())) << size;
    // The codestream header is the encoder's one, size fields included.
    EXPECT_TRUE(std::equal(header.begin() + 122, header.end(), encoded.file.begin() + encoded.codestream)) << size;
  }
  // The two sizes' headers agree on their first 134 bytes and differ only after that, in the size
  // bytes checked below.
  const auto small = native::jxr_tile_header(32);
  const auto large = native::jxr_tile_header(128);
  EXPECT_TRUE(std::equal(small.begin(), small.begin() + 134, large.begin()));
  EXPECT_EQ(large[134], 0x00);
  EXPECT_EQ(large[135], 0x7F);
  EXPECT_EQ(small[136], 0x00);
  EXPECT_EQ(small[137], 0x1F);
}

// A lossless tile decodes bit-exact through every variant, in this process
// and through the helper. The first pixels are the worked examples: a grey
// 0x40, YCoCg (200, Co 255, Cg 0) and (128, 128, 128).
TEST_F(JxrTest, LosslessTilesDecodeBitExact) {
  // The pattern holds BGR triples of 3 bytes each. The three worked examples overwrite its first
  // pixels so that output pixels 0 to 2 can be checked by value.
  auto pixels = testkit::jxr_test_pattern(128, 0);
  const std::uint8_t examples[3][3] = {{0x40, 0x40, 0x40}, {200, 255, 0}, {128, 128, 128}};
  for (int i = 0; i < 3; ++i) std::memcpy(&pixels[i * 3], examples[i], 3);
  // Only the encoder's layer is kept, and the native header goes in front, so this decode also
  // tests that header against real encoded data.
  const auto input = tile_input(128, testkit::encode_jxr_tile(128, pixels).layer);

  for (JxrVariant variant : {JxrVariant::Gray, JxrVariant::Rgba, JxrVariant::YCoCg}) {
    // isolated true goes through decode_jxr and the helper, false through decode_jxr_in_process;
    // both must give identical pixels.
    for (bool isolated : {false, true}) {
      // The 0xEE prefill makes any byte the decoder leaves unwritten count as a wrong pixel.
      std::vector<std::uint8_t> output(128 * 128 * 4, 0xEE);
      const auto result = isolated ? native::decode_jxr(variant, input, output)
                                   : native::decode_jxr_in_process(variant, input, output);
      ASSERT_TRUE(result) << describe(result.error());
      // Mismatches are counted instead of asserted one by one, so a failure reports a single total
      // rather than up to 16384 messages.
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < 128 * 128; ++i) {
        const auto want = expected_pixel(variant, &pixels[i * 3]);
        wrong += !std::equal(want.begin(), want.end(), &output[i * 4]);
      }
      EXPECT_EQ(wrong, 0u) << static_cast<int>(variant) << " isolated " << isolated;
      const std::uint8_t* first = output.data();
      if (variant == JxrVariant::Gray) {
        EXPECT_EQ(std::vector(first, first + 4), (std::vector<std::uint8_t>{0x40, 0x40, 0x40, 0xFF}));
      }
      if (variant == JxrVariant::YCoCg) {
        // Pixels 1 and 2 are the YCoCg examples: (200, 255, 0) gives 255, 72, 201 as traced in
        // expected_pixel, and (128, 128, 128) has zero chroma, so it stays 128.
        EXPECT_EQ(std::vector(first + 4, first + 12), (std::vector<std::uint8_t>{255, 72, 201, 255, 128, 128, 128, 255}));
      }
    }
  }
  // The named entry points are the variants.
  std::vector<std::uint8_t> a(128 * 128 * 4), b(128 * 128 * 4);
  // Each named entry point must match the in-process decode of its variant byte for byte; a and b
  // are reused for all three pairs.
  ASSERT_TRUE(native::decode_jxr_ycocg(input, a));
  ASSERT_TRUE(native::decode_jxr_in_process(JxrVariant::YCoCg, input, b));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(native::decode_jxr_gray(input, a));
  ASSERT_TRUE(native::decode_jxr_in_process(JxrVariant::Gray, input, b));
  EXPECT_EQ(a, b);
  ASSERT_TRUE(native::decode_jxr_rgba(input, a));
  ASSERT_TRUE(native::decode_jxr_in_process(JxrVariant::Rgba, input, b));
  EXPECT_EQ(a, b);
}

TEST_F(JxrTest, SmallLayerFillsExactlyItsSize) {
  const auto pixels = testkit::jxr_test_pattern(32, 5);
  const auto input = tile_input(32, testkit::encode_jxr_tile(32, pixels).layer);
  // The output is sized for a 32 x 32 tile only; gray puts each BGR triple's first byte in byte 0
  // and 255 in byte 3 of its pixel.
  std::vector<std::uint8_t> output(32 * 32 * 4);
  ASSERT_TRUE(native::decode_jxr_gray(input, output));
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    ASSERT_EQ(output[i * 4], pixels[i * 3]) << i;
    ASSERT_EQ(output[i * 4 + 3], 255) << i;
  }
}

TEST_F(JxrTest, RefusedInputsLeaveTransparentBlack) {
  const auto input = tile_input(128, testkit::encode_jxr_tile(128, testkit::jxr_test_pattern(128, 2)).layer);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> input;
    std::size_t output_size;
    JxrError::Kind kind;
  };
  // Each case must fail with its own kind. The first keeps only 137 bytes of a valid input, the
  // second gives one byte less than a full 128 x 128 RGBA output, and the third gives 400 bytes
  // with no JPEG XR structure, which must be rejected as a codec error.
  const std::vector<Case> cases = {
      {"shorter than the header", std::vector<std::uint8_t>(input.begin(), input.begin() + 137), 128 * 128 * 4,
       JxrError::Kind::InputTooShort},
      {"output too small", input, 128 * 128 * 4 - 1, JxrError::Kind::OutputTooSmall},
      {"not a JPEG XR file", std::vector<std::uint8_t>(400, 0x5A), 128 * 128 * 4, JxrError::Kind::Codec},
  };
  for (const Case& c : cases) {
    for (bool isolated : {false, true}) {
      std::vector<std::uint8_t> output(c.output_size, 0xEE);
      const auto result = isolated ? native::decode_jxr(JxrVariant::Rgba, c.input, output)
                                   : native::decode_jxr_in_process(JxrVariant::Rgba, c.input, output);
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << describe(result.error());
      // A refused call must leave transparent black, every byte zero, with neither the 0xEE
      // prefill nor partial pixels left behind.
      EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](std::uint8_t b) { return b == 0; })) << c.name;
    }
  }
}

// Corrupt layers (cut short, bytes flipped, noise) through the helper: each
// decodes or is reported with a transparent black output, and the program
// goes on decoding good tiles afterwards.
TEST_F(JxrTest, CorruptLayersAreReportedAndTheProgramGoesOn) {
  const auto pixels = testkit::jxr_test_pattern(128, 3);
  const auto layer = testkit::encode_jxr_tile(128, pixels).layer;
  // The fixed seed gives the same mutated layers on every run.
  std::mt19937 random(1234);
  std::vector<std::vector<std::uint8_t>> layers;
  // Truncations to empty, 1 byte, 7 bytes, a third, and all but the last byte.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{7}, layer.size() / 3, layer.size() - 1}) {
    layers.emplace_back(layer.begin(), layer.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  for (int i = 0; i < 40; ++i) {
    auto mutated = layer;
    // Each mutated layer gets 1 to 8 flips, cycling with i.
    const int flips = 1 + i % 8;
    // Flip positions fall in the first 64 << (i % 6) bytes, from 64 up to 2048, or in the whole
    // layer if it is shorter, so early bytes are hit often. The XOR value 1 + r % 255 lies in
    // 1..255, so each flip changes its byte.
    for (int f = 0; f < flips; ++f) mutated[random() % std::min<std::size_t>(mutated.size(), 64 << (i % 6))] ^= static_cast<std::uint8_t>(1 + random() % 255);
    layers.push_back(std::move(mutated));
  }
  // 3000 random bytes serve as a layer with no valid structure.
  std::vector<std::uint8_t> noise(3000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  layers.push_back(noise);

  std::size_t failed = 0;
  for (const auto& bad : layers) {
    std::vector<std::uint8_t> output(128 * 128 * 4, 0xEE);
    // Each bad layer gets the valid header in front, so the damage lies only in the layer.
    const auto result = native::decode_jxr_ycocg(tile_input(128, bad), output);
    // A corrupt layer that still decodes is accepted; only a failure must leave the output zeroed.
    if (!result) {
      ++failed;
      EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](std::uint8_t b) { return b == 0; }))
          << describe(result.error());
    }
  }
  // At least one of the 46 layers (5 cuts, 40 mutations, 1 noise) must be refused, so the failure
  // path is exercised.
  EXPECT_GT(failed, 0u);
  std::vector<std::uint8_t> output(128 * 128 * 4);
  // A good tile decoded after all the failures must still come out right.
  ASSERT_TRUE(native::decode_jxr_rgba(tile_input(128, layer), output));
  EXPECT_EQ(output[0], pixels[0]);
}

// This two-byte layer makes jxrlib write through a wild pointer: the helper
// dies, the call reports it, and the next tile gets a fresh helper.
TEST_F(JxrTest, LayerThatCrashesTheDecoderCostsOnlyTheHelper) {
  std::vector<std::uint8_t> output(32 * 32 * 4, 0xEE);
  const auto result = native::decode_jxr_ycocg(tile_input(32, {0xBC, 0x93}), output);
  ASSERT_FALSE(result);
  // The kind is HelperFailed, not Codec: the call reports that the helper ended, not a decoding
  // error.
  EXPECT_EQ(result.error().kind, JxrError::Kind::HelperFailed);
  EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](std::uint8_t b) { return b == 0; }));

  const auto pixels = testkit::jxr_test_pattern(32, 8);
  // This decode must succeed after the crash, so a working helper has to be available again.
  ASSERT_TRUE(native::decode_jxr_gray(tile_input(32, testkit::encode_jxr_tile(32, pixels).layer), output));
  // Gray pixel 1 starts with the first byte of BGR triple 1.
  EXPECT_EQ(output[4], pixels[3]);
}

TEST_F(JxrTest, ThreadsDecodeAtTheSameTime) {
  const auto pixels = testkit::jxr_test_pattern(128, 4);
  const auto input = tile_input(128, testkit::encode_jxr_tile(128, pixels).layer);
  std::vector<std::uint8_t> reference(128 * 128 * 4);
  // The in-process result is the reference that every threaded decode must equal exactly.
  ASSERT_TRUE(native::decode_jxr_in_process(JxrVariant::Rgba, input, reference));
  std::vector<std::thread> threads;
  // One counter per thread, written only by its own thread, so no locking is needed; 4 threads of
  // 8 decodes make 32 in all.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        std::vector<std::uint8_t> output(128 * 128 * 4);
        // A failed decode and a wrong result both count as a mismatch.
        if (!native::decode_jxr_rgba(input, output) || output != reference) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST_F(JxrTest, MissingHelperIsReported) {
  // This path does not exist, so starting the helper must fail.
  native::set_jxr_helper_path("/nonexistent/kestrune-jxr-helper");
  const auto input = tile_input(128, testkit::encode_jxr_tile(128, testkit::jxr_test_pattern(128, 6)).layer);
  std::vector<std::uint8_t> output(128 * 128 * 4, 0xEE);
  const auto result = native::decode_jxr_gray(input, output);
  // The path is restored before any assertion can return early, so a failure here cannot leave
  // later tests without their helper.
  native::set_jxr_helper_path(KESTRUNE_JXR_HELPER);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, JxrError::Kind::HelperUnavailable);
  EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](std::uint8_t b) { return b == 0; }));
}

// A helper in a folder whose name is outside ASCII is started (on Windows:
// by its UTF-16 path).
TEST_F(JxrTest, HelperInAFolderOutsideAsciiIsStarted) {
  testkit::TempDir dir;
  // The folder name holds Greek and CJK characters, so the helper's path is outside ASCII.
  const std::filesystem::path folder = dir / std::filesystem::path(u8"Hilfe \u03a9 \u97f3");
  std::filesystem::create_directory(folder);
  // The built helper is copied under its own file name into that folder.
  const std::filesystem::path helper = folder / std::filesystem::path(KESTRUNE_JXR_HELPER).filename();
  std::filesystem::copy_file(KESTRUNE_JXR_HELPER, helper);
  native::set_jxr_helper_path(helper);
  const auto pixels = testkit::jxr_test_pattern(32, 9);
  std::vector<std::uint8_t> output(32 * 32 * 4);
  const auto result = native::decode_jxr_gray(tile_input(32, testkit::encode_jxr_tile(32, pixels).layer), output);
  native::set_jxr_helper_path(KESTRUNE_JXR_HELPER);  // ends the copy's helpers
  ASSERT_TRUE(result) << describe(result.error());
  EXPECT_EQ(output[4], pixels[3]);
}

}  // namespace
