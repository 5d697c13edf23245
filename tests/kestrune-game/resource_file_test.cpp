#include "kestrune/resource_file.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "asset_test_helpers.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/oodle/stream_writer.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

using testkit::catalog::ByteVec;

Bytes to_bytes(const ByteVec& v) { return Bytes(v.begin(), v.end()); }

class ReadResourceEntry : public ::testing::Test {
 protected:
  ResourceEntry entry(std::uint64_t offset, std::uint64_t stored, std::uint64_t uncompressed,
                      ResourceCompression compression) const {
    ResourceEntry e;
    e.name = "entry";
    e.container = container_;
    e.offset = offset;
    e.stored_size = stored;
    e.uncompressed_size = uncompressed;
    e.compression = compression;
    e.in_container = true;
    return e;
  }

  std::uint64_t add(const ByteVec& bytes) { return builder_.add(bytes, 3); }
  void write() { builder_.write(*container_); }

  testkit::TempDir dir_;
  std::shared_ptr<const std::filesystem::path> container_ =
      std::make_shared<const std::filesystem::path>(dir_ / "pack.resources");
  testkit::catalog::DataFileBuilder builder_;
};

using testing::io_kind;

TEST_F(ReadResourceEntry, StoredAndUnsupportedCodes) {
  const ByteVec data = testkit::catalog::noise_bytes(100);
  const auto at = add(data);
  write();

  struct Case {
    const char* name;
    ResourceCompression code;
    std::uint64_t uncompressed;
    bool stored;
  };
  const Case cases[] = {
      {"code 0, sizes differ", ResourceCompression::Stored, 500, true},
      {"code 3, equal sizes", ResourceCompression::Unsupported, 100, true},
      {"code 2, equal sizes", ResourceCompression::Oodle, 100, true},
      {"code 3, sizes differ", ResourceCompression::Unsupported, 101, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool header_only : {false, true}) {
      auto r = read_resource_entry(entry(at, 100, c.uncompressed, c.code), header_only);
      if (c.stored) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->bytes(), to_bytes(data));
        EXPECT_EQ(r->position(), 0u);
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), AssetError::Kind::Unsupported);
      }
    }
  }
}

TEST_F(ReadResourceEntry, IndexEntryReadsSiblingResources) {
  const ByteVec data = testkit::catalog::bytes_of("sibling data");
  testkit::catalog::write_file(dir_ / "chunk0.resources", data);
  testkit::catalog::write_file(dir_ / "chunk0.index", testkit::catalog::bytes_of("not the data"));
  ResourceEntry e;
  e.container = std::make_shared<const std::filesystem::path>(dir_ / "chunk0.index");
  e.stored_size = e.uncompressed_size = data.size();
  e.in_container = false;
  EXPECT_EQ(resource_data_path(e), dir_ / "chunk0.resources");
  auto r = read_resource_entry(e, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytes(), to_bytes(data));
}

TEST_F(ReadResourceEntry, Deflate) {
  const ByteVec plain = testkit::catalog::phrase_bytes(10000);
  const ByteVec packed = testkit::catalog::deflate_raw(plain);
  ByteVec corrupt = packed;
  corrupt[0] = 0xFF;  // block type 3 is invalid
  // Incompressible data is kept in stored blocks: half the stream decodes to about half the data.
  const ByteVec noise = testkit::catalog::noise_bytes(10000);
  const ByteVec noise_packed = testkit::catalog::deflate_raw(noise);
  const ByteVec truncated(noise_packed.begin(), noise_packed.begin() + 5000);
  const ByteVec unfinished = testkit::catalog::deflate_raw_unfinished(plain);
  const auto packed_at = add(packed);
  const auto corrupt_at = add(corrupt);
  const auto truncated_at = add(truncated);
  const auto unfinished_at = add(unfinished);
  write();

  auto full = read_resource_entry(entry(packed_at, packed.size(), plain.size(), ResourceCompression::Deflate), false);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->bytes(), to_bytes(plain));

  auto header = read_resource_entry(entry(packed_at, packed.size(), plain.size(), ResourceCompression::Deflate), true);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->bytes(), Bytes(plain.begin(), plain.begin() + kHeaderOnlyLimit));

  // A size below the data's stops at the size.
  auto capped = read_resource_entry(entry(packed_at, packed.size(), 5000, ResourceCompression::Deflate), false);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->bytes(), Bytes(plain.begin(), plain.begin() + 5000));

  for (bool header_only : {false, true}) {
    auto bad = read_resource_entry(entry(corrupt_at, corrupt.size(), plain.size(), ResourceCompression::Deflate),
                                   header_only);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), AssetError::Kind::InflateFailed);
    EXPECT_EQ(bad.error().inflate()->status, Z_DATA_ERROR);
  }

  // Cut short: a full read fails with the bytes decoded so far; a header read
  // gives exactly the decoded bytes (here all of the first 2048).
  auto cut = read_resource_entry(entry(truncated_at, truncated.size(), noise.size(), ResourceCompression::Deflate),
                                 false);
  ASSERT_FALSE(cut);
  ASSERT_EQ(cut.error().kind(), AssetError::Kind::InflateFailed);
  EXPECT_EQ(cut.error().inflate()->status, Z_BUF_ERROR);
  EXPECT_GT(cut.error().inflate()->decoded, 4900u);
  EXPECT_LT(cut.error().inflate()->decoded, 5000u);
  auto cut_header =
      read_resource_entry(entry(truncated_at, truncated.size(), noise.size(), ResourceCompression::Deflate), true);
  ASSERT_TRUE(cut_header);
  EXPECT_EQ(cut_header->bytes(), Bytes(noise.begin(), noise.begin() + kHeaderOnlyLimit));

  // Without its final block but with every expected byte: success.
  auto open_end =
      read_resource_entry(entry(unfinished_at, unfinished.size(), plain.size(), ResourceCompression::Deflate), false);
  ASSERT_TRUE(open_end);
  EXPECT_EQ(open_end->bytes(), to_bytes(plain));
}

