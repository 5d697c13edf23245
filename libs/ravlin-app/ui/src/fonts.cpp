/*
 * Keeps one process-wide ImGui font atlas that holds five embedded faces, and answers font lookups
 * and text measurement from it. Each face is baked at a fixed list of logical sizes, once per
 * display scale in use. use_font_scales rebakes the whole atlas when the set of scales changes, so
 * any ImFont pointer taken earlier belongs to the old bake, and whoever uploaded the atlas must
 * make its texture again. font_for picks the smallest baked size at or above the request for a
 * window's scale and falls back to scale 1. text_width and layout_text measure with the scale-1
 * fonts, scaled to the requested size.
 */
#include "ravlin/app/ui/fonts.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <span>

#include "embedded_fonts.hpp"
#include "ravlin/utils/crash_report.hpp"

namespace ravlin::app::ui {

namespace {

// Indexes both kBakedSizes and the file list in FontSet::bake, so the order of the faces must
// match both; kFaceCount sizes those arrays.
enum Face { kSans, kSansBold, kMono, kMonoBold, kIcons, kFaceCount };

// Baked sizes per face (logical pixels); other sizes are drawn scaled from
// the nearest. A window drawn at a scale has them baked at that many pixels
// per logical pixel.
const std::array<std::vector<float>, kFaceCount> kBakedSizes = {{
    {12, 14, 16, 18, 20, 32},
    {16, 32},
    {12, 14, 16},
    {14, 16},
    {12, 16, 18, 24},
}};

// Pairs of inclusive code-point ranges ended by 0, in the form ImGui reads; the text faces are
// baked with these glyphs only, so characters outside them have no glyph in the atlas.
const ImWchar kTextRanges[] = {0x0020, 0x017F, 0x2010, 0x2026, 0x20AC, 0x20AC, 0x2122, 0x2122, 0xFFFD, 0xFFFD, 0};
// Same format, used for the icon face alone.
const ImWchar kIconRanges[] = {0xE801, 0xE802, 0xF0F6, 0xF0F6, 0xF1B2, 0xF1B2, 0xF1C9, 0xF1CF, 0};

// Scales are told apart in steps of 1/96 (one DPI).
int scale_key(double scale) { return int(std::lround(std::clamp(scale, 0.25, 16.0) * 96)); }

using FaceFonts = std::array<std::vector<ImFont*>, kFaceCount>;

// The atlas plus, for each scale key, the ImFont pointers of every face; scales[k][face][i] is the
// font baked at kBakedSizes[face][i] for that scale.
struct FontSet {
  ImFontAtlas atlas;
  // A std::map keeps the keys sorted, which use_font_scales relies on when it compares them with a
  // std::set.
  std::map<int, FaceFonts> scales;  // by scale_key; 1 (96) always

  // Only scale 1 is baked at first, so lookups work before any window reports its scale.
  FontSet() {
    // Fixes the texture width ImGui packs glyphs into, instead of letting it choose one.
    atlas.TexDesiredWidth = 2048;
    bake({scale_key(1)});
  }

  // Clears the atlas and bakes every face at each scale.
  void bake(const std::set<int>& keys) {
    // Clear drops every ImFont made before, so the pointers in scales are cleared with them and
    // refilled below.
    atlas.Clear();
    scales.clear();
    // Order must follow the Face enum.
    const std::array<std::span<const unsigned char>, kFaceCount> files = {
        detail::dejavu_sans(), detail::dejavu_sans_bold(), detail::liberation_mono(), detail::liberation_mono_bold(),
        detail::ravlin_icons()};
    for (int key : keys) {
      FaceFonts& fonts = scales[key];
      for (int face = 0; face < kFaceCount; ++face) {
        for (float size : kBakedSizes[face]) {
          ImFontConfig config;
          // The embedded bytes are not the atlas's to free.
          config.FontDataOwnedByAtlas = false;
          // Oversampling is decided by the logical size, not the baked pixel size: size 14 at
          // scale 2 bakes at 28 px and still gets OversampleH 2.
          config.OversampleH = size <= 14 ? 2 : 1;
          config.OversampleV = 1;
          auto bytes = files[face];
          // Pixel size is the logical size times key/96: size 16 at key 144 (scale 1.5) bakes at
          // 24 px.
          ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(bytes.data()), int(bytes.size()),
                                                    size * float(key) / 96.0f, &config,
                                                    face == kIcons ? kIconRanges : kTextRanges);
          if (!font) utils::fatal("an embedded font could not be read");
          fonts[face].push_back(font);
        }
      }
    }
    // Build packs every glyph of every scale into one texture, so each extra scale makes the atlas
    // larger.
    if (!atlas.Build()) utils::fatal("the font atlas could not be built");
  }
};

// Built on first use; the pointer is never deleted, so no destructor runs for it at exit.
FontSet& font_set() {
  static FontSet* set = new FontSet();  // lives until the process ends
  return *set;
}

// Icons ignore the weight because there is no bold icon face; the final return covers values
// outside the enumerators.
Face face_of(Font f) {
  switch (f.family) {
    case FontFamily::SansSerif:
      return f.weight == FontWeight::Bold ? kSansBold : kSans;
    case FontFamily::Monospace:
      return f.weight == FontWeight::Bold ? kMonoBold : kMono;
    case FontFamily::Icons:
      return kIcons;
  }
  return kSans;
}

}  // namespace

