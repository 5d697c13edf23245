// The message box when no display can show it.
#include "ravlin/app/ui/message_dialog.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Without an X or Wayland display (Linux); a Windows desktop always has one.
#ifndef _WIN32
TEST(MessageDialogDeathTest, BoxThatCannotShowWritesToStandardError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ravlin::app::ui::show_message_dialog(0, "Kestrune", "Failed to open the archive");
        // Returned at once; the box's thread writes shortly after.
        std::this_thread::sleep_for(2s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "Kestrune: Failed to open the archive");
}
#endif

}  // namespace
