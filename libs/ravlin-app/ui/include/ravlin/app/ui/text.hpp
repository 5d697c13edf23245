#pragma once
// A run of text: default face at size 16 and line height 1.3 unless set;
// colour inherited from the parent unless set. Wraps between words when its
// width is limited. A text that is told to end with an ellipsis stays
// inside its bounds: a line wider than them is cut at a character and ends
// with an ellipsis (U+2026), and what is drawn is clipped to its width.

#include <optional>
#include <string>

#include "ravlin/app/ui/fonts.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

class Text final : public Widget {
 public:
  explicit Text(std::string content) : content_(std::move(content)) {}
  // clang-format off
  Text&& size(double s) && { size_ = s; return std::move(*this); }
  Text&& font(Font f) && { font_ = f; return std::move(*this); }
  Text&& color(Color c) && { color_ = c; return std::move(*this); }
  Text&& width(Length l) && { width_ = l; return std::move(*this); }
  Text&& height(Length l) && { height_ = l; return std::move(*this); }
  Text&& align_x(Alignment a) && { align_x_ = a; return std::move(*this); }
  Text&& align_y(Alignment a) && { align_y_ = a; return std::move(*this); }
  Text&& line_height(double factor) && { line_height_ = factor; return std::move(*this); }
  Text&& wrap(bool w) && { wrap_ = w; return std::move(*this); }
  Text&& ellipsis(bool e) && { ellipsis_ = e; return std::move(*this); }
  // clang-format on

  std::string_view kind() const override { return "text"; }
  std::string label() const override { return content_; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;

 private:
  std::string content_;
  double size_ = kDefaultTextSize;
  Font font_{};
  std::optional<Color> color_;
  Length width_ = Length::shrink(), height_ = Length::shrink();
  Alignment align_x_ = Alignment::Start, align_y_ = Alignment::Start;
  double line_height_ = kLineHeightFactor;
  bool wrap_ = true;
  bool ellipsis_ = false;
  std::string shown_;  // the text drawn when lines were cut (else the content)
  TextLayout laid_out_;
};
Text text(std::string content);

// The line cut to fit `max_width`: the longest start of it (whole
// characters, spaces at its end dropped) that leaves room for the ellipsis,
// then the ellipsis; the line itself when it fits.
std::string fit_with_ellipsis(std::string_view line, Font font, double size, double max_width);

// Draws laid-out text inside `bounds` with the given alignment.
void draw_text_layout(Renderer& r, std::string_view text, const TextLayout& layout, const Rect& bounds, Font font,
                      double size, Color color, Alignment align_x, Alignment align_y);

}  // namespace ravlin::app::ui
