/*
 * Tests the binary reading helpers. A table of single reads on an in-memory reader checks two
 * things for each read: the error kind it gives, and the position it leaves behind. The table
 * covers counts whose byte size overflows, reads that start or run past the end, and malformed
 * length-prefixed strings. Other tests cover error texts and relative seeking, byte order of
 * scalars, NUL-terminated names inside a fixed field, and reads from a file-backed stream that
 * cross its buffer. The last test covers zero-filled lists.
 */
#include "kestrune/binary_reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "kestrune/asset_error.hpp"
#include "testkit/catalog/data_file.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

// Turns a brace list into Bytes so each case can spell its input inline.
Bytes make_bytes(std::initializer_list<std::uint8_t> values) { return Bytes(values.begin(), values.end()); }

// One read on an in-memory reader: the reader's bytes and start position,
// the read, and what it must give.
struct ReaderCase {
  const char* name;
  Bytes bytes;
  // Position set before the read. It may lie past the end of the bytes, as in the cases that start
  // at 9 with two bytes.
  std::uint64_t start;
  std::function<std::optional<IoErrorKind>(MemoryReader&)> read;  // none: success
  std::optional<IoErrorKind> expected_error;
  // Position the reader must hold afterwards, checked on failure too. A read that runs past the
  // end moves to the end (2 for two bytes), while a byte count that overflows leaves the start
  // untouched.
  std::uint64_t expected_position;
};

// Reduces any result type to nullopt on success or its IoErrorKind on failure, so cases with
// different result types compare against one optional.
template <class R>
std::optional<IoErrorKind> outcome(const R& result) {
  if (result) return std::nullopt;
  return result.error().kind();
}

