#include "ravlin/utils/buffered_writer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testkit/file_text.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using ravlin::utils::BufferedFileWriter;

TEST(BufferedFileWriter, WritesEverythingAcrossBufferBoundaries) {
  testkit::TempDir dir;
  auto writer = BufferedFileWriter::create(dir / "out.bin");
  ASSERT_TRUE(writer);
  std::string expected;
  // Sizes around the 8192-byte buffer: partial fills, exact fills, larger than the buffer.
  for (std::size_t size : {1u, 8190u, 1u, 8192u, 20000u, 0u, 3u}) {
    std::string chunk(size, static_cast<char>('a' + expected.size() % 26));
    ASSERT_TRUE(writer->write(chunk));
    expected += chunk;
  }
  EXPECT_EQ(writer->bytes_written(), expected.size());
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(testkit::file_text(dir / "out.bin"), expected);
}

TEST(BufferedFileWriter, UnwritableTargetFailsAtCreate) {
  testkit::TempDir dir;
  EXPECT_FALSE(BufferedFileWriter::create(dir / "missing-folder" / "out.bin"));
  EXPECT_FALSE(BufferedFileWriter::create(dir.path()));  // a folder, not a file
}

#ifdef __linux__
// /dev/full accepts the open and fails every write with ENOSPC.
TEST(BufferedFileWriter, FullDeviceFailsOnTheWriteThatFlushes) {
  auto writer = BufferedFileWriter::create("/dev/full");
  ASSERT_TRUE(writer);
  std::vector<std::byte> block(BufferedFileWriter::kBufferSize);
  auto written = writer->write(block);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::no_space_on_device);
  // The error sticks: later writes and finish report it too.
  EXPECT_FALSE(writer->write("x"));
  EXPECT_EQ(writer->finish().error(), std::errc::no_space_on_device);
}

TEST(BufferedFileWriter, ErrorThatOnlyShowsAtTheFinalFlush) {
  auto writer = BufferedFileWriter::create("/dev/full");
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write("fits in the buffer"));
  auto finished = writer->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), std::errc::no_space_on_device);
}
#endif

}  // namespace
