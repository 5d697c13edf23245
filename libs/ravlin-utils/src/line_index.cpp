#include "ravlin/utils/line_index.hpp"

#include <algorithm>

namespace ravlin::utils {

namespace {

// The start of the line after a break at `i` (text[i] is '\r' or '\n').
std::uint64_t after_break(std::string_view text, std::uint64_t i) {
  if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
  return i + 1;
}

}  // namespace

LineIndex::LineIndex(std::string_view text) {
  // The next "\n" and the next "\r" at or after the position, each searched
  // for again (at memory speed) only once the position has passed it: a
  // text without one of them is searched for it once.
  const std::uint64_t size = text.size();
  const auto next = [&](char c, std::uint64_t from) {
    const std::size_t at = text.find(c, static_cast<std::size_t>(from));
    return at == std::string_view::npos ? size : std::uint64_t{at};
  };
  std::uint64_t next_lf = next('\n', 0);
  std::uint64_t next_cr = next('\r', 0);
  std::uint64_t line = 0;
  while (std::min(next_lf, next_cr) < size) {
    const std::uint64_t i = after_break(text, std::min(next_lf, next_cr));
    ++line;
    if (i - marks_.back().offset >= kMarkSpacing) marks_.push_back({line, i});
    if (next_lf < i) next_lf = next('\n', i);
    if (next_cr < i) next_cr = next('\r', i);
  }
  line_count_ = line + 1;
}

std::uint64_t LineIndex::line_start(std::string_view text, std::uint64_t line) const {
  if (line >= line_count_) return text.size();
  // The last mark at or before the line; every line start between two marks
  // lies less than kMarkSpacing bytes past the first of them.
  auto it = std::upper_bound(marks_.begin(), marks_.end(), line,
                             [](std::uint64_t l, const Mark& m) { return l < m.line; });
  const Mark& mark = *(it - 1);
  std::uint64_t current = mark.line;
  std::uint64_t i = mark.offset;
  while (current < line && i < text.size()) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      i = after_break(text, i);
      ++current;
    } else {
      ++i;
    }
  }
  return std::min<std::uint64_t>(i, text.size());
}

LineSpan LineIndex::line_span(std::string_view text, std::uint64_t line) const {
  if (line >= line_count_) return {text.size(), text.size(), text.size()};
  const std::uint64_t start = line_start(text, line);
  if (line + 1 >= line_count_) return {start, text.size(), text.size()};
  const std::uint64_t next = line_start(text, line + 1);
  // Take the break off: "\n", "\r\n" or "\r".
  std::uint64_t end = next;
  if (end > start && text[end - 1] == '\n') --end;
  if (end > start && text[end - 1] == '\r') --end;
  return {start, end, next};
}

std::uint64_t LineIndex::line_of(std::string_view text, std::uint64_t offset) const {
  offset = std::min<std::uint64_t>(offset, text.size());
  auto it = std::upper_bound(marks_.begin(), marks_.end(), offset,
                             [](std::uint64_t o, const Mark& m) { return o < m.offset; });
  const Mark& mark = *(it - 1);
  // Line starts after the mark and before the next mark lie within
  // kMarkSpacing bytes of it.
  const std::uint64_t limit = std::min<std::uint64_t>(offset, mark.offset + kMarkSpacing);
  std::uint64_t line = mark.line;
  std::uint64_t i = mark.offset;
  while (i < limit) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      i = after_break(text, i);
      if (i > offset) break;
      ++line;
    } else {
      ++i;
    }
  }
  return std::min(line, line_count_ - 1);
}

}  // namespace ravlin::utils
