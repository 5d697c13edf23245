#include "kestrune/image_asset.hpp"
#include "kestrune/texdb_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "asset_test_helpers.hpp"
#include "kestrune/wolf.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/oodle/stream_writer.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/texdb/texdb_writer.hpp"
#include "testkit/wbp/wbp_writer.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using ravlin::texture::ImageError;
using ravlin::texture::ImageFormat;
using testkit::catalog::noise_bytes;
using testkit::catalog::write_file;
using testkit::texdb::ByteVec;
using testkit::texdb::counting_bytes;
using testkit::texdb::MipRecord;
using testkit::texdb::raw_mip;
using testkit::texdb::ResourcesImage;
using testkit::texdb::texdb_file;
using testkit::texdb::texdb_key;
using testkit::texdb::TexdbBlob;

ByteVec bytes_of(const Bytes& bytes) { return ByteVec(bytes.begin(), bytes.end()); }

using testing::io_kind;

// A game folder with a "base" folder for texture databases.
class TexdbTest : public ::testing::Test {
 protected:
  TexdbTest() { fs::create_directories(base_); }

  fs::path write_texdb(const char* name, const ByteVec& bytes) {
    write_file(base_ / name, bytes);
    return base_ / name;
  }

  // The texdb files of base in the order the file system lists them.
  std::vector<fs::path> listing() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(base_)) {
      if (entry.path().extension() == ".texdb") files.push_back(entry.path());
    }
    return files;
  }

  testkit::TempDir dir_;
  fs::path base_ = dir_ / "base";
  GameAssetManager manager_;
  const Shared<TexdbMap>& map_ = manager_.texdb_map();
};

TEST_F(TexdbTest, LaterRecordsReplaceEarlierOnesAcrossAndWithinFiles) {
  const std::uint64_t shared_key = 0x5000;
  const std::uint64_t repeated_key = 0x6000;
  const TexdbBlob first[] = {{shared_key, {'a', '1'}}, {repeated_key, {'r', '1'}}, {repeated_key, {'r', '2'}}};
  const TexdbBlob second[] = {{shared_key, {'b', '1'}}, {0x7000, {'b', '2'}}};
  write_texdb("one.texdb", texdb_file(first));
  write_texdb("two.texdb", texdb_file(second));
  // Ignored: the extension is not exactly "texdb".
  const TexdbBlob ignored[] = {{0x8000, {'x', 'x'}}};
  write_texdb("three.TEXDB", texdb_file(ignored));
  write_texdb("four.texdb.bak", texdb_file(ignored));
  write_texdb(".texdb", texdb_file(ignored));

  map_->write()->insert_or_assign(0x9000, TexdbRecord{});  // a record of an earlier mount
  ASSERT_TRUE(mount_texdb_cache(dir_.path(), map_));

  const auto files = listing();
  ASSERT_EQ(files.size(), 2u);
  const ByteVec expected_shared = files.back().filename() == "two.texdb" ? ByteVec{'b', '1'} : ByteVec{'a', '1'};
  auto shared = read_texdb_entry(map_, shared_key, 2, 2, false);
  ASSERT_TRUE(shared);
  EXPECT_EQ(bytes_of(shared->bytes()), expected_shared);
  auto repeated = read_texdb_entry(map_, repeated_key, 2, 2, false);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(bytes_of(repeated->bytes()), (ByteVec{'r', '2'}));
  EXPECT_EQ(map_->read()->size(), 3u);
  for (std::uint64_t gone : {0x8000, 0x9000}) {
    EXPECT_EQ(read_texdb_entry(map_, gone, 2, 2, false).error().kind(), AssetError::Kind::NotFound);
  }
}

TEST_F(TexdbTest, TruncatedFileFailsTheMountAndKeepsEarlierRecords) {
  const TexdbBlob blobs[] = {{1, {1}}, {2, {2}}, {3, {3}}};
  ByteVec bytes = texdb_file(blobs);
  bytes.resize(32 + 16 * 2 + 8);  // the third record loses its offset
  write_texdb("cut.texdb", bytes);
  const auto result = mount_texdb_cache(dir_.path(), map_);
  EXPECT_EQ(io_kind(result), IoErrorKind::UnexpectedEof);
  const auto records = map_->read();
  EXPECT_EQ(records->size(), 2u);
  EXPECT_TRUE(records->contains(1) && records->contains(2));
}

