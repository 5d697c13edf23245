/*
 * Sizes and draws an image widget. layout resolves the box from the limits and the image's pixel
 * size, keeping the aspect ratio on sides set to shrink. draw fits the texture within the laid-out
 * bounds, centred and letterboxed.
 */
#include "ravlin/app/ui/image.hpp"

namespace ravlin::app::ui {

Image image(ImageHandle handle) { return Image(std::move(handle)); }

Node Image::layout(Tree&, const Limits& limits) {
  Limits l = limits.width(width_).height(height_);
  Size intrinsic{double(handle_.width), double(handle_.height)};
  Size size = l.resolve(width_, height_, intrinsic);
  // Shrink sides keep the image's aspect ratio within what the other side got.
  if (intrinsic.width > 0 && intrinsic.height > 0) {
    // The smaller ratio fits the whole image: a 200x100 image in a 100x100 box gets scale 0.5, so
    // a shrink height becomes 50.
    double scale = std::min(size.width / intrinsic.width, size.height / intrinsic.height);
    if (width_.kind == Length::Kind::Shrink) size.width = std::max(l.min.width, intrinsic.width * scale);
    if (height_.kind == Length::Kind::Shrink) size.height = std::max(l.min.height, intrinsic.height * scale);
  }
  return Node(size);
}

void Image::draw(const Tree&, Renderer& r, const Layout& layout, const Cursor&, const Rect&) const {
  if (!handle_.valid()) return;
  auto texture = r.texture(handle_);
  // Without a texture (for instance one larger than GL's limit), nothing is drawn.
  if (!texture) return;
  Rect b = layout.bounds();
  double scale = std::min(b.width / handle_.width, b.height / handle_.height);
  double w = handle_.width * scale, h = handle_.height * scale;
  r.painter().image(*texture, {b.x + (b.width - w) / 2, b.y + (b.height - h) / 2, w, h});
}

}  // namespace ravlin::app::ui
