// A 30,000-asset export through the program's main window on the real
// runtime: the percent the window shows keeps up with the files written, the
// window is idle again soon after the last file, and Cancel stops the export
// at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "../ravlin-app-ui/gui_support.hpp"
#include "export_window_run.hpp"
#include "testkit/sanitizer.hpp"
#include "testkit/temp_dir.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kAssets = 30'000;

void print(const char* what, const testing::ExportFigures& f) {
  std::printf("%s: %zu of %zu files in %.2f s, %zu frames (longest %.3f s); percent shown at most %.3f s behind "
              "the files; idle %.3f s after the last file; Cancel to the last file %.3f s\n",
              what, f.files, f.assets, f.seconds, f.frames, f.longest_frame, f.max_lag, f.idle_after_last_file,
              f.cancel_stop);
}

// The shown percent trails the files by at most 0.5 s. A frame shows the
// state it was built from until the next frame replaces it, so where one
// frame takes longer to draw than a quarter of that (a software renderer on
// a busy machine), the bound is two frame times and the reports' transit.
double lag_bound(const testing::ExportFigures& f) { return std::max(0.5, 2 * f.longest_frame + 0.1); }

class ExportWindow : public gui_test::GuiTest {
 protected:
  void SetUp() override {
    gui_test::GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
  }
  testkit::TempDir home_{"kestrune-export-window"};
};

TEST_F(ExportWindow, ProgressAndCancelKeepUpWithTheFiles) {
  testing::ExportFigures all;
  {
    testing::ExportWindowRun run(home_ / "all", kAssets, std::nullopt);
    ASSERT_TRUE(run.run(std::nullopt, all)) << "the export did not run to its end";
  }
  print("export all", all);
  EXPECT_EQ(all.files, kAssets);
  // Under ThreadSanitizer both exports still run (for its checks), but a
  // frame of this window takes up to 0.75 s to draw there and the export
  // runs several times slower, so the bounds below do not apply.
  const bool timed = !testkit::kThreadSanitizer;
  if (timed) {
    EXPECT_LE(all.max_lag, lag_bound(all));
    EXPECT_LE(all.idle_after_last_file, 1.0);
  }

  // Cancel a third of the way through (at most 3 s in).
  const auto cancel_at = std::min<std::chrono::milliseconds>(
      3s, std::chrono::milliseconds(static_cast<long>(all.seconds * 1000 / 3)));
  testing::ExportFigures cancelled;
  {
    testing::ExportWindowRun run(home_ / "cancel", kAssets, std::nullopt);
    ASSERT_TRUE(run.run(cancel_at, cancelled)) << "the cancelled export did not end";
  }
  print("export cancelled", cancelled);
  if (!timed) {
    GTEST_SKIP() << "ThreadSanitizer: both exports ran, but the lag, idle and Cancel bounds are for a build "
                    "without it (frames take up to 0.75 s to draw under it)";
  }
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_LT(cancelled.files, kAssets);
  EXPECT_LE(cancelled.cancel_stop, 1.0);
  EXPECT_LE(cancelled.idle_after_last_file, 1.0);
  EXPECT_LE(cancelled.max_lag, lag_bound(cancelled));
}

}  // namespace
}  // namespace kestrune
