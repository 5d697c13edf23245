#pragma once
// Where the lines of a text begin, for texts of any size. Lines end at
// "\n", "\r\n" or a lone "\r"; a text of n line breaks has n + 1 lines
// (the last one may be empty). The index keeps a mark (line number, byte
// offset) at the first line start and at every line start that lies 4096
// bytes or more past the previous mark, so it stays small (a mark per 4 KiB
// at most) and finding any line start scans at most 4 KiB of the text.
// Line numbers and offsets are 64-bit.

#include <cstdint>
#include <string_view>
#include <vector>

namespace ravlin::utils {

// A line's bytes: its content [start, end), then its line break up to
// `next`, where the next line begins (all three the text's size past the
// last line).
struct LineSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t next = 0;
};

class LineIndex {
 public:
  static constexpr std::uint64_t kMarkSpacing = 4096;

  // The index of an empty text: one empty line.
  LineIndex() = default;
  // Scans the text once.
  explicit LineIndex(std::string_view text);

  std::uint64_t line_count() const { return line_count_; }
  // Byte offset where a line begins; the text's size for lines past the last.
  std::uint64_t line_start(std::string_view text, std::uint64_t line) const;
  // Byte offset where a line's content ends (before its line break).
  std::uint64_t line_end(std::string_view text, std::uint64_t line) const { return line_span(text, line).end; }
  // Where a line begins, where its content ends and where the next begins.
  LineSpan line_span(std::string_view text, std::uint64_t line) const;
  // The line holding a byte offset (offsets past the end: the last line).
  std::uint64_t line_of(std::string_view text, std::uint64_t offset) const;

 private:
  struct Mark {
    std::uint64_t line = 0;
    std::uint64_t offset = 0;
  };
  std::vector<Mark> marks_{Mark{}};
  std::uint64_t line_count_ = 1;
};

}  // namespace ravlin::utils