TEST_F(ReadResourceEntry, DeflateHeaderOfShortData) {
  const ByteVec plain = testkit::catalog::noise_bytes(700);
  const ByteVec packed = testkit::catalog::deflate_raw(plain);
  const ByteVec cut(packed.begin(), packed.begin() + 300);
  const auto at = add(packed);
  const auto cut_at = add(cut);
  write();
  auto header = read_resource_entry(entry(at, packed.size(), plain.size(), ResourceCompression::Deflate), true);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->bytes(), to_bytes(plain));
  // A cut stored block: exactly the bytes decoded, no zero padding.
  auto partial = read_resource_entry(entry(cut_at, cut.size(), plain.size(), ResourceCompression::Deflate), true);
  ASSERT_TRUE(partial);
  ASSERT_LT(partial->size(), plain.size());
  EXPECT_TRUE(std::equal(partial->bytes().begin(), partial->bytes().end(), plain.begin()));
}

// A header that gives its own length is read as far as it needs: deflate
// output up to the wanted bytes (never less than a header read gives, never
// more than 256 KiB); stored entries read as a header read does.
TEST_F(ReadResourceEntry, LongHeaderReadsAsManyBytesAsItNeeds) {
  const ByteVec plain = testkit::catalog::noise_bytes(400'000);
  const ByteVec packed = testkit::catalog::deflate_raw(plain);  // stored blocks: longer than the data
  const auto packed_at = add(packed);
  const auto plain_at = add(plain);
  write();
  const ResourceEntry deflated = entry(packed_at, packed.size(), plain.size(), ResourceCompression::Deflate);
  const ResourceEntry stored = entry(plain_at, plain.size(), plain.size(), ResourceCompression::Deflate);
  const struct {
    const ResourceEntry& entry;
    std::uint64_t wanted;
    std::size_t got;
  } cases[] = {
      {deflated, 100, 2048}, {deflated, 10'000, 10'000}, {deflated, 1 << 20, 262'144}, {stored, 10'000, 262'144},
  };
  for (const auto& c : cases) {
    auto header = read_resource_header(c.entry, c.wanted);
    ASSERT_TRUE(header) << c.wanted;
    EXPECT_EQ(header->bytes(), Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(c.got))) << c.wanted;
  }
}

TEST_F(ReadResourceEntry, DeflateWithNoStoredBytesEnds) {
  const auto at = add({});
  write();
  auto full = read_resource_entry(entry(at, 0, 4096, ResourceCompression::Deflate), false);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), AssetError::Kind::InflateFailed);
  EXPECT_EQ(full.error().inflate()->decoded, 0u);
  auto header = read_resource_entry(entry(at, 0, 4096, ResourceCompression::Deflate), true);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->size(), 0u);
}

TEST_F(ReadResourceEntry, OodleFailures) {
  const ByteVec junk = testkit::catalog::bytes_of("0123456789");  // below the 12-byte prefix
  const ByteVec zero_first(40, 0);
  const auto junk_at = add(junk);
  const auto zero_at = add(zero_first);
  write();
  for (auto code : {ResourceCompression::OodlePrefixed, ResourceCompression::OodlePrefixedAlt}) {
    auto r = read_resource_entry(entry(junk_at, junk.size(), 100, code), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AssetError::Kind::DecompressionFailed);
  }
  for (auto code : {ResourceCompression::Oodle, ResourceCompression::OodleAlt, ResourceCompression::OodlePrefixed}) {
    auto r = read_resource_entry(entry(zero_at, zero_first.size(), 100, code), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AssetError::Kind::DecompressionFailed);
  }
}

