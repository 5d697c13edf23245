/*
 * Maps files through MappedFile::open and checks size, bytes, moves and failures: a whole file
 * maps in full, an empty file maps to nothing without error, and a missing file or a folder sets
 * the error.
 */
#include "platform/mapped_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testkit/temp_dir.hpp"

namespace {

TEST(MappedFile, MapsTheWholeFile) {
  testkit::TempDir dir;
  { std::ofstream(dir / "data.bin", std::ios::binary) << "hello mapped world"; }
  std::error_code error;
  auto file = platform::MappedFile::open(dir / "data.bin", error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(file.size(), 18u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), file.size()), "hello mapped world");

  auto moved = std::move(file);
  EXPECT_EQ(moved.size(), 18u);
  // The moved-from mapping is left empty, with size zero.
  EXPECT_EQ(file.size(), 0u);
}

TEST(MappedFile, EmptyMissingAndFolder) {
  testkit::TempDir dir;
  { std::ofstream(dir / "empty.bin", std::ios::binary); }
  std::error_code error;
  auto empty = platform::MappedFile::open(dir / "empty.bin", error);
  EXPECT_FALSE(error);
  EXPECT_EQ(empty.size(), 0u);

  auto missing = platform::MappedFile::open(dir / "missing.bin", error);
  EXPECT_TRUE(error);
  EXPECT_EQ(missing.size(), 0u);

  // The result is discarded; only the error is checked.
  platform::MappedFile::open(dir.path(), error);
  EXPECT_TRUE(error);
}

}  // namespace