TEST_F(TexdbTest, MountFailsWithoutABaseFolderOrWithAShortHeader) {
  testkit::TempDir empty;
  EXPECT_EQ(io_kind(mount_texdb_cache(empty.path(), map_)), IoErrorKind::Os);
  write_texdb("short.texdb", ByteVec(31));
  EXPECT_EQ(io_kind(mount_texdb_cache(dir_.path(), map_)), IoErrorKind::UnexpectedEof);
}

TEST_F(TexdbTest, ReadTexdbEntryPaths) {
  const ByteVec raw = noise_bytes(300, 7);
  const ByteVec packed = testkit::oodle::stored_stream(raw);
  const TexdbBlob blobs[] = {{10, raw}, {11, packed}, {12, {0xCC, 0xCC, 0xCC, 0xCC}}};
  write_texdb("data.texdb", texdb_file(blobs));
  ASSERT_TRUE(mount_texdb_cache(dir_.path(), map_));
  const auto packed_size = static_cast<std::uint32_t>(packed.size());

  EXPECT_EQ(read_texdb_entry(map_, 99, 4, 4, false).error().kind(), AssetError::Kind::NotFound);
  // Raw: the stored bytes whatever the uncompressed size says.
  auto stored = read_texdb_entry(map_, 10, 300, 5000, true);
  ASSERT_TRUE(stored);
  EXPECT_EQ(bytes_of(stored->bytes()), raw);
  EXPECT_EQ(stored->position(), 0u);
  // Oodle: sizes differ and the raw flag is clear.
  auto decoded = read_texdb_entry(map_, 11, packed_size, 300, false);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(bytes_of(decoded->bytes()), raw);
  // Equal sizes are taken as they are, raw flag or not.
  auto equal = read_texdb_entry(map_, 11, packed_size, packed_size, false);
  ASSERT_TRUE(equal);
  EXPECT_EQ(bytes_of(equal->bytes()), packed);
  // A stream that does not decode, and a record running past the file's end.
  EXPECT_EQ(read_texdb_entry(map_, 12, 4, 64, false).error().kind(), AssetError::Kind::DecompressionFailed);
  EXPECT_EQ(io_kind(read_texdb_entry(map_, 12, 5, 5, false)), IoErrorKind::UnexpectedEof);
}

// Image resources in a ".resources" container (data in the container) and
// an ".index" container (data in its sibling ".resources" file).
class LoadImageAsset : public TexdbTest {
 protected:
  static constexpr std::uint64_t kHash = 0x1234;

  ResourceEntry entry_for(const ByteVec& bytes, bool in_container, std::uint64_t hash = kHash) {
    ResourceEntry e;
    e.name = "image";
    e.container = std::make_shared<const fs::path>(dir_ / (in_container ? "pack.resources" : "chunk0.index"));
    e.offset = builder_.add(bytes, 5);
    e.stored_size = e.uncompressed_size = bytes.size();
    e.resource_hash = hash;
    e.in_container = in_container;
    builder_.write(dir_ / (in_container ? "pack.resources" : "chunk0.resources"));
    return e;
  }

  AssetResult<ravlin::texture::Image> load(const ResourcesImage& image, std::uint64_t hash = kHash) {
    return load_image_asset(entry_for(testkit::texdb::resources_image(image), true, hash), image.decal_atlas,
                            context());
  }

  AssetContext context() const { return asset_context(manager_, nullptr); }

  // Puts `blobs` into one texture database and mounts it.
  void mount(std::initializer_list<TexdbBlob> blobs) {
    write_texdb("streamed.texdb", texdb_file(std::vector<TexdbBlob>(blobs)));
    ASSERT_TRUE(mount_texdb_cache(dir_.path(), map_));
  }

  // An R8 image of four mips, 8x8 to 1x1, keeping all of them in the resource.
  static ResourcesImage r8_chain(std::uint32_t streamed, std::uint8_t flags) {
    ResourcesImage image;
    image.format_code = 5;
    image.flags = flags;
    image.streamed = streamed;
    image.records = {raw_mip(8, 8, 64), raw_mip(4, 4, 16), raw_mip(2, 2, 4), raw_mip(1, 1, 1)};
    image.pixels = counting_bytes(85);
    return image;
  }

  testkit::catalog::DataFileBuilder builder_;
};

