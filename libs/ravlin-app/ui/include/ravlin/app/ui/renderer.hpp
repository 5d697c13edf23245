#pragma once
// What widgets draw with: the painter of the current layer, the window's
// theme, the inherited text colour and the images uploaded for the window.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ravlin/app/ui/painter.hpp"

namespace ravlin::app::ui {

struct Theme;

// RGBA pixels, 4 bytes each, row by row. Handles are shared; each has its
// own id so a window uploads it once.
struct ImageHandle {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;

  static ImageHandle from_rgba(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels);
  // Whether the buffer holds exactly width x height pixels.
  bool valid() const;
};

// Uploads images for one window; none when the image cannot be uploaded.
class TextureSource {
 public:
  virtual ~TextureSource() = default;
  virtual std::optional<TextureId> texture(const ImageHandle& image) = 0;
};

class Renderer {
 public:
  Renderer(Painter& base, Painter& overlay, const Theme& theme, TextureSource* textures)
      : base_(&base), overlay_(&overlay), current_(&base), theme_(&theme), textures_(textures) {}

  Painter& painter() { return *current_; }
  const Theme& theme() const { return *theme_; }
  Color text_color() const;
  void push_text_color(Color c) { text_colors_.push_back(c); }
  void pop_text_color() { text_colors_.pop_back(); }
  std::optional<TextureId> texture(const ImageHandle& image) {
    return textures_ ? textures_->texture(image) : std::nullopt;
  }
  // Switches drawing to the overlay layer (drawn above everything).
  void use_overlay_layer(bool on) { current_ = on ? overlay_ : base_; }

 private:
  Painter* base_;
  Painter* overlay_;
  Painter* current_;
  const Theme* theme_;
  TextureSource* textures_;
  std::vector<Color> text_colors_;
};

}  // namespace ravlin::app::ui
