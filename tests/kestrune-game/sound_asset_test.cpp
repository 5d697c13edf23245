// Sound assets: the bank index, the bank file beside the container and the
// stream read from it, with streams made by libvorbisenc.
#include "kestrune/sound_asset.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "kestrune/decode_budget.hpp"
#include "testkit/audio/audio_fixtures.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

using testkit::audio::BankRecord;
using testkit::audio::ByteVec;
using ravlin::audio::AudioError;

class SoundAsset : public ::testing::Test {
 protected:
  // The entry of a sound whose bank index holds `records`; the entry's own
  // stream record names `bank` with the stream's offset and size.
  ResourceEntry entry(std::vector<BankRecord> records, std::string_view bank, std::uint32_t offset,
                      std::uint32_t size, bool with_record = true, bool deflated = false) {
    const ByteVec index = testkit::audio::sound_index(records);
    const ByteVec stored = deflated ? testkit::catalog::deflate_raw(index) : index;
    const auto path = std::make_shared<const std::filesystem::path>(dir_ / ("sample" + std::to_string(n_++) + ".bin"));
    testkit::catalog::write_file(*path, stored);
    ResourceEntry e;
    e.name = "sound/test";
    e.container = path;
    e.stored_size = stored.size();
    e.uncompressed_size = index.size();
    e.compression = deflated ? ResourceCompression::Deflate : ResourceCompression::Stored;
    e.in_container = true;
    if (with_record) e.stream_record = testkit::catalog::stream_record(bank, offset, size);
    return e;
  }

  // Writes `name` with 100 filler bytes, then the stream; returns the stream's offset.
  std::uint32_t bank_file(const std::string& name, const ByteVec& stream) {
    testkit::catalog::DataFileBuilder builder;
    const auto offset = builder.add(stream, 100);
    builder.write(dir_ / name);
    return static_cast<std::uint32_t>(offset);
  }

  testkit::TempDir dir_;
  int n_ = 0;
  const ByteVec stream_ = testkit::audio::vorbis_tone(2, 44100, 8000);
  const std::uint32_t size_ = static_cast<std::uint32_t>(stream_.size());
};

TEST_F(SoundAsset, ReadsTheStreamFromTheBankFileBesideTheContainer) {
  const std::uint32_t at = bank_file("english.streamed", stream_);
  auto audio = load_sound_asset(entry({{"english", size_}}, "english", at, size_));
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->channels, 2u);
  EXPECT_EQ(audio->sample_rate, 44100u);
  EXPECT_EQ(audio->bits_per_sample, 16u);
  EXPECT_EQ(audio->format, ravlin::audio::AudioFormat::Pcm);
  EXPECT_EQ(audio->data.size(), 8000u * 4);
}

// A deflated bank index of 100 records (6,608 bytes, past the first 2 KiB a
// header read gives) is read as far as its records go.
TEST_F(SoundAsset, ALongDeflatedBankIndexIsReadToItsLastRecord) {
  const std::uint32_t at = bank_file("english.streamed", stream_);
  std::vector<BankRecord> records(99, BankRecord{"french", size_});
  records.push_back({"english", size_});
  auto audio = load_sound_asset(entry(records, "english", at, size_, true, true));
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->data.size(), 8000u * 4);
}

TEST_F(SoundAsset, BankNamesChooseTheFile) {
  const std::uint32_t at = bank_file("englishA.streamed", stream_);
  ASSERT_EQ(bank_file("streamed.resources", stream_), at);
  ASSERT_EQ(bank_file("a.streamed", stream_), at);
  struct Case {
    const char* name;
    std::vector<BankRecord> records;
    std::string bank;
  };
  const Case cases[] = {
      // The first record with the same four bytes wins, and its name names the file.
      {"shared prefix", {{"frenchX", size_}, {"englishA", size_}, {"englishB", size_}}, "englXYZ"},
      {"empty name", {{"", size_}}, std::string(4, '\0')},
      {"extension replaced", {{"a.b", size_}}, "a.b"},
  };
  for (const Case& c : cases) {
    auto audio = load_sound_asset(entry(c.records, c.bank, at, size_));
    ASSERT_TRUE(audio) << c.name;
    EXPECT_EQ(audio->data.size(), 8000u * 4) << c.name;
  }
}