void expect_image(const AssetResult<ravlin::texture::Image>& r, ImageFormat format, std::uint32_t width,
                  std::uint32_t height, const ByteVec& frame) {
  ASSERT_TRUE(r) << (r ? "" : std::to_string(static_cast<int>(r.error().kind())));
  EXPECT_EQ(r->format, format);
  EXPECT_EQ(r->width, width);
  EXPECT_EQ(r->height, height);
  EXPECT_EQ(r->mipmaps, 1u);
  ASSERT_EQ(r->frames.size(), 1u);
  EXPECT_EQ(r->frames[0], frame);
}

TEST_F(LoadImageAsset, IndexStyleReadsOneMipFromOffset72) {
  const ByteVec chain = counting_bytes(8, 100);  // a 3x2 mip and a 1x1 mip after it
  expect_image(load_image_asset(entry_for(testkit::texdb::index_image(5, 3, 2, chain), false), false, context()),
               ImageFormat::R8_UNORM, 3, 2, ByteVec(chain.begin(), chain.begin() + 6));

  struct Case {
    std::uint32_t code;
    ImageFormat format;
  };
  const Case cases[] = {{1, ImageFormat::R32G32B32A32_FLOAT}, {2, ImageFormat::R16G16B16A16_FLOAT},
                        {3, ImageFormat::R8G8B8A8_UNORM},     {8, ImageFormat::R8_UNORM},
                        {6, ImageFormat::R8G8_UNORM},         {7, ImageFormat::R8G8_UNORM},
                        {10, ImageFormat::BC1_UNORM},         {11, ImageFormat::BC3_UNORM}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = load_image_asset(entry_for(testkit::texdb::index_image(c.code, 4, 4, noise_bytes(256)), false), false,
                              context());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->format, c.format);
  }
  for (std::uint32_t code : {0u, 4u, 9u, 24u}) {
    auto r = load_image_asset(entry_for(testkit::texdb::index_image(code, 4, 4, noise_bytes(64)), false), false,
                              context());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AssetError::Kind::Image);
  }
  // Too short for the header, for the mip record, for the pixels.
  const ByteVec full = testkit::texdb::index_image(5, 3, 2, chain);
  for (std::size_t size : {51u, 71u, 77u}) {
    SCOPED_TRACE(size);
    const ByteVec cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_EQ(io_kind(load_image_asset(entry_for(cut, false), false, context())), IoErrorKind::UnexpectedEof);
  }
}

TEST_F(LoadImageAsset, MipChoiceByStreamedFlagAndTexdbKeys) {
  const ByteVec streamed_4x4 = noise_bytes(16, 3);
  const ByteVec streamed_2x2 = noise_bytes(4, 4);
  // Keys hash x 16 + n for mip n counted from the smallest (M = 4): record 1
  // is n = 3, record 2 is n = 2.
  // Image kHash + 3 has all five keys, the largest (n = M = 4) included;
  // image kHash + 4 (M = 9, more keys than the map holds) only its largest.
  const ByteVec largest = noise_bytes(64, 5);
  const ByteVec largest_of_nine = noise_bytes(4, 6);
  mount({{texdb_key(kHash, 3), streamed_4x4},
         {texdb_key(kHash, 2), streamed_2x2},
         {texdb_key(kHash + 3, 0), {}},
         {texdb_key(kHash + 3, 1), {}},
         {texdb_key(kHash + 3, 2), {}},
         {texdb_key(kHash + 3, 3), {}},
         {texdb_key(kHash + 3, 4), largest},
         {texdb_key(kHash + 4, 9), largest_of_nine}});

  // T = 5 and every key present: record 0, from the texture database.
  expect_image(load(r8_chain(5, 1), kHash + 3), ImageFormat::R8_UNORM, 8, 8, largest);
  ResourcesImage nine = r8_chain(1, 1);
  nine.records.assign(9, raw_mip(1, 1, 1));
  nine.records[0] = raw_mip(2, 2, 4);
  expect_image(load(nine, kHash + 4), ImageFormat::R8_UNORM, 2, 2, largest_of_nine);

  // T = 3, two keys present: record 3 - 2 = 1, read from the texture database.
  expect_image(load(r8_chain(3, 1)), ImageFormat::R8_UNORM, 4, 4, streamed_4x4);
  // Flag bit 0 clear: record 0 from the resource, whatever T says.
  expect_image(load(r8_chain(3, 0)), ImageFormat::R8_UNORM, 8, 8, counting_bytes(64));
  // T = 0: no search either.
  expect_image(load(r8_chain(0, 1)), ImageFormat::R8_UNORM, 8, 8, counting_bytes(64));
  // An image whose keys are all missing: record T, from the resource.
  expect_image(load(r8_chain(3, 1), kHash + 1), ImageFormat::R8_UNORM, 1, 1, ByteVec{0});
}