// Worked cases: max/16 + 1 items of 16 bytes wraps past 2^64, and 2^63/12-ish items exceed the
// int64 range, so both fail with OutOfMemory at the start position. 2^58 items of 8 bytes is 2^61
// bytes, which fits, so that read fails with UnexpectedEof at the end (2) without allocating
// first. A sized string's count is four little-endian bytes.
TEST(BinaryReader, EdgeCases) {
  const std::vector<ReaderCase> cases = {
      {"count 0 on empty reader", {}, 0, [](MemoryReader& r) { return outcome(read_bytes(r, 0)); }, std::nullopt, 0},
      {"count 0 past the end", make_bytes({1, 2}), 9, [](MemoryReader& r) { return outcome(read_array16(r, 0)); },
       std::nullopt, 9},
      {"read past the end moves to the end", make_bytes({1, 2}), 9,
       [](MemoryReader& r) { return outcome(read_bytes(r, 1)); }, IoErrorKind::UnexpectedEof, 2},
      {"short item list moves to the end", make_bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 0,
       [](MemoryReader& r) { return outcome(read_array6(r, 2)); }, IoErrorKind::UnexpectedEof, 11},
      {"count x 16 overflow keeps the position", make_bytes({1, 2, 3}), 1,
       [](MemoryReader& r) {
         // count * 16 overflows 64 bits
         return outcome(read_array16(r, std::numeric_limits<std::uint64_t>::max() / 16 + 1));
       }, IoErrorKind::OutOfMemory, 1},
      {"count x 12 above i64 keeps the position", make_bytes({1}), 0,
       [](MemoryReader& r) { return outcome(read_array12(r, std::numeric_limits<std::int64_t>::max() / 12 + 1)); },
       IoErrorKind::OutOfMemory, 0},
      {"huge representable count fails without allocating", make_bytes({1, 2}), 0,
       [](MemoryReader& r) { return outcome(read_array8(r, std::uint64_t{1} << 58)); }, IoErrorKind::UnexpectedEof,
       2},
      {"sized string of length 0", make_bytes({0, 0, 0, 0}), 0,
       [](MemoryReader& r) {
         // A count of 0 gives an empty string once the four count bytes are consumed, ending at 4.
         auto s = read_sized_string(r);
         // Also passes when the read failed, leaving that to the outcome check.
         EXPECT_TRUE(!s || s->empty());
         return outcome(s);
       },
       std::nullopt, 4},
      {"sized string count 3 with nothing after it", make_bytes({3, 0, 0, 0}), 0,
       [](MemoryReader& r) { return outcome(read_sized_string(r)); }, IoErrorKind::UnexpectedEof, 4},
      {"sized string with a huge count", make_bytes({0xFF, 0xFF, 0xFF, 0xFF, 'a'}), 0,
       [](MemoryReader& r) { return outcome(read_sized_string(r)); }, IoErrorKind::UnexpectedEof, 5},
      {"sized string shorter than its count field", make_bytes({3, 0}), 0,
       [](MemoryReader& r) { return outcome(read_sized_string(r)); }, IoErrorKind::UnexpectedEof, 2},
      {"sized string that is not UTF-8 is consumed", make_bytes({2, 0, 0, 0, 0xC3, 0x28, 7}), 0,
       [](MemoryReader& r) { return outcome(read_sized_string(r)); }, IoErrorKind::InvalidData, 6},
      {"sized string", make_bytes({3, 0, 0, 0, 'a', 'b', 'c', 'd'}), 0,
       [](MemoryReader& r) {
         // Count 3 takes "abc" only: "d" stays unread and the position is 4 + 3 = 7.
         auto s = read_sized_string(r);
         EXPECT_EQ(s.value_or(std::string()), "abc");
         return outcome(s);
       },
       std::nullopt, 7},
      {"remaining bytes", make_bytes({1, 2, 3}), 1,
       [](MemoryReader& r) {
         // Starting at 1 of 3 bytes leaves {2, 3}. The next case shows that a start past the end
         // succeeds and keeps position 5.
         auto b = read_remaining_bytes(r);
         EXPECT_EQ(b.value_or(Bytes()), make_bytes({2, 3}));
         return outcome(b);
       },
       std::nullopt, 3},
      {"remaining bytes past the end", make_bytes({1}), 5,
       [](MemoryReader& r) { return outcome(read_remaining_bytes(r)); }, std::nullopt, 5},
      {"item list is one block copy", make_bytes({1, 0, 2, 0, 3, 0, 4, 0, 9}), 0,
       [](MemoryReader& r) {
         // Eight bytes make exactly one item, so the position stops at 8 and the ninth byte (9) is
         // left.
         auto items = read_array8(r, 1);
         EXPECT_TRUE(items && items->size() == 1 && (*items)[0] == (Item8{1, 2, 3, 4}));
         return outcome(items);
       },
       std::nullopt, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reader per case, so no position or buffer carries over between cases.
    MemoryReader reader(c.bytes);
    // Positions past the end are accepted here, and the cases starting at 9 rely on that.
    reader.set_position(c.start);
    EXPECT_EQ(c.read(reader), c.expected_error);
    EXPECT_EQ(reader.position(), c.expected_position);
  }
}

// Fixed texts for each error kind; an AssetError wrapping an IoError describes itself with the
// inner text.
TEST(BinaryReader, ErrorMessages) {
  EXPECT_EQ(describe(IoError::unexpected_eof()), "failed to fill whole buffer");
  EXPECT_EQ(describe(IoError::invalid_data()), "invalid data");
  EXPECT_EQ(describe(IoError::out_of_memory()), "out of memory");
  EXPECT_EQ(describe(AssetError(IoError::unexpected_eof())), "failed to fill whole buffer");
  // From position 2, seeking -3 would reach -1: the seek fails with InvalidInput and the position
  // stays at 2.
  MemoryReader reader(make_bytes({1, 2, 3}));
  reader.set_position(2);
  auto back = reader.seek_relative(-3);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(describe(back.error()), "invalid seek to a negative or overflowing position");
  EXPECT_EQ(reader.position(), 2u);
  // From max - 1, a step of 2 overflows and fails, while a step of 1 lands exactly on max.
  reader.set_position(std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_FALSE(reader.seek_relative(2));
  ASSERT_TRUE(reader.seek_relative(1));
  EXPECT_EQ(reader.position(), std::numeric_limits<std::uint64_t>::max());
}

TEST(BinaryReader, ScalarsAreLittleOrBigEndian) {
  // The first four bytes read little-endian give 0x04030201 and the same bytes read big-endian
  // give 0x01020304. 00 00 80 3F read little-endian is the IEEE-754 single-precision bit pattern
  // of 1.0.
  MemoryReader reader(make_bytes({0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(reader.read_u32().value_or(0), 0x04030201u);
  EXPECT_EQ(reader.read_u32_be().value_or(0), 0x01020304u);
  EXPECT_EQ(reader.read_f32().value_or(0.0f), 1.0f);
}

TEST(BinaryReader, InlineCString) {
  NameField field;
  // Fills bytes 0 to 14 and leaves byte 15 as constructed; the read treats it as the terminator
  // and stops at 16, just past it.
  for (std::size_t i = 0; i < 15; ++i) field.bytes[i] = static_cast<std::uint8_t>('a' + i);
  auto last_nul = read_cstring_inline(field);
  ASSERT_TRUE(last_nul);
  EXPECT_EQ(*last_nul, "abcdefghijklmno");
  EXPECT_EQ(field.position, 16u);

  // With no NUL anywhere in the field, the read fails with UnexpectedEof and the position is still
  // moved to the field's end.
  NameField full;
  full.bytes.fill('x');
  auto no_nul = read_cstring_inline(full);
  ASSERT_FALSE(no_nul);
  EXPECT_EQ(no_nul.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(full.position, 16u);

  // Two terminated strings back to back: each call continues from the field's position, so the
  // second call yields "fr" and ends at 6.
  NameField two;
  two.bytes = {'e', 'n', 0, 'f', 'r', 0};
  EXPECT_EQ(read_cstring_inline(two).value_or(""), "en");
  EXPECT_EQ(read_cstring_inline(two).value_or(""), "fr");
  EXPECT_EQ(two.position, 6u);
}

TEST(BinaryReader, StreamReads) {
  testkit::TempDir dir;
  testkit::catalog::ByteVec content;
  // Layout: 300 'q' then NUL, a sized string "abc" with a trailing 'z', 20000 noise bytes, then
  // "tail" with no terminator.
  const std::string long_text(300, 'q');
  content.insert(content.end(), long_text.begin(), long_text.end());
  content.push_back(0);
  content.insert(content.end(), {3, 0, 0, 0, 'a', 'b', 'c', 'z'});
  const auto noise = testkit::catalog::noise_bytes(20000);
  content.insert(content.end(), noise.begin(), noise.end());
  content.insert(content.end(), {'t', 'a', 'i', 'l'});
  testkit::catalog::write_file(dir / "stream.bin", content);

  auto reader = StreamReader::open(dir / "stream.bin");
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_cstring(*reader).value_or(""), long_text);
  EXPECT_EQ(read_sized_string_from_stream(*reader).value_or(""), "abc");
  EXPECT_EQ(reader->read_u8().value_or(0), 'z');
  auto big = read_bytes_from_stream(*reader, noise.size());  // larger than the buffer
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::equal(big->begin(), big->end(), noise.begin(), noise.end()));
  // Only "tail" remains after the noise, so a 2^62-byte request fails with UnexpectedEof. The
  // following C-string read also fails because no NUL is left.
  auto too_long = read_bytes_from_stream(*reader, std::uint64_t{1} << 62);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind(), IoErrorKind::UnexpectedEof);
  auto unterminated = read_cstring(*reader);
  ASSERT_FALSE(unterminated);
  EXPECT_EQ(unterminated.error().kind(), IoErrorKind::UnexpectedEof);

  // Seeking to four bytes before the end and reading big-endian turns the bytes of "tail" into
  // 0x7461696C.
  ASSERT_TRUE(reader->seek(content.size() - 4));
  EXPECT_EQ(reader->read_u32_be().value_or(0), 0x7461696Cu);

  std::error_code error;
  // The same helpers work on a platform::File. Two bytes before the end, a 2-byte read gets "il",
  // and the next 1-byte read finds nothing left.
  auto file = platform::File::open_read(dir / "stream.bin", error);
  ASSERT_FALSE(error);
  file.seek(content.size() - 2, error);
  EXPECT_EQ(read_sized_buffer(file, 2).value_or(Bytes()), make_bytes({'i', 'l'}));
  auto short_file = read_sized_buffer(file, 1);
  ASSERT_FALSE(short_file);
  EXPECT_EQ(short_file.error().kind(), IoErrorKind::UnexpectedEof);

  // Opening a missing file reports the Os kind, not an end-of-data kind.
  auto missing = StreamReader::open(dir / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::Os);
}

// zeroed_bytes gives exactly the count asked for, all zero. A 2^63-byte request to
// try_zeroed_bytes fails instead of allocating.
TEST(BinaryReader, ZeroedLists) {
  const Bytes zeros = zeroed_bytes(5000);
  EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), 5000);
  EXPECT_TRUE(zeroed_array8(0).empty());
  EXPECT_FALSE(try_zeroed_bytes(std::uint64_t{1} << 63));
}

}  // namespace
}  // namespace kestrune
