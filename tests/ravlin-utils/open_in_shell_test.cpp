#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/system.hpp"
#include "ravlin/utils/folders.hpp"
#include "testkit/file_text.hpp"
#include "testkit/temp_dir.hpp"

#ifndef _WIN32
#include <sys/stat.h>

namespace ravlin::utils {
namespace {

// A recording xdg-open first on PATH: it writes its argument count and its
// first argument, then renames the record into place.
TEST(OpenInShell, GivesXdgOpenTheCanonicalCreatedFolderAsOneArgument) {
  testkit::TempDir temp("kestrune-shell");
  const std::filesystem::path bin = temp / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path record = temp / "record";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" << record.native() << ".part'\nmv '" << record.native()
           << ".part' '" << record.native() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const std::string old_path = platform::environment_variable("PATH").value_or("/usr/bin:/bin");
  ASSERT_TRUE(platform::set_environment_variable("PATH", bin.native() + ":" + old_path));

  // The real temporary folder, links resolved, is the expected prefix.
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(temp.path().c_str(), resolved), nullptr);
  const std::string root = resolved;

  const struct {
    std::filesystem::path relative;  // given as "x/./sub/../name", expected as "x/name"
    std::string expected;
  } cases[] = {
      {"plain/./sub/../exports", "/plain/exports"},
      {";rm -rf x", "/;rm -rf x"},
      {"two words/$(id)", "/two words/$(id)"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(record);
    open_in_shell(temp / c.relative);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(testkit::file_text(record), "1\n" + root + c.expected) << c.relative;
    EXPECT_TRUE(std::filesystem::is_directory(root + c.expected));
  }
  EXPECT_FALSE(std::filesystem::exists(temp / "x"));
  platform::set_environment_variable("PATH", old_path);
}

}  // namespace
}  // namespace ravlin::utils
#endif
