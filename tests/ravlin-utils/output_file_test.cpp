// Output files: written under a temporary name beside the target, renamed
// when complete, removed on any failure.
#include "ravlin/utils/output_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testkit/temp_dir.hpp"

namespace ravlin::utils {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Failure {
  std::string what;
};

auto to_failure = [](std::error_code e) { return Failure{e.message()}; };

TEST(OutputFile, TemporaryNamesAreUniqueHiddenAndBesideTheTarget) {
  const fs::path a = unique_temporary_beside(fs::path("folder") / "x.wav");
  const fs::path b = unique_temporary_beside(fs::path("folder") / "x.wav");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), fs::path("folder"));
  const std::string name = a.filename().string();
  EXPECT_EQ(name.rfind(".kestrune-", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
}

TEST(OutputFile, CompleteFileReplacesTheTargetAndNothingIsLeft) {
  testkit::TempDir dir;
  std::ofstream(dir / "out.txt") << "old";
  auto written = write_output_file<Failure>(
      dir / "out.txt", [](BufferedFileWriter& w) -> Result<void, Failure> { return w.write("new").map_error(to_failure); },
      to_failure);
  ASSERT_TRUE(written);
  EXPECT_EQ(read_text(dir / "out.txt"), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});
}

TEST(OutputFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
  testkit::TempDir dir;
  std::ofstream(dir / "out.txt") << "old";
  auto written = write_output_file<Failure>(
      dir / "out.txt",
      [](BufferedFileWriter& w) -> Result<void, Failure> {
        (void)w.write("partial");
        return Err{Failure{"encoder failed"}};
      },
      to_failure);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().what, "encoder failed");
  EXPECT_EQ(read_text(dir / "out.txt"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});

  // A target that cannot be replaced (a folder) fails at the rename; the
  // temporary file goes as well.
  fs::create_directory(dir / "taken");
  auto renamed = write_output_file<Failure>(
      dir / "taken", [](BufferedFileWriter& w) -> Result<void, Failure> { return w.write("x").map_error(to_failure); },
      to_failure);
  EXPECT_FALSE(renamed);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.txt", "taken"}));

  // A missing folder fails at creation.
  EXPECT_FALSE(write_output_file<Failure>(
      dir / "missing" / "x", [](BufferedFileWriter&) -> Result<void, Failure> { return ok; }, to_failure));
}

}  // namespace
}  // namespace ravlin::utils