// Compression 4 in a texture database is a WBP payload: with format code 24
// it decodes to one channel, R8.
TEST_F(LoadImageAsset, WbpMipFromATextureDatabaseDecodesToR8) {
  testkit::wbp::Chunk chunk;
  chunk.x = 4;
  chunk.w = chunk.h = 4;
  chunk.channels = {testkit::wbp::constant_bands(4, 4, 77)};
  const ByteVec payload = testkit::wbp::payload({chunk});
  // Two records, T = 1, the key of record 0 (n = M - 0 = 2) present.
  mount({{texdb_key(kHash, 2), payload}});
  ResourcesImage image;
  image.format_code = 24;
  image.flags = 1;
  image.streamed = 1;
  const auto size = static_cast<std::uint32_t>(payload.size());
  image.records = {MipRecord{8, 4, size, 4, size}, raw_mip(4, 2, 8)};
  image.pixels = counting_bytes(8);
  ByteVec expected(32, 0xFF);
  for (int y = 0; y < 4; ++y) std::fill_n(expected.begin() + y * 8 + 4, 4, std::uint8_t{77});
  expect_image(load(image), ImageFormat::R8_UNORM, 8, 4, expected);
}

TEST_F(LoadImageAsset, FormatCodesAndBlockRounding) {
  struct Case {
    std::uint32_t code;
    ImageFormat format;
  };
  const Case cases[] = {
      {3, ImageFormat::R8G8B8A8_UNORM}, {5, ImageFormat::R8_UNORM},        {19, ImageFormat::R8_UNORM},
      {7, ImageFormat::R8G8_UNORM},     {10, ImageFormat::BC1_UNORM},      {54, ImageFormat::BC1_UNORM},
      {11, ImageFormat::BC3_UNORM},     {22, ImageFormat::BC6H_UF16},      {23, ImageFormat::BC7_UNORM},
      {24, ImageFormat::BC4_UNORM},     {25, ImageFormat::BC5_UNORM},      {26, ImageFormat::R16G16_FLOAT},
      {33, ImageFormat::BC1_UNORM_SRGB}, {34, ImageFormat::BC3_UNORM_SRGB}, {35, ImageFormat::BC7_UNORM_SRGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(bim_format_to_image_format(c.code), c.format);
  }
  for (std::uint32_t code : {0u, 1u, 55u, 36u}) EXPECT_EQ(bim_format_to_image_format(code), ImageFormat::UNKNOWN);

  // A BC1 mip of 6 x 6 texels is made 8 x 8: 2 x 2 blocks of 8 bytes.
  ResourcesImage bc1;
  bc1.format_code = 10;
  bc1.records = {raw_mip(6, 6, 32)};
  bc1.pixels = counting_bytes(40);
  expect_image(load(bc1), ImageFormat::BC1_UNORM, 8, 8, counting_bytes(32));

  // Codes 0 and 1 have no format.
  for (std::uint32_t code : {0u, 1u}) {
    ResourcesImage image = bc1;
    image.format_code = code;
    auto r = load(image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AssetError::Kind::Image);
  }
  // A zero side stays zero after rounding.
  bc1.records = {raw_mip(0, 6, 32)};
  auto zero = load(bc1);
  ASSERT_FALSE(zero);
  ASSERT_NE(zero.error().image(), nullptr);
  EXPECT_EQ(*zero.error().image(), ImageError::invalid_dimensions(0, 8));
}

TEST_F(LoadImageAsset, HeaderVariants) {
  // Texture type 3 is refused.
  ResourcesImage image = r8_chain(0, 0);
  image.texture_type = 3;
  auto refused = load(image);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AssetError::Kind::Unsupported);

  // A decal atlas is read 4 bytes further into the entry.
  image = r8_chain(0, 0);
  image.decal_atlas = true;
  expect_image(load(image), ImageFormat::R8_UNORM, 8, 8, counting_bytes(64));
  const ByteVec prefixed = testkit::texdb::resources_image(image);
  EXPECT_FALSE(load_image_asset(entry_for(prefixed, true), false, context()));
  // A catalogue asset brings its own decal-atlas flag; other kinds are refused.
  const Asset decal(entry_for(prefixed, true), AssetStatus::Loaded, ImageInfo{8, 8, false, true});
  expect_image(load_image_asset(decal, context()), ImageFormat::R8_UNORM, 8, 8, counting_bytes(64));
  const Asset dct(entry_for(prefixed, true), AssetStatus::Loaded, DctImageInfo{8, 8});
  EXPECT_EQ(load_image_asset(dct, context()).error().kind(), AssetError::Kind::Unsupported);

  // A cube map keeps six records per mip and yields the first face.
  ResourcesImage cube;
  cube.texture_type = 2;
  cube.format_code = 3;
  cube.records.assign(6, raw_mip(2, 2, 16));
  cube.pixels = counting_bytes(96, 7);
  expect_image(load(cube), ImageFormat::R8G8B8A8_UNORM, 2, 2, counting_bytes(16, 7));

  // Kept mips stored as an Oodle stream (codes 1 and 3); other codes are refused.
  const ByteVec pixels = noise_bytes(64, 9);
  const ByteVec packed = testkit::oodle::stored_stream(pixels);
  for (std::uint32_t code : {1u, 3u, 2u, 5u}) {
    SCOPED_TRACE(code);
    ResourcesImage oodle;
    oodle.format_code = 5;
    oodle.records = {MipRecord{8, 8, 64, code, static_cast<std::uint32_t>(packed.size())}};
    oodle.pixels = packed;
    auto r = load(oodle);
    if (code == 1 || code == 3) {
      expect_image(r, ImageFormat::R8_UNORM, 8, 8, pixels);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), AssetError::Kind::Unsupported);
    }
  }
}

