// app_run's start-up, in a program of its own: it installs the process-wide
// crash hook and fixes the configuration folder for the process.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/system.hpp"
#include "ravlin/app/app.hpp"
#include "ravlin/utils/folders.hpp"
#include "testkit/temp_dir.hpp"

namespace ravlin::app {
namespace {

TEST(AppRun, PreparesTheProcessThenHandsOverTheState) {
#ifdef _WIN32
  GTEST_SKIP() << "the configuration folder follows the XDG variables only on POSIX systems";
#endif
  testkit::TempDir home;
  // The configuration folder is computed once per process, from here.
  ASSERT_TRUE(platform::set_environment_variable("XDG_CONFIG_HOME", (home / "config").string()));
  ASSERT_TRUE(platform::set_environment_variable("XDG_DATA_HOME", (home / "data").string()));
  const std::filesystem::path config = home / "config/Halvgrim/ToolCrate/config";
  ASSERT_EQ(utils::config_dir(), config);

  // A settings file written by hand: the start-up must use it.
  utils::Settings stored;
  stored.preview_window = true;
  std::filesystem::create_directories(config);
  {
    std::ofstream file(config / "kestrune.dat", std::ios::binary);
    file << utils::serialize_settings(stored);
  }

  AppState state;
  state.app_name = "Kestrune";
  state.version = "0.1.0";
  state.description = "kept";
  int runs = 0;
  app_run(std::move(state), [&](AppState handed) {
    ++runs;
    EXPECT_TRUE(handed.settings.preview_window);
    EXPECT_EQ(handed.description, "kept");
    EXPECT_EQ(platform::environment_variable("DISABLE_VULKAN_OBS_CAPTURE"), std::optional<std::string>("1"));
  });
  EXPECT_EQ(runs, 1);
  // Nothing is written at start-up: no crash report, the settings file unchanged.
  EXPECT_FALSE(std::filesystem::exists(config / "kestrune.crash"));
  std::ifstream file(config / "kestrune.dat", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, utils::serialize_settings(stored));
}

}  // namespace
}  // namespace ravlin::app
