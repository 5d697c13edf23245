// System libraries opened at run time on Windows: only the system folder is
// searched, never the program's own folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/shared_library.hpp"
#include "platform/system.hpp"

namespace {

TEST(SharedLibraryWindows, OpensSystemLibrariesOnly) {
  std::string error;
  auto kernel = platform::SharedLibrary::open_system("kernel32.dll", &error);
  ASSERT_TRUE(kernel.is_open()) << error;
  EXPECT_NE(kernel.symbol("GetTickCount"), nullptr);
  EXPECT_EQ(kernel.symbol("NoSuchExportAnywhere"), nullptr);

  // The child program beside this one is a module too, but not in the
  // system folder.
  const std::filesystem::path beside = platform::executable_path()->parent_path() / "platform-test-child.exe";
  ASSERT_TRUE(std::filesystem::exists(beside));
  error.clear();
  EXPECT_FALSE(platform::SharedLibrary::open_system("platform-test-child.exe", &error).is_open());
  EXPECT_NE(error.find("LoadLibraryExW"), std::string::npos) << error;
}

}  // namespace
