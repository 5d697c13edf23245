// The FLAC writer, read back with libFLAC's own stream decoder: metadata
// blocks, STREAMINFO, frame sizes and the decoded samples.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ravlin/audio/flac_writer.hpp"

namespace ravlin::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Collects what the decoder callbacks report for one stream, in the order they report it.
struct Decoded {
  std::vector<int> metadata_types;
  // Value-initialised, so the fields read as zero if no STREAMINFO block arrives.
  FLAC__StreamMetadata_StreamInfo info{};
  std::vector<std::uint32_t> block_sizes;
  std::vector<std::int32_t> samples;  // interleaved
  bool error = false;
};

// Read cursor over the encoded bytes; the same object reaches every callback as the client
// pointer, and out fills up as decoding runs.
struct Input {
  const Bytes* bytes;
  std::size_t position = 0;
  Decoded out;
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes, void* c) {
  auto& in = *static_cast<Input*>(c);
  // Hands out at most what the decoder asked for, and fewer near the end; size() - position cannot
  // underflow because position only ever advances by n.
  const std::size_t n = std::min(*bytes, in.bytes->size() - in.position);
  std::memcpy(buffer, in.bytes->data() + in.position, n);
  in.position += n;
  *bytes = n;
  // A zero-byte read is how the end of the buffer is signalled to libFLAC.
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}
// libFLAC gives one array per channel; the loop interleaves them frame by frame so that samples
// line up with the interleaved PCM in Audio::data, and each frame's block size is kept so the
// frame split can be checked.
FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const channels[], void* c) {
  auto& in = *static_cast<Input*>(c);
  in.out.block_sizes.push_back(frame->header.blocksize);
  for (std::uint32_t i = 0; i < frame->header.blocksize; ++i)
    for (std::uint32_t ch = 0; ch < frame->header.channels; ++ch) in.out.samples.push_back(channels[ch][i]);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* c) {
  auto& in = *static_cast<Input*>(c);
  // With respond_all set, every metadata block type lands here in stream order, so a list holding
  // only STREAMINFO shows that no other block was written.
  in.out.metadata_types.push_back(m->type);
  if (m->type == FLAC__METADATA_TYPE_STREAMINFO) in.out.info = m->data.stream_info;
}
void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* c) {
  // Decoder errors are flagged instead of stopping the decode, so the test can still look at what
  // was read.
  static_cast<Input*>(c)->out.error = true;
}

Decoded decode(const Bytes& stream) {
  Input in{&stream, 0, {}};
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  // Makes finish() compare the decoded audio with the signature stored in STREAMINFO and return
  // false on a mismatch.
  FLAC__stream_decoder_set_md5_checking(d, true);
  FLAC__stream_decoder_set_metadata_respond_all(d);
  // Only the read, write, metadata and error callbacks are given; with no seek, tell, length or
  // eof callbacks, the decoder reads the buffer strictly forward.
  EXPECT_EQ(FLAC__stream_decoder_init_stream(d, read_cb, nullptr, nullptr, nullptr, nullptr, write_cb, metadata_cb,
                                             error_cb, &in),
            FLAC__STREAM_DECODER_INIT_STATUS_OK);
  EXPECT_TRUE(FLAC__stream_decoder_process_until_end_of_stream(d));
  EXPECT_TRUE(FLAC__stream_decoder_finish(d)) << "MD5 mismatch";
  FLAC__stream_decoder_delete(d);
  // The decoder is already deleted at this point; only the collected results outlive it.
  return in.out;
}

