/*
 * Tests the two container readers. read_resources_container parses a .resources file's header,
 * fixed-size entry records, string table and identifier block into TypedEntry values.
 * read_index_container parses .index files into one entry per stream record. Fixtures are built
 * with the testkit writers and then patched at fixed byte offsets, so each failure's AssetError
 * kind, IoErrorKind and context text can be checked. Other tests cover string sharing between
 * records, string tables larger than one read, index containers that yield nothing, record counts
 * that overrun the file, and how examine_sound_entry and sound_bank_path read sound headers and
 * locate bank files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "asset_test_helpers.hpp"
#include "kestrune/index_container.hpp"
#include "kestrune/resources_container.hpp"
#include "testkit/catalog/asset_headers.hpp"
#include "testkit/catalog/containers.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

namespace tk = testkit::catalog;

// Readers take the container path behind a shared_ptr, and entries from one file are expected to
// hold equal container pointers.
std::shared_ptr<const std::filesystem::path> shared(std::filesystem::path path) {
  return std::make_shared<const std::filesystem::path>(std::move(path));
}

using testing::bytes;

// Writes v little-endian over existing bytes; the vector must already reach at + 4 (or at + 8 for
// put_u64), since indexing does not grow it.
void put_u32(tk::ByteVec& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u64(tk::ByteVec& bytes, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each read() overwrites the same pack.resources file in a temporary directory owned by the
// fixture.
class ResourcesContainerTest : public ::testing::Test {
 protected:
  AssetResult<std::vector<TypedEntry>> read(const tk::ByteVec& file) {
    tk::write_file(dir_ / "pack.resources", file);
    return read_resources_container(shared(dir_ / "pack.resources"));
  }

  // Four records: a first image with revision, hash and version set; a model with no stored bytes,
  // which the reader leaves out; a deflated compfile; and a second image with the same type and
  // name as the first.
  tk::ResourcesContainer sample() const {
    tk::ResourcesContainer c;
    auto first = tk::ResourcesEntryDescription::plain("image", "textures/a.tga", tk::bytes_of("first"));
    first.revision = 7;
    first.resource_hash = 0x1122334455667788;
    first.version = 16;
    c.entries.push_back(first);
    c.entries.push_back(tk::ResourcesEntryDescription::plain("model", "empty.lwo", {}));
    c.entries.push_back(tk::ResourcesEntryDescription::deflated("compfile", "maps/a.entities", tk::phrase_bytes(3000)));
    c.entries.push_back(tk::ResourcesEntryDescription::plain("image", "textures/a.tga", tk::bytes_of("again")));
    return c;
  }

  testkit::TempDir dir_;
};

TEST_F(ResourcesContainerTest, EntriesInTableOrder) {
  auto entries = read(sample().build());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);  // the entry without stored bytes is left out
  // TypedEntry unpacks as entry then type.
  const auto& [a, a_type] = (*entries)[0];
  EXPECT_EQ(a_type, "image");
  EXPECT_EQ(a.name, "textures/a.tga");
  EXPECT_EQ(a.revision, 7u);
  EXPECT_EQ(a.resource_hash, 0x1122334455667788u);
  EXPECT_EQ(a.version, 16u);
  EXPECT_TRUE(a.in_container);
  // Resources containers give no stream record.
  EXPECT_FALSE(a.stream_record);
  EXPECT_EQ((*entries)[1].type, "compfile");
  EXPECT_EQ((*entries)[1].entry.compression, ResourceCompression::Deflate);
  EXPECT_EQ((*entries)[2].entry.name, "textures/a.tga");
  // Entries of one container hold the same path pointer.
  EXPECT_EQ((*entries)[0].entry.container, (*entries)[2].entry.container);

  EXPECT_EQ(read_resource_entry(a, false)->bytes(), bytes(tk::bytes_of("first")));
  // The compfile entry is deflated, so reading it back must inflate it to the original 3000 bytes.
  EXPECT_EQ(read_resource_entry((*entries)[1].entry, false)->bytes(), bytes(tk::phrase_bytes(3000)));
}

// The magic is not checked: four arbitrary bytes and no records still read as an empty list.
TEST_F(ResourcesContainerTest, EmptyContainerAndAnyMagic) {
  tk::ResourcesContainer empty;
  empty.magic = {0xFF, 0x00, 0x13, 0x37};
  auto entries = read(empty.build());
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
}

TEST_F(ResourcesContainerTest, BrokenContainersFail) {
  using Patch = void (*)(tk::ByteVec&);
  struct Case {
    const char* what;
    Patch patch;
    AssetError::Kind kind;
    IoErrorKind io;               // for Io errors
    const char* where = nullptr;  // the start of the failure's place in the file, when checked
  };
  // The header is 120 bytes and each record 144, so the third record starts at 120 + 2 × 144 =
  // 408. That matches the "at byte 408" context below.
  constexpr std::size_t kThirdRecord = tk::kResourcesHeaderSize + 2 * tk::kResourcesRecordSize;
  // The string table must directly follow the four records, at 120 + 4 × 144 = 696; one byte later
  // is Unsupported. Record contexts count all four records, including the one that is dropped.
  // Huge counts must fail with UnexpectedEof from running out of file, not from allocating.
  const Case cases[] = {
      {"entry table not at 120",
       [](tk::ByteVec& b) { put_u64(b, tk::kResourcesEntryTableOffsetAt, 121); }, AssetError::Kind::Unsupported, {}},
      {"string table one byte late",
       [](tk::ByteVec& b) { put_u64(b, tk::kResourcesStringTableOffsetAt, 120 + 4 * 144 + 1); },
       AssetError::Kind::Unsupported, {}},
      {"compression code 7",
       [](tk::ByteVec& b) { b[tk::kResourcesHeaderSize + tk::kRecordCompressionAt] = 7; },
       AssetError::Kind::Unsupported, {}, "entry record 1 of 4, at byte 120 of "},
      {"compression code 7 in the third record", [](tk::ByteVec& b) { b[kThirdRecord + tk::kRecordCompressionAt] = 7; },
       AssetError::Kind::Unsupported, {}, "entry record 3 of 4, at byte 408 of "},
      {"identifier base past the array",
       [](tk::ByteVec& b) { put_u64(b, kThirdRecord + tk::kRecordIdentifierBaseAt, 7); }, AssetError::Kind::Io,
       IoErrorKind::InvalidData},
      {"identifier base that overflows",
       [](tk::ByteVec& b) { put_u64(b, kThirdRecord + tk::kRecordIdentifierBaseAt, ~std::uint64_t{0}); },
       AssetError::Kind::Io, IoErrorKind::InvalidData},
      {"huge entry count",
       [](tk::ByteVec& b) {
         put_u32(b, tk::kResourcesEntryCountAt, 0xFFFFFFFF);
       },
       AssetError::Kind::Io, IoErrorKind::UnexpectedEof},
      {"huge identifier count", [](tk::ByteVec& b) { put_u32(b, 0x34, 0xFFFFFFFF); }, AssetError::Kind::Io,
       IoErrorKind::UnexpectedEof},
      {"truncated inside the records", [](tk::ByteVec& b) { b.resize(300); }, AssetError::Kind::Io,
       IoErrorKind::UnexpectedEof},
      {"truncated header", [](tk::ByteVec& b) { b.resize(100); }, AssetError::Kind::Io, IoErrorKind::UnexpectedEof},
  };
  // Each case patches a fresh build of the sample, so patches never combine.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tk::ByteVec file = sample().build();
    c.patch(file);
    auto entries = read(file);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().kind(), c.kind);
    // The Io kind is looked at only for Io errors, since other kinds have no io().
    if (c.kind == AssetError::Kind::Io) {
      EXPECT_EQ(entries.error().io()->kind(), c.io);
    }
    if (c.where != nullptr) {
      // Only the start of the context is compared, because the container's path follows it.
      EXPECT_TRUE(entries.error().context().starts_with(c.where)) << entries.error().context();
    }
  }
}

// Identifiers come in pairs per record, type at 2i and name at 2i + 1. For four records the last
// name is at 8 × 7, after skipped_values 32-bit values. Pointing it at string 1000, beyond the
// table, gives InvalidData.
TEST_F(ResourcesContainerTest, IdentifierOutsideTheStrings) {
  tk::ByteVec file = sample().build();
  // The last identifier (of the last entry's name) names string 1000. The
  // identifiers follow the block of 32-bit values whose offset is at 0x68.
  std::uint64_t block = 0;
  // Reads the block's 64-bit little-endian offset from header byte 0x68.
  for (int i = 7; i >= 0; --i) block = (block << 8) | file[0x68 + i];
  const tk::ResourcesContainer shape = sample();
  put_u64(file, block + 4 * shape.skipped_values + 8 * (2 * shape.entries.size() - 1), 1000);
  auto entries = read(file);
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().io()->kind(), IoErrorKind::InvalidData);
}

// Records that name one string share one copy of it; types of equal text
// share one copy whatever string they come from; a string may be one
// record's type and another's name.
TEST_F(ResourcesContainerTest, RecordsShareTheirStrings) {
  tk::ByteVec file = sample().build();
  std::uint64_t block = 0;
  for (int i = 7; i >= 0; --i) block = (block << 8) | file[0x68 + i];
  const std::uint64_t identifiers = block + 4 * sample().skipped_values;
  // String 1 is the first record's name and string 0 its type; identifier 5 is the compfile's name
  // (record 2, 2 × 2 + 1).
  put_u64(file, identifiers + 8 * 7, 1);  // the last entry's name: the first entry's name string
  put_u64(file, identifiers + 8 * 5, 0);  // the compfile's name: the first entry's type string
  auto entries = read(file);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  const TypedEntry& first = (*entries)[0];
  const TypedEntry& compfile = (*entries)[1];
  const TypedEntry& last = (*entries)[2];
  EXPECT_EQ(last.entry.name, "textures/a.tga");
  // Not only equal text: both names refer to one stored copy.
  EXPECT_TRUE(last.entry.name.same_copy(first.entry.name));
  EXPECT_EQ(last.type, "image");
  EXPECT_TRUE(last.type.same_copy(first.type));
  EXPECT_EQ(compfile.entry.name, "image");
  EXPECT_EQ(compfile.type, "compfile");
  // A name taken from a type string hashes like any other SharedText with that text.
  EXPECT_EQ(compfile.entry.name.hash(), SharedText("image").hash());
}

// Where each string of the table starts, and where the last one ends.
std::vector<std::size_t> string_starts(const tk::ByteVec& file) {
  std::uint64_t table = 0;
  for (int i = 7; i >= 0; --i) table = (table << 8) | file[tk::kResourcesStringTableOffsetAt + i];
  std::uint64_t count = 0;
  for (int i = 7; i >= 0; --i) count = (count << 8) | file[table + i];
  std::vector<std::size_t> starts{table + 8 + 8 * count};
  for (std::uint64_t s = 0; s < count; ++s) {
    std::size_t at = starts.back();
    while (file[at] != 0) ++at;
    starts.push_back(at + 1);
  }
  return starts;
}

// The strings read as one after the other: the first that is not UTF-8 fails
// the container, even when the file ends inside a later one; a file that
// ends inside a string fails with UnexpectedEof.
TEST_F(ResourcesContainerTest, StringsFailInTheirOrder) {
  using Patch = void (*)(tk::ByteVec&, const std::vector<std::size_t>&);
  struct Case {
    const char* what;
    Patch patch;
    IoErrorKind io;
  };
  // starts[2] - 2 is the last byte before string 1's NUL, so a lead byte there is cut off by the
  // terminator. starts[7] + 3 cuts the file three bytes into the last string.
  const Case cases[] = {
      {"a name that is not UTF-8", [](tk::ByteVec& b, const auto& starts) { b[starts[1] + 2] = 0xFF; },
       IoErrorKind::InvalidData},
      {"an unused type that is a lone continuation byte", [](tk::ByteVec& b, const auto& starts) { b[starts[2]] = 0x80; },
       IoErrorKind::InvalidData},
      {"a sequence cut by the string's end",
       [](tk::ByteVec& b, const auto& starts) { b[starts[2] - 2] = 0xC3; }, IoErrorKind::InvalidData},
      {"the end inside the last string", [](tk::ByteVec& b, const auto& starts) { b.resize(starts[7] + 3); },
       IoErrorKind::UnexpectedEof},
      {"an invalid string, then the end inside a later one",
       [](tk::ByteVec& b, const auto& starts) {
         // String 3 is invalid and the file ends inside string 7; InvalidData wins because string
         // 3 is read first.
         b[starts[3]] = 0xFE;
         b.resize(starts[7] + 3);
       },
       IoErrorKind::InvalidData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tk::ByteVec file = sample().build();
    const std::vector<std::size_t> starts = string_starts(file);
    ASSERT_EQ(starts.size(), 9u);
    c.patch(file, starts);
    auto entries = read(file);
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().io()->kind(), c.io);
  }
}

// A string table larger than one read of the reader, with non-ASCII names;
// also when the block before the identifiers is said to start inside the
// strings (so that where the strings end is not known ahead).
TEST_F(ResourcesContainerTest, LargeStringTable) {
  tk::ResourcesContainer c;
  std::vector<std::string> names;
  for (int i = 0; i < 1200; ++i) {
    // Each name is over 5000 bytes and starts with a two-byte UTF-8 sequence, so 1200 of them far
    // exceed one read.
    names.push_back("d\xc3\xa9" "cor/" + std::to_string(i) + "/" + std::string(5000 + i % 7, static_cast<char>('a' + i % 26)));
    // Every record gets one stored byte so none is dropped; types alternate so their order can be
    // checked.
    c.entries.push_back(tk::ResourcesEntryDescription::plain(i % 2 == 0 ? "image" : "material", names.back(), {1}));
  }
  const tk::ByteVec as_written = c.build();
  tk::ByteVec block_inside = as_written;
  {
    // The block's offset moved back into the strings and its count grown to
    // match, so the identifiers stay where they are.
    std::uint64_t block = 0;
    for (int i = 7; i >= 0; --i) block = (block << 8) | block_inside[0x68 + i];
    const std::size_t strings_begin = string_starts(block_inside).front();
    // The new offset lies at least 101 bytes past where the strings begin and stays a multiple of
    // 4 from the old one. For example, a block 1000 bytes after that start moves back by (1000 −
    // 101) / 4 × 4 = 896, to byte 104.
    const std::uint64_t moved = (block - strings_begin - 101) / 4 * 4;
    put_u64(block_inside, 0x68, block - moved);
    // The value count at 0x30 grows by moved / 4 (224 in that example), so block + 4 × count still
    // lands on the identifiers.
    put_u32(block_inside, 0x30, static_cast<std::uint32_t>(c.skipped_values + moved / 4));
  }
  // Both files must give the same entries, showing the strings are read to their end without
  // knowing where they stop.
  for (const tk::ByteVec* file : {&as_written, static_cast<const tk::ByteVec*>(&block_inside)}) {
    auto entries = read(*file);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ((*entries)[i].entry.name, names[i]) << i;
      EXPECT_EQ((*entries)[i].type, i % 2 == 0 ? "image" : "material") << i;
    }
  }
}

// The names read whole (each one's characters followed by a NUL), both when
// they make up most of the string data and when records without stored
// bytes bring many more, longer strings that no entry keeps.
TEST_F(ResourcesContainerTest, NamesWhateverShareOfTheStrings) {
  // 40 extra records with no stored bytes bring 40 × 2000 bytes of names that no entry keeps,
  // outweighing the names that are kept.
  for (const int dropped : {0, 40}) {
    SCOPED_TRACE(dropped);
    tk::ResourcesContainer c = sample();
    for (int i = 0; i < dropped; ++i) {
      c.entries.push_back(tk::ResourcesEntryDescription::plain("model", std::string(2000, 'a' + i % 26), {}));
    }
    c.entries.push_back(tk::ResourcesEntryDescription::plain("image", "textures/z.tga", tk::bytes_of("z")));
    auto entries = read(c.build());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 4u);
    const char* expected[] = {"textures/a.tga", "maps/a.entities", "textures/a.tga", "textures/z.tga"};
    for (std::size_t i = 0; i < 4; ++i) {
      const SharedText& name = (*entries)[i].entry.name;
      EXPECT_EQ(name, expected[i]) << i;
      // c_str() must end right after the name's characters, not run into the next string.
      EXPECT_STREQ(name.c_str(), expected[i]) << i;
      EXPECT_EQ(name.hash(), SharedText(expected[i]).hash()) << i;
    }
    EXPECT_EQ(read_resource_entry((*entries)[3].entry, false)->bytes(), bytes(tk::bytes_of("z")));
  }
}

class IndexContainerTest : public ::testing::Test {
 protected:
  testkit::TempDir dir_;
};

TEST_F(IndexContainerTest, EntriesRecordsAndNames) {
  tk::IndexContainer c;
  // The material's name comes from second_name, while the skeleton below keeps the name it was
  // built with even though its second_name differs.
  c.entries.push_back(tk::IndexEntryDescription::deflated("material", "ignored", tk::bytes_of("m")));
  c.entries.back().first_name = "first";
  c.entries.back().second_name = "decls/wood.decl";
  auto skeleton = tk::IndexEntryDescription::plain("skeleton", "models/a.md6skl", tk::bytes_of("s"));
  skeleton.second_name = "second";
  c.entries.push_back(skeleton);
  auto voice = tk::IndexEntryDescription::plain("sample", "vo/hello.wem", tk::sound_header(1, 99, 2, 48000));
  // Three stream records give three entries with the same name and type, each holding its own
  // record.
  voice.stream_records = {tk::stream_record("english"), tk::stream_record("french"), tk::stream_record("spanish")};
  c.entries.push_back(voice);
  // With neither stored bytes nor stream records, this entry is left out. The streamed-only sample
  // after it is kept with stored size 0, so the count is 6.
  c.entries.push_back(tk::IndexEntryDescription::plain("file", "nothing.txt", {}));
  auto streamed_only = tk::IndexEntryDescription::plain("sample", "vo/empty.wem", {});
  streamed_only.stream_records = {tk::stream_record("italian")};
  c.entries.push_back(streamed_only);
  c.write(dir_ / "chunk3.index");

  auto entries = read_index_container(shared(dir_ / "chunk3.index"));
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 6u);
  EXPECT_EQ((*entries)[0].entry.name, "decls/wood.decl");
  EXPECT_EQ((*entries)[0].entry.compression, ResourceCompression::Deflate);
  // Index entries are not marked as in the container, yet their bytes still read back.
  EXPECT_FALSE((*entries)[0].entry.in_container);
  EXPECT_EQ(read_resource_entry((*entries)[0].entry, false)->bytes(), bytes(tk::bytes_of("m")));
  EXPECT_EQ((*entries)[1].entry.name, "models/a.md6skl");
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ((*entries)[i].type, "sample");
    EXPECT_EQ((*entries)[i].entry.name, "vo/hello.wem");
    ASSERT_TRUE((*entries)[i].entry.stream_record);
  }
  EXPECT_EQ(std::memcmp((*entries)[3].entry.stream_record->data(), "french", 6), 0);
  EXPECT_EQ((*entries)[5].entry.name, "vo/empty.wem");
  EXPECT_EQ((*entries)[5].entry.stored_size, 0u);
}

TEST_F(IndexContainerTest, ContainersThatHoldNothing) {
  tk::IndexContainer c;
  c.entries.push_back(tk::IndexEntryDescription::plain("file", "a.txt", tk::bytes_of("a")));
  c.write(dir_ / "master.index");
  // A master.index gives no entries even when it holds one, and a missing master.index is not
  // opened at all.
  EXPECT_TRUE(read_index_container(shared(dir_ / "master.index"))->empty());
  // Never opened: a master.index that does not exist contributes nothing too.
  EXPECT_TRUE(read_index_container(shared(dir_ / "sub" / "master.index"))->empty());
  // With has_assets set to 0, a chunk index yields nothing.
  c.has_assets = 0;
  c.write(dir_ / "chunk1.index");
  EXPECT_TRUE(read_index_container(shared(dir_ / "chunk1.index"))->empty());
}

TEST_F(IndexContainerTest, TruncatedAndHugeRecordCounts) {
  tk::IndexContainer c;
  c.entries.push_back(tk::IndexEntryDescription::plain("file", "a.txt", tk::bytes_of("a")));
  c.write(dir_ / "chunk0.index");
  std::ifstream in(dir_ / "chunk0.index", std::ios::binary);
  tk::ByteVec index((std::istreambuf_iterator<char>(in)), {});
  // The last entry's stream-record count is taken to sit four bytes before the final five. Setting
  // it to 2^32 − 1 must make the reader run out of file, not allocate.
  const std::size_t count_at = index.size() - 5 - 4;
  for (int i = 0; i < 4; ++i) index[count_at + i] = 0xFF;  // 2^32 - 1 stream records
  tk::write_file(dir_ / "huge.index", index);
  auto huge = read_index_container(shared(dir_ / "huge.index"));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().io()->kind(), IoErrorKind::UnexpectedEof);
  // A file cut to 50 bytes fails with UnexpectedEof.
  index.resize(50);
  tk::write_file(dir_ / "cut.index", index);
  auto cut = read_index_container(shared(dir_ / "cut.index"));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().io()->kind(), IoErrorKind::UnexpectedEof);
}

TEST_F(IndexContainerTest, SoundExamination) {
  // english.streamed and streamed.resources exist; no French bank does, which makes the "no bank"
  // entry a placeholder.
  tk::write_file(dir_ / "english.streamed", tk::bytes_of("bank"));
  tk::write_file(dir_ / "streamed.resources", tk::bytes_of("bank"));
  tk::IndexContainer c;
  auto add = [&](std::string name, tk::ByteVec header, std::string_view bank) {
    auto entry_description = tk::IndexEntryDescription::deflated("sample", std::move(name), header);
    entry_description.stream_records = {tk::stream_record(bank)};
    c.entries.push_back(entry_description);
  };
  // sound_header takes the record count, stream size, channels and sample rate, as the loaded
  // table below confirms.
  add("loaded", tk::sound_header(2, 0x01020304, 2, 44100), "english");
  add("no bank", tk::sound_header(2, 5, 1, 22050), "french");
  add("no records", tk::sound_header(0, 5, 1, 22050), "english");
  add("zero tag", tk::sound_header(1, 5, 1, 22050), std::string_view("\0\0\0\0", 4));
  add("too many records", tk::sound_header(84, 5, 1, 22050), "english");
  c.entries.push_back(tk::IndexEntryDescription::plain("sample", "no record", tk::sound_header(1, 5, 1, 8000)));
  // Headers past the first 2048 bytes of a deflate entry: 8 + 24 n + 42
  // bytes, read up to 262,144 (n = 10,920); a count beyond the data.
  add("10,920 records", tk::sound_header(10'920, 7, 2, 48000), "english");
  add("10,921 records", tk::sound_header(10'921, 7, 2, 48000), "english");
  tk::ByteVec claims_more = tk::sound_header(1, 5, 1, 22050);
  claims_more[7] = 200;  // 200 records claimed, 1 present
  add("records beyond the data", claims_more, "english");
  c.write(dir_ / "sounds.index");
  auto entries = read_index_container(shared(dir_ / "sounds.index"));
  ASSERT_TRUE(entries);
  // Each sample has one record, so the nine descriptions give nine entries.
  ASSERT_EQ(entries->size(), 9u);

  // Loaded sounds: entry, stream size, channels, sample rate. Entry 4's
  // format record ends past byte 2048: the header is read on to it.
  const struct {
    std::size_t entry;
    std::uint32_t size;
    std::uint16_t channels;
    std::uint32_t rate;
  } loaded[] = {{0, 0x01020304u, 2, 44100}, {4, 5, 1, 22050}, {6, 7, 2, 48000}};
  for (const auto& l : loaded) {
    auto sound = examine_sound_entry((*entries)[l.entry].entry);
    ASSERT_TRUE(sound) << l.entry;
    EXPECT_EQ(sound->status, AssetStatus::Loaded) << l.entry;
    EXPECT_EQ(sound->info.stream_size, l.size) << l.entry;
    EXPECT_EQ(sound->info.channels, l.channels) << l.entry;
    EXPECT_EQ(sound->info.sample_rate, l.rate) << l.entry;
  }
  // A missing bank or zero records gives a Placeholder, not an error.
  EXPECT_EQ(examine_sound_entry((*entries)[1].entry)->status, AssetStatus::Placeholder);
  EXPECT_EQ(examine_sound_entry((*entries)[2].entry)->status, AssetStatus::Placeholder);
  EXPECT_EQ(examine_sound_entry((*entries)[3].entry)->status, AssetStatus::Loaded);
  // A sample with no stream record is NotFound.
  auto no_record = examine_sound_entry((*entries)[5].entry);
  ASSERT_FALSE(no_record);
  EXPECT_EQ(no_record.error().kind(), AssetError::Kind::NotFound);
  for (const std::size_t failing : {7, 8}) {
    auto cut = examine_sound_entry((*entries)[failing].entry);
    ASSERT_FALSE(cut) << failing;
    EXPECT_EQ(cut.error().io()->kind(), IoErrorKind::UnexpectedEof) << failing;
  }

  const std::filesystem::path container = dir_ / "x.index";
  // A four-byte tag picks the language's bank next to the container. An unrecognised tag gives
  // unknown.streamed, and a container path without a directory gives a bare file name.
  EXPECT_EQ(sound_bank_path(container, tk::stream_record("span")), dir_ / "spanish.streamed");
  EXPECT_EQ(sound_bank_path(container, tk::stream_record("ital")), dir_ / "italian.streamed");
  EXPECT_EQ(sound_bank_path(container, tk::stream_record("../..")), dir_ / "unknown.streamed");
  EXPECT_EQ(sound_bank_path("x.index", tk::stream_record("engl")), "english.streamed");
}

}  // namespace
}  // namespace kestrune
