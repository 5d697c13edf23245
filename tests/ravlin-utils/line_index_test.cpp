// The line index: line starts and ends with the three line breaks, and on
// texts long enough to need marks (long lines, many short lines), every
// line start and every offset's line agree with a plain scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravlin/utils/line_index.hpp"

using ravlin::utils::LineIndex;

namespace {

// Line starts by a plain scan of the text.
std::vector<std::uint64_t> scanned_starts(const std::string& t) {
  std::vector<std::uint64_t> starts{0};
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
    if (t[i] == '\n' || t[i] == '\r') starts.push_back(i + 1);
  }
  return starts;
}

void expect_matches_scan(const std::string& text) {
  const LineIndex index(text);
  const auto starts = scanned_starts(text);
  ASSERT_EQ(index.line_count(), starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) ASSERT_EQ(index.line_start(text, k), starts[k]) << k;
  std::size_t line = 0;
  for (std::uint64_t offset = 0; offset <= text.size(); ++offset) {
    while (line + 1 < starts.size() && starts[line + 1] <= offset) ++line;
    ASSERT_EQ(index.line_of(text, offset), line) << offset;
  }
}

}  // namespace

TEST(LineIndex, BreaksAndEnds) {
  struct Case {
    std::string text;
    std::vector<std::uint64_t> starts, ends;
  } cases[] = {
      {"", {0}, {0}},
      {"abc", {0}, {3}},
      {"a\nb", {0, 2}, {1, 3}},
      {"a\r\nb\rc\n", {0, 3, 5, 7}, {1, 4, 6, 7}},
      {"\n\n", {0, 1, 2}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    const LineIndex index(c.text);
    ASSERT_EQ(index.line_count(), c.starts.size()) << c.text;
    for (std::size_t k = 0; k < c.starts.size(); ++k) {
      EXPECT_EQ(index.line_start(c.text, k), c.starts[k]) << c.text << " line " << k;
      EXPECT_EQ(index.line_end(c.text, k), c.ends[k]) << c.text << " line " << k;
    }
    EXPECT_EQ(index.line_start(c.text, c.starts.size()), c.text.size());
    EXPECT_EQ(index.line_of(c.text, c.text.size() + 10), c.starts.size() - 1);
  }
  EXPECT_EQ(LineIndex().line_count(), 1u);
}

TEST(LineIndex, LongTextsAgreeWithAPlainScan) {
  // Many short lines, a "\r\n" across the mark spacing, and lines longer
  // than the mark spacing.
  std::string many;
  for (int i = 0; i < 3000; ++i) many += (i % 3 == 0) ? "line\r\n" : (i % 3 == 1 ? "x\r" : "\n");
  expect_matches_scan(many);
  std::string mixed = std::string(4095, 'a') + "\r\n" + std::string(9000, 'b') + "\n\n" + std::string(5000, 'c');
  expect_matches_scan(mixed);
}