TEST_F(LoadImageAsset, MipIndexMustLieInsideTheRecords) {
  // All three keys of M = 2 are present, so c = 3 > T = 1.
  mount({{texdb_key(kHash, 0), {1}}, {texdb_key(kHash, 1), {2}}, {texdb_key(kHash, 2), {3}}});

  struct Case {
    const char* name;
    ResourcesImage image;
    std::uint64_t hash;
    IoErrorKind error;
  };
  ResourcesImage no_mips;
  no_mips.format_code = 5;
  no_mips.mip_count = 0;
  no_mips.records = {raw_mip(1, 1, 1)};  // bytes that would pass for a record
  no_mips.pixels = counting_bytes(8);
  ResourcesImage cube_no_mips = no_mips;
  cube_no_mips.texture_type = 2;
  ResourcesImage t_equals_m = no_mips;  // no keys of this hash: index T = M
  t_equals_m.mip_count = 1;
  t_equals_m.streamed = 1;
  t_equals_m.flags = 1;
  ResourcesImage wrapped = no_mips;  // r = T - c wraps
  wrapped.mip_count = 2;
  wrapped.records = {raw_mip(1, 1, 1), raw_mip(1, 1, 1)};
  wrapped.streamed = 1;
  wrapped.flags = 1;
  ResourcesImage missing_record = no_mips;  // record 2 (T, no keys) lies past the end
  missing_record.mip_count = 3;
  missing_record.flags = 1;
  missing_record.streamed = 2;
  missing_record.pixels.clear();
  ResourcesImage short_pixels = r8_chain(0, 0);
  short_pixels.pixels.resize(63);
  const Case cases[] = {
      {"mips = 0", no_mips, kHash, IoErrorKind::InvalidInput},
      {"cube map, mips = 0", cube_no_mips, kHash, IoErrorKind::InvalidInput},
      {"T = M", t_equals_m, kHash + 1, IoErrorKind::InvalidInput},
      {"c > T", wrapped, kHash, IoErrorKind::InvalidInput},
      {"record past the end", missing_record, kHash + 1, IoErrorKind::UnexpectedEof},
      {"pixels short of the frame", short_pixels, kHash, IoErrorKind::UnexpectedEof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(io_kind(load(c.image, c.hash)), c.error);
  }
}

}  // namespace
}  // namespace kestrune