// Any other family name, including an empty one, becomes sans-serif with the given weight; the
// icon family always gets normal weight.
Font Font::named(std::string_view family, FontWeight weight) {
  if (family == "Courier New") return Font{FontFamily::Monospace, weight};
  if (family == icon_font_family()) return Font{FontFamily::Icons, FontWeight::Normal};
  return Font{FontFamily::SansSerif, weight};
}

// The first call bakes the scale-1 fonts.
ImFontAtlas& font_atlas() { return font_set().atlas; }

// Returns true only when the atlas was rebaked. Scale 1 is always included so that font_for's
// fallback always finds it. Example: scales {1.5, 1.5, 2} give keys {96, 144, 192}; if exactly
// those are already baked, nothing happens.
bool use_font_scales(const std::vector<double>& scales) {
  FontSet& set = font_set();
  std::set<int> keys{scale_key(1)};
  for (double scale : scales) keys.insert(scale_key(scale));
  // Both sides are sorted by key, so equality element by element means the same set.
  if (std::equal(keys.begin(), keys.end(), set.scales.begin(), set.scales.end(),
                 [](int key, const auto& baked) { return key == baked.first; })) {
    return false;
  }
  set.bake(keys);
  return true;
}

// Size is in logical pixels; the returned font's FontSize is the baked size times the scale, so
// callers draw it at size * scale.
ImFont& font_for(Font font, double size, double scale) {
  FontSet& set = font_set();
  auto baked = set.scales.find(scale_key(scale));
  // A scale not yet passed to use_font_scales falls back to the scale-1 fonts, drawn enlarged.
  if (baked == set.scales.end()) baked = set.scales.find(scale_key(1));
  const Face face = face_of(font);
  const auto& sizes = kBakedSizes[face];
  // Smallest baked size at or above the request: a request of 15 in sans picks 16. A request of 40
  // exceeds every size and takes the last one, 32.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] >= size) return *baked->second[face][i];
  }
  return *baked->second[face].back();
}

std::string_view icon_font_family() { return "ravlin"; }
// Byte count of the embedded icon font file.
std::size_t icon_font_size() { return detail::ravlin_icons().size(); }

// Width in logical pixels, from the scale-1 glyph metrics scaled to the requested size; empty text
// returns 0 without a lookup.
double text_width(std::string_view text, Font font, double size) {
  if (text.empty()) return 0;
  ImFont& f = font_for(font, size, 1);
  // No wrap width, so the result is the advance of the widest line when the text holds newlines.
  return f.CalcTextSizeA(float(size), FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// Splits the text at each '\n' into paragraphs, then wraps each one at word breaks when wrap_width
// is finite and positive. Each TextLine holds byte offsets into text and a visible width. The
// do-while emits at least one line per paragraph, so empty text or a trailing newline yields an
// empty line.
TextLayout layout_text(std::string_view text, Font font, double size, double line_height, double wrap_width) {
  TextLayout out;
  out.line_height = size * line_height;
  ImFont& f = font_for(font, size, 1);
  const char* base = text.data();
  const char* end = base + text.size();
  const char* line_start = base;
  // Infinite, NaN, zero or negative widths turn wrapping off.
  bool wrap = std::isfinite(wrap_width) && wrap_width > 0;
  // CalcWordWrapPositionA takes a scale relative to the baked size: a 15 px request on the 16 px
  // face gives 0.9375.
  float scale = float(size) / f.FontSize;
  while (true) {
    const char* nl = line_start;
    while (nl < end && *nl != '\n') ++nl;
    // Break this paragraph into lines that fit the width.
    const char* s = line_start;
    do {
      const char* line_end = nl;
      // The wrap position is only looked for when the rest of the paragraph is too wide, so
      // unwrapped lines keep their trailing spaces.
      if (wrap && text_width(std::string_view(s, std::size_t(nl - s)), font, size) > wrap_width) {
        line_end = f.CalcWordWrapPositionA(scale, s, nl, float(wrap_width));
        // A single over-wide character still moves the line on; the following loop then steps past
        // UTF-8 continuation bytes (10xxxxxx), so no code point is split across lines.
        if (line_end <= s) line_end = s + 1;  // at least one byte per line
        while (line_end < nl && (*line_end & 0xC0) == 0x80) ++line_end;
      }
      // Spaces at a wrapped line's end are not drawn and not measured.
      const char* visible_end = line_end;
      // Trailing spaces are trimmed only on lines that end by wrapping; a paragraph's last line
      // keeps them.
      if (line_end < nl) {
        while (visible_end > s && visible_end[-1] == ' ') --visible_end;
      }
      // Re-measured over the visible part only.
      double w = text_width(std::string_view(s, std::size_t(visible_end - s)), font, size);
      // Offsets count from the start of text, so callers slice text with them.
      out.lines.push_back(TextLine{std::size_t(s - base), std::size_t(visible_end - base), w});
      out.width = std::max(out.width, w);
      // Spaces that start the next wrapped line are skipped below and belong to no line.
      s = line_end;
      while (wrap && s < nl && *s == ' ') ++s;
    } while (s < nl);
    // nl reaching end means the last paragraph is done.
    if (nl >= end) break;
    line_start = nl + 1;
  }
  return out;
}

}  // namespace ravlin::app::ui
