#include "ravlin/app/ui/text.hpp"

#include "ravlin/app/ui/renderer.hpp"

namespace ravlin::app::ui {

Text text(std::string content) { return Text(std::move(content)); }

Node Text::layout(Tree&, const Limits& limits) {
  Limits l = limits.width(width_).height(height_);
  double wrap = wrap_ ? l.max.width : kInfinite;
  laid_out_ = layout_text(content_, font_, size_, line_height_, wrap);
  return Node(l.resolve(width_, height_, {laid_out_.width, laid_out_.height()}));
}

void Text::draw(const Tree&, Renderer& r, const Layout& layout, const Cursor&, const Rect&) const {
  draw_text_layout(r, content_, laid_out_, layout.bounds(), font_, size_, color_.value_or(r.text_color()), align_x_,
                   align_y_);
}

void draw_text_layout(Renderer& r, std::string_view text, const TextLayout& tl, const Rect& bounds, Font font,
                      double size, Color color, Alignment align_x, Alignment align_y) {
  double top = bounds.y + align_offset(align_y, bounds.height, tl.height());
  for (std::size_t i = 0; i < tl.lines.size(); ++i) {
    const TextLine& line = tl.lines[i];
    double x = bounds.x + align_offset(align_x, bounds.width, line.width);
    double y = top + double(i) * tl.line_height + (tl.line_height - size) / 2;
    r.painter().text(text.substr(line.begin, line.end - line.begin), {x, y}, font, size, color);
  }
}

}  // namespace ravlin::app::ui
