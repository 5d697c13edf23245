/*
 * Lays out and draws a block of text, optionally cutting each laid-out line to the available width
 * and ending it with an ellipsis. layout runs the text layout, wrapping at the width limit only
 * when wrapping is on, and resolves the widget size. If the ellipsis is on and the text is too
 * wide, it builds shown_ from fitted lines and lays that out again. draw paints shown_ when it is
 * non-empty, otherwise content_, using the stored layout. draw_text_layout places each line by the
 * two alignments.
 */
#include "ravlin/app/ui/text.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app::ui {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

}  // namespace

Text text(std::string content) { return Text(std::move(content)); }

// Returns the line unchanged if it fits. Otherwise it binary-searches the character starts for the
// longest prefix that fits in max_width minus the ellipsis width, drops trailing spaces, and
// appends the ellipsis. If even the ellipsis is too wide, room is negative, lo stays 0, and the
// result is the ellipsis alone.
std::string fit_with_ellipsis(std::string_view line, Font font, double size, double max_width) {
  if (text_width(line, font, size) <= max_width) return std::string(line);
  const double room = max_width - text_width(kEllipsis, font, size);
  // The character starts, and the longest start of the line within the room
  // (the width grows with every character).
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // A byte whose top two bits are 10 continues a UTF-8 character, so only the other bytes are
    // recorded and a cut never splits a character.
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ends.push_back(i);
  }
  // For "abcd", ends is {0,1,2,3}, so lo=0 (the empty prefix) and hi=4 (the whole line, already
  // known not to fit). The first probe is mid=2, which measures "ab".
  std::size_t lo = 0, hi = ends.size();  // ends[lo] fits; ends[hi] (or the whole line) does not
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    (text_width(line.substr(0, ends[mid]), font, size) <= room ? lo : hi) = mid;
  }
  // With no character starts the line is empty and nothing is kept.
  std::string_view kept = line.substr(0, ends.empty() ? 0 : ends[lo]);
  while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
  return std::string(kept) + std::string(kEllipsis);
}

Node Text::layout(Tree&, const Limits& limits) {
  Limits l = limits.width(width_).height(height_);
  double wrap = wrap_ ? l.max.width : kInfinite;
  laid_out_ = layout_text(content_, font_, size_, line_height_, wrap);
  const Size size = l.resolve(width_, height_, {laid_out_.width, laid_out_.height()});
  // Cleared on every layout so that draw falls back to content_ whenever no cutting happened.
  shown_.clear();
  if (ellipsis_ && laid_out_.width > size.width) {
    for (std::size_t i = 0; i < laid_out_.lines.size(); ++i) {
      const TextLine& line = laid_out_.lines[i];
      if (i > 0) shown_ += '\n';
      // Each wrapped line's byte range in content_ is fitted on its own, and the results are
      // joined with newlines.
      shown_ += fit_with_ellipsis(std::string_view(content_).substr(line.begin, line.end - line.begin), font_, size_,
                                  size.width);
    }
    // Laid out again without wrapping so that there is one line per fitted line and the line
    // offsets index into shown_, which draw then uses.
    laid_out_ = layout_text(shown_, font_, size_, line_height_, kInfinite);
  }
  return Node(size);
}

void Text::draw(const Tree&, Renderer& r, const Layout& layout, const Cursor&, const Rect& viewport) const {
  const Rect bounds = layout.bounds();
  // Across its width only: a line's glyphs may reach above or below it.
  if (ellipsis_) r.painter().push_clip({bounds.x, viewport.y, bounds.width, viewport.height});
  draw_text_layout(r, shown_.empty() ? content_ : shown_, laid_out_, bounds, font_, size_,
                   color_.value_or(r.text_color()), align_x_, align_y_);
  if (ellipsis_) r.painter().pop_clip();
}

void draw_text_layout(Renderer& r, std::string_view text, const TextLayout& tl, const Rect& bounds, Font font,
                      double size, Color color, Alignment align_x, Alignment align_y) {
  double top = bounds.y + align_offset(align_y, bounds.height, tl.height());
  for (std::size_t i = 0; i < tl.lines.size(); ++i) {
    const TextLine& line = tl.lines[i];
    double x = bounds.x + align_offset(align_x, bounds.width, line.width);
    // Centres the glyph size within each line's height. For example, with line_height 20 and size
    // 14, y is 3 below the line top.
    double y = top + double(i) * tl.line_height + (tl.line_height - size) / 2;
    r.painter().text(text.substr(line.begin, line.end - line.begin), {x, y}, font, size, color);
  }
}

}  // namespace ravlin::app::ui