TEST_F(ReadResourceEntry, OodleStoredStreams) {
  const ByteVec plain = testkit::catalog::noise_bytes(300000);  // more than one 256 KB block
  const ByteVec stream = testkit::oodle::stored_stream(plain);
  ByteVec prefixed = testkit::catalog::bytes_of("twelve bytes");
  prefixed.insert(prefixed.end(), stream.begin(), stream.end());
  const auto at = add(stream);
  const auto prefixed_at = add(prefixed);
  write();
  for (auto code : {ResourceCompression::Oodle, ResourceCompression::OodleAlt}) {
    auto r = read_resource_entry(entry(at, stream.size(), plain.size(), code), false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes(), to_bytes(plain));
    // A header read decodes the first block only.
    auto header = read_resource_entry(entry(at, stream.size(), plain.size(), code), true);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->bytes(), to_bytes(ByteVec(plain.begin(), plain.begin() + kHeaderOnlyOodleLimit)));
  }
  for (auto code : {ResourceCompression::OodlePrefixed, ResourceCompression::OodlePrefixedAlt}) {
    auto r = read_resource_entry(entry(prefixed_at, prefixed.size(), plain.size(), code), false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes(), to_bytes(plain));
  }
  // Read without skipping the prefix, the stream does not decode.
  auto unskipped = read_resource_entry(entry(prefixed_at, prefixed.size(), plain.size(), ResourceCompression::Oodle),
                                       false);
  ASSERT_FALSE(unskipped);
  EXPECT_EQ(unskipped.error().kind(), AssetError::Kind::DecompressionFailed);
}

// The same outcomes whether the data file is opened for each read or read
// through the container's files during a load.
TEST_F(ReadResourceEntry, SizesAndOffsetsFromTheContainer) {
  const auto at = add(testkit::catalog::bytes_of("abcd"));
  write();
  const std::uint64_t end = builder_.bytes().size();
  const auto check = [&] {
    auto whole = read_resource_entry(entry(at, 4, 4, ResourceCompression::Stored), false);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bytes(), to_bytes(testkit::catalog::bytes_of("abcd")));
    EXPECT_EQ(io_kind(read_resource_entry(entry(end + 100, 4, 4, ResourceCompression::Stored), false)),
              IoErrorKind::UnexpectedEof);
    auto empty = read_resource_entry(entry(end + 100, 0, 0, ResourceCompression::Stored), false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    // A position no seek reaches.
    EXPECT_EQ(io_kind(read_resource_entry(entry(std::uint64_t{1} << 63, 0, 0, ResourceCompression::Stored), false)),
              IoErrorKind::Os);
    // Fails at once: the file cannot hold these bytes, so nothing is allocated.
    EXPECT_EQ(
        io_kind(read_resource_entry(entry(at, std::uint64_t{1} << 62, 4, ResourceCompression::Deflate), false)),
        IoErrorKind::UnexpectedEof);
    EXPECT_EQ(io_kind(read_resource_entry(entry(at, 5, 5, ResourceCompression::Stored), false)),
              IoErrorKind::UnexpectedEof);
    // An uncompressed size that cannot be allocated is OutOfMemory, not a crash.
    EXPECT_EQ(
        io_kind(read_resource_entry(entry(at, 4, std::uint64_t{1} << 63, ResourceCompression::Oodle), false)),
        IoErrorKind::OutOfMemory);
  };
  check();
  {
    const ContainerFiles files(container_);
    const ContainerFilesScope scope(files);
    check();
  }

  ResourceEntry missing = entry(0, 1, 1, ResourceCompression::Stored);
  missing.container = std::make_shared<const std::filesystem::path>(dir_ / "missing.resources");
  EXPECT_EQ(io_kind(read_resource_entry(missing, false)), IoErrorKind::Os);
  const ContainerFiles files(missing.container);
  const ContainerFilesScope scope(files);
  EXPECT_EQ(io_kind(read_resource_entry(missing, false)), IoErrorKind::Os);
  EXPECT_EQ(io_kind(read_resource_entry(missing, false)), IoErrorKind::Os);
}

// Reads through a load's container files give each entry its own bytes in
// any order: forward runs of small entries (served from one read), backward,
// scattered, and entries larger than a run's reads.
TEST_F(ReadResourceEntry, ContainerFilesReadsInAnyOrder) {
  struct Stored {
    std::uint64_t at;
    ByteVec bytes;
  };
  std::vector<Stored> stored;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // Sizes from 1 byte to 9000 (some above the size read in runs), spread over ~700 KB.
    const std::size_t size = i % 50 == 0 ? 9000 : 1 + (i * 37) % 3000;
    ByteVec bytes = testkit::catalog::noise_bytes(size, i + 1);
    stored.push_back({add(bytes), std::move(bytes)});
  }
  write();
  std::vector<std::size_t> forward(stored.size());
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  std::vector<std::size_t> scattered;
  for (std::size_t i = 0; i < stored.size(); ++i) scattered.push_back((i * 97) % stored.size());
  for (const auto& order : {forward, backward, scattered}) {
    const ContainerFiles files(container_);
    const ContainerFilesScope scope(files);
    for (const std::size_t i : order) {
      const Stored& s = stored[i];
      auto r = read_resource_entry(entry(s.at, s.bytes.size(), s.bytes.size(), ResourceCompression::Stored), true);
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->bytes(), to_bytes(s.bytes)) << i;
    }
  }
}

