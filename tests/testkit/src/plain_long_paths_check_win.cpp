// Part of every Windows test program: Windows refuses a plain path of
// MAX_PATH characters or more in its file calls, Wine does not, so the
// program fails when any such path reached a file call of the platform
// layer while its tests ran.
#include <gtest/gtest.h>

#include "platform/windows_path.hpp"

namespace {

class PlainLongPathsCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    const platform::PlainLongPaths seen = platform::take_plain_long_paths();
    if (seen.count == 0) return;
    ADD_FAILURE() << seen.count << " plain path(s) of MAX_PATH characters or more reached a Windows file call, "
                  << "which Windows refuses without the verbatim form; the first: " << seen.first;
  }
};

[[maybe_unused]] ::testing::Environment* const g_check = ::testing::AddGlobalTestEnvironment(new PlainLongPathsCheck);

}  // namespace
