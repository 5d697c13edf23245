/*
 * Feeds parse_dialog_answer a table of raw answers: every path must end in a NUL and keeps its
 * bytes as given, while an empty answer, a missing final NUL, trailing bytes or an empty path give
 * no paths.
 */
#include "platform/file_dialog.hpp"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(FileDialog, ParseDialogAnswer) {
  using Paths = std::vector<std::filesystem::path>;
  const struct {
    std::string bytes;
    std::optional<Paths> paths;
  } cases[] = {
      {std::string("/a\0", 3), Paths{"/a"}},
      {std::string("/a b\0/c\nd\0", 10), Paths{"/a b", "/c\nd"}},
      {std::string("/\xFF\xFE\0", 4), Paths{std::string("/\xFF\xFE")}},  // bytes kept, not replaced
      {"", std::nullopt},                                                // nothing chosen
      {"/a", std::nullopt},                                              // no final NUL
      {std::string("/a\0/b", 5), std::nullopt},                          // bytes after the last NUL
      {std::string("/a\0\0", 4), std::nullopt},                          // an empty path
  };
  for (const auto& c : cases) {
    // Sized from size(), so the NULs inside each case reach the parser.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(parse_dialog_answer(bytes), c.paths) << c.bytes;
  }
}

}  // namespace
}  // namespace platform