// Header reads through a load's container files reuse their buffers from
// read to read: each still gives exactly what a read of its own gives, in
// any order, with nothing of an earlier entry's bytes.
TEST_F(ReadResourceEntry, HeaderReadsThroughContainerFilesMatchReadsOfTheirOwn) {
  const ByteVec noise = testkit::catalog::noise_bytes(6000, 7);
  const ByteVec small = testkit::catalog::noise_bytes(100, 8);
  const ByteVec short_stream = testkit::oodle::stored_stream(small);
  const ByteVec noise_stream = testkit::oodle::stored_stream(noise);
  ByteVec prefixed = testkit::catalog::bytes_of("twelve bytes");
  prefixed.insert(prefixed.end(), short_stream.begin(), short_stream.end());
  const ByteVec packed = testkit::catalog::deflate_raw(noise);
  const ByteVec junk(40, 0);
  const auto noise_at = add(noise);
  const auto short_at = add(short_stream);
  const auto noise_stream_at = add(noise_stream);
  const auto prefixed_at = add(prefixed);
  const auto packed_at = add(packed);
  const auto junk_at = add(junk);
  const auto small_at = add(small);
  write();

  using C = ResourceCompression;
  const std::vector<ResourceEntry> entries = {
      entry(noise_stream_at, noise_stream.size(), noise.size(), C::Oodle),  // fills 6000 bytes
      entry(short_at, short_stream.size(), small.size(), C::Oodle),         // 100 bytes
      entry(noise_at, noise.size(), noise.size(), C::Stored),               // larger than the window's entries
      entry(prefixed_at, prefixed.size(), 5000, C::OodlePrefixedAlt),
      entry(small_at, small.size(), small.size(), C::Deflate),  // equal sizes: stored
      entry(noise_stream_at, noise_stream.size(), 200000, C::OodleAlt),
      entry(noise_at, 4000, 9000, C::Stored),  // code 0 with sizes that differ
      entry(packed_at, packed.size(), noise.size(), C::Deflate),
      entry(junk_at, junk.size(), 100, C::Oodle),  // does not decode
      entry(junk_at, 10, 100, C::OodlePrefixed),   // shorter than its prefix
      entry(small_at, small.size(), 50, C::Unsupported),
  };
  std::vector<AssetResult<MemoryReader>> alone;
  for (const ResourceEntry& e : entries) alone.push_back(read_resource_entry(e, true));

  // By hand: the short stream's bytes, the deflate stream's first 2048.
  ASSERT_TRUE(alone[1] && alone[7]);
  EXPECT_EQ(alone[1]->bytes(), to_bytes(small));
  EXPECT_EQ(alone[7]->bytes(), Bytes(noise.begin(), noise.begin() + kHeaderOnlyLimit));

  std::vector<std::size_t> forward(entries.size());
  for (std::size_t i = 0; i < forward.size(); ++i) forward[i] = i;
  const std::vector<std::size_t> backward(forward.rbegin(), forward.rend());
  for (const auto& order : {forward, backward}) {
    const ContainerFiles files(container_);
    const ContainerFilesScope scope(files);
    for (int round = 0; round < 2; ++round) {
      for (const std::size_t i : order) {
        const auto read = read_resource_entry(entries[i], true);
        ASSERT_EQ(read.has_value(), alone[i].has_value()) << i;
        if (read) {
          EXPECT_EQ(read->bytes(), alone[i]->bytes()) << i;
        } else {
          EXPECT_EQ(read.error().kind(), alone[i].error().kind()) << i;
        }
      }
    }
    // A reader kept while another header read runs keeps its own bytes.
    auto first = read_resource_entry(entries[0], true);
    auto second = read_resource_entry(entries[1], true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bytes(), alone[0]->bytes());
    EXPECT_EQ(second->bytes(), alone[1]->bytes());
  }
}

TEST(ResourceCompressionCodes, ClosedSet) {
  for (std::uint64_t code = 0; code <= 6; ++code) {
    ASSERT_TRUE(resource_compression_from_code(code));
    EXPECT_EQ(static_cast<std::uint64_t>(*resource_compression_from_code(code)), code);
  }
  EXPECT_FALSE(resource_compression_from_code(7));
}

}  // namespace
}  // namespace kestrune
