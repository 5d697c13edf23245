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
// Bakes the fonts for windows drawn at these scales (pixels per logical
// pixel), each face rasterised at its sizes times the scale, so that a
// letter on a scaled window is drawn from glyphs of its own pixel size,
// never stretched. Scale 1 is always baked; the fonts of scales no longer
// asked for are dropped. Returns whether the atlas was built anew (then its
// texture must be uploaded again and fonts found earlier are gone).
bool use_font_scales(const std::vector<double>& scales);
// The baked font for drawing `size` (logical pixels) at `scale`: of the
// face's baked sizes the nearest at or above `size`, baked at that size
// times `scale` (drawn scaled to `size` times `scale`). A scale not baked
// (use_font_scales) gives scale 1's.
ImFont& font_for(Font font, double size, double scale);
// The family name of the icon font and the byte size of the embedded file.
std::string_view icon_font_family();
std::size_t icon_font_size();

// Text measurement shared by layout and drawing, in logical pixels (scale
// 1's fonts: a glyph's advance is proportional to its baked size, so a
// scaled window's text measures the same). Lines break at '\n' and, when
// `wrap_width` is finite, between words.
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