// `frames` frames of pseudo-random samples.
Audio noise_pcm(std::uint32_t channels, std::uint32_t rate, std::uint32_t bits, std::size_t frames) {
  Audio a;
  a.format = AudioFormat::Pcm;
  a.channels = channels;
  a.sample_rate = rate;
  a.bits_per_sample = bits;
  // Whole bytes per sample, rounded down: 13 bits give 1 byte and 25 bits give 3, so every
  // generated value fits the declared bit depth.
  const std::size_t width = bits / 8;
  a.data.resize(frames * channels * width);
  // Fixed seed, so every run encodes the same bytes.
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < a.data.size(); ++i) {
    state = state * 1103515245u + 12345u;
    // Takes the top byte of each linear congruential step, because its low bits vary less.
    a.data[i] = static_cast<std::uint8_t>(state >> 24);
  }
  return a;
}

// The samples of `a` as libFLAC reports them: signed little-endian integers of w bytes.
std::vector<std::int32_t> samples_of(const Audio& a) {
  // Uses the same rounded-down width as noise_pcm; the loop bound skips a trailing partial sample.
  const std::size_t w = a.bits_per_sample / 8;
  std::vector<std::int32_t> out;
  for (std::size_t i = 0; i + w <= a.data.size(); i += w) {
    std::uint32_t v = 0;
    for (std::size_t b = 0; b < w; ++b) v |= std::uint32_t{a.data[i + b]} << (8 * b);
    // Moves the sample's top bit to bit 31, then an arithmetic right shift sign-extends it; e.g.
    // bytes FE FF with w = 2 give 0xFFFE, shifted up to 0xFFFE0000 and back down by 16 to -2.
    const int shift = 32 - static_cast<int>(8 * w);
    out.push_back(static_cast<std::int32_t>(v << shift) >> shift);
  }
  return out;
}

TEST(FlacWriter, StereoRoundTripsWithStreamInfoAloneAndFixedBlocks) {
  const Audio a = noise_pcm(2, 44100, 16, 10000);
  auto stream = encode_flac(a);
  ASSERT_TRUE(stream);
  const Decoded d = decode(*stream);
  EXPECT_FALSE(d.error);
  EXPECT_EQ(d.metadata_types, (std::vector<int>{FLAC__METADATA_TYPE_STREAMINFO}));
  // Byte 4 is the first metadata block header after the four-byte stream marker; its top bit marks
  // the last metadata block, and low bits of 0 mean STREAMINFO.
  EXPECT_EQ((*stream)[4], 0x80);  // STREAMINFO is the last metadata block
  EXPECT_EQ(d.info.sample_rate, 44100u);
  EXPECT_EQ(d.info.channels, 2u);
  EXPECT_EQ(d.info.bits_per_sample, 16u);
  // total_samples counts frames per channel: 10000, not the 20000 interleaved samples.
  EXPECT_EQ(d.info.total_samples, 10000u);
  // The 10000 frames split into fixed blocks of 4096: 4096 + 4096 + 1808.
  EXPECT_EQ(d.block_sizes, (std::vector<std::uint32_t>{4096, 4096, 1808}));
  EXPECT_EQ(d.samples, samples_of(a));
}

