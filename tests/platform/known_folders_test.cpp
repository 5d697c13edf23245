/*
 * Checks where the roaming and local application data folders come from: on Linux from the XDG
 * variables, falling back to folders under HOME, and on Windows from APPDATA and LOCALAPPDATA.
 */
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/system.hpp"

namespace {

#ifndef _WIN32
TEST(KnownFolders, XdgFoldersWithHomeFallback) {
  // These variables stay set in the process after the test; only XDG_CONFIG_HOME is removed again.
  ASSERT_TRUE(platform::set_environment_variable("HOME", "/home/someone"));
  ASSERT_TRUE(platform::set_environment_variable("XDG_CONFIG_HOME", "/elsewhere/cfg"));
  ASSERT_TRUE(platform::set_environment_variable("XDG_DATA_HOME", "relative/data"));  // ignored: not absolute
  EXPECT_EQ(platform::roaming_app_data_dir(), std::filesystem::path("/elsewhere/cfg"));
  EXPECT_EQ(platform::local_app_data_dir(), std::filesystem::path("/home/someone/.local/share"));
  ::unsetenv("XDG_CONFIG_HOME");
  // With XDG_CONFIG_HOME gone, the roaming folder falls back to HOME's .config.
  EXPECT_EQ(platform::roaming_app_data_dir(), std::filesystem::path("/home/someone/.config"));
}
#else
// Every Windows session also names both folders in its environment.
TEST(KnownFolders, RoamingAndLocalApplicationData) {
  const struct {
    std::optional<std::filesystem::path> folder;
    const char* variable;
  } cases[] = {{platform::roaming_app_data_dir(), "APPDATA"}, {platform::local_app_data_dir(), "LOCALAPPDATA"}};
  for (const auto& c : cases) {
    const auto named = platform::environment_variable(c.variable);
    ASSERT_TRUE(named) << c.variable;
    ASSERT_TRUE(c.folder) << c.variable;
    EXPECT_EQ(*c.folder, std::filesystem::path(*named)) << c.variable;
    EXPECT_TRUE(c.folder->is_absolute()) << c.variable;
    EXPECT_TRUE(std::filesystem::is_directory(*c.folder)) << c.variable;
  }
  // The two folders must differ, or roaming and local data would land in one place.
  EXPECT_NE(platform::roaming_app_data_dir(), platform::local_app_data_dir());
}
#endif

}  // namespace
