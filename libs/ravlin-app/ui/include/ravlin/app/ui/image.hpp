#pragma once
// An RGBA image, scaled to fit its bounds with its aspect ratio kept.

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/app/ui/widget.hpp"

namespace ravlin::app::ui {

class Image final : public Widget {
 public:
  explicit Image(ImageHandle handle) : handle_(std::move(handle)) {}
  // clang-format off
  Image&& width(Length l) && { width_ = l; return std::move(*this); }
  Image&& height(Length l) && { height_ = l; return std::move(*this); }
  // clang-format on
  std::string_view kind() const override { return "image"; }
  Length width() const override { return width_; }
  Length height() const override { return height_; }
  Node layout(Tree& tree, const Limits& limits) override;
  void draw(const Tree& tree, Renderer& r, const Layout& layout, const Cursor& cursor,
            const Rect& viewport) const override;

 private:
  ImageHandle handle_;
  Length width_ = Length::shrink(), height_ = Length::shrink();
};
Image image(ImageHandle handle);

}  // namespace ravlin::app::ui