TEST(FlacWriter, LimitsOfRateChannelsAndBits) {
  struct Case {
    std::uint32_t channels, rate, bits;
    FlacLimit passed;  // None: the sound is stored
  };
  constexpr FlacLimit kStored = FlacLimit::None;
  // Rates above 96000 are refused, channels must be 1 to 8, and the stored depths are 8, 9, 12,
  // 13, 16, 17, 20, 21, 24 and 25; 7, 18, 26 and 32 bits fall outside.
  const Case cases[] = {
      {2, 96000, 16, kStored},         {2, 96001, 16, FlacLimit::SampleRate}, {8, 44100, 16, kStored},
      {9, 44100, 16, FlacLimit::Channels}, {0, 44100, 16, FlacLimit::Channels}, {1, 44100, 24, kStored},
      {1, 44100, 32, FlacLimit::BitsPerSample}, {1, 44100, 18, FlacLimit::BitsPerSample}, {1, 44100, 8, kStored},
      {1, 44100, 9, kStored},          {1, 44100, 25, kStored},               {1, 44100, 7, FlacLimit::BitsPerSample},
      {3, 22050, 13, kStored},         {1, 44100, 26, FlacLimit::BitsPerSample},
      // Rates a FLAC frame header could state but the files do not take.
      {2, 192000, 24, FlacLimit::SampleRate}, {1, 176400, 16, FlacLimit::SampleRate},
      // The first limit passed is named.
      {9, 192000, 32, FlacLimit::SampleRate}, {9, 44100, 32, FlacLimit::Channels},
  };
  for (const Case& c : cases) {
    const Audio a = noise_pcm(c.channels, c.rate, c.bits, 5000);
    auto stream = encode_flac(a);
    // A stream comes back exactly when no limit is expected, and the failure message identifies
    // the case.
    ASSERT_EQ(stream.has_value(), c.passed == kStored) << c.channels << " ch " << c.rate << " Hz " << c.bits << " bits";
    if (c.passed != kStored) {
      // The error carries the value of the field that broke the limit, so the expected value is
      // picked from the case by limit; the last two cases show the rate is checked before
      // channels, and channels before bits.
      const std::uint32_t value = c.passed == FlacLimit::SampleRate ? c.rate
                                  : c.passed == FlacLimit::Channels ? c.channels
                                                                    : c.bits;
      EXPECT_EQ(stream.error(), AudioError::flac_limit_passed(c.passed, value));
      continue;
    }
    const Decoded d = decode(*stream);
    EXPECT_FALSE(d.error);
    // STREAMINFO keeps the declared depth, e.g. 13, even though the samples were made from single
    // bytes.
    EXPECT_EQ(d.info.bits_per_sample, c.bits);
    EXPECT_EQ(d.info.channels, c.channels);
    EXPECT_EQ(d.info.sample_rate, c.rate);
    EXPECT_EQ(d.samples, samples_of(a)) << c.bits << " bits";
  }
}

// The cause of a refusal names the limit and the sound's value.
TEST(FlacWriter, ARefusalNamesTheLimitPassed) {
  EXPECT_EQ(describe(AudioError::flac_limit_passed(FlacLimit::SampleRate, 192000)),
            "FLAC stores sample rates up to 96000 Hz; the sound has 192000 Hz");
  EXPECT_EQ(describe(AudioError::flac_limit_passed(FlacLimit::Channels, 9)),
            "FLAC stores 1 to 8 channels; the sound has 9");
  EXPECT_EQ(describe(AudioError::flac_limit_passed(FlacLimit::BitsPerSample, 32)),
            "FLAC stores 8, 9, 12, 13, 16, 17, 20, 21, 24 or 25 bits per sample; the sound has 32");
  EXPECT_EQ(describe(AudioError::flac_encoding()), "FLAC encoding failed");
}

TEST(FlacWriter, RefusesFloatAndWritesEmptyStreams) {
  // The audio is declared 32-bit and then marked IeeeFloat; the refusal names the format rather
  // than the 32-bit depth, so the format is checked first.
  Audio floats = noise_pcm(1, 44100, 32, 10);
  floats.format = AudioFormat::IeeeFloat;
  EXPECT_EQ(encode_flac(floats).error(), AudioError::unsupported_format(AudioFormat::IeeeFloat));

  auto empty = encode_flac(noise_pcm(2, 44100, 16, 0));
  ASSERT_TRUE(empty);
  // 42 bytes: the four-byte marker, a four-byte metadata block header and the 34-byte STREAMINFO
  // body.
  ASSERT_EQ(empty->size(), 4u + 4u + 34u);  // marker and STREAMINFO, no frames
  const Decoded d = decode(*empty);
  EXPECT_TRUE(d.block_sizes.empty());
  EXPECT_EQ(d.metadata_types, (std::vector<int>{FLAC__METADATA_TYPE_STREAMINFO}));
}

}  // namespace
}  // namespace ravlin::audio
