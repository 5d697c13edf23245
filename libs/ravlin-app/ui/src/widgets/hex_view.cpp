/*
 * Renders a span of bytes as a hex dump: each row of 16 bytes shows an offset column, the bytes in
 * hex and their decoded text, under a header row. layout measures fixed sample strings for the
 * three column widths and the row height, caches them in the tree state and asks for one row per
 * 16 bytes plus the header. draw reads that cached state, so layout must run first. It paints only
 * the rows hex_visible_rows reports for the viewport, then the header at the viewport's top.
 */
#include "ravlin/app/ui/widgets/hex_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ravlin/app/ui/renderer.hpp"
#include "ravlin/utils/utf8.hpp"

namespace ravlin::app::ui {

namespace {

// The samples set each column's width, so the measured columns match what draw prints.
constexpr char kOffsetSample[] = " 00000000  ";
constexpr char kByteSample[] = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF  ";
constexpr char kTextSample[] = "DEADBEEFDEADBEEF ";

// Code points of the bytes 0x80 to 0x9F in Windows-1252; 0 where the code
// page assigns nothing.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

// One row per 16 bytes, rounded up, plus one for the header: 33 bytes give 3 + 1 = 4, and no bytes
// give just 1.
std::uint64_t hex_view_rows(std::uint64_t length) { return length / 16 + (length % 16 != 0 ? 1 : 0) + 1; }

// Eight uppercase hex digits with a space on each side, the same width as the offset sample;
// offsets past 32 bits print more digits.
std::string hex_offset_text(std::uint64_t offset) { return fmt::format(" {:08X} ", offset); }

std::string hex_bytes_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
    out.push_back(' ');
  }
  return out;
}

// Printable ASCII shows as itself, 0x80 to 0x9F go through the table, and 0xA0 and up become the
// code point of the same value. Everything else, including unassigned table slots, shows as '.'.
// Each result is appended as UTF-8, so one input byte may give up to three output bytes.
std::string hex_decoded_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    char32_t c = '.';
    if (b >= 0x20 && b <= 0x7E) {
      c = b;
    } else if (b >= 0x80 && b <= 0x9F) {
      if (kCp1252High[b - 0x80] != 0) c = kCp1252High[b - 0x80];
    } else if (b >= 0xA0) {
      c = b;
    }
    utils::append_utf8(out, c);
  }
  return out;
}

std::vector<HexRowPlacement> hex_visible_rows(std::uint64_t length, double visible_offset, double visible_height,
                                              double row_height) {
  std::vector<HexRowPlacement> out;
  // Rows advance by whole pixels; a zero, negative or NaN row height draws nothing.
  const double step = std::ceil(row_height);
  if (!(step > 0)) return out;
  // data_rows leaves out the header row.
  const std::uint64_t data_rows = hex_view_rows(length) - 1;
  const double first_f = std::floor(visible_offset / step);
  // Rows far beyond the data (or a non-finite offset) draw nothing.
  if (!(first_f < static_cast<double>(data_rows))) return out;
  const std::uint64_t first = first_f > 0 ? static_cast<std::uint64_t>(first_f) : 0;
  // One extra row covers partial rows at both edges, and the cap keeps the cast in range. With
  // step 20, offset 45 and height 100, first is 2 and count is 6, limited by the rows left.
  const double count_f = std::ceil(std::max(0.0, visible_height) / step) + 1;
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::min(count_f, 1.0e9)),
                                                      data_rows - first);
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t k = first; k < first + count; ++k) {
    // Row k sits below the header: one row height down, plus k steps.
    out.push_back({k, row_height + static_cast<double>(k) * step});
  }
  return out;
}

Node HexView::layout(Tree& tree, const Limits& limits) {
  auto& state = tree.state_as<HexViewState>();
  const Font font = font_.value_or(Font{});
  const double size = text_size_.value_or(kDefaultTextSize);
  // Measuring happens only on the first layout or when the font or size changes; measured counts
  // the measurements.
  if (state.measured == 0 || !(state.font == font) || state.text_size != size) {
    const TextLayout offset = layout_text(kOffsetSample, font, size, kLineHeightFactor, kInfinite);
    const TextLayout bytes = layout_text(kByteSample, font, size, kLineHeightFactor, kInfinite);
    const TextLayout text = layout_text(kTextSample, font, size, kLineHeightFactor, kInfinite);
    state.offset_width = offset.width;
    state.byte_width = bytes.width;
    state.row_height = bytes.height();
    state.text_width = text.width;
    state.total_width = state.offset_width + state.byte_width + state.text_width;
    state.font = font;
    state.text_size = size;
    ++state.measured;
  }
  const double rows = static_cast<double>(hex_view_rows(data_.size()));
  const Size wanted{state.total_width, rows * std::ceil(state.row_height)};
  // Using max(min, max) as the upper bound keeps clamp valid when the limits' max is below their
  // min.
  return Node(Size{std::clamp(wanted.width, limits.min.width, std::max(limits.min.width, limits.max.width)),
                   std::clamp(wanted.height, limits.min.height, std::max(limits.min.height, limits.max.height))});
}

void HexView::draw(const Tree& tree, Renderer& renderer, const Layout& layout, const Cursor&,
                   const Rect& viewport) const {
  const auto& state = tree.state_as<HexViewState>();
  const Font font = font_.value_or(Font{});
  const double size = text_size_.value_or(kDefaultTextSize);
  const Rect bounds = layout.bounds();
  Painter& painter = renderer.painter();
  const double text_x = bounds.x + state.offset_width + state.byte_width;
  for (const HexRowPlacement& placement :
       hex_visible_rows(data_.size(), viewport.y - bounds.y, viewport.height, state.row_height)) {
    // Placed relative to the visible top: both terms stay small where it matters.
    // Text sits centred in its line box, as every one-line text of the toolkit.
    const double y = viewport.y + ((bounds.y - viewport.y) + placement.y) + (state.row_height - size) / 2;
    // The last row is cut short when fewer than 16 bytes remain.
    const std::uint64_t begin = placement.row * 16;
    const auto row = data_.subspan(static_cast<std::size_t>(begin),
                                   static_cast<std::size_t>(std::min<std::uint64_t>(16, data_.size() - begin)));
    painter.text(hex_offset_text(begin), {bounds.x, y}, font, size, offset_color_);
    painter.text(hex_bytes_text(row), {bounds.x + state.offset_width, y}, font, size, byte_color_);
    painter.text(hex_decoded_text(row), {text_x, y}, font, size, text_color_);
  }
  // The header over the rows, at the top of the visible region.
  painter.push_clip(viewport);
  painter.fill_rect(Rect{bounds.x, viewport.y, state.total_width, state.row_height}, header_background_);
  painter.text(kHexViewHeader, {bounds.x, viewport.y + (state.row_height - size) / 2}, font, size, header_color_);
  painter.pop_clip();
}

HexView hex_view(std::span<const std::uint8_t> data) { return HexView(data); }

}  // namespace ravlin::app::ui
