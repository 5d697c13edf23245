#pragma once
// The program's fonts, embedded at build time and baked into one shared
// atlas: DejaVu Sans and Sans Bold (the default face), Liberation Mono and
// Mono Bold (asked for as "Courier New"), and the icon font "ravlin".

#include <string>
#include <string_view>
#include <vector>

#include "ravlin/app/ui/geometry.hpp"

struct ImFont;
struct ImFontAtlas;

namespace ravlin::app::ui {

enum class FontFamily { SansSerif, Monospace, Icons };
enum class FontWeight { Normal, Bold };

struct Font {
  FontFamily family = FontFamily::SansSerif;
  FontWeight weight = FontWeight::Normal;

  static constexpr Font bold() { return {FontFamily::SansSerif, FontWeight::Bold}; }
  static constexpr Font monospace() { return {FontFamily::Monospace, FontWeight::Normal}; }
  static constexpr Font icons() { return {FontFamily::Icons, FontWeight::Normal}; }
  // A face by family name: "Courier New" is the monospace face, "ravlin"
  // the icon font; any other name is the default face.
  static Font named(std::string_view family, FontWeight weight = FontWeight::Normal);
  friend bool operator==(const Font&, const Font&) = default;
};

inline constexpr double kDefaultTextSize = 16;
inline constexpr double kLineHeightFactor = 1.3;

// The shared atlas, built on first use (on the CPU; the GL texture is made by
// each window's renderer). Main thread only.
ImFontAtlas& font_atlas();
// The baked font closest to `size` for a face (drawn scaled to `size`).
ImFont& font_for(Font font, double size);
// The family name of the icon font and the byte size of the embedded file.
std::string_view icon_font_family();
std::size_t icon_font_size();

// Text measurement shared by layout and drawing. Lines break at '\n' and,
// when `wrap_width` is finite, between words.
struct TextLine {
  std::size_t begin = 0;
  std::size_t end = 0;
  double width = 0;
};
struct TextLayout {
  std::vector<TextLine> lines;
  double width = 0;
  double line_height = 0;
  double height() const { return double(lines.size()) * line_height; }
};
TextLayout layout_text(std::string_view text, Font font, double size, double line_height, double wrap_width);
// Width of a run of text on one line.
double text_width(std::string_view text, Font font, double size);

}  // namespace ravlin::app::ui