TEST_F(SoundAsset, TheSmallerStreamSizeIsRead) {
  // The bank file ends with the stream: reading one byte more fails.
  const std::uint32_t at = bank_file("english.streamed", stream_);
  EXPECT_TRUE(load_sound_asset(entry({{"english", size_ + 200}}, "english", at, size_)));
  EXPECT_TRUE(load_sound_asset(entry({{"english", size_}}, "english", at, size_ + 200)));
  auto longer = load_sound_asset(entry({{"english", size_ + 1}}, "english", at, size_ + 1));
  ASSERT_FALSE(longer);
  ASSERT_NE(longer.error().io(), nullptr);
  EXPECT_EQ(longer.error().io()->kind(), IoErrorKind::UnexpectedEof);
}

TEST_F(SoundAsset, Failures) {
  const std::uint32_t at = bank_file("english.streamed", stream_);
  bank_file("noise.streamed", ByteVec(3000, 0x41));
  const auto too_short = [&](std::size_t keep) {
    ResourceEntry e = entry({{"english", size_}, {"french", size_}}, "english", at, size_);
    const ByteVec whole = testkit::audio::sound_index(std::vector<BankRecord>{{"english", size_}, {"french", size_}});
    testkit::catalog::write_file(*e.container, ByteVec(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep)));
    e.stored_size = e.uncompressed_size = keep;
    return e;
  };
  const auto io = [](IoErrorKind kind) { return std::optional<IoErrorKind>(kind); };
  struct Case {
    const char* name;
    ResourceEntry entry;
    AssetError::Kind kind;
    std::optional<IoErrorKind> io_kind = {};
    std::optional<AudioError::Kind> audio_kind = {};
  };
  const Case cases[] = {
      {"no records", entry({}, "english", at, size_), AssetError::Kind::NotFound},
      {"no stream record", entry({{"english", size_}}, "english", at, size_, false), AssetError::Kind::NotFound},
      {"no matching record", entry({{"french", size_}}, "english", at, size_), AssetError::Kind::NotFound},
      {"bank name leaves the folder", entry({{"../x", size_}}, "../x", at, size_), AssetError::Kind::NotFound},
      {"bank name with a folder", entry({{"engl/x", size_}}, "engl", at, size_), AssetError::Kind::NotFound},
      {"bank name with a drive", entry({{"engl:x", size_}}, "engl", at, size_), AssetError::Kind::NotFound},
      {"bank name ..", entry({{"..", size_}}, "..", at, size_), AssetError::Kind::NotFound},
      {"bank name without NUL", entry({{"englishenglishen", size_}}, "english", at, size_), AssetError::Kind::Io,
       io(IoErrorKind::UnexpectedEof)},
      {"bank name not UTF-8", entry({{"engl\xff", size_}}, "engl", at, size_), AssetError::Kind::Io,
       io(IoErrorKind::InvalidData)},
      {"missing bank file", entry({{"german", size_}}, "german", at, size_), AssetError::Kind::Io, io(IoErrorKind::Os)},
      {"index shorter than 8 bytes", too_short(6), AssetError::Kind::Io, io(IoErrorKind::UnexpectedEof)},
      {"index shorter than its records", too_short(8 + 66 * 2 - 1), AssetError::Kind::Io,
       io(IoErrorKind::UnexpectedEof)},
      {"offset past the end", entry({{"english", size_}}, "english", 1u << 30, size_), AssetError::Kind::Io,
       io(IoErrorKind::UnexpectedEof)},
      {"empty stream", entry({{"english", 0}}, "english", 1u << 30, size_), AssetError::Kind::Audio, {},
       AudioError::Kind::VorbisDecoding},
      {"not Ogg Vorbis", entry({{"noise", 2000}}, "noise", 100, 2000), AssetError::Kind::Audio, {},
       AudioError::Kind::VorbisDecoding},
  };
  for (const Case& c : cases) {
    auto audio = load_sound_asset(c.entry);
    ASSERT_FALSE(audio) << c.name;
    EXPECT_EQ(audio.error().kind(), c.kind) << c.name;
    if (c.io_kind) {
      ASSERT_NE(audio.error().io(), nullptr) << c.name;
      EXPECT_EQ(audio.error().io()->kind(), *c.io_kind) << c.name;
    }
    if (c.audio_kind) {
      ASSERT_NE(audio.error().audio(), nullptr) << c.name;
      EXPECT_EQ(audio.error().audio()->kind, *c.audio_kind) << c.name;
    }
  }
}

