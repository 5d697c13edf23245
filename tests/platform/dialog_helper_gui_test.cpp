// The real kestrune-dialogs helper driven like a user would: xdotool finds
// its window by title, types into GTK's location field and presses keys.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "platform/file_dialog.hpp"
#include "testkit/run_tool.hpp"
#include "testkit/temp_dir.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;

class DialogHelperGui : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) {
      if (std::getenv("RAVLIN_REQUIRE_GUI") != nullptr) FAIL() << "no display";
      GTEST_SKIP() << "no display";
    }
    set_dialog_helper_path(KESTRUNE_DIALOGS);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus for dconf here
    // The helper opens in the working folder, where the typed names are.
    ASSERT_EQ(::chdir(temp_.path().c_str()), 0);
    std::ofstream(temp_ / "a b.index") << "x";
    std::ofstream(temp_ / "c.resources") << "x";
    std::filesystem::create_directories(temp_ / "out");
  }

  // Waits for the dialog titled `title`, focuses it and sends `keys`
  // (xdotool arguments: "key", ... or "type", ...), one command each.
  static void drive(const std::string& title, const std::vector<std::vector<std::string>>& commands) {
    // Every xdotool call is bounded: without a window manager some of its
    // waits would never end.
    const testkit::ToolResult found =
        testkit::run_tool("timeout", {"20", "xdotool", "search", "--sync", "--onlyvisible", "--name", title});
    ASSERT_EQ(found.exit_code, 0) << found.output;
    const std::string window = found.output.substr(0, found.output.find('\n'));
    testkit::run_tool("timeout", {"10", "xdotool", "windowfocus", "--sync", window});
    std::this_thread::sleep_for(1500ms);  // GTK maps its widgets and takes the focus
    for (const auto& command : commands) {
      std::vector<std::string> arguments{"10", "xdotool"};
      arguments.insert(arguments.end(), command.begin(), command.end());
      const testkit::ToolResult sent = testkit::run_tool("timeout", arguments);
      EXPECT_EQ(sent.exit_code, 0) << sent.output;
      std::this_thread::sleep_for(300ms);
    }
  }

  // A dialog the keys did not close is closed here, so that the waiting
  // thread ends (the helper then answers nothing).
  static void close_left_over(const std::string& title) {
    testkit::run_tool("timeout", {"10", "xdotool", "search", "--name", title, "windowkill"});
  }

  testkit::TempDir temp_{"kestrune-dialog-gui"};
};

const std::vector<DialogFilter> kFilters = {{"Resource Files (*.index)", {"index"}},
                                            {"All", {"index", "resources", "pack"}}};

TEST_F(DialogHelperGui, TypedFileIsChosen) {
  auto chosen = std::async(std::launch::async,
                           [] { return open_files_dialog(nullptr, "Kestrune | Select game files to load", kFilters); });
  drive("Select game files to load", {{"key", "ctrl+l"}, {"type", "--delay", "30", "a b.index"}, {"key", "Return"}});
  const bool closed = chosen.wait_for(30s) == std::future_status::ready;
  if (!closed) close_left_over("Select game files to load");
  ASSERT_TRUE(closed);
  const auto paths = chosen.get();
  ASSERT_TRUE(paths.has_value());
  EXPECT_EQ(*paths, std::vector<std::filesystem::path>{temp_ / "a b.index"});
}

TEST_F(DialogHelperGui, EscapeChoosesNothing) {
  auto chosen = std::async(std::launch::async,
                           [] { return open_files_dialog(nullptr, "Kestrune | Select game files to load", kFilters); });
  drive("Select game files to load", {{"key", "Escape"}});
  const bool closed = chosen.wait_for(30s) == std::future_status::ready;
  if (!closed) close_left_over("Select game files to load");
  ASSERT_TRUE(closed);
  EXPECT_FALSE(chosen.get().has_value());
}

TEST_F(DialogHelperGui, TypedFolderIsPicked) {
  auto picked = std::async(std::launch::async,
                           [] { return pick_folder_dialog(nullptr, "Kestrune | Select an export directory"); });
  drive("Select an export directory", {{"key", "ctrl+l"}, {"type", "--delay", "30", "out"}, {"key", "Return"}});
  const bool closed = picked.wait_for(30s) == std::future_status::ready;
  if (!closed) close_left_over("Select an export directory");
  ASSERT_TRUE(closed);
  const auto folder = picked.get();
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, temp_ / "out");
}

}  // namespace
}  // namespace platform
