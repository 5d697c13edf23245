// Files and folders by name, in a folder whose path is longer than Windows
// allows a plain path (under Wine, which does not enforce the limit, the
// Windows build checks that every file call got the verbatim form).
#include "platform/file_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/fatal_signals.hpp"
#include "platform/file.hpp"
#include "platform/mapped_file.hpp"
#include "testkit/temp_dir.hpp"

#ifdef _WIN32
#include "platform/windows_path.hpp"
#endif

namespace {

namespace fs = std::filesystem;

// Three folders of 100 characters each below the test's folder: over 300
// characters in all.
fs::path long_folder(const testkit::TempDir& dir) {
  const std::string name(100, 'f');
  return dir / (name + "1") / (name + "2") / (name + "3");
}

bool write_text(const fs::path& path, bool must_be_new, const std::string& text, std::error_code& error) {
  std::FILE* file = platform::open_file_to_write(path, must_be_new, error);
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

std::string read_text(const fs::path& path) {
  std::error_code error;
  platform::File file = platform::File::open_read(path, error);
  std::string text(64, '\0');
  text.resize(file.is_open() ? file.read(std::as_writable_bytes(std::span(text)), error) : 0);
  return error ? "<" + error.message() + ">" : text;
}

std::vector<std::pair<std::string, platform::FileKind>> listing(const fs::path& folder) {
  std::error_code error;
  std::vector<std::pair<std::string, platform::FileKind>> entries;
  for (const platform::FolderEntry& entry : platform::list_folder(folder, error)) {
    entries.emplace_back(entry.name.string(), entry.kind);
  }
  EXPECT_FALSE(error) << error.message();
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(FileSystem, MakesFoldersWritesRenamesListsAndRemovesFilesAtAnyLength) {
  testkit::TempDir dir;
  const fs::path folder = long_folder(dir);
  ASSERT_GT(folder.native().size(), 300u);
  ASSERT_FALSE(platform::make_folders(folder / "sub"));
  EXPECT_FALSE(platform::make_folders(folder)) << "a folder that is there";
  std::error_code error;
  EXPECT_EQ(platform::file_kind(folder, error), platform::FileKind::Folder);
  EXPECT_EQ(platform::file_kind(folder / "missing", error), platform::FileKind::None);
  EXPECT_FALSE(error) << "nothing there is no error: " << error.message();
  EXPECT_FALSE(platform::file_exists(folder / "missing" / "deeper"));

  const fs::path a = folder / "a.txt", b = folder / "b.txt";
  ASSERT_TRUE(write_text(a, false, "first", error)) << error.message();
  EXPECT_FALSE(write_text(a, true, "again", error));
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_EQ(read_text(a), "first");
  ASSERT_TRUE(write_text(b, true, "second", error)) << error.message();
  EXPECT_EQ(platform::file_kind(b, error), platform::FileKind::Regular);
  EXPECT_TRUE(platform::make_folders(a)) << "a file is in the way";
  EXPECT_TRUE(platform::make_folders(a / "sub")) << "a file is in the way";

  ASSERT_FALSE(platform::rename_file(b, a)) << "replaces the file there";
  EXPECT_EQ(read_text(a), "second");
  EXPECT_FALSE(platform::file_exists(b));
  EXPECT_EQ(listing(folder), (std::vector<std::pair<std::string, platform::FileKind>>{
                                 {"a.txt", platform::FileKind::Regular}, {"sub", platform::FileKind::Folder}}));
  EXPECT_TRUE(platform::list_folder(folder / "missing", error).empty());
  EXPECT_TRUE(error);

  // The time of the last write, as the standard library set it (to the
  // second on Windows, where it sets times through _wutime).
  using namespace std::chrono;
#ifdef _WIN32
  const milliseconds fraction(0);
#else
  const milliseconds fraction(500);
#endif
  const sys_time<milliseconds> written = sys_days(year(2001) / 2 / 3) + hours(4) + minutes(5) + seconds(6) + fraction;
  fs::last_write_time(a, time_point_cast<fs::file_time_type::duration>(file_clock::from_sys(written)), error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(platform::modification_time(a, error), written);
  EXPECT_FALSE(platform::modification_time(folder / "missing", error));
  EXPECT_TRUE(error);
#ifndef _WIN32
  // Of a link, the link's own.
  fs::create_symlink(a, folder / "link");
  EXPECT_GT(platform::modification_time(folder / "link", error), written + hours(24));
  fs::remove(folder / "link");
#endif

  {
    const platform::MappedFile mapped = platform::MappedFile::open(a, error);
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mapped.data()), mapped.size()), "second");
  }
  ASSERT_TRUE(platform::write_file_in_place(b, std::span<const char>("in place", 8)));
  EXPECT_EQ(read_text(b), "in place");

  // (Wine's GetFinalPathNameByHandleW fails beyond about 300 characters.)
  const fs::path short_folder = dir / "short";
  ASSERT_FALSE(platform::make_folders(short_folder / "sub"));
  ASSERT_TRUE(write_text(short_folder / "a.txt", true, "short", error)) << error.message();
  const std::optional<fs::path> canonical = platform::canonical_path(short_folder / "sub" / ".." / "a.txt", error);
  ASSERT_TRUE(canonical) << error.message();
  EXPECT_EQ(*canonical, *platform::canonical_path(short_folder, error) / "a.txt");
  EXPECT_FALSE(platform::canonical_path(folder / "missing", error));
  EXPECT_TRUE(error);

  EXPECT_FALSE(platform::remove_file(a));
  EXPECT_FALSE(platform::file_exists(a));
  EXPECT_TRUE(platform::remove_file(a)) << "nothing left to remove";
#ifdef _WIN32
  const platform::PlainLongPaths plain = platform::take_plain_long_paths();
  EXPECT_EQ(plain.count, 0u) << plain.first;
#endif
}

#ifdef _WIN32

// The check the Windows test programs rely on: a plain name of MAX_PATH
// characters or more that reaches a file call is noted. A device path is
// handed over as it is (the system has no verbatim form of it).
TEST(FileSystem, APlainLongNameReachingAFileCallIsNoted) {
  const platform::PlainLongPaths before = platform::take_plain_long_paths();
  EXPECT_EQ(before.count, 0u) << before.first;
  const std::wstring pipe = L"\\\\.\\pipe\\" + std::wstring(260, L'p');
  std::error_code error;
  EXPECT_FALSE(platform::File::open_read(pipe, error).is_open());
  const platform::PlainLongPaths seen = platform::take_plain_long_paths();
  EXPECT_EQ(seen.count, 1u);
  EXPECT_EQ(seen.first, pipe);
}

#endif

}  // namespace
