#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system.hpp"

namespace {

#ifndef _WIN32
TEST(KnownFolders, XdgFoldersWithHomeFallback) {
  ASSERT_TRUE(platform::set_environment_variable("HOME", "/home/someone"));
  ASSERT_TRUE(platform::set_environment_variable("XDG_CONFIG_HOME", "/elsewhere/cfg"));
  ASSERT_TRUE(platform::set_environment_variable("XDG_DATA_HOME", "relative/data"));  // ignored: not absolute
  EXPECT_EQ(platform::roaming_app_data_dir(), std::filesystem::path("/elsewhere/cfg"));
  EXPECT_EQ(platform::local_app_data_dir(), std::filesystem::path("/home/someone/.local/share"));
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::roaming_app_data_dir(), std::filesystem::path("/home/someone/.config"));
}
#endif

}  // namespace