// The samples are charged to the decode budget before the stream is
// decoded, at the most its packets could decode to: no packet gives more
// than half a long block of frames (1024 at 44.1 kHz, where libvorbisenc's
// long blocks are 2048 frames), 2 bytes a sample. Packets of one byte that
// each decode to such a block of silence claim megabytes in a few
// kilobytes; a stream without an identification header claims nothing.
TEST_F(SoundAsset, SamplesPastTheBudgetAreRefusedBeforeTheStreamIsDecoded) {
  const ByteVec few = testkit::audio::vorbis_one_byte_packets(2, 44100, 10, 0x0E);
  const ByteVec many = testkit::audio::vorbis_one_byte_packets(2, 44100, 1000, 0x0E);
  const ByteVec noise(2000, 0x41);
  // The bank index of one record is read too: 8 bytes, a bank record of 24
  // and a stream record of 42.
  constexpr std::uint64_t kIndexBytes = 8 + 24 + 42;
  struct Case {
    const char* name;
    const ByteVec& stream;
    std::uint64_t capacity;
    std::optional<std::uint64_t> sample_bytes;  // none: refused with `refusal`
    bool silent = false;
    std::optional<IoErrorKind> refusal = {};  // none: VorbisDecoding
  };
  const Case cases[] = {
      // 8000 frames of 2 channels.
      {"tone", stream_, 1u << 20, 8000u * 2 * 2},
      // The first packet gives no frames, each of the other 9 gives 1024.
      {"10 one-byte packets", few, 1u << 20, 9u * 1024 * 2 * 2, true},
      // 999 x 1024 frames of 2 channels: 4 MB.
      {"1000 one-byte packets", many, 1u << 20, std::nullopt, false, IoErrorKind::OutOfMemory},
      // Only its bytes and the index fit the budget: it fails to decode, not to fit.
      {"no identification header", noise, kIndexBytes + noise.size(), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::uint32_t at = bank_file("english.streamed", c.stream);
    const auto size = static_cast<std::uint32_t>(c.stream.size());
    const ResourceEntry sound = entry({{"english", size}}, "english", at, size);
    const auto shared = std::make_shared<DecodeBudget>(c.capacity);
    const DecodeFrame job(shared, DecodeBudget::Release::AtJobEnd);
    auto audio = load_sound_asset(sound);
    if (c.sample_bytes) {
      ASSERT_TRUE(audio) << c.name;
      EXPECT_EQ(audio->data.size(), *c.sample_bytes) << c.name;
      if (c.silent) {
        EXPECT_TRUE(std::all_of(audio->data.begin(), audio->data.end(), [](std::uint8_t b) { return b == 0; }))
            << c.name;
      }
      continue;
    }
    ASSERT_FALSE(audio) << c.name;
    if (c.refusal) {
      ASSERT_NE(audio.error().io(), nullptr) << c.name;
      EXPECT_EQ(audio.error().io()->kind(), *c.refusal) << c.name;
    } else {
      ASSERT_NE(audio.error().audio(), nullptr) << c.name;
      EXPECT_EQ(audio.error().audio()->kind, AudioError::Kind::VorbisDecoding) << c.name;
    }
    // Nothing but the index and the stream's own bytes was charged.
    EXPECT_LE(shared->peak(), kIndexBytes + c.stream.size()) << c.name;
  }
}

}  // namespace
}  // namespace kestrune
