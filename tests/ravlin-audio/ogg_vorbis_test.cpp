// Ogg Vorbis decoding of streams made by libvorbisenc in the test kit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ravlin/audio/ogg_vorbis.hpp"
#include "testkit/audio/audio_fixtures.hpp"

namespace ravlin::audio {
namespace {

using testkit::audio::ByteVec;

// vorbis_sample_to_i16 scales by 32768, clamps to -32768..32767 and truncates toward zero, unlike
// the float conversion in Audio, which scales by 32767.
TEST(VorbisSample, ScalesBy32768AndTruncates) {
  struct Case {
    float v;
    std::int16_t expected;
  };
  // Traced: 1.0 × 32768 clamps to 32767, while -1.0 reaches -32768 exactly; -0.99999 gives about
  // -32767.67, truncated to -32767; ±1.5/32768 scales to ±1.5 and truncates to ±1; NaN gives 0.
  const Case cases[] = {{1.0f, 32767},       {-1.0f, -32768},    {0.5f, 16384},
                        {-0.99999f, -32767}, {2.0f, 32767},      {-2.0f, -32768},
                        {1.5f / 32768, 1},   {-1.5f / 32768, -1}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases) EXPECT_EQ(vorbis_sample_to_i16(c.v), c.expected) << c.v;
}

TEST(OggVorbis, DecodesMonoAndStereoToTheirFrameCount) {
  struct Case {
    int channels;
    long rate;
    long frames;
  };
  for (const Case c : {Case{2, 44100, 30000}, Case{1, 22050, 12345}, Case{3, 48000, 5000}}) {
    const ByteVec stream = testkit::audio::vorbis_tone(c.channels, c.rate, c.frames);
    auto audio = decode_ogg_vorbis(stream);
    ASSERT_TRUE(audio) << c.channels;
    EXPECT_EQ(audio->format, AudioFormat::Pcm);
    EXPECT_EQ(audio->channels, static_cast<std::uint32_t>(c.channels));
    EXPECT_EQ(audio->sample_rate, static_cast<std::uint32_t>(c.rate));
    EXPECT_EQ(audio->bits_per_sample, 16u);
    EXPECT_FALSE(audio->block_align.has_value());
    EXPECT_TRUE(audio->extra.empty());
    // Exactly frames × channels × 2 bytes, e.g. 30000 × 2 × 2 = 120000 for the stereo case: every
    // source frame and no more.
    EXPECT_EQ(audio->data.size(), static_cast<std::size_t>(c.frames * c.channels * 2));
  }
}

TEST(OggVorbis, ChainedStreamsAppendEveryLinkFromTheFirst) {
  // Two separately made streams placed end to end form a chained stream of two links.
  ByteVec chained = testkit::audio::vorbis_tone(2, 44100, 30000, 1);
  const ByteVec second = testkit::audio::vorbis_tone(2, 44100, 20000, 2);
  chained.insert(chained.end(), second.begin(), second.end());
  auto audio = decode_ogg_vorbis(chained);
  ASSERT_TRUE(audio);
  // 30000 + 20000 frames at 4 bytes each, from two channels of 16 bits.
  EXPECT_EQ(audio->data.size(), 50000u * 4);

  // The first link's samples come first: they match the first stream alone.
  auto first = decode_ogg_vorbis(testkit::audio::vorbis_tone(2, 44100, 30000, 1));
  ASSERT_TRUE(first);
  // Compares only the first link's length, as a prefix of the chained output.
  EXPECT_TRUE(std::equal(first->data.begin(), first->data.end(), audio->data.begin()));
}

TEST(OggVorbis, HeadersWithoutAudioGiveAnEmptySound) {
  // Headers with no audio packets still succeed, giving empty data with channels and rate taken
  // from the headers.
  auto audio = decode_ogg_vorbis(testkit::audio::vorbis_headers_only(2, 32000, 3));
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->data.empty());
  EXPECT_EQ(audio->channels, 2u);
  EXPECT_EQ(audio->sample_rate, 32000u);
}

TEST(OggVorbis, StopsPastTheSizeLimit) {
  const ByteVec stream = testkit::audio::vorbis_tone(2, 44100, 8000);
  // The limit counts output bytes and is inclusive: 8000 frames × 4 bytes = 32000 passes, and one
  // byte less fails.
  EXPECT_TRUE(decode_ogg_vorbis(stream, 8000 * 4));
  auto over = decode_ogg_vorbis(stream, 8000 * 4 - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), AudioError::vorbis_decoding(kVorbisTooLong));
}

TEST(OggVorbis, BrokenStreamsFail) {
  const ByteVec good = testkit::audio::vorbis_tone(2, 44100, 20000);
  ByteVec mismatch = testkit::audio::vorbis_tone(1, 44100, 5000, 1);
  const ByteVec stereo = testkit::audio::vorbis_tone(2, 44100, 5000, 2);
  mismatch.insert(mismatch.end(), stereo.begin(), stereo.end());
  ByteVec rate_mismatch = testkit::audio::vorbis_tone(1, 44100, 5000, 1);
  const ByteVec other_rate = testkit::audio::vorbis_tone(1, 22050, 5000, 2);
  rate_mismatch.insert(rate_mismatch.end(), other_rate.begin(), other_rate.end());
  ByteVec corrupt = good;
  // Flips bits in 64 bytes from the middle of an otherwise whole stream.
  for (std::size_t i = good.size() / 2; i < good.size() / 2 + 64; ++i) corrupt[i] ^= 0x5A;

  struct Case {
    const char* name;
    ByteVec bytes;
    std::optional<int> code;  // none: any decoder error
  };
  // Header-only input decodes only when it is complete: the call in
  // HeadersWithoutAudioGiveAnEmptySound succeeds, while identification and comment alone fail; a
  // cut at the end or in the middle gives the cut-page code, and links that differ in channels or
  // rate give the mismatch code.
  const Case cases[] = {
      {"empty", {}, {}},
      {"identification and comment only", testkit::audio::vorbis_headers_only(2, 44100, 2), {}},
      {"not Ogg", ByteVec(5000, 0x41), {}},
      {"cut in the last page", ByteVec(good.begin(), good.end() - 1), kVorbisCutPage},
      {"cut in the middle", ByteVec(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
       kVorbisCutPage},
      {"channels differ between links", mismatch, kVorbisLinkMismatch},
      {"rates differ between links", rate_mismatch, kVorbisLinkMismatch},
      {"damaged page", corrupt, {}},
  };
  for (const Case& c : cases) {
    auto audio = decode_ogg_vorbis(c.bytes);
    ASSERT_FALSE(audio) << c.name;
    // Every failure is reported with the VorbisDecoding kind; the code is compared only where a
    // case names one.
    EXPECT_EQ(audio.error().kind, AudioError::Kind::VorbisDecoding) << c.name;
    if (c.code) {
      EXPECT_EQ(audio.error().code, *c.code) << c.name;
    }
  }
}

}  // namespace
}  // namespace ravlin::audio
