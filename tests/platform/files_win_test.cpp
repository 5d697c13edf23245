// Files, mapped files and in-place writes on Windows: UTF-16 names outside
// ASCII, and files that another program holds open.
#include <gtest/gtest.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/fatal_signals.hpp"
#include "platform/file.hpp"
#include "platform/mapped_file.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Names whose UTF-16 form has characters outside Latin-1 and a pair of
// surrogates; none of them survives a trip through the ANSI code page.
const fs::path kNames[] = {fs::path(u8"W\u00F6lfe_\u72FC.resources"), fs::path(u8"\u0416\u0443\u0440\u043D\u0430\u043B"),
                           fs::path(u8"\U0001F43A.bin")};

// Writes with the Win32 call itself, so that the code under test is not
// what made the file. The handle stays open for writing when `keep` is set.
HANDLE write_file(const fs::path& path, const std::string& bytes, bool keep = false) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD done = 0;
  EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
  if (!keep) {
    ::CloseHandle(file);
    return nullptr;
  }
  return file;
}

std::string read_with_win32(const fs::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes(4096, '\0');
  DWORD done = 0;
  ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  ::CloseHandle(file);
  bytes.resize(done);
  return bytes;
}

std::string as_text(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(FilesWindows, ReadsFilesWithNonAsciiNames) {
  testkit::TempDir dir;
  for (const fs::path& name : kNames) {
    const fs::path path = dir / name;
    write_file(path, "0123456789abcdef");
    std::error_code error;
    platform::File file = platform::File::open_read(path, error);
    ASSERT_TRUE(file.is_open()) << path << ": " << error.message();
    EXPECT_EQ(file.size(error), 16u);

    std::byte buffer[6];
    EXPECT_EQ(file.read(buffer, error), 6u);
    EXPECT_EQ(as_text(buffer), "012345");
    EXPECT_EQ(file.position(error), 6u);
    EXPECT_EQ(file.read_at(12, buffer, error), 4u);  // only four are left there
    EXPECT_EQ(as_text(std::span(buffer).first(4)), "cdef");
    EXPECT_EQ(file.read_at(16, buffer, error), 0u);
    EXPECT_FALSE(error);
    EXPECT_EQ(file.read_at(std::uint64_t{1} << 40, buffer, error), 0u);  // far past the end
    EXPECT_FALSE(error);
    EXPECT_EQ(file.read_at(3, std::span(buffer).first(0), error), 0u);
    EXPECT_FALSE(error);
    file.seek(100, error);  // past the end: reads see the end
    EXPECT_FALSE(error);
    EXPECT_EQ(file.read(buffer, error), 0u);
    EXPECT_FALSE(error);

    platform::MappedFile mapped = platform::MappedFile::open(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
    EXPECT_EQ(as_text(mapped.bytes()), "0123456789abcdef");
  }
}

// The games may hold their files open (for writing too) while we read them,
// and what we read must not stop them from renaming or deleting theirs.
TEST(FilesWindows, FilesHeldOpenByAnotherWriterAreSharedBothWays) {
  testkit::TempDir dir;
  const fs::path path = dir / kNames[0];
  const HANDLE writer = write_file(path, "held open", true);
  std::error_code error;
  platform::File file = platform::File::open_read(path, error);
  ASSERT_TRUE(file.is_open()) << error.message();
  platform::MappedFile mapped = platform::MappedFile::open(path, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(as_text(mapped.bytes()), "held open");
  ::CloseHandle(writer);

  std::error_code renamed;
  fs::rename(path, dir / "renamed.bin", renamed);
  EXPECT_FALSE(renamed) << renamed.message();
  std::byte buffer[4];
  EXPECT_EQ(file.read_at(5, buffer, error), 4u);
  EXPECT_EQ(as_text(buffer), "open");
}

TEST(FilesWindows, OnlyRegularFilesOpen) {
  testkit::TempDir dir;
  const struct {
    fs::path path;
    const char* what;
  } cases[] = {{dir.path(), "a folder"},
               {dir / kNames[1], "a missing file"},
               {"\\\\.\\pipe\\kestrune-no-such-pipe", "a missing pipe"},
               {"NUL", "a device"}};
  for (const auto& c : cases) {
    std::error_code error;
    EXPECT_FALSE(platform::File::open_read(c.path, error).is_open()) << c.what;
    EXPECT_TRUE(error) << c.what;
    error.clear();
    EXPECT_EQ(platform::MappedFile::open(c.path, error).size(), 0u) << c.what;
    EXPECT_TRUE(error) << c.what;
  }
}

TEST(FilesWindows, WriteFileInPlaceCreatesAndTruncates) {
  testkit::TempDir dir;
  const fs::path path = dir / kNames[2];
  ASSERT_TRUE(platform::write_file_in_place(path, std::span<const char>("a longer first text", 19)));
  EXPECT_EQ(read_with_win32(path), "a longer first text");
  ASSERT_TRUE(platform::write_file_in_place(path, std::span<const char>("second", 6)));
  EXPECT_EQ(read_with_win32(path), "second");
  EXPECT_FALSE(platform::write_file_in_place(dir / "missing" / "x", std::span<const char>("x", 1)));
}

}  // namespace
